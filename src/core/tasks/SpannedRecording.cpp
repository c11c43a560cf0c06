/*
 * Decides which files are parts of one split recording by comparing stream layouts and packet
 * times. RecordingPieceLayout copies the layout from an opened decoder, then ScanRecordingTimes
 * reopens the file by path and fills in the first and last times of its streams.
 * ContinuesRecording compares the end of one piece with the start of another, and
 * FindSpannedRecordings links matching pairs into chains. RecordingDuration and RecordingInfoText
 * then describe such a chain as a single source.
 */
#include "tasks/SpannedRecording.h"

#include <algorithm>
#include <map>

#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/SpannedIO.h"
#include "medialib/UnicodeIO.h"
#include "probe/FFDecoder.h"

namespace {

// The same value as FFmpeg's AV_NOPTS_VALUE and the initial FirstDts and LastDts, so one test
// covers both a packet without a time and a stream not seen yet.
constexpr int64_t kNoTime = INT64_MIN;
constexpr int64_t kScanBytes = 4 << 20;      // head and tail read for the time stamps
constexpr int64_t kWrap = int64_t{1} << 33;  // transport-stream time stamps wrap at 33 bits

struct TContextCloser {
  AVFormatContext* ic = nullptr;
  ~TContextCloser() { CloseInputFormat(&ic); }
};
struct TPacketFree {
  AVPacket* pkt = ff::av_packet_alloc();
  ~TPacketFree() { ff::av_packet_free(&pkt); }
};

// The packet's decoding time, or its presentation time where a packet carries only that.
int64_t DecodingTime(const AVPacket* pkt) { return pkt->dts != kNoTime ? pkt->dts : pkt->pts; }

}  // namespace

// A stream with id 4113, kind 0 and codec 27 adds "4113:0:27;". Picture and sound parameters stay
// out, because SameLayout accepts unknown ones and a differing key would keep such files apart.
std::string RecordingLayoutKey(TFFDecoder& decoder) {
  const AVFormatContext* ic = decoder.FormatContext();
  if (ic == nullptr) return {};
  std::string key;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    key += std::to_string(st->id) + ":" + std::to_string(st->codecpar->codec_type) + ":" +
           std::to_string(st->codecpar->codec_id) + ";";
  }
  return key;
}

std::optional<TRecordingPiece> ProbeRecordingPiece(TFFDecoder& decoder) {
  if (decoder.FormatContext() == nullptr) return std::nullopt;
  TRecordingPiece piece = RecordingPieceLayout(decoder);
  // The scan needs the layout first: it opens the file with FormatName and finds streams by their
  // ids.
  if (!ScanRecordingTimes(piece)) return std::nullopt;
  return piece;
}

TRecordingPiece RecordingPieceLayout(TFFDecoder& decoder) {
  TRecordingPiece piece;
  const AVFormatContext* probed = decoder.FormatContext();
  // The piece returned here has no streams, and ContinuesRecording refuses such a piece.
  if (probed == nullptr) return piece;
  piece.Path = decoder.FileName();
  piece.FormatName = probed->iformat->name;
  piece.StartUs = probed->start_time == kNoTime ? -1 : probed->start_time;
  piece.DurationUs = probed->duration == kNoTime ? -1 : probed->duration;
  for (unsigned i = 0; i < probed->nb_streams; ++i) {
    const AVStream* st = probed->streams[i];
    const AVCodecParameters* par = st->codecpar;
    TRecordingPiece::TStream s;
    s.Id = st->id;
    s.Kind = par->codec_type;
    s.Codec = par->codec_id;
    s.Width = par->width;
    s.Height = par->height;
    s.Format = par->format;
    s.SampleRate = par->sample_rate;
    s.Channels = par->ch_layout.nb_channels;
    piece.Streams.push_back(s);
  }
  return piece;
}

