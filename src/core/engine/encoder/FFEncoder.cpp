#include "engine/encoder/FFEncoder.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include "engine/encoder/FFAdmission.h"
#include "engine/preview/FFPreview.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"

namespace {

// True while this thread runs an OnTerminate handler: waits for later deliveries would then
// wait for the handler itself.
thread_local int tInTerminateHandler = 0;
// True while this thread runs a progress, preview bitmap or hook handler: the task that raised
// the event waits for the handler, and other tasks may wait for that event's lock.
thread_local int tInEventHandler = 0;

// Marks the scope of an event handler call on this thread.
struct TEventHandlerScope {
  TEventHandlerScope() { ++tInEventHandler; }
  ~TEventHandlerScope() { --tInEventHandler; }
  TEventHandlerScope(const TEventHandlerScope&) = delete;
  TEventHandlerScope& operator=(const TEventHandlerScope&) = delete;
};

void LogHandlerError(const char* event, const std::string& message) {
  FFLog(nullptr, llError, std::string("Error occurs ") + event + " event: " + message + "\n");
}

// Calls an event handler; an exception never leaves it (it would cross a thread or the engine).
template <typename Fn>
void Guarded(const char* event, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    LogHandlerError(event, e.what());
  } catch (...) {
    LogHandlerError(event, "unknown exception");
  }
}

void CallTerminate(const TTerminateEvent& handler, TCustomEncoder* sender, const TTerminateInfo& info) {
  ++tInTerminateHandler;
  Guarded("Terminate", [&] { handler(sender, info); });
  --tInTerminateHandler;
}

void CallTaskStart(const TTaskStartEvent& handler, TCustomEncoder* sender, int taskIndex) {
  ++tInTerminateHandler;
  Guarded("TaskStart", [&] { handler(sender, taskIndex); });
  --tInTerminateHandler;
}

// Waits for every OnTerminate delivery handed out so far (not from inside such a handler).
void WaitDeliveries(TDeliveryState& state) {
  if (tInTerminateHandler > 0) return;
  auto delivered = [&state] {
    std::lock_guard lock(state.Mutex);
    return state.Delivered == state.Issued || state.Cancelled;
  };
  if (IsMainThread()) {
    WaitWhilePumping(delivered, std::chrono::milliseconds(2));
  } else {
    std::unique_lock lock(state.Mutex);
    state.Cond.wait(lock, [&state] { return state.Delivered == state.Issued || state.Cancelled; });
  }
}

uint64_t IssueTicket(TDeliveryState& state) {
  std::lock_guard lock(state.Mutex);
  return state.Issued++;
}

void MarkDelivered(TDeliveryState& state) {
  {
    std::lock_guard lock(state.Mutex);
    ++state.Delivered;
  }
  state.Cond.notify_all();
}

}  // namespace

// ---- TDoTerminateThread ---------------------------------------------------------------------

void TDoTerminateThread::Start(TCustomEncoder& encoder, std::function<void()> call, uint64_t ticket,
                               bool inMainThread) {
  std::shared_ptr<TDeliveryState> state = encoder.FDelivery;
  {
    std::lock_guard lock(state->Mutex);
    ++state->Active;
  }
  // The encoder's destructor waits until Active is back to 0, so the encoder outlives every use
  // below; after the decrement the thread touches only the shared state it keeps alive itself.
  std::thread([state, call = std::move(call), ticket, inMainThread]() mutable {
    bool cancelled;
    {
      std::unique_lock lock(state->Mutex);
      state->Cond.wait(lock, [&] { return state->Delivered == ticket || state->Cancelled; });
      cancelled = state->Cancelled;
    }
    if (!cancelled) {
      auto guardedCall = [&] {
        {
          std::lock_guard lock(state->Mutex);
          if (state->Cancelled) return;
        }
        call();
      };
      if (inMainThread) {
        Guarded("Terminate", [&] { RunOnMain(guardedCall); });
      } else {
        guardedCall();
      }
    }
    call = nullptr;
    {
      std::lock_guard lock(state->Mutex);
      ++state->Delivered;
      --state->Active;
    }
    state->Cond.notify_all();
  }).detach();
}

