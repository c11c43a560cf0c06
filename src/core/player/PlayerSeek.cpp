// Seeks that land on their time. The reader looks for the video key picture at or before the
// time asked for and starts the decoders there; the video thread decodes the pictures up to that
// time without showing them and shows the one on screen at that time; the sound waits for that
// picture and starts with it (PlayerOutput.cpp, audio callback).
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "medialib/FFLogger.h"
#include "player/PlayerState.h"

namespace {

// The first look back for a key picture when the distance of key pictures is not known yet;
// each further look goes twice as far back.
constexpr std::int64_t kFirstLookBackUs = 500000;
// Sound and subtitle packets this long before the key picture are still handed on: their
// decoders drop what comes before the picture shown.
constexpr std::int64_t kSoundMarginUs = 200000;
// Pictures that are not references and lie at least this far before the target are not decoded
// at all on the way to it (they would be dropped).
constexpr std::int64_t kSkipMarginUs = 100000;

std::int64_t ToUs(std::int64_t ts, AVRational tb) {
  return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
}

bool IsTransportStream(const AVFormatContext* ic) {
  return ic->iformat && ic->iformat->name && std::strcmp(ic->iformat->name, "mpegts") == 0;
}

// Puts the demuxer at or before `us` (µs on the container's clock). At the start of the input a
// transport stream goes to its first byte, so no packet before the first picture is missed.
int SeekBefore(AVFormatContext* ic, std::int64_t us, std::int64_t start) {
  if (us <= start && IsTransportStream(ic) && ff::av_seek_frame(ic, -1, 0, AVSEEK_FLAG_BYTE) >= 0) return 0;
  int ret = ff::avformat_seek_file(ic, -1, INT64_MIN, us, us, 0);
  if (ret < 0) ret = ff::av_seek_frame(ic, -1, us, AVSEEK_FLAG_BACKWARD);
  return ret;
}

void FreePackets(std::vector<AVPacket*>& packets) {
  for (AVPacket*& pkt : packets) ff::av_packet_free(&pkt);
  packets.clear();
}

// A key picture was found at packets[key]: what came before it is of no use to the decoders.
void DropBeforeKey(TPlayerState& is, std::vector<AVPacket*>& packets, size_t key, std::int64_t keyUs) {
  std::vector<AVPacket*> kept;
  for (size_t i = 0; i < packets.size(); ++i) {
    AVPacket* pkt = packets[i];
    bool keep = i >= key;
    if (!keep && pkt->stream_index != is.VideoStream) {
      const AVRational tb = is.Ic->streams[pkt->stream_index]->time_base;
      const std::int64_t pts = ToUs(pkt->pts, tb);
      keep = pts == AV_NOPTS_VALUE || pts >= keyUs - kSoundMarginUs;
    }
    if (keep)
      kept.push_back(pkt);
    else
      ff::av_packet_free(&pkt);
  }
  packets.swap(kept);
}

// What one look from the demuxer's position found.
enum class TScan { Found, NotFound, Failed };

// Reads packets from the demuxer's position until no later video packet can be a key picture
// shown at `target` (its decoding time is past the target), or until `checkedFrom`, from where
// an earlier look found no such key picture. Keeps the packets from the last fitting key
// picture on; `firstVideoUs` is the decoding time of the first video packet read.
TScan ScanForKey(TPlayerState& is, std::int64_t target, std::int64_t checkedFrom, std::vector<AVPacket*>& packets,
                 std::int64_t& firstVideoUs, bool& endOfInput) {
  AVFormatContext* ic = is.Ic;
  const AVRational tb = is.VideoSt->time_base;
  bool found = false;
  std::int64_t lastKeyUs = AV_NOPTS_VALUE;
  firstVideoUs = AV_NOPTS_VALUE;
  for (;;) {
    if (is.AbortRequest) return TScan::Failed;
    AVPacket* pkt = ff::av_packet_alloc();
    if (!pkt) return TScan::Failed;
    is.Reading = true;
    const int ret = ff::av_read_frame(ic, pkt);
    is.Reading = false;
    if (ret == AVERROR(EAGAIN)) {
      ff::av_packet_free(&pkt);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ret < 0) {
      ff::av_packet_free(&pkt);
      endOfInput = true;
      break;
    }
    const int index = pkt->stream_index;
    if (index != is.VideoStream && index != is.AudioStream && index != is.SubtitleStream) {
      ff::av_packet_free(&pkt);
      continue;
    }
    packets.push_back(pkt);
    if (index != is.VideoStream) continue;
    const std::int64_t pts = ToUs(pkt->pts, tb);
    const std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? ToUs(pkt->dts, tb) : pts;
    if (firstVideoUs == AV_NOPTS_VALUE) firstVideoUs = dts;
    if ((pkt->flags & AV_PKT_FLAG_KEY) && pts != AV_NOPTS_VALUE) {
      if (lastKeyUs != AV_NOPTS_VALUE && pts > lastKeyUs) is.KeyInterval = (pts - lastKeyUs) / 1e6;
      lastKeyUs = pts;
      if (pts <= target) {
        found = true;
        DropBeforeKey(is, packets, packets.size() - 1, pts);
      }
    }
    if (dts != AV_NOPTS_VALUE && dts > target) break;
    if (!found && dts != AV_NOPTS_VALUE && dts >= checkedFrom) break;
  }
  return found ? TScan::Found : TScan::NotFound;
}

}  // namespace