// Expects Path, FormatName and Streams to be filled in. Each false return comes before the first
// time is stored, so a failed scan leaves the piece as it was.
bool ScanRecordingTimes(TRecordingPiece& piece) {
  // This second context may number its streams differently from the decoder's, so packets are
  // matched by stream id, not by index.
  std::map<int, size_t> byId;
  for (size_t k = 0; k < piece.Streams.size(); ++k) byId[piece.Streams[k].Id] = k;
  const AVInputFormat* format = ff::av_find_input_format(piece.FormatName.c_str());
  if (format == nullptr) return false;

  // Whole packets as the transport stream carries them, with the times of their headers.
  TContextCloser file;
  file.ic = ff::avformat_alloc_context();
  if (file.ic == nullptr) return false;
  file.ic->flags |= AVFMT_FLAG_NOPARSE;
  if (OpenInputFormat(&file.ic, FileNameForFFmpeg(piece.Path), format, nullptr) < 0) return false;
  TPacketFree packet;
  if (packet.pkt == nullptr) return false;
  auto streamOf = [&](const AVPacket* pkt) -> TRecordingPiece::TStream* {
    if (pkt->stream_index < 0 || pkt->stream_index >= static_cast<int>(file.ic->nb_streams)) return nullptr;
    auto it = byId.find(file.ic->streams[pkt->stream_index]->id);
    return it == byId.end() ? nullptr : &piece.Streams[it->second];
  };

  // Head: the first time of every stream.
  size_t found = 0;
  // Ends once each stream has a first time, at the end of the file, or after a packet positioned
  // beyond the first 4 MiB. A stream not met by then keeps kNoTime.
  while (found < piece.Streams.size() && ff::av_read_frame(file.ic, packet.pkt) >= 0) {
    TRecordingPiece::TStream* s = streamOf(packet.pkt);
    const int64_t t = DecodingTime(packet.pkt);
    if (s != nullptr && t != kNoTime && s->FirstDts == kNoTime) {
      s->FirstDts = t;
      ++found;
    }
    // Read before the unref, which resets the packet's fields.
    const int64_t position = packet.pkt->pos;
    ff::av_packet_unref(packet.pkt);
    if (position > kScanBytes) break;
  }

  // Tail: the last times and the distance between the last two of every stream.
  const int64_t size = ff::avio_size(file.ic->pb);
  // In a file smaller than 4 MiB this goes back to byte 0, so the tail pass reads the whole file
  // again.
  if (size > 0) ff::av_seek_frame(file.ic, -1, std::max<int64_t>(0, size - kScanBytes), AVSEEK_FLAG_BYTE);
  while (ff::av_read_frame(file.ic, packet.pkt) >= 0) {
    TRecordingPiece::TStream* s = streamOf(packet.pkt);
    const int64_t t = DecodingTime(packet.pkt);
    if (s != nullptr && t != kNoTime) {
      // Step ends up as the last forward distance: times 0, 3600, 7200 give 3600. A backward jump
      // moves LastDts but leaves Step alone.
      if (s->LastDts != kNoTime && t > s->LastDts) s->Step = t - s->LastDts;
      s->LastDts = t;
    }
    ff::av_packet_unref(packet.pkt);
  }
  return true;
}

// Streams are compared by position, so both pieces must list them in the same order. One stream
// outside the limits rejects the pair.
bool ContinuesRecording(const TRecordingPiece& previous, const TRecordingPiece& next) {
  if (previous.Streams.size() != next.Streams.size() || previous.Streams.empty()) return false;
  int compared = 0;
  for (size_t i = 0; i < previous.Streams.size(); ++i) {
    const auto& a = previous.Streams[i];
    const auto& b = next.Streams[i];
    if (!a.SameLayout(b)) return false;
    if (a.LastDts == kNoTime || b.FirstDts == kNoTime) continue;  // a stream without packets here
    int64_t delta = b.FirstDts - a.LastDts;
    // Example: the last time is 1800 ticks before the wrap and the next file starts at 1800. The
    // difference is 3600 - 2^33, and adding 2^33 gives 3600.
    if (delta < -kWrap / 2) delta += kWrap;  // the clock wrapped between the files
    // The next packet comes one packet duration later; anything more is a gap, anything less
    // (or an earlier time) is another recording.
    const int64_t step = a.Step > 0 ? a.Step : 0;
    // With a step of 3600, differences from 1 to 5400 pass. A step of 0 means that no spacing was
    // measured, so there is nothing to judge the gap by.
    if (delta <= 0 || step == 0 || delta > step + step / 2) return false;
    ++compared;
  }
  // If all streams were skipped for lack of times, equal layouts alone do not join two files.
  return compared > 0;
}

