// The orchestrator's set-up: opening inputs and outputs through the stages and spending the
// settings each open used, the engine actions of the option vocabulary, the bitmap format, and
// what each output must hold when it is read back.
#include "engine/transcode/FFEngine.h"

#include <algorithm>

using namespace engine;

namespace {

// An input was opened: later outputs take its picture and sound unless options say otherwise,
// and the expected total is the longest input.
void TakeInputFacts(TEngineSettings& s, const TInputFacts& facts) {
  if (facts.HasVideo) {
    s.FrameWidth = facts.Width;
    s.FrameHeight = facts.Height;
    s.PixFmt = facts.PixFmt;
    s.AspectRatio = facts.AspectRatio;
    s.FrameRate = facts.FrameRate;
    s.FrameRateGiven = false;
  }
  if (facts.HasAudio) {
    s.AudioChannels = facts.Channels;
    s.AudioSampleRate = facts.SampleRate;
    s.SampleFmt = facts.SampleFmt;
  }
  if (facts.Duration != kNoPts && facts.Duration > s.ExpectedTotalDuration) s.ExpectedTotalDuration = facts.Duration;
}

// What applies to the next input only, spent as far as an attempt to open one used it: its
// format, program and start, its time-stamp scales, forced decoders and the kinds it leaves out.
void SpendInputSettings(TEngineSettings& s, const TInputAttempt& attempt) {
  if (attempt.FormatUsed) s.ForcedFormat.clear();
  if (attempt.ProgramUsed && s.ProgramId > 0) s.ProgramId = 0;
  if (attempt.StartUsed) s.StartTime = 0;
  if (!attempt.Opened) return;
  std::fill(std::begin(s.InputTsScale), std::end(s.InputTsScale), 0.0);
  for (AVMediaType kind : kStreamKinds) {
    const TKindSettings& k = KindSettings(kind);
    (s.*k.CodecName).clear();
    s.*k.Disable = false;
  }
}

// What applies to the next stream of a kind only: its codec, copy, language, the "disable" flag
// (and a video stream's pixel format).
void SpendStreamSettings(TEngineSettings& s, AVMediaType kind) {
  const TKindSettings& k = KindSettings(kind);
  (s.*k.Language).clear();
  (s.*k.CodecName).clear();
  s.*k.StreamCopy = false;
  s.*k.Disable = false;
  if (kind == AVMEDIA_TYPE_VIDEO) s.PixFmt = -1;
}

// What applies to the next output only, spent as far as an attempt to open one used it: its
// format, its streams' settings, the kinds it leaves out, metadata, stream ids.
void SpendOutputSettings(TEngineSettings& s, const TOutputAttempt& attempt) {
  if (attempt.FormatUsed) s.ForcedFormat.clear();
  for (AVMediaType kind : attempt.Streams) SpendStreamSettings(s, kind);
  if (attempt.StreamsAdded) s.VideoDisable = s.AudioDisable = s.SubtitleDisable = false;
  if (attempt.MetadataUsed) s.Metadata.clear();
  if (attempt.Opened) std::fill(std::begin(s.StreamIdMap), std::end(s.StreamIdMap), 0);
}

}  // namespace

TEngineState::TEngineState(TEngineEvents& events, TRunGate& gate)
    : Events(events),
      Gate(gate),
      Host(*this),
      Dispatcher(S, OptCtx, Host),
      Mux(S),
      Input(S, OptCtx, Gate, Map),
      Outputs(S, OptCtx, Map, Mux, Input),
      Pictures(S, OptCtx, Events, Gate, Map),
      Encode(S, Events, Gate, Map, Mux, Input) {}

TEngineState::~TEngineState() {
  FreeStreamTables();
  try {
    CloseFiles();
  } catch (const std::exception&) {
    // a write error at close: the task that cared has already closed its files and seen it
  }
}

// The stages read the settings as they are; what an attempt used is spent here, whether the file
// opened or not, so that the next open does not take it again.
void TEngineState::OpenInput(const std::string& fileName, const std::vector<std::string>& spannedFiles) {
  TInputAttempt attempt;
  try {
    TakeInputFacts(S, Input.Open(fileName, spannedFiles, attempt));
  } catch (...) {
    SpendInputSettings(S, attempt);
    throw;
  }
  SpendInputSettings(S, attempt);
}

int TEngineState::OpenOutput(const std::string& fileName, bool join) {
  TOutputAttempt attempt;
  try {
    Outputs.Open(fileName, join, attempt);
  } catch (...) {
    SpendOutputSettings(S, attempt);
    throw;
  }
  SpendOutputSettings(S, attempt);
  if (join && Input.Files().size() > 1) {
    Map.Joining = true;
    int64_t total = 0;
    bool known = false;
    for (const TInputFile& in : Input.Files())
      if (in.Duration != kNoPts && in.Duration > 0) {
        total += in.Duration;
        known = true;
      }
    S.ExpectedTotalDuration = known ? total : -1;
  }
  return Mux.FileCount();
}