// ---- TCustomEncoder -------------------------------------------------------------------------

TCustomEncoder::TCustomEncoder() { FVersion = "3.5"; }

TCustomEncoder::~TCustomEncoder() {
  FDestroying.store(true);
  {
    std::lock_guard lock(FDelivery->Mutex);
    FDelivery->Cancelled = true;
  }
  FDelivery->Cond.notify_all();
  TFFmpegList tasks;
  {
    std::lock_guard lock(FTerminateLock);
    FWaitingCount = 0;
  }
  // Stop every task and wait for it; the list is not changed meanwhile (nothing is delivered).
  for (int i = 0;; ++i) {
    TFFmpeg* task;
    {
      std::lock_guard lock(FTerminateLock);
      if (i >= static_cast<int>(FTasks.size())) break;
      task = FTasks[i].get();
    }
    switch (task->StopTask()) {
      case TFFmpeg::TStopAction::kRunning:
        task->WaitDone();
        break;
      case TFFmpeg::TStopAction::kClaimed:
        task->WaitTerminateThread();
        break;
      case TFFmpeg::TStopAction::kNone:
        break;
    }
  }
  {
    std::lock_guard lock(FTerminateLock);
    tasks.swap(FTasks);
  }
  tasks.clear();
  auto idle = [this] {
    std::lock_guard lock(FDelivery->Mutex);
    return FDelivery->Active == 0;
  };
  WaitWhilePumping(idle, std::chrono::milliseconds(2));
}

void TCustomEncoder::SetPreview(bool value) {
  FPreview.store(value);
  TPumpingLockGuard previewLock(PreviewLock());
  std::lock_guard lock(FTerminateLock);
  for (auto& task : FTasks) {
    task->Preview.store(value);
    task->PreviewSettingsChanged.store(true);
    if (!value) task->ClosePreview();
  }
}

void TCustomEncoder::SetPreviewBitmap(bool value) {
  FPreviewBitmap.store(value);
  TPumpingLockGuard previewLock(PreviewLock());
  std::lock_guard lock(FTerminateLock);
  for (auto& task : FTasks) {
    task->PreviewBitmap.store(value);
    task->PreviewSettingsChanged.store(true);
  }
}

void TCustomEncoder::SetProgressInterval(int milliseconds) { FProgressInterval.store(std::max(milliseconds, 100)); }

int TCustomEncoder::TaskCount() const {
  std::lock_guard lock(FTerminateLock);
  return static_cast<int>(FTasks.size());
}

TFFmpeg* TCustomEncoder::Task(int index) const {
  std::lock_guard lock(FTerminateLock);
  if (index < 0 || index >= static_cast<int>(FTasks.size())) return nullptr;
  return FTasks[index].get();
}

bool TCustomEncoder::LibrariesLoaded() const { return FFLoader().AreLoaded(kEncoderLibraries); }

bool TCustomEncoder::LoadLibraries(const std::string& folder) {
  TFFLoader& loader = FFLoader();
  loader.SetLibraryPath(folder);
  if (loader.LoadLibraries(kEncoderLibraries)) return true;
  LastErrorMessage = loader.LastError();
  return false;
}

void TCustomEncoder::CheckNotWorking(const char* operation) const {
  if (FWorking.load()) throw EEncoderRefusal(std::string("Cannot ") + operation + " while working.");
}

std::unique_ptr<TFFmpeg> TCustomEncoder::NewTask() {
  auto task = std::make_unique<TFFmpeg>(*this);
  if (LibrariesLoaded()) task->Reset();
  task->SetVerbosity(FVerbosity);
  {
    TPumpingLockGuard lock(PreviewLock());
    task->Preview.store(FPreview.load());
    task->PreviewBitmap.store(FPreviewBitmap.load());
  }
  task->OnTerminated = [this](TFFmpeg& t) { TaskTerminated(t); };
  return task;
}

