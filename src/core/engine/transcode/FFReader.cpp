// The input stage's run on the reader thread: the choice of the input to read, packet reading and
// time-stamp correction, decoding, and the drain at the end of the input or of a joined input.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "engine/transcode/FFInput.h"
#include "engine/transcode/FFThreads.h"

namespace engine {

namespace {
// Feeds the decoded queue from the input files. Each pass of Read lets ChooseInput pick a file and
// reads one packet, which TakePacket sends through CorrectTimestamps and DecodePacket; Decode
// turns audio and video into frames. The clocks Pts and NextPts of each stream, in microseconds,
// tie the steps together: decoding advances them, ChooseInput compares them and CorrectTimestamps
// measures jumps against them. A join switch drains the finished file, waits for the outputs,
// moves to the next file and only then opens decoders for it.
int64_t FrameDurationUs(const TInputStream& ist, const AVFrame* f) {
  AVRational rate = ist.St->avg_frame_rate;
  if (!rate.num || !rate.den) rate = ist.St->r_frame_rate;
  if (!rate.num || !rate.den) return 0;
  const int64_t base = static_cast<int64_t>(AV_TIME_BASE / av_q2d(rate));
  // repeat_pict counts extra half frames: at 25 fps the base is 40000 us, and a value of 1 makes
  // it 60000.
  return f ? base + base * f->repeat_pict / 2 : base;
}

TPipeUnit UnitOf(TPipeUnit::TKind kind, TInputStream& ist, int64_t pts, int fileIndex) {
  TPipeUnit u;
  u.Kind = kind;
  u.Ist = &ist;
  u.Pts = pts;
  u.FileIndex = fileIndex;
  return u;
}

// Must follow the stream's last frame into the queue. keepEncodersOpen is true when a joined file
// ends and false at the final drain in Read.
void PushStreamEnd(TPipeline& pipe, TInputStream& ist, bool keepEncodersOpen) {
  TPipeUnit end = UnitOf(TPipeUnit::TKind::kStreamEnd, ist, kNoPts, ist.FileIndex);
  end.KeepEncodersOpen = keepEncodersOpen;
  pipe.Decoded.Push(std::move(end));
}
}  // namespace

// The input whose stream is furthest behind (the joined input in turn when joining); -1 when
// none can be read now or a frame limit was reached.
int TInputStage::ChooseInput(bool& limitReached) const {
  limitReached = false;
  for (auto& op : FMap.Outputs)
    if (op->FrameLimitReached.load()) limitReached = true;
  if (limitReached) return -1;
  if (FMap.Joining) return FCurrentJoinInput;
  int fileIndex = -1;
  double best = 1e300;
  for (auto& op : FMap.Outputs) {
    const TInputStream& ist = FMap.SourceOf(*op);
    const TDecodeState& d = FDecode[ist.Index];
    // A stream past the recording time no longer asks for its file; once this holds for all
    // sources the result is -1 and Read ends.
    if (d.PastRecordingTime) continue;
    const TInputFile& in = FFiles[ist.FileIndex];
    if (in.Eof || in.NoPacketNow) continue;
    const double pos = d.Pts / 1e6;
    // With streams at 2.0 s in file 0 and 1.5 s in file 1, file 1 is read; on a tie the earlier
    // output wins.
    if (pos < best) {
      best = pos;
      fileIndex = ist.FileIndex;
    }
  }
  return fileIndex;
}

// Returns false when the packet lies past the recording time and must not be decoded. The order
// matters: offset and scale come first, so that the jump is measured on the corrected time stamps.
bool TInputStage::CorrectTimestamps(TInputFile& in, TInputStream& ist, AVPacket* pkt) {
  TDecodeState& d = FDecode[ist.Index];
  const AVRational tb = ist.St->time_base;
  // offsets and scales
  const int64_t offset = ff::av_rescale_q(in.TsOffset, AV_TIME_BASE_Q, tb);
  if (pkt->dts != kNoPts) pkt->dts += offset;
  if (pkt->pts != kNoPts) pkt->pts += offset;
  const double scale = pkt->stream_index < kMaxStreams ? in.TsScale[pkt->stream_index] : 0.0;
  if (scale > 0) {
    if (pkt->dts != kNoPts) pkt->dts = std::llround(pkt->dts * scale);
    if (pkt->pts != kNoPts) pkt->pts = std::llround(pkt->pts * scale);
  }
  // discontinuities
  if (pkt->dts != kNoPts && d.NextPts != kNoPts && (in.Ctx->iformat->flags & AVFMT_TS_DISCONT) && !S.CopyTs) {
    const int64_t pktDts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
    const int64_t delta = pktDts - d.NextPts;
    // A jump beyond the threshold either way, or a step back of more than 1 us behind Pts. With
    // NextPts at 10 s and a packet at 95 s, delta is 85 s and the packet is moved back to 10 s.
    if (std::llabs(delta) > static_cast<int64_t>(S.DtsDeltaThreshold * AV_TIME_BASE) || pktDts + 1 < d.Pts) {
      // The offset belongs to the file, so later packets of its other streams move too. This
      // packet already carries the old offset and is shifted by hand below.
      in.TsOffset -= delta;
      in.TsCorrected = true;
      const int64_t shift = ff::av_rescale_q(delta, AV_TIME_BASE_Q, tb);
      pkt->dts -= shift;
      if (pkt->pts != kNoPts) pkt->pts -= shift;
      if (S.Verbose >= 3)
        Log(AV_LOG_VERBOSE, "timestamp discontinuity %d, new offset= %d\n", static_cast<int>(delta),
            static_cast<int>(in.TsOffset));
    }
  }
  // the span of source time read
  const int64_t ts = pkt->pts != kNoPts ? pkt->pts : pkt->dts;
  if (ts != kNoPts) {
    const int64_t start = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
    const int64_t end = ff::av_rescale_q(ts + std::max<int64_t>(0, pkt->duration), tb, AV_TIME_BASE_Q);
    // Minimum and maximum are needed because packets arrive in decoding order, where presentation
    // times can go back.
    d.SpanStart = d.SpanStart == kNoPts ? start : std::min(d.SpanStart, start);
    d.SpanEnd = d.SpanEnd == kNoPts ? end : std::max(d.SpanEnd, end);
  }
  // recording time
  if (S.RecordingTime != INT64_MAX && pkt->pts != kNoPts &&
      ff::av_compare_ts(pkt->pts, tb, S.RecordingTime + S.StartTime, AV_TIME_BASE_Q) >= 0) {
    d.PastRecordingTime = true;
    return false;
  }
  return true;
}

void TInputStage::Read(TPipeline& pipe, const TJoinSwitch& switchJoined) {
  for (auto& in : FFiles) in.NoPacketNow = false;
  FCurrentJoinInput = 0;
  int noPacketCount = 0;
  PacketPtr pkt = NewPacket();
  while (!FGate.StopRequested()) {
    FGate.WaitWhilePaused();
    // The wait also ends on a stop request, so it is checked again before anything is read.
    if (FGate.StopRequested()) break;
    bool limitReached = false;
    const int fileIndex = ChooseInput(limitReached);
    if (fileIndex < 0) {  // nothing to read
      // A count of zero means that no file is merely waiting for data: the rest have ended or
      // passed the recording time. Otherwise the waiting files are tried again after 10 ms.
      if (FMap.Joining || noPacketCount == 0 || limitReached) break;
      for (auto& in : FFiles) in.NoPacketNow = false;
      noPacketCount = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (S.LimitFileSize && pipe.OutputPosition.load() >= S.LimitFileSize) break;
    TInputFile& in = FFiles[fileIndex];
    const int ret = ff::av_read_frame(in.Ctx, pkt.get());
    if (ret == AVERROR(EAGAIN)) {
      in.NoPacketNow = true;
      ++noPacketCount;
      continue;
    }
    if (ret < 0) {
      in.Eof = true;
      // When joining, switchJoined drains this file and selects the next, and returns false after
      // the last one. Otherwise the remaining files are read on unless the shortest is to end the
      // run.
      if (FMap.Joining ? !switchJoined(fileIndex, pipe) : S.Shortest) break;
      continue;
    }
    // Any packet read makes the files that had none eligible again.
    for (auto& f : FFiles) f.NoPacketNow = false;
    noPacketCount = 0;
    TakePacket(in, fileIndex, pkt.get(), pipe);
    ff::av_packet_unref(pkt.get());
  }
  // Runs after a stop or a limit as well. Flushed keeps streams already drained by DrainJoinedFile
  // from being drained twice.
  for (auto& ip : FMap.Inputs)
    if (ip->DecodingNeeded && !FDecode[ip->Index].Flushed) DrainDecoder(*ip, pipe, false);
}

// A packet read from input `fileIndex`: dropped when its stream is unknown or discarded, else its
// time stamps are corrected and it is decoded.
void TInputStage::TakePacket(TInputFile& in, int fileIndex, AVPacket* pkt, TPipeline& pipe) {
  if (S.DoPktDump) ff::av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, pkt, S.DoHexDump, in.Ctx->streams[pkt->stream_index]);
  const int istIndex = in.FirstStream + pkt->stream_index;
  // A stream that appears after the table was built could have an index in the next file's rows;
  // comparing the stream pointers catches that.
  if (pkt->stream_index >= static_cast<int>(in.Ctx->nb_streams) || istIndex >= static_cast<int>(FMap.Inputs.size()) ||
      FMap.Inputs[istIndex]->St != in.Ctx->streams[pkt->stream_index] || FMap.Inputs[istIndex]->Discard)
    return;
  TInputStream& ist = *FMap.Inputs[istIndex];
  if (!CorrectTimestamps(in, ist, pkt)) return;
  // A decoding error costs only this packet and reading goes on; other exceptions leave the stage.
  try {
    DecodePacket(ist, pkt, fileIndex, pipe);
  } catch (const TDecodeError&) {
    ReportDecodeError(S, ist);
  }
}

// One packet (or the end of the stream, pkt null) of a stream. Copied and subtitle packets go on
// as they are; audio and video are decoded here and go on as frames.
void TInputStage::DecodePacket(TInputStream& ist, AVPacket* pkt, int fileIndex, TPipeline& pipe) {
  TDecodeState& d = FDecode[ist.Index];
  const AVRational tb = ist.St->time_base;
  if (d.NextPts == kNoPts) d.NextPts = d.Pts;
  if (pkt && pkt->dts != kNoPts) d.NextPts = d.Pts = ff::av_rescale_q(pkt->dts, tb, AV_TIME_BASE_Q);
  const AVMediaType kind = ist.St->codecpar->codec_type;
  if (pkt) {
    // Without a decoder the clock advances here: a duration of 3600 in a 1/90000 time base adds
    // 40000 us. Decoded streams get theirs in Decode.
    if (!ist.DecodingNeeded) {
      if (pkt->duration > 0)
        d.NextPts += ff::av_rescale_q(pkt->duration, tb, AV_TIME_BASE_Q);
      else if (kind == AVMEDIA_TYPE_VIDEO)
        d.NextPts += FrameDurationUs(ist, nullptr);
    }
    // One input stream may feed a copying and an encoding output, in which case its packet is
    // queued here and its frames follow from Decode.
    const bool copied =
        std::any_of(ist.Outputs.begin(), ist.Outputs.end(), [](const TOutputStream* o) { return o->StreamCopy; });
    if (copied || (ist.DecodingNeeded && kind == AVMEDIA_TYPE_SUBTITLE)) {
      TPipeUnit u = UnitOf(TPipeUnit::TKind::kPacket, ist, d.Pts, fileIndex);
      u.Packet = NewPacket();
      // The unit needs its own reference, since Read releases the packet for the next read.
      if (ff::av_packet_ref(u.Packet.get(), pkt) < 0) Fail("av_packet_ref failed");
      pipe.Decoded.Push(std::move(u));
    }
  }
  if (!ist.DecodingNeeded || kind == AVMEDIA_TYPE_SUBTITLE || d.DecoderEof) return;
  Decode(ist, pkt, fileIndex, pipe);
}

// Sends the packet to the decoder and hands on every frame it gives.
void TInputStage::Decode(TInputStream& ist, const AVPacket* pkt, int fileIndex, TPipeline& pipe) {
  TDecodeState& d = FDecode[ist.Index];
  const AVRational tb = ist.St->time_base;
  const AVMediaType kind = ist.St->codecpar->codec_type;
  // A null packet starts the drain, after which the loop runs until the decoder reports its end.
  int ret = ff::avcodec_send_packet(d.Dec.get(), pkt);
  bool resend = ret == AVERROR(EAGAIN);  // the decoder wants its frames taken first
  if (ret < 0 && ret != AVERROR_EOF && !resend) throw TDecodeError{};
  AVFrame* frame = d.Decoded.get();
  int framesOfPacket = 0;
  for (;;) {
    ret = ff::avcodec_receive_frame(d.Dec.get(), frame);
    // The decoder's frames are all taken now, so the refused packet is sent once more.
    if (ret == AVERROR(EAGAIN) && resend) {
      resend = false;
      ret = ff::avcodec_send_packet(d.Dec.get(), pkt);
      if (ret < 0 && ret != AVERROR_EOF) throw TDecodeError{};
      continue;
    }
    if (ret == AVERROR(EAGAIN)) break;
    if (ret == AVERROR_EOF) {
      d.DecoderEof = true;
      break;
    }
    if (ret < 0) throw TDecodeError{};
    // Counted only for real packets, as a drain may well give several frames; logged once per
    // stream.
    if (pkt && ++framesOfPacket == 2 && !d.MultiFrameLogged && S.Verbose >= 0) {
      d.MultiFrameLogged = true;
      Log(AV_LOG_ERROR, "Multiple frames in a packet from stream %d\n", ist.St->index);
    }
    const int64_t ts = frame->best_effort_timestamp;
    // A frame without a time stamp takes the predicted end of the one before. For audio, 1024
    // samples at 48000 Hz then move NextPts on by 21333 us.
    d.Pts = ts != kNoPts ? ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q) : d.NextPts;
    if (kind == AVMEDIA_TYPE_VIDEO)
      d.NextPts = d.Pts + FrameDurationUs(ist, frame);
    else if (frame->sample_rate > 0)
      d.NextPts = d.Pts + int64_t(frame->nb_samples) * AV_TIME_BASE / frame->sample_rate;
    if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) {
      ff::av_frame_unref(frame);
      continue;
    }
    TPipeUnit u = UnitOf(kind == AVMEDIA_TYPE_VIDEO ? TPipeUnit::TKind::kVideoFrame : TPipeUnit::TKind::kAudioFrame,
                         ist, d.Pts, fileIndex);
    u.Frame = NewFrame();
    // Moves the buffers without copying and leaves the decoder's frame empty for the next receive.
    ff::av_frame_move_ref(u.Frame.get(), frame);
    pipe.Decoded.Push(std::move(u));
  }
}

