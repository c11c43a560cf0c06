// The encoder component: a list of conversion tasks, each with its own transcoding engine,
// started on worker threads several at a time, with progress, termination and per-frame hook
// events.
//
// TCustomEncoder holds the state, the library loading, the task start, the termination handling
// and the event delivery; TFFEncoder adds the task operations.
//
// Threads. The task operations and the property setters are called from one controlling thread
// (normally the main thread). Events:
//   OnProgress, OnPreviewBitmap  on the main thread while the task's thread waits when
//                                TriggerEventInMainThread is on, else on the task's thread;
//   OnTaskStart, OnTerminate     on the main thread when TriggerEventInMainThread is on, else
//                                on a delivery thread (TDoTerminateThread), or, when the tasks
//                                run on the calling thread (StartTask(0)), on the thread where
//                                the task started or ended. Deliveries are made one at a time, in
//                                the order the tasks started and ended (a task's start before its
//                                end); the event with TaskIndex -1 always comes last;
//   OnVideoInputHook, OnVideoOutputHook, OnAudioHook  on the task's thread.
// Events of one kind never overlap (each kind has its lock). Every event reports the task by its
// current index in the task list. Assign the handlers while no run is working.
//
// Admission: a parallel run starts its tasks in their order, as many at once as StartTask's limit,
// the cores and the memory allow (engine/encoder/FFAdmission.h); the others wait and start as
// running ones end. Paused, the run starts no task.
//
// Refusals: AddTask, SetOutputFile, RemoveTask and StartTask while Working, and ClearTasks while
// Working before every task has ended, throw EEncoderRefusal ("Cannot %s while working.",
// "Cannot ClearTasks while working.") and change nothing. Failures of the media work are never
// thrown: they are reported through LastErrorMessage, results and the terminate record.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/transcode/FFEvents.h"
#include "engine/options/FFOptions.h"
#include "engine/encoder/FFAdmission.h"
#include "engine/encoder/FFTask.h"
#include "medialib/FFBaseComponent.h"

// An operation of the encoder refused in its current state.
class EEncoderRefusal : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class TCustomEncoder;

// Event handler types (Sender is the encoder that raises the event).
using TProgressEvent = std::function<void(TCustomEncoder* Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TCustomEncoder* Sender, const TTerminateInfo& ATerminateInfo)>;
using TVideoHookEvent = std::function<void(TCustomEncoder* Sender, PHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TCustomEncoder* Sender, const TPreviewInfo& APreviewInfo)>;
using TTaskStartEvent = std::function<void(TCustomEncoder* Sender, int ATaskIndex)>;
using TAudioHookEvent = std::function<void(TCustomEncoder* Sender, int ATaskIndex, int64_t APTS, uint8_t* ASample,
                                           int ASize, int ASampleRate, int AChannels, TSampleFormat ASampleFormat)>;

// Ordering state of the OnTerminate deliveries, shared with the delivery threads so that it
// outlives the encoder while one of them finishes.
struct TDeliveryState {
  std::mutex Mutex;
  std::condition_variable Cond;
  uint64_t Issued = 0;     // deliveries handed out (each has its ticket number)
  uint64_t Delivered = 0;  // deliveries whose handler has returned, in ticket order
  int Active = 0;          // delivery threads alive
  bool Cancelled = false;  // the encoder is being destroyed: call no handler any more
};