int TCustomEncoder::AppendTask(std::unique_ptr<TFFmpeg> task) {
  std::lock_guard lock(FTerminateLock);
  FTasks.push_back(std::move(task));
  return static_cast<int>(FTasks.size()) - 1;
}

int TCustomEncoder::IndexOf(const TFFmpeg& task) const {
  std::lock_guard lock(FTerminateLock);
  for (size_t i = 0; i < FTasks.size(); ++i)
    if (FTasks[i].get() == &task) return static_cast<int>(i);
  return -1;
}

void TCustomEncoder::ConnectEvents(TFFmpeg& task) {
  // A slot stays empty when its handler is not assigned, so the engine spends nothing on it
  // (no bitmap conversion for an unhandled hook).
  TFFmpeg* t = &task;
  task.OnProgress = nullptr;
  if (OnProgress) task.OnProgress = [this, t](PProgressInfo info) { RaiseProgress(*t, info); };
  task.OnPreviewBitmap = nullptr;
  if (OnPreviewBitmap) task.OnPreviewBitmap = [this, t](const TPreviewInfo& info) { RaisePreviewBitmap(*t, info); };
  task.OnVideoInputHook = nullptr;
  if (OnVideoInputHook) task.OnVideoInputHook = [this, t](PHookInfo info) { RaiseVideoHook(*t, info, true); };
  task.OnVideoOutputHook = nullptr;
  if (OnVideoOutputHook) task.OnVideoOutputHook = [this, t](PHookInfo info) { RaiseVideoHook(*t, info, false); };
  task.OnAudioHook = nullptr;
  if (OnAudioHook)
    task.OnAudioHook = [this, t](int64_t pts, uint8_t* samples, int size, int rate, int channels,
                                 TSampleFormat format) {
      RaiseAudioHook(*t, pts, samples, size, rate, channels, format);
    };
  task.ProgressIntervalUs = static_cast<int64_t>(FProgressInterval.load()) * 1000;
}

void TCustomEncoder::RunTasks(int maxParallel) {
  int count;
  {
    std::lock_guard lock(FTerminateLock);
    count = static_cast<int>(FTasks.size());
    FEndedCount = 0;
    FNextIndex = 0;
    FWaitingCount = count;
    FAllEnded.store(false);
    FParallel = maxParallel > 0;
    FPaused.store(false);
    FWorking.store(true);
    for (auto& task : FTasks) ConnectEvents(*task);
  }
  if (count == 0) {
    // A run without tasks has ended at once; report it, so the caller's idle handling runs.
    AllTasksEnded();
    return;
  }
  if (maxParallel > 0) {
    BeginAdmission(maxParallel);
    AdmitTasks();
    return;
  }
  TCustomFFmpeg::SetParallelTaskHint(1);
  // One after the other on this thread. ClearTasks from a handler is deferred until the end.
  {
    std::lock_guard lock(FTerminateLock);
    ++FWalkDepth;
  }
  for (;;) {
    {
      std::lock_guard lock(FTerminateLock);
      if (FWaitingCount == 0) break;
    }
    StartNextTask();
  }
  // After a Stop the tasks that never ran end on their terminate threads.
  if (tInTerminateHandler == 0) {
    WaitWhilePumping([this] { return FAllEnded.load(); }, std::chrono::milliseconds(2));
    WaitDeliveries(*FDelivery);
  }
  EndWalk();
}