// The decoder's last frames, then the end of the stream.
void TInputStage::DrainDecoder(TInputStream& ist, TPipeline& pipe, bool keepEncodersOpen) {
  // An error in the last frames is dropped so that the stream end below is still sent; the next
  // stage depends on it.
  try {
    DecodePacket(ist, nullptr, ist.FileIndex, pipe);
  } catch (const TDecodeError&) {
  }
  FDecode[ist.Index].Flushed = true;
  PushStreamEnd(pipe, ist, keepEncodersOpen);
}

// ---------------------------------------------------------------------------------------------
// Joined inputs

void TInputStage::DrainJoinedFile(int fileIndex, TPipeline& pipe) {
  for (auto& ip : FMap.Inputs)
    if (ip->FileIndex == fileIndex && ip->DecodingNeeded) DrainDecoder(*ip, pipe, true);
}

// The barrier unit queues behind everything read so far, so its arrival means the earlier units
// were taken. The other threads then stay held until the caller releases the barrier.
void TInputStage::WaitForOutputs(int fileIndex, TPipeline& pipe) {
  TPipeUnit barrier =
      UnitOf(TPipeUnit::TKind::kBarrier, *FMap.Inputs[FFiles[fileIndex].FirstStream], kNoPts, fileIndex);
  pipe.Decoded.Push(std::move(barrier));
  pipe.Barrier.WaitArrival();
}

