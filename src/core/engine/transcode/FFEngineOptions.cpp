// The engine's option entry points: the input and output records applied through the vocabulary,
// then the files opened.
#include "engine/options/FFOptions.h"
#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFmpeg.h"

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
    const size_t streamsBefore = FState->Map.Outputs.size();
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