void TCustomEncoder::StartNextTask() {
  TFFmpeg* task;
  bool parallel, announce;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(FTerminateLock);
    if (FWaitingCount == 0) return;
    --FWaitingCount;
    task = FTasks[FNextIndex++].get();
    parallel = FParallel;
    announce = OnTaskStart && !FDestroying.load();
    if (announce) ticket = IssueTicket(*FDelivery);
  }
  if (announce) DeliverTaskStart(*task, ticket, parallel || !FWorking.load());
  task->ProgressIntervalUs = static_cast<int64_t>(FProgressInterval.load()) * 1000;
  task->Start(parallel, FThreadPriority.load());
}

void TCustomEncoder::DeliverTaskStart(TFFmpeg& task, uint64_t ticket, bool threaded) {
  const int index = IndexOf(task);
  Deliver([handler = OnTaskStart, index, this] { CallTaskStart(handler, this, index); }, ticket, threaded);
}

void TCustomEncoder::BeginAdmission(int maxParallel) {
  const TRunLimits limits = RunLimits(FMaxRunningTasks.load(), FMemoryBudget.load());
  std::lock_guard lock(FTerminateLock);
  const int count = static_cast<int>(FTasks.size());
  const int maxTasks = std::max(1, std::min({maxParallel, count, limits.MaxTasks}));
  // Each task's estimate depends on its codec threads, which depend on how many tasks share the
  // cores: estimate for the most that may run, see how many of the first tasks fit, and
  // estimate again for that many (fewer tasks take more threads each).
  int atOnce = maxTasks;
  int64_t held = EstimateTasks(atOnce, limits.Cores);
  FAdmission.Begin(maxTasks, limits.Budget);
  int fit = 0;
  while (fit < count && FAdmission.Admits(FTasks[fit]->MemoryEstimate)) FAdmission.Add(FTasks[fit++]->MemoryEstimate);
  if (fit < atOnce) {
    atOnce = fit;
    held = EstimateTasks(atOnce, limits.Cores);
  }
  FAdmission.Begin(maxTasks, limits.Budget);
  TCustomFFmpeg::SetParallelTaskHint(atOnce);
  FFLog(this, llInfo,
        "Tasks at once: " + std::to_string(atOnce) + " of " + std::to_string(count) + " (at most " +
            std::to_string(maxTasks) + "; " + std::to_string(limits.Cores) + " cores; memory budget " +
            (limits.Budget < 0 ? std::string("unknown") : std::to_string(limits.Budget / kMiB) + " MiB") +
            ", the first " + std::to_string(atOnce) + " tasks need " + std::to_string(held / kMiB) + " MiB)\n");
}

int64_t TCustomEncoder::EstimateTasks(int atOnce, int cores) {
  TCustomFFmpeg::SetParallelTaskHint(atOnce);
  const int threads = TCustomFFmpeg::CodecThreadCount();
  int64_t first = 0;
  for (size_t i = 0; i < FTasks.size(); ++i) {
    FTasks[i]->MemoryEstimate = EstimateTaskMemory(ShapeOfTask(*FTasks[i]), threads, cores);
    if (static_cast<int>(i) < atOnce) first += FTasks[i]->MemoryEstimate;
  }
  return first;
}

void TCustomEncoder::AdmitTasks() {
  struct TStart {
    TFFmpeg* Task;
    bool Announce;
    uint64_t Ticket;
  };
  std::vector<TStart> starting;
  {
    std::lock_guard lock(FTerminateLock);
    if (!FParallel || FPaused.load()) return;
    while (FWaitingCount > 0) {
      TFFmpeg* next = FTasks[FNextIndex].get();
      if (!FAdmission.Admits(next->MemoryEstimate)) break;
      FAdmission.Add(next->MemoryEstimate);
      next->Admitted = true;
      --FWaitingCount;
      ++FNextIndex;
      // Tickets in start order, each before the task can end and take its own.
      const bool announce = OnTaskStart && !FDestroying.load();
      starting.push_back({next, announce, announce ? IssueTicket(*FDelivery) : 0});
    }
    if (starting.empty()) return;
    // The codec threads are shared among the tasks that run, not the ones that wait.
    TCustomFFmpeg::SetParallelTaskHint(FAdmission.Running());
  }
  for (const TStart& s : starting) {
    if (s.Announce) DeliverTaskStart(*s.Task, s.Ticket, true);
    s.Task->ProgressIntervalUs = static_cast<int64_t>(FProgressInterval.load()) * 1000;
    s.Task->Start(true, FThreadPriority.load());
  }
}

