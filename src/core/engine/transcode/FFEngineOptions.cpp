// The engine's side of option handling: the input/output entry points that apply the option
// records through the vocabulary and open the files, and the engine actions the vocabulary asks
// for (streams, frame hooks, hook connections, bitmap format).
#include <algorithm>

#include "engine/transcode/FFEngine.h"
#include "engine/options/FFOptions.h"

using namespace engine;

TFFOptionDispatcher& TCustomFFmpeg::Options() { return FState->Dispatcher; }

bool TCustomFFmpeg::SetInputFile(const std::string& fileName, const TInputOptions* options) {
  try {
    if (options) FState->Dispatcher.ApplyInputOptions(*options);
    FState->OpenInput(fileName, options ? options->SpannedFiles : std::vector<std::string>{});
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::SetOutputFile(const std::string& fileName, const TOutputOptions* options) {
  try {
    if (!options) {
      FState->OpenOutput(fileName, false);
      return true;
    }
    TOutputDefaults defaults = FState->Dispatcher.ApplyOutputOptions(*options);
    const size_t streamsBefore = FState->OutputStreams.size();
    const int64_t totalBefore = FState->S.ExpectedTotalDuration;
    FState->OpenOutput(fileName, options->Join);
    try {
      FState->Dispatcher.AddQueuedStreams(*options, defaults);
    } catch (...) {
      // A stream of the option lines could not be added: the output is not opened at all.
      FState->DropLastOutput(streamsBefore);
      FState->S.ExpectedTotalDuration = totalBefore;
      throw;
    }
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

int TEngineOptionHost::OutputFileCount() const { return State.Owner.OutputCount(); }

void TEngineOptionHost::AddStreamToLastOutput(AVMediaType kind) { State.AddStreamToLastOutput(kind); }

std::vector<AVRational> TEngineOptionHost::InputVideoFrameRates() const {
  std::vector<AVRational> rates;
  for (const auto& in : State.InputFiles)
    for (unsigned i = 0; i < in.Ctx->nb_streams; ++i) {
      const AVStream* st = in.Ctx->streams[i];
      if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      AVRational r = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
      rates.push_back(r);
    }
  return rates;
}

bool TEngineOptionHost::AddFrameHook(const std::vector<std::string>& words) { return State.AddFrameHook(words); }

void TEngineOptionHost::ConnectHooks(bool audio, bool videoInput, bool videoOutput) {
  State.Owner.ConnectHooks(audio, videoInput, videoOutput);
}

void TEngineOptionHost::SetBitmapBits(int bits) { State.Owner.SetBitmapBits(bits); }

bool TEngineState::AddFrameHook(const std::vector<std::string>& words) {
  if (!FrameHooks) FrameHooks = std::make_unique<TFrameHookChain>();
  if (!FrameHooks->Add(words)) return false;
  FrameHooksUsed = true;
  return true;
}

void TCustomFFmpeg::ConnectHooks(bool audio, bool videoInput, bool videoOutput) {
  AudioHookEnabled = AudioHookEnabled || audio;
  VideoInputHookEnabled = VideoInputHookEnabled || videoInput;
  VideoOutputHookEnabled = VideoOutputHookEnabled || videoOutput;
}