// Delivery thread of one OnTerminate (or OnTaskStart): a self-freeing (detached) thread holding
// the call of the handler with its own copy of the record. It waits for its turn (all earlier
// deliveries have returned), makes the call, then lets the next delivery go.
class TDoTerminateThread {
 public:
  static void Start(TCustomEncoder& encoder, std::function<void()> call, uint64_t ticket, bool inMainThread);
};

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  // Disconnects the handlers, stops every task and waits for it, frees the tasks and waits
  // for the outstanding deliveries.
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder&) = delete;
  TCustomEncoder& operator=(const TCustomEncoder&) = delete;

  // Text of the last failure of AddTask, SetOutputFile or LoadLibraries.
  std::string LastErrorMessage;

  // Show each task's frames in a preview window. Also switches every existing task.
  bool Preview() const { return FPreview.load(); }
  void SetPreview(bool value);
  // Raise OnPreviewBitmap with each task's frames. Also switches every existing task.
  bool PreviewBitmap() const { return FPreviewBitmap.load(); }
  void SetPreviewBitmap(bool value);
  // Milliseconds between progress reports; values below 100 are stored as 100.
  int ProgressInterval() const { return FProgressInterval.load(); }
  void SetProgressInterval(int milliseconds);
  // Priority of the worker threads, applied as their nice value (0 for normal). A priority
  // above normal is applied only when the process may raise priorities; otherwise the threads
  // run at the priority they inherit.
  TThreadPriority ThreadPriority() const { return FThreadPriority.load(); }
  void SetThreadPriority(TThreadPriority value) { FThreadPriority.store(value); }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread.load(); }
  void SetTriggerEventInMainThread(bool value) { FTriggerEventInMainThread.store(value); }

  // At most this many tasks at once in a parallel run; 0 (the default): MTS_MAX_TASKS when set,
  // else one per two usable cores. StartTask's own limit and the memory still apply. Read when a run
  // starts.
  int MaxRunningTasks() const { return FMaxRunningTasks.load(); }
  void SetMaxRunningTasks(int tasks) { FMaxRunningTasks.store(std::max(0, tasks)); }
  // Bytes the running tasks may hold together; 0 (the default): MTS_MEMORY_BUDGET_MB when set,
  // else most of the memory available when the run starts.
  int64_t MemoryBudget() const { return FMemoryBudget.load(); }
  void SetMemoryBudget(int64_t bytes) { FMemoryBudget.store(std::max<int64_t>(0, bytes)); }
  // The admission of the current (or last) parallel run.
  struct TAdmissionState {
    int MaxTasks = 0;     // tasks at once at most
    int64_t Budget = -1;  // bytes; -1 unknown
    int Running = 0;      // started and not yet ended
    int64_t Held = 0;     // their estimates together
    int Waiting = 0;      // not started yet
  };
  TAdmissionState AdmissionState() const;

  // Set by StartTask, cleared only by ClearTasks.
  bool Working() const { return FWorking.load(); }
  // Between Pause and Resume (or the next run).
  bool Paused() const { return FPaused.load(); }
  int TaskCount() const;
  // The task engine at an index (null when out of range). Owned by the encoder.
  TFFmpeg* Task(int index) const;

  // Whether the encoder's libraries are loaded (avcodec, avfilter, avformat, avutil, swscale
  // and the C run-time).
  bool LibrariesLoaded() const;
  // Loads them from `folder` (then the system's search); false with LastErrorMessage.
  bool LoadLibraries(const std::string& folder);

  TAudioHookEvent OnAudioHook;
  TVideoHookEvent OnVideoInputHook;
  TVideoHookEvent OnVideoOutputHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  // A task of the run is about to start (after waiting for its turn).
  TTaskStartEvent OnTaskStart;
  TTerminateEvent OnTerminate;

 protected:
  friend class TDoTerminateThread;

  // Creates a prepared engine bound to this encoder (reset, verbosity 1, preview flags).
  std::unique_ptr<TFFmpeg> NewTask();
  // Appends a prepared task; returns its index.
  int AppendTask(std::unique_ptr<TFFmpeg> task);
  // Begins a run (counters, flags) and starts the first tasks; runs them inline when not
  // parallel.
  void RunTasks(int maxParallel);
  void StartNextTask();
  // Parallel runs: the limits of the run and each task's memory estimate.
  void BeginAdmission(int maxParallel);
  // Sets every task's memory estimate for `atOnce` tasks sharing the cores; returns what the
  // first `atOnce` need together. Caller holds the terminate lock.
  int64_t EstimateTasks(int atOnce, int cores);
  // Parallel runs: starts waiting tasks in their order while the admission lets them.
  void AdmitTasks();
  // Raises OnTaskStart for a task about to start; `ticket` was issued under the terminate lock.
  void DeliverTaskStart(TFFmpeg& task, uint64_t ticket, bool threaded);
  void TaskTerminated(TFFmpeg& task);
  void AllTasksEnded();
  // Hands one OnTerminate (or OnTaskStart) delivery to a delivery thread or calls it directly,
  // in ticket order.
  void DeliverTerminate(const TTerminateEvent& handler, const TTerminateInfo& info, uint64_t ticket, bool threaded);
  void Deliver(std::function<void()> call, uint64_t ticket, bool threaded);
  // Connects the task's event slots to the handlers that are assigned.
  void ConnectEvents(TFFmpeg& task);
  int IndexOf(const TFFmpeg& task) const;

  // Stop's walk over the tasks; ClearTasks requested during it (or during an inline run) is
  // carried out when the walk ends.
  void StopTasks(bool wait);
  // ClearTasks, or its deferral while the list is being walked.
  void RequestClearTasks();
  void DoClearTasks();
  void EndWalk();

  // Event raisers called from the task's thread.
  void RaiseProgress(TFFmpeg& task, PProgressInfo info);
  void RaisePreviewBitmap(TFFmpeg& task, const TPreviewInfo& info);
  void RaiseVideoHook(TFFmpeg& task, PHookInfo info, bool input);
  void RaiseAudioHook(TFFmpeg& task, int64_t pts, uint8_t* samples, int size, int sampleRate, int channels,
                      TSampleFormat format);
  // Runs `fn` on the main thread when TriggerEventInMainThread is on, else here.
  void Dispatch(const std::function<void()>& fn);

  void CheckNotWorking(const char* operation) const;

  std::atomic<bool> FPreview{false};
  std::atomic<bool> FPreviewBitmap{false};
  std::atomic<int> FProgressInterval{500};
  std::atomic<TThreadPriority> FThreadPriority{tpNormal};
  std::atomic<bool> FTriggerEventInMainThread{true};
  std::atomic<int> FMaxRunningTasks{0};
  std::atomic<int64_t> FMemoryBudget{0};
  int FVerbosity = 1;

  // Event records, each filled under its lock just before its event.
  TProgressInfo FProgressInfo;
  TTerminateInfo FTerminateInfo;
  TPreviewInfo FPreviewInfo;

  std::recursive_mutex FAudioHookLock;
  std::recursive_mutex FPreviewLock;
  std::recursive_mutex FProgressLock;
  // Guards the task list and the run counters below; never held while a handler, a wait or a
  // transcoding runs.
  mutable std::recursive_mutex FTerminateLock;
  std::recursive_mutex FVideoHookLock;

  std::shared_ptr<TDeliveryState> FDelivery = std::make_shared<TDeliveryState>();

  TFFmpegList FTasks;
  int FEndedCount = 0;
  int FNextIndex = -1;
  int FWaitingCount = 0;
  TAdmission FAdmission;
  std::atomic<bool> FAllEnded{false};
  bool FParallel = false;
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};
  int FWalkDepth = 0;          // Stop walks and inline runs in progress
  bool FClearPending = false;  // ClearTasks requested during a walk
  std::atomic<bool> FDestroying{false};
};