void TEngineState::AddStreamToLastOutput(AVMediaType kind) {
  if (Mux.Files().empty()) Fail("At least one output file must be specified");
  Outputs.AddStream(kind);
  SpendStreamSettings(S, kind);
}

void TEngineState::DropLastOutput(size_t streamsBefore) { Outputs.DropLast(streamsBefore); }

void TEngineState::SetBitmapBits(int bits) {
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) bits = 24;
  if (bits == BitmapBits) return;
  BitmapBits = bits;
  Pictures.SetBitmapBits(bits);
  Encode.SetBitmapBits(bits);
  Events.PreviewSettingsChanged = true;
}

// ---------------------------------------------------------------------------------------------
// The option vocabulary's engine actions

int TEngineOptionHost::OutputFileCount() const { return State.Mux.FileCount(); }

void TEngineOptionHost::AddStreamToLastOutput(AVMediaType kind) { State.AddStreamToLastOutput(kind); }

std::vector<AVRational> TEngineOptionHost::InputVideoFrameRates() const {
  std::vector<AVRational> rates;
  for (const auto& in : State.Input.Files())
    for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
      const AVStream* st = in.Ctx->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      AVRational r = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
      rates.push_back(r);
    }
  return rates;
}

bool TEngineOptionHost::AddFrameHook(const std::vector<std::string>& words) {
  return State.Pictures.AddFrameHook(words);
}

void TEngineOptionHost::ConnectHooks(bool audio, bool videoInput, bool videoOutput) {
  State.Events.ConnectHooks(audio, videoInput, videoOutput);
}

void TEngineOptionHost::SetBitmapBits(int bits) { State.SetBitmapBits(bits); }

// ---------------------------------------------------------------------------------------------
// What the outputs must hold

TOutputExpectation TEngineState::ExpectationOf(int fileIndex, bool limited) const {
  TOutputExpectation e;
  e.FileName = Mux.Files()[fileIndex].FileName;
  int64_t sourceEnd = kNoPts, spanStart = kNoPts, spanEnd = kNoPts;
  bool corrected = false, unknown = false;
  int64_t skipped = 0;
  for (const auto& op : Map.Outputs) {
    if (op->FileIndex != fileIndex) continue;
    e.Streams.push_back(op->Kind);
    if (op->SourceIndex < 0) continue;
    const TInputStream& ist = Map.SourceOf(*op);
    const TInputFile& in = Input.Files()[ist.FileIndex];
    corrected |= in.TsCorrected;
    skipped = std::max(skipped, in.SkippedStart);
    const auto [start, end] = Input.SourceSpan(ist);
    if (start != kNoPts) spanStart = spanStart == kNoPts ? start : std::min(spanStart, start);
    if (end != kNoPts) spanEnd = spanEnd == kNoPts ? end : std::max(spanEnd, end);
    // Where this stream of the source ends, from the start of its file.
    const AVStream* st = ist.St;
    const int64_t fileStart = in.Ctx->start_time != kNoPts ? in.Ctx->start_time : 0;
    int64_t streamEnd = kNoPts;
    if (st->duration > 0 && st->start_time != kNoPts)
      streamEnd = ff::av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q) - fileStart;
    else if (in.Duration != kNoPts && in.Duration > 0)
      streamEnd = in.Duration;
    if (streamEnd == kNoPts)
      unknown = true;
    else
      sourceEnd = sourceEnd == kNoPts ? streamEnd : std::max(sourceEnd, streamEnd);
  }
  int64_t expected = -1;
  if (Map.Joining) {
    expected = S.ExpectedTotalDuration;
  } else if (corrected) {
    // Gaps in the source's clock were closed: the output lasts as long as what was read.
    if (spanStart != kNoPts && spanEnd != kNoPts) expected = spanEnd - spanStart;
  } else if (!unknown && sourceEnd != kNoPts) {
    expected = sourceEnd - skipped - S.StartTime;
  }
  if (expected > 0 && S.RecordingTime != INT64_MAX) expected = std::min(expected, S.RecordingTime);
  e.Duration = limited || expected <= 0 ? -1 : expected;
  return e;
}

void TEngineState::RecordExpectations() {
  Expected.clear();
  bool limited = S.Shortest || S.LimitFileSize > 0;
  for (const auto& op : Map.Outputs) limited |= op->MaxFrames != INT32_MAX;
  for (int o = 0; o < Mux.FileCount(); ++o) Expected.push_back(ExpectationOf(o, limited));
}
