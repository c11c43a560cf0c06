// Camcorder sources: how an interlaced picture is carried into the output (deinterlaced to one
// picture per picture or per field, or kept interlaced), and what a finished output must hold
// when it is read back.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/transcode/FFEngine.h"

using namespace engine;

namespace {

// Encoders that code interlaced pictures, and containers that carry them.
bool KeepsInterlacing(const AVCodec* codec, const AVOutputFormat* format) {
  if (!codec || (codec->id != AV_CODEC_ID_MPEG2VIDEO && codec->id != AV_CODEC_ID_H264)) return false;
  static const char* const containers[] = {"mpegts", "mpeg", "vob", "dvd", "svcd", "mp4", "mov", "matroska"};
  for (const char* name : containers)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

}  // namespace

namespace engine {

int64_t VideoFrameDurationUs(const TInputStream& ist) {
  AVRational rate = ist.St->avg_frame_rate;
  if (!rate.num || !rate.den) rate = ist.St->r_frame_rate;
  if (!rate.num || !rate.den) return 0;
  const int64_t frame = ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
  return ist.Prep.Deint == TDeintPlan::kField ? frame / 2 : frame;
}

void NoteSourceSpan(TInputStream& ist, const AVPacket* pkt) {
  const int64_t ts = pkt->pts != kNoPts ? pkt->pts : pkt->dts;
  if (ts == kNoPts) return;
  const AVRational tb = ist.St->time_base;
  const int64_t start = ff::av_rescale_q(ts, tb, AV_TIME_BASE_Q);
  const int64_t end = ff::av_rescale_q(ts + std::max<int64_t>(0, pkt->duration), tb, AV_TIME_BASE_Q);
  ist.SpanStart = ist.SpanStart == kNoPts ? start : std::min(ist.SpanStart, start);
  ist.SpanEnd = ist.SpanEnd == kNoPts ? end : std::max(ist.SpanEnd, end);
}

}  // namespace engine

void TEngineState::PlanDeinterlacing(TOutputStream& ost, TInputStream& ist) {
  const AVFieldOrder order = ist.St->codecpar->field_order;
  const std::string& mode = S.DeinterlaceMode;
  AVCodecContext* enc = ost.Enc.get();
  ist.Prep.DeintDecided = true;
  if (mode.empty() || mode == "off") {
    ist.Prep.Deint = S.Deinterlace && mode.empty() ? TDeintPlan::kAll : TDeintPlan::kNone;
    return;
  }
  if (order == AV_FIELD_PROGRESSIVE) {
    ist.Prep.Deint = TDeintPlan::kNone;  // progressive pictures are never filtered
    return;
  }
  if (order == AV_FIELD_UNKNOWN) {
    // Decided on the first picture; the output rate is fixed by then, so one picture per picture.
    ist.Prep.Deint = TDeintPlan::kFrame;
    ist.Prep.DeintDecided = false;
    return;
  }
  const int sourceHeight = ist.St->codecpar->height - ost.Prep.CropTop - ost.Prep.CropBottom;
  // Interlaced pictures of a standard height (1080i, 576i, 480i) or of the source's own.
  const bool interlacedHeight =
      enc->height == sourceHeight || enc->height == 1080 || enc->height == 576 || enc->height == 480;
  if (mode == "keep" && interlacedHeight && KeepsInterlacing(ost.Codec, OutputFiles[ost.FileIndex].Ctx->oformat)) {
    // Coded as fields, in the source's field order (set when the encoder is opened). At another
    // height (1080i to a 576i disc) the filter graph scales each field on its own.
    enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    ist.Prep.Deint = TDeintPlan::kNone;
    if (enc->height != sourceHeight) {
      ost.InterlacedScale = true;
      if (S.Filters.empty()) {  // with filters the graph is built next, with the field scaling
        try {
          BuildFilterGraph(ost, ist);
        } catch (const FFmpegException& e) {
          Fail(std::string("Error opening filters: ") + e.what());
        }
      }
    }
    return;
  }
  ist.Prep.Deint = mode == "double" ? TDeintPlan::kField : TDeintPlan::kFrame;
  if (ist.Prep.Deint == TDeintPlan::kField && !S.FrameRateGiven) {
    // One picture per field: twice the source's rate, unless a rate was asked for.
    AVRational rate = ff::av_mul_q(enc->framerate, AVRational{2, 1});
    if (ost.Codec->supported_framerates && !S.ForceFps)
      rate = ost.Codec->supported_framerates[ff::av_find_nearest_q_idx(rate, ost.Codec->supported_framerates)];
    AVRational tb = av_inv_q(rate);
    ff::av_reduce(&tb.num, &tb.den, tb.num, tb.den, 65535);
    enc->time_base = tb;
    enc->framerate = av_inv_q(tb);
  }
}

void TEngineState::RecordExpectations() {
  Expected.clear();
  bool limited = S.Shortest || S.LimitFileSize > 0;
  for (const auto& op : OutputStreams) limited |= op->MaxFrames != INT32_MAX;
  for (size_t o = 0; o < OutputFiles.size(); ++o) {
    const TOutputFile& of = OutputFiles[o];
    if (of.Shared) continue;
    TOutputExpectation e;
    e.FileName = of.FileName;
    int64_t sourceEnd = kNoPts, spanStart = kNoPts, spanEnd = kNoPts;
    bool corrected = false, unknown = false;
    int64_t skipped = 0;
    for (const auto& op : OutputStreams) {
      if (op->FileIndex != static_cast<int>(o)) continue;
      e.Streams.push_back(op->Kind);
      if (op->SourceIndex < 0) continue;
      const TInputStream& ist = *InputStreams[op->SourceIndex];
      const TInputFile& in = InputFiles[ist.FileIndex];
      corrected |= in.TsCorrected;
      skipped = std::max(skipped, in.SkippedStart);
      if (ist.SpanStart != kNoPts) spanStart = spanStart == kNoPts ? ist.SpanStart : std::min(spanStart, ist.SpanStart);
      if (ist.SpanEnd != kNoPts) spanEnd = spanEnd == kNoPts ? ist.SpanEnd : std::max(spanEnd, ist.SpanEnd);
      // Where this stream of the source ends, from the start of its file.
      const AVStream* st = ist.St;
      const int64_t fileStart = in.Ctx->start_time != kNoPts ? in.Ctx->start_time : 0;
      int64_t end = kNoPts;
      if (st->duration > 0 && st->start_time != kNoPts)
        end = ff::av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q) - fileStart;
      else if (in.Duration != kNoPts && in.Duration > 0)
        end = in.Duration;
      if (end == kNoPts)
        unknown = true;
      else
        sourceEnd = sourceEnd == kNoPts ? end : std::max(sourceEnd, end);
    }
    int64_t expected = -1;
    if (Joining) {
      expected = S.ExpectedTotalDuration;
    } else if (corrected) {
      // Gaps in the source's clock were closed: the output lasts as long as what was read.
      if (spanStart != kNoPts && spanEnd != kNoPts) expected = spanEnd - spanStart;
    } else if (!unknown && sourceEnd != kNoPts) {
      expected = sourceEnd - skipped - S.StartTime;
    }
    if (expected > 0 && S.RecordingTime != INT64_MAX) expected = std::min(expected, S.RecordingTime);
    e.Duration = limited || expected <= 0 ? -1 : expected;
    Expected.push_back(std::move(e));
  }
}