int TPlayerThreads::SeekToKeyPicture(TPlayerState& is, std::int64_t target, std::vector<AVPacket*>& packets,
                                     bool& endOfInput) {
  AVFormatContext* ic = is.Ic;
  const std::int64_t start = StartOffset(is);
  if (is.VideoStream < 0) return SeekBefore(ic, target, start);
  // Far enough back for one key picture when their distance is known.
  std::int64_t lookBack = std::max(kFirstLookBackUs, static_cast<std::int64_t>(is.KeyInterval * 1.25e6) + 200000);
  std::int64_t checkedFrom = INT64_MAX;
  for (;;) {
    const bool fromStart = target - lookBack <= start;
    const int ret = SeekBefore(ic, fromStart ? start : target - lookBack, start);
    if (ret < 0) return ret;
    endOfInput = false;
    std::int64_t firstVideoUs = AV_NOPTS_VALUE;
    const TScan scan = ScanForKey(is, target, checkedFrom, packets, firstVideoUs, endOfInput);
    if (scan == TScan::Failed) {
      FreePackets(packets);
      return AVERROR_EXIT;
    }
    // From the start of the input nothing is left to look at: the pictures from there on are
    // the ones to decode (the target lies before the first key picture).
    if (scan == TScan::Found || fromStart) return 0;
    FreePackets(packets);
    if (firstVideoUs != AV_NOPTS_VALUE) checkedFrom = std::min(checkedFrom, firstVideoUs);
    lookBack *= 2;
  }
}

