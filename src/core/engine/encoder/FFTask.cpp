#include "engine/encoder/FFTask.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

#include "engine/encoder/FFEncoder.h"
#include "engine/encoder/FFOutputNames.h"
#include "engine/preview/FFPreview.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "probe/FFDecoder.h"

// ---- worker thread priority -----------------------------------------------------------------

namespace {

// Nice value of each priority. Raising a thread above normal needs a privilege the program
// usually lacks; then the thread simply keeps the nice value it inherited.
int NiceOf(TThreadPriority priority) {
  switch (priority) {
    case tpIdle:
      return 19;
    case tpLowest:
      return 10;
    case tpLower:
      return 5;
    case tpNormal:
      return 0;
    case tpHigher:
      return -5;
    case tpHighest:
      return -10;
    case tpTimeCritical:
      return -20;
  }
  return 0;
}

void ApplyPriority(TThreadPriority priority) {
  // On Linux the nice value belongs to the thread, and threads it creates (the codecs' own
  // threads) inherit it.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, tid, NiceOf(priority));
}

void LogQuiet(const void* sender, const std::string& message) { FFLog(sender, llQuiet, message + "\n"); }

}  // namespace

// ---- TFFmpeg --------------------------------------------------------------------------------

TFFmpeg::TDoTerminateThread::TDoTerminateThread(TFFmpeg& task)
    : FThread([this, &task] {
        task.SendTerminated();
        Done.Set();
      }) {}

TFFmpeg::TDoTerminateThread::~TDoTerminateThread() {
  if (FThread.joinable()) FThread.join();
}

TFFmpeg::TFFmpeg(TCustomEncoder& encoder) : FEncoder(encoder) {
  OnPreviewWindow = [this](const TPreviewInfo& info) { return ShowPreview(info); };
}

TFFmpeg::~TFFmpeg() {
  // Stop a transcoding that is still going on and wait for it; a task whose worker is the
  // current thread (freed from inside its own event) cannot be waited for.
  if (Running() && !IsWorkerThread()) {
    Resume();
    RequestStop();
    WaitDone();
  }
  if (FTerminateThread) WaitTerminateThread();
  FTerminateThread.reset();
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
  {
    TPumpingLockGuard lock(PreviewLock());
    FPreviewer.reset();
  }
  FDecoders.clear();
}

bool TFFmpeg::AddInput(const std::string& fileName, const TInputOptions* options) {
  if (InputCount() >= kMaxFiles) {
    LastErrorMessage = "max input files " + std::to_string(kMaxFiles) + " reached";
    return false;
  }
  if (!SetInputFile(fileName, options)) return false;
  TInputOptions stored = options ? *options : TInputOptions{};
  if (stored.FileName.empty()) stored.FileName = fileName;
  FInputOptions.push_back(std::move(stored));
  auto decoder = std::make_unique<TFFDecoder>();
  decoder->AttachFormatContext(InputContext(InputCount() - 1));
  FDecoders.push_back(std::move(decoder));
  return true;
}

bool TFFmpeg::AddOutput(const std::string& fileName, const TOutputOptions* options) {
  if (OutputCount() >= kMaxFiles) {
    LastErrorMessage = "max output files " + std::to_string(kMaxFiles) + " reached";
    return false;
  }
  const int bitsBefore = BitmapBits();
  // Written under a temporary name until complete (engine/encoder/FFOutputNames.h).
  const std::string temporary = TemporaryOutputName(fileName);
  const std::string written = temporary.empty() ? fileName : temporary;
  const bool opened = SetOutputFile(written, options);
  if (BitmapBits() != bitsBefore) {
    // New bitmap format: an open preview window shows the old one.
    TPumpingLockGuard lock(PreviewLock());
    ClosePreview();
  }
  if (!opened) return false;
  TOutputOptions stored = options ? *options : TOutputOptions{};
  if (stored.FileName.empty()) stored.FileName = fileName;
  FOutputOptions.push_back(std::move(stored));
  FOutputNames.push_back({fileName, written});
  return true;
}

std::vector<std::string> TFFmpeg::WrittenOutputNames() const {
  std::vector<std::string> names;
  for (const TOutputName& n : FOutputNames) names.push_back(n.Written);
  return names;
}

void TFFmpeg::CommitOutputs() {
  for (const TOutputName& n : FOutputNames) {
    if (n.Written == n.Final) continue;
    std::error_code ec;
    // A stopped conversion that wrote no picture has no file left (the engine removed it).
    if (!std::filesystem::exists(n.Written, ec)) continue;
    std::filesystem::rename(n.Written, n.Final, ec);
    if (ec) RecordError("Could not rename " + n.Written + " to " + n.Final + ": " + ec.message());
  }
}