TCustomEncoder::TAdmissionState TCustomEncoder::AdmissionState() const {
  std::lock_guard lock(FTerminateLock);
  return {FAdmission.MaxTasks(), FAdmission.Budget(), FAdmission.Running(), FAdmission.Held(), FWaitingCount};
}

void TCustomEncoder::TaskTerminated(TFFmpeg& task) {
  TTerminateEvent handler;
  TTerminateInfo info;
  bool deliver = false, threaded = false, startNext = false, allEnded = false;
  uint64_t ticket = 0;
  {
    std::lock_guard lock(FTerminateLock);
    if (!FDestroying.load() && OnTerminate) {
      handler = OnTerminate;
      info.TaskIndex = IndexOf(task);
      info.Finished = task.TaskFinished();
      info.Exception = task.HasError();
      info.ExceptionMsg = info.Exception ? task.ErrorMessage() : std::string();
      FTerminateInfo = info;
      threaded = FParallel || !FWorking.load();
      ticket = IssueTicket(*FDelivery);
      deliver = true;
    }
    if (task.Admitted) {
      FAdmission.Remove(task.MemoryEstimate);
      task.Admitted = false;
    }
    ++FEndedCount;
    if (FWaitingCount == 0) {
      allEnded = FWorking.load() && !FAllEnded.load() && FEndedCount >= static_cast<int>(FTasks.size());
      if (allEnded) FAllEnded.store(true);
    } else if (FParallel) {
      startNext = true;
    }
  }
  if (deliver) DeliverTerminate(handler, info, ticket, threaded);
  if (startNext) AdmitTasks();
  if (allEnded && !FDestroying.load()) AllTasksEnded();
}

void TCustomEncoder::AllTasksEnded() {
  TTerminateEvent handler;
  bool threaded;
  uint64_t ticket = 0;
  TTerminateInfo info;
  info.TaskIndex = -1;
  info.Finished = true;
  info.Exception = false;
  {
    std::lock_guard lock(FTerminateLock);
    // Set before the event, so that its handler may clear the tasks.
    FAllEnded.store(true);
    if (FDestroying.load() || !OnTerminate) return;
    FTerminateInfo = info;
    handler = OnTerminate;
    threaded = FParallel || !FWorking.load();
    ticket = IssueTicket(*FDelivery);
  }
  DeliverTerminate(handler, info, ticket, threaded);
}

void TCustomEncoder::DeliverTerminate(const TTerminateEvent& handler, const TTerminateInfo& info, uint64_t ticket,
                                      bool threaded) {
  Deliver([handler, info, this] { CallTerminate(handler, this, info); }, ticket, threaded);
}

void TCustomEncoder::Deliver(std::function<void()> call, uint64_t ticket, bool threaded) {
  if (threaded) {
    TDoTerminateThread::Start(*this, std::move(call), ticket, FTriggerEventInMainThread.load());
    return;
  }
  // Direct call, after every earlier delivery has returned.
  TDeliveryState& state = *FDelivery;
  auto myTurn = [&state, ticket] {
    std::lock_guard lock(state.Mutex);
    return state.Delivered == ticket || state.Cancelled;
  };
  if (IsMainThread()) {
    WaitWhilePumping(myTurn, std::chrono::milliseconds(2));
  } else {
    std::unique_lock lock(state.Mutex);
    state.Cond.wait(lock, [&state, ticket] { return state.Delivered == ticket || state.Cancelled; });
  }
  // As in a threaded run: on the main thread when asked (an inline run on another thread, or a
  // task that never ran ending on its terminate thread).
  if (FTriggerEventInMainThread.load())
    Guarded("Terminate", [&] { RunOnMain(call); });
  else
    call();
  MarkDelivered(state);
}