void TPlayerThreads::PerformSeek(TPlayerState& is, bool& endOfInput) {
  TCustomPlayer& p = is.Player;
  AVFormatContext* ic = is.Ic;
  const std::int64_t target = is.SeekPos;
  const bool byTime = !(is.SeekFlags & AVSEEK_FLAG_BYTE);
  std::vector<AVPacket*> packets;
  bool reachedEnd = false;
  int ret;
  if (byTime) {
    ret = SeekToKeyPicture(is, target, packets, reachedEnd);
  } else {
    ret = ff::avformat_seek_file(ic, -1, INT64_MIN, target, INT64_MAX, is.SeekFlags);
    if (ret < 0) ret = ff::av_seek_frame(ic, -1, target, is.SeekFlags);
  }
  // Marked before the flush reaches the video thread, and only then: the first picture after
  // the flush clears the mark, and a later mark would drop that picture too. The video thread
  // hears of the flush first, so a picture it still gives out before the flush keeps the mark.
  if (ret >= 0 && is.VideoStream >= 0) is.VideoFlushed = false;
  is.DropAfterSeek = true;
  if (ret < 0) {
    if (!is.AbortRequest) FFLogFmt(&p, llError, "%s: error while seeking", is.FileName.c_str());
    if (is.VideoSt) p.FPictureShown.Set();
    p.FSeeking = false;
  } else {
    const TFlushInfo flush{byTime ? target : AV_NOPTS_VALUE, ++is.SeekSerial};
    if (is.AudioStream >= 0) {
      // Silence while the queue is flushed; then, with pictures, the sound waits for the one
      // the seek asked for, and without, it starts at the target.
      is.AudioReleaseUs = flush.Target;
      is.AudioHold = 1;
      is.AudioQ.Flush();
      is.AudioQ.PutFlush(flush);
      if (is.VideoStream < 0) is.AudioHold = 2;
    }
    if (is.SubtitleStream >= 0) {
      is.SubtitleQ.Flush();
      is.SubtitleQ.PutFlush(flush);
    }
    if (is.VideoStream >= 0) {
      p.FPictureShown.Reset();
      is.VideoQ.Flush();
      is.VideoQ.PutFlush(flush);
    }
    for (AVPacket* pkt : packets) QueuePacket(is, pkt);
    FreePackets(packets);
  }
  is.ReadErrorReported = false;
  is.PlaybackFinished = false;
  is.EndReported = false;
  is.SeekRequest = false;
  p.FSeekDone.Set();
  if (!is.VideoSt) p.FSeeking = false;
  endOfInput = reachedEnd;
}

// ---- Landing (video thread) --------------------------------------------------------------------

namespace {

std::int64_t FramePtsUs(const TPlayerState& is, const AVFrame* frame) {
  return ToUs(frame->best_effort_timestamp, is.VideoSt->time_base);
}

}  // namespace

bool TPlayerThreads::LandPicture(TPlayerState& is, AVFrame* frame) {
  const std::int64_t pts = FramePtsUs(is, frame);
  if (pts != AV_NOPTS_VALUE && pts <= is.LandingTarget) {
    ff::av_frame_unref(is.Candidate);
    ff::av_frame_move_ref(is.Candidate, frame);
    return false;
  }
  // The first picture after the target: the one before it, when there is one, is on screen at
  // the target; this one follows it.
  is.LandingTarget = AV_NOPTS_VALUE;
  if (is.Candidate->buf[0]) {
    ff::av_frame_move_ref(is.Pending, frame);
    ff::av_frame_move_ref(frame, is.Candidate);
  }
  return true;
}

bool TPlayerThreads::LandAtEnd(TPlayerState& is, AVFrame* frame) {
  const std::int64_t target = is.LandingTarget;
  is.LandingTarget = AV_NOPTS_VALUE;
  if (is.Candidate->buf[0]) {
    ff::av_frame_move_ref(frame, is.Candidate);
    return true;
  }
  // No picture at all after the seek: the sound and the seek go on without one.
  is.LandingFirst = false;
  if (is.LandingSerial == is.SeekSerial) {
    if (!is.SeekRequest) is.Player.FSeeking = false;
    int held = 1;
    is.AudioReleaseUs = target;
    is.AudioHold.compare_exchange_strong(held, 2);
  }
  return false;
}

void TPlayerThreads::ForgetLanding(TPlayerState& is) {
  is.LandingTarget = AV_NOPTS_VALUE;
  is.LandingFirst = false;
  ff::av_frame_unref(is.Candidate);
  ff::av_frame_unref(is.Pending);
}

bool TPlayerThreads::SkipOnTheWay(const TPlayerState& is, const AVPacket* packet) {
  if (is.LandingTarget == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE) return false;
  // Near the end the last pictures may be the ones to show.
  const std::int64_t start = StartOffset(is);
  if (is.Duration > 0 && is.LandingTarget > start + is.Duration - 1000000) return false;
  const std::int64_t margin = std::max<std::int64_t>(kSkipMarginUs, std::llround(4e6 * is.FrameDuration));
  return ToUs(packet->pts, is.VideoSt->time_base) + margin <= is.LandingTarget;
}
