// TFFmpeg: the encoder's per-task engine. It adds to the transcoding engine the task's run
// flags, its worker thread, the information decoders of its inputs, the stored option records
// and the link back to its encoder. TFFmpegList owns the tasks of one encoder, in the order they
// were added.
//
// Threads: set-up (inputs, outputs) runs on the encoder's caller thread while the encoder is not
// working. Start runs on whichever thread starts the task; the transcoding runs on the task's
// worker thread (or inline on the starting thread). Run flags are safe to read from any thread.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "medialib/MainThread.h"

class TCustomEncoder;
class TFFDecoder;
class TPreviewer;

// Worker thread priorities, lowest to highest (normal is the default).
enum TThreadPriority : int {
  tpIdle = 0,
  tpLowest = 1,
  tpLower = 2,
  tpNormal = 3,
  tpHigher = 4,
  tpHighest = 5,
  tpTimeCritical = 6,
};

class TFFmpeg : public TCustomFFmpeg {
 public:
  static constexpr int kMaxFiles = 20;

  explicit TFFmpeg(TCustomEncoder& encoder);
  // Stops the transcoding and waits for it, then frees the decoders and stored records.
  ~TFFmpeg() override;

  TCustomEncoder& Encoder() const { return FEncoder; }

  // Set-up, on the caller's thread before the start. Store a copy of the records and open the
  // file; false with LastErrorMessage on failure.
  bool AddInput(const std::string& fileName, const TInputOptions* options);
  bool AddOutput(const std::string& fileName, const TOutputOptions* options);

  // Starts the task once: with `parallel` on a worker thread of the given priority (the call
  // returns at once), otherwise on the calling thread (the call returns when the task ended).
  // A running or terminated task is not started again.
  void Start(bool parallel, TThreadPriority priority);

  // Stop request from any thread. A running task is resumed and asked to stop (returns
  // kRunning); a task that never ran is claimed and notified as terminated by a terminate
  // thread (returns kClaimed); otherwise nothing happens (kNone).
  enum class TStopAction { kNone, kRunning, kClaimed };
  TStopAction StopTask();
  // Waits for the transcoding's end ("done"), pumping main-thread calls on the main thread.
  // Returns at once when the transcoding runs on the calling thread itself.
  void WaitDone();
  // Waits for the terminate thread started by StopTask.
  void WaitTerminateThread();

  // Run flags.
  bool Running() const { return FRunState.load() == TRunState::kRunning; }
  bool Terminated() const { return FRunState.load() == TRunState::kTerminated; }
  bool HasThread() const { return FHasThread.load(); }
  bool TaskFinished() const { return FTaskFinished.load(); }
  bool HasError() const { return FError.load(); }
  std::string ErrorMessage() const;

  // The encoder's admission of the task: its memory estimate for the run, and whether it holds
  // that estimate now (started, not yet ended). Guarded by the encoder's terminate lock.
  int64_t MemoryEstimate = 0;
  bool Admitted = false;

  // Called on the task's thread once the task has ended (the encoder's handler).
  std::function<void(TFFmpeg&)> OnTerminated;

  // Closes the task's preview window (on the main thread). Caller holds PreviewLock().
  void ClosePreview();

  // Information decoders, one per opened input.
  int DecoderCount() const { return static_cast<int>(FDecoders.size()); }
  TFFDecoder* Decoder(int index) const { return FDecoders.at(index).get(); }
  // The names the outputs are written under (temporary ones until the task completes,
  // engine/encoder/FFOutputNames.h), in output order.
  std::vector<std::string> WrittenOutputNames() const;

  // Stored copies of the option records (reset to the initial values when an open failed).
  const std::vector<TInputOptions>& InputOptions() const { return FInputOptions; }
  const std::vector<TOutputOptions>& OutputOptions() const { return FOutputOptions; }

 private:
  // The engine's own terminate thread: notifies the termination of a task that never ran.
  class TDoTerminateThread {
   public:
    explicit TDoTerminateThread(TFFmpeg& task);
    ~TDoTerminateThread();  // joins
    TManualEvent Done{false};

   private:
    std::thread FThread;
  };

  enum class TRunState { kIdle, kRunning, kClaimed, kTerminated };

  void ThreadMain(TThreadPriority priority);
  void RunBody();
  void Fail(const std::string& message);
  void DetachDecoders();
  // Gives every output written under a temporary name its final name.
  void CommitOutputs();
  void RecordError(const std::string& message);
  void SendTerminated();
  bool IsWorkerThread() const;
  bool ShowPreview(const TPreviewInfo& info);

  TCustomEncoder& FEncoder;
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<TInputOptions> FInputOptions;
  std::vector<TOutputOptions> FOutputOptions;
  struct TOutputName {
    std::string Final;    // the name the task was given
    std::string Written;  // the name the engine writes (Final when no temporary name applies)
  };
  std::vector<TOutputName> FOutputNames;

  std::mutex FStateMutex;  // serialises the start against a stop of a task that never ran
  std::atomic<TRunState> FRunState{TRunState::kIdle};
  std::atomic<bool> FHasThread{false};
  std::atomic<bool> FTaskFinished{false};
  std::atomic<bool> FError{false};
  mutable std::mutex FErrorMutex;
  std::string FErrorMessage;
  TManualEvent FDone{true};
  std::thread FThread;                       // joined by the destructor
  std::atomic<std::thread::id> FWorkerId{};  // thread running the transcoding
  std::unique_ptr<TDoTerminateThread> FTerminateThread;
  std::unique_ptr<TPreviewer> FPreviewer;  // guarded by PreviewLock()
};

// The tasks of one encoder, in the order they were added; owns them.
using TFFmpegList = std::vector<std::unique_ptr<TFFmpeg>>;