void TCustomEncoder::StopTasks(bool wait) {
  // From inside an event handler nothing can be waited for: the task that raised the event
  // waits for this handler, and the others may wait for that event's lock. The tasks are asked
  // to stop and end once the handler has returned.
  if (tInEventHandler > 0) wait = false;
  {
    std::lock_guard lock(FTerminateLock);
    FWaitingCount = 0;
    if (!FWorking.load()) return;
    ++FWalkDepth;
  }
  // Tasks stay in place during the walk: removal is refused while working, and ClearTasks
  // from a handler that runs while we wait is deferred until EndWalk. Every task is asked to
  // stop before the first wait, so their flushes run side by side.
  std::vector<std::pair<TFFmpeg*, TFFmpeg::TStopAction>> asked;
  for (int i = 0;; ++i) {
    TFFmpeg* task;
    {
      std::lock_guard lock(FTerminateLock);
      if (i >= static_cast<int>(FTasks.size())) break;
      task = FTasks[i].get();
    }
    asked.emplace_back(task, task->StopTask());
  }
  for (auto [task, action] : asked) {
    if (!wait) break;
    if (action == TFFmpeg::TStopAction::kRunning) {
      task->WaitDone();
    } else if (action == TFFmpeg::TStopAction::kClaimed) {
      if (tInTerminateHandler > 0) {
        // Its delivery waits for the handler we are in: wait only for the task's end.
        WaitWhilePumping([task] { return task->Terminated(); }, std::chrono::milliseconds(2));
      } else {
        task->WaitTerminateThread();
      }
    }
  }
  if (wait) WaitDeliveries(*FDelivery);
  EndWalk();
}

void TCustomEncoder::EndWalk() {
  bool clear = false;
  {
    std::lock_guard lock(FTerminateLock);
    if (--FWalkDepth == 0 && FClearPending) {
      FClearPending = false;
      clear = true;
    }
  }
  if (clear) DoClearTasks();
}

void TCustomEncoder::RequestClearTasks() {
  {
    std::lock_guard lock(FTerminateLock);
    if (FWorking.load() && !FAllEnded.load()) throw EEncoderRefusal("Cannot ClearTasks while working.");
    if (FWalkDepth > 0) {
      FClearPending = true;
      return;
    }
  }
  DoClearTasks();
}

void TCustomEncoder::DoClearTasks() {
  TFFmpegList tasks;
  {
    std::lock_guard lock(FTerminateLock);
    if (FWorking.load() && !FAllEnded.load()) return;
    tasks.swap(FTasks);
    LastErrorMessage.clear();
    FEndedCount = 0;
    FNextIndex = -1;
    FWaitingCount = 0;
    FAllEnded.store(false);
    FParallel = false;
    FPaused.store(false);
    FWorking.store(false);
  }
  // Freed outside the lock: each task joins its worker, which may still be leaving its
  // termination handler.
  tasks.clear();
}

void TCustomEncoder::Dispatch(const std::function<void()>& fn) {
  if (FTriggerEventInMainThread.load())
    RunOnMain(fn);
  else
    fn();
}

void TCustomEncoder::RaiseProgress(TFFmpeg& task, PProgressInfo info) {
  if (FDestroying.load() || !info) return;
  std::lock_guard lock(FProgressLock);
  FProgressInfo = *info;
  FProgressInfo.TaskIndex = IndexOf(task);
  Dispatch([this] {
    if (FDestroying.load() || !OnProgress) return;
    TEventHandlerScope scope;
    Guarded("Progress", [this] { OnProgress(this, &FProgressInfo); });
  });
}