// Tries each ordered pair and links a piece to the first free one that continues it, so the input
// order settles ties between several candidates.
std::vector<std::vector<size_t>> FindSpannedRecordings(const std::vector<TRecordingPiece>& pieces) {
  const size_t n = pieces.size();
  std::vector<int> successor(n, -1), predecessor(n, -1);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      // A piece that already has a predecessor is taken, which keeps chains from merging. Equal
      // paths are skipped so that a file listed twice is not joined to itself.
      if (i == j || predecessor[j] >= 0 || pieces[i].Path == pieces[j].Path) continue;
      if (ContinuesRecording(pieces[i], pieces[j])) {
        successor[i] = static_cast<int>(j);
        predecessor[j] = static_cast<int>(i);
        break;
      }
    }
  }
  std::vector<std::vector<size_t>> recordings;
  std::vector<bool> used(n, false);
  for (size_t i = 0; i < n; ++i) {
    // Chains are walked from their first piece only: one that continues nothing but has a
    // successor.
    if (predecessor[i] >= 0 || successor[i] < 0) continue;
    std::vector<size_t> chain;
    for (int k = static_cast<int>(i); k >= 0 && !used[static_cast<size_t>(k)]; k = successor[static_cast<size_t>(k)]) {
      used[static_cast<size_t>(k)] = true;
      chain.push_back(static_cast<size_t>(k));
    }
    if (chain.size() >= 2) recordings.push_back(std::move(chain));
  }
  return recordings;
}

int64_t RecordingDuration(const std::vector<const TRecordingPiece*>& pieces) {
  if (pieces.empty()) return -1;
  const TRecordingPiece& first = *pieces.front();
  const TRecordingPiece& last = *pieces.back();
  if (first.StartUs < 0 || last.StartUs < 0 || last.DurationUs < 0) return -1;
  int64_t span = last.StartUs + last.DurationUs - first.StartUs;
  // 2^33 ticks at 90 kHz are about 95,444 seconds, or 26.5 hours. A negative span means the clock
  // wrapped once within the recording, so one such period is added.
  const int64_t wrapUs = kWrap * 1000000 / 90000;
  if (span < 0) span += wrapUs;
  return span;
}

std::string RecordingInfoText(const std::vector<std::string>& files) {
  if (files.size() < 2) return {};
  AVFormatContext* ic = nullptr;
  if (OpenSpannedInputFormat(&ic, files, nullptr, nullptr) < 0) return {};
  // From here on the closer owns the context, so the later returns need no cleanup of their own.
  TContextCloser closer{ic};
  int ret;
  {
    TCodecLockGuard lock;
    ret = ff::avformat_find_stream_info(ic, nullptr);
  }
  if (ret < 0) return {};
  TFFDecoder decoder;
  if (!decoder.AttachFormatContext(ic)) return {};
  std::string text = decoder.GetFileInfoText();
  // The context belongs to the closer, so the decoder lets go of it before either is destroyed.
  decoder.AttachFormatContext(nullptr);
  // The report names the first file; the window names every file of the recording.
  const std::string firstLine = "File Name: " + files.front();
  // Only a report that begins with exactly this line is changed; otherwise the text is returned as
  // it came.
  if (text.rfind(firstLine, 0) == 0) {
    std::string names = files.front();
    for (size_t i = 1; i < files.size(); ++i) names += " + " + files[i];
    text.replace(0, firstLine.size(), "File Name: " + names);
  }
  return text;
}