class TFFEncoder : public TCustomEncoder {
 public:
  TFFEncoder() = default;

  // Adds a task for a file: resets a new engine, applies the input options (may be null) and
  // opens the input. Returns the task's index, or -1 with LastErrorMessage set.
  int AddTask(const std::string& fileName, const TInputOptions* inputOptions = nullptr);
  // Applies the output options (may be null) and opens the task's output; at most 20 outputs
  // per task. False with LastErrorMessage set.
  bool SetOutputFile(int taskIndex, const std::string& fileName, const TOutputOptions* outputOptions = nullptr);
  // Frees a task; the following tasks move down by one index.
  void RemoveTask(int taskIndex);
  // Frees every task and returns the encoder to idle. Allowed during a run only once every
  // task has ended; requested from a handler inside Stop, it is done when Stop's walk ends.
  void ClearTasks();
  // Starts the tasks: with maxParallel > 0 at most that many at once on worker threads, fewer
  // when the cores or the memory allow fewer (see Admission above; the call returns at once and
  // ending tasks start the next ones); with maxParallel <= 0 one after the other on the calling
  // thread (the call returns when all have ended).
  void StartTask(int maxParallel);
  // Cooperative pause of every task running on a worker thread (at its next packet boundary),
  // and its release; while paused no waiting task starts.
  void Pause();
  void Resume();
  // Starts no further task and asks every task to stop; with `wait`, returns when all have
  // ended, running the main thread's pending calls meanwhile (so handlers run inside Stop).
  // Called from a progress, preview bitmap or hook handler it does not wait: those tasks can
  // only end after the handler has returned.
  void Stop(bool wait);
};