// ---------------------------------------------------------------------------------------------
// The finished outputs

std::vector<std::string> TCustomFFmpeg::OutputFileNames() const {
  std::vector<std::string> names;
  for (const auto& of : FState->OutputFiles)
    if (!of.Shared) names.push_back(of.FileName);
  return names;
}

bool TCustomFFmpeg::VerifyOutputs() {
  const int64_t started = ff::av_gettime_relative();
  FOutputChecks.clear();
  bool ok = true;
  for (const TOutputExpectation& e : FState->Expected) {
    FOutputChecks.push_back(VerifyOutputFile(e));
    if (ok && !FOutputChecks.back().Error.empty()) {
      LastErrorMessage = FOutputChecks.back().Error;
      ok = false;
    }
  }
  FOutputCheckTimeUs = ff::av_gettime_relative() - started;
  Log(AV_LOG_VERBOSE, "Output check: %d file(s) in %.3f s\n", static_cast<int>(FOutputChecks.size()),
      FOutputCheckTimeUs / 1e6);
  return ok;
}

void TCustomFFmpeg::DiscardOutputs(const std::vector<std::string>& fileNames) {
  for (const std::string& name : fileNames) {
    struct stat sb {};
    if (::lstat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::unlink(name.c_str()) == 0)
      Log(AV_LOG_INFO, "Removed the unfinished output %s\n", name.c_str());
  }
}
