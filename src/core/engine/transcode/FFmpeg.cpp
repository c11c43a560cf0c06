// TCustomFFmpeg: the task engine's public face over its private state (FFEngine.h), the codec
// thread counts, the finished outputs' check and removal.
#include "engine/transcode/FFmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFThreads.h"

using namespace engine;

// The engine:: prefix matters: without it the call would find this member first and recurse
// without end.
void TCustomFFmpeg::SetCodecThreadOverride(int n) { engine::SetCodecThreadOverride(n); }
void TCustomFFmpeg::SetParallelTaskHint(int tasks) { engine::SetParallelTaskHint(tasks); }
int TCustomFFmpeg::RunningTaskCount() { return engine::RunningTaskCount(); }
int TCustomFFmpeg::CodecThreadCount() { return engine::CodecThreadCount(); }
int TCustomFFmpeg::DecoderThreadCount() { return engine::DecoderThreadCount(); }

TCustomFFmpeg::TCustomFFmpeg() : FState(std::make_unique<TEngineState>(*this, FGate)) {}

// Defaulted here and not in the header, because unique_ptr can only delete TEngineState where that
// type is complete.
TCustomFFmpeg::~TCustomFFmpeg() = default;

void TCustomFFmpeg::Reset() {
  // The new state is built before the old one is destroyed, so both exist for a moment. The gate
  // is kept and cleared below, since the state holds a reference to it.
  FState = std::make_unique<TEngineState>(*this, FGate);
  AudioHookEnabled = VideoInputHookEnabled = VideoOutputHookEnabled = false;
  FGate.Clear();
  FFinished = false;
  LastErrorMessage.clear();
}

int TCustomFFmpeg::InputCount() const { return static_cast<int>(FState->Input.Files().size()); }

int TCustomFFmpeg::OutputCount() const { return FState->Mux.FileCount(); }

AVFormatContext* TCustomFFmpeg::InputContext(int index) const {
  if (index < 0 || index >= InputCount()) return nullptr;
  return FState->Input.Files()[index].Ctx;
}

const std::string& TCustomFFmpeg::InputFileName(int index) const {
  // Static, so that the returned reference stays valid for an index out of range.
  static const std::string empty;
  if (index < 0 || index >= InputCount()) return empty;
  return FState->Input.Files()[index].FileName;
}

int64_t TCustomFFmpeg::TotalDuration() const { return FState->S.ExpectedTotalDuration; }

void TCustomFFmpeg::SetVerbosity(int v) { FState->S.Verbose = v; }

void TCustomFFmpeg::SetBitmapBits(int bits) { FState->SetBitmapBits(bits); }

int TCustomFFmpeg::BitmapBits() const { return FState->BitmapBits; }

void TCustomFFmpeg::Transcode() {
  // Cleared first, so an exception from Run leaves the task marked as not finished.
  FFinished = false;
  TuneHeapForPictures();
  // Needs a name: an unnamed temporary would be destroyed at the end of this line instead of after
  // Run, also when Run throws.
  const TRunningTask counted;
  FState->Run();
  FFinished = !StopRequested();
}

bool TCustomFFmpeg::CloseOutputEncoders() {
  try {
    FState->CloseEncoders();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::CloseInputDecoders() {
  try {
    FState->CloseDecoders();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::CloseFiles() {
  try {
    FState->FreeStreamTables();
    FState->CloseFiles();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

void TCustomFFmpeg::CloseCodecsAndFiles() {
  // A step that fails returns false instead of throwing, so the following steps still run. If
  // several fail, LastErrorMessage holds the text of the last one.
  CloseOutputEncoders();
  CloseInputDecoders();
  CloseFiles();
}

// ---------------------------------------------------------------------------------------------
// The finished outputs

std::vector<std::string> TCustomFFmpeg::OutputFileNames() const {
  std::vector<std::string> names;
  for (const auto& of : FState->Mux.Files()) names.push_back(of.FileName);
  return names;
}

bool TCustomFFmpeg::VerifyOutputs() {
  const engine::TThreadName named("mts-check");
  const int64_t started = ff::av_gettime_relative();
  FOutputChecks.clear();
  bool ok = true;
  // Every expected output is checked even after a failure, but only the first error reaches
  // LastErrorMessage. If outputs 2 and 3 of 3 differ, OutputChecks has three entries and the
  // message is that of output 2. With no expected outputs the result is true.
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
    // lstat does not follow symbolic links, so a link given as output fails the S_ISREG test and
    // stays, as does its target. The message is logged only if unlink succeeded.
    if (::lstat(name.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) && ::unlink(name.c_str()) == 0)
      Log(AV_LOG_INFO, "Removed the unfinished output %s\n", name.c_str());
  }
}