void TCustomEncoder::RaisePreviewBitmap(TFFmpeg& task, const TPreviewInfo& info) {
  if (FDestroying.load()) return;
  std::lock_guard lock(FPreviewLock);
  FPreviewInfo = info;
  FPreviewInfo.TaskIndex = IndexOf(task);
  Dispatch([this] {
    if (FDestroying.load() || !OnPreviewBitmap) return;
    TEventHandlerScope scope;
    Guarded("PreviewBitmap", [this] { OnPreviewBitmap(this, FPreviewInfo); });
  });
}

void TCustomEncoder::RaiseVideoHook(TFFmpeg& task, PHookInfo info, bool input) {
  if (FDestroying.load() || !info) return;
  std::lock_guard lock(FVideoHookLock);
  info->TaskIndex = IndexOf(task);
  TEventHandlerScope scope;
  // The engine catches and logs what the handler throws (and then leaves the frame alone).
  if (input)
    OnVideoInputHook(this, info);
  else
    OnVideoOutputHook(this, info);
}

void TCustomEncoder::RaiseAudioHook(TFFmpeg& task, int64_t pts, uint8_t* samples, int size, int sampleRate,
                                    int channels, TSampleFormat format) {
  if (FDestroying.load()) return;
  std::lock_guard lock(FAudioHookLock);
  TEventHandlerScope scope;
  Guarded("AudioHook", [&] { OnAudioHook(this, IndexOf(task), pts, samples, size, sampleRate, channels, format); });
}

// ---- TFFEncoder -----------------------------------------------------------------------------

int TFFEncoder::AddTask(const std::string& fileName, const TInputOptions* inputOptions) {
  CheckNotWorking("AddTask");
  if (!LibrariesLoaded()) {
    LastErrorMessage = "The media libraries are not loaded";
    return -1;
  }
  try {
    std::unique_ptr<TFFmpeg> task = NewTask();
    if (!task->AddInput(fileName, inputOptions)) {
      LastErrorMessage = task->LastErrorMessage;
      return -1;
    }
    return AppendTask(std::move(task));
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return -1;
  }
}

bool TFFEncoder::SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* outputOptions) {
  CheckNotWorking("SetOutputFile");
  TFFmpeg* task = Task(taskIndex);
  if (!task) {
    LastErrorMessage = "Invalid task index " + std::to_string(taskIndex);
    return false;
  }
  try {
    if (task->AddOutput(fileName, outputOptions)) return true;
    LastErrorMessage = task->LastErrorMessage;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
  }
  return false;
}

void TFFEncoder::RemoveTask(int taskIndex) {
  CheckNotWorking("RemoveTask");
  std::unique_ptr<TFFmpeg> removed;
  {
    std::lock_guard lock(FTerminateLock);
    if (taskIndex < 0 || taskIndex >= static_cast<int>(FTasks.size())) return;
    removed = std::move(FTasks[taskIndex]);
    FTasks.erase(FTasks.begin() + taskIndex);
  }
}

void TFFEncoder::ClearTasks() { RequestClearTasks(); }

void TFFEncoder::StartTask(int maxParallel) {
  CheckNotWorking("StartTask");
  RunTasks(maxParallel);
}

void TFFEncoder::Pause() {
  std::lock_guard lock(FTerminateLock);
  FPaused.store(true);
  // Tasks on a worker thread (or admitted and about to start) are suspended, and waiting ones
  // are not started until Resume; an idle encoder's next run is not held back.
  for (auto& task : FTasks)
    if ((task->HasThread() || task->Admitted) && !task->Paused()) task->TCustomFFmpeg::Pause();
}

void TFFEncoder::Resume() {
  {
    std::lock_guard lock(FTerminateLock);
    FPaused.store(false);
    for (auto& task : FTasks)
      if (task->Paused()) task->TCustomFFmpeg::Resume();
  }
  AdmitTasks();
}

void TFFEncoder::Stop(bool wait) { StopTasks(wait); }