void TInputStage::ContinueJoinAt(int next, int64_t offsetUs) {
  // Adds to the file's own offset: a segment ending at 12.5 s adds 12,500,000 us.
  FFiles[next].TsOffset += offsetUs;
  FCurrentJoinInput = next;
}

void TInputStage::OpenJoinedDecoder(TInputStream& ist, const TOutputStream& ost) {
  TDecodeState& d = FDecode[ist.Index];
  const AVCodec* codec = ff::avcodec_find_decoder(ist.St->codecpar->codec_id);
  if (!codec)
    Fail(Format("Unsupported codec for output stream #%d.%d (%s)", ost.FileIndex, ost.Index, KindName(ost.Kind)));
  d.Dec.reset(ff::avcodec_alloc_context3(codec));
  if (!d.Dec) Fail("avcodec_alloc_context failed");
  ff::avcodec_parameters_to_context(d.Dec.get(), ist.St->codecpar);
  d.Dec->pkt_timebase = ist.St->time_base;
  // Has to be set before avcodec_open2, which starts the decoder's threads.
  d.Dec->thread_count = DecoderThreadCount();
  TCodecLockGuard lock;
  if (ff::avcodec_open2(d.Dec.get(), codec, nullptr) < 0)
    Fail(
        Format("Error while opening codec for output stream #%d.%d (%s) - maybe incorrect parameters such as "
               "bit_rate, rate, width or height",
               ost.FileIndex, ost.Index, KindName(ost.Kind)));
  d.Decoded = NewFrame();
  // Set only once the decoder is open, because DecodePacket and the drains use the decoder on the
  // strength of this flag.
  ist.DecodingNeeded = true;
}

}  // namespace engine