std::string TFFmpeg::ErrorMessage() const {
  std::lock_guard lock(FErrorMutex);
  return FErrorMessage;
}

void TFFmpeg::RecordError(const std::string& message) {
  LogQuiet(nullptr, message);
  std::lock_guard lock(FErrorMutex);
  // The first failure is the cause; later clean-up failures are usually its consequence.
  if (!FError.load()) FErrorMessage = message;
  FError.store(true);
}

bool TFFmpeg::IsWorkerThread() const { return FWorkerId.load() == std::this_thread::get_id(); }

void TFFmpeg::Start(bool parallel, TThreadPriority priority) {
  {
    std::lock_guard lock(FStateMutex);
    if (FRunState.load() != TRunState::kIdle) return;
    ClearStopRequest();
    FTaskFinished.store(false);
    FRunState.store(TRunState::kRunning);
    FDone.Reset();
  }
  if (OutputCount() == 0) return Fail("At least one output file must be specified");
  if (InputCount() == 0) return Fail("At least one input file must be specified");
  if (parallel) {
    FHasThread.store(true);
    FThread = std::thread(&TFFmpeg::ThreadMain, this, priority);
  } else {
    FWorkerId.store(std::this_thread::get_id());
    RunBody();
  }
}

void TFFmpeg::DetachDecoders() {
  // The engine frees the input contexts the decoders are attached to.
  for (auto& decoder : FDecoders) decoder->AttachFormatContext(nullptr);
}

void TFFmpeg::Fail(const std::string& message) {
  DetachDecoders();
  CloseCodecsAndFiles();
  DiscardOutputs(WrittenOutputNames());
  RecordError(message);
  SendTerminated();
  FDone.Set();
}

void TFFmpeg::ThreadMain(TThreadPriority priority) {
  FWorkerId.store(std::this_thread::get_id());
  ApplyPriority(priority);
  RunBody();
}

void TFFmpeg::RunBody() {
  FFinished = false;
  const std::vector<std::string> outputs = OutputFileNames();
  try {
    Transcode();
  } catch (const std::exception& e) {
    RecordError(e.what());
  } catch (...) {
    RecordError("Unknown error during the transcoding");
  }
  // Each clean-up step runs whatever happened before it.
  if (!CloseOutputEncoders()) RecordError(LastErrorMessage);
  if (!CloseInputDecoders()) RecordError(LastErrorMessage);
  DetachDecoders();
  if (!CloseFiles()) RecordError(LastErrorMessage);
  // A finished conversion is read back before it takes its final name; a failed one leaves no
  // half-written file behind. A stopped one keeps what it wrote (its trailer was written).
  if (Finished() && !StopRequested() && !FError.load() && !VerifyOutputs()) RecordError(LastErrorMessage);
  if (!FError.load()) CommitOutputs();
  if (FError.load()) DiscardOutputs(outputs);
  FTaskFinished.store(Finished() && !StopRequested() && !FError.load());
  // The allocator keeps what a task freed in its arenas; with tasks of a long batch ending one
  // after another that grows by tens of megabytes a task. Hand it back to the system now.
  ::malloc_trim(0);
  SendTerminated();
  FDone.Set();
}

void TFFmpeg::SendTerminated() {
  FHasThread.store(false);
  FRunState.store(TRunState::kTerminated);
  if (OnTerminated) OnTerminated(*this);
}

TFFmpeg::TStopAction TFFmpeg::StopTask() {
  std::lock_guard lock(FStateMutex);
  switch (FRunState.load()) {
    case TRunState::kRunning:
      // Open the pause gate first, so the loop reaches its stop check.
      RequestStop();
      Resume();
      return TStopAction::kRunning;
    case TRunState::kIdle:
      FRunState.store(TRunState::kClaimed);
      FTerminateThread = std::make_unique<TDoTerminateThread>(*this);
      return TStopAction::kClaimed;
    default:
      return TStopAction::kNone;
  }
}

void TFFmpeg::WaitDone() {
  if (IsWorkerThread() && !FDone.IsSet()) return;
  WaitPumping(FDone);
}

void TFFmpeg::WaitTerminateThread() {
  if (FTerminateThread) WaitPumping(FTerminateThread->Done);
}

void TFFmpeg::ClosePreview() {
  TPumpingLockGuard lock(PreviewLock());
  FPreviewer.reset();
}

bool TFFmpeg::ShowPreview(const TPreviewInfo& info) {
  TPumpingLockGuard lock(PreviewLock());
  if (!info.Bitmap) return false;
  if (!FPreviewer) FPreviewer = std::make_unique<TPreviewer>();
  return FPreviewer->Show(*info.Bitmap, info.FrameNumber, info.PTS);
}
