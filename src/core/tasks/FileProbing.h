// Probing the files of one add command off the main thread: worker threads open each file with
// a decoder, check its container, take its report and decode its thumbnail; a coordinating
// thread hands the results to the main thread one by one in the command's processing order
// (its list from the last entry to the first), then looks for recordings the camera split
// across several of the accepted files and hands that over last.
//
// Ownership: the task list owns one job per add command; a job owns its threads and, until they
// are handed over, the decoders it opened.
// Threads: construct, cancel and destroy on the main thread. The handlers run on the main thread
// (through the main-thread dispatcher), never after Cancel() has returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "probe/FFDecoder.h"
#include "tasks/SpannedRecording.h"
#include "tasks/VideoItemModel.h"

// One file of an add command as a worker found it.
struct TProbedFile {
  enum class TOutcome { NotOpened, Refused, Accepted };
  size_t Index = 0;  // its position in the add command's list
  std::string Path;
  TOutcome Outcome = TOutcome::NotOpened;
  std::string Error;     // NotOpened: the decoder's LastErrorMessage
  std::string FileName;  // Refused and Accepted: the decoder's FileName
  // Accepted only: the opened decoder and what the row shows of it.
  std::unique_ptr<TFFDecoder> Decoder;
  TPreparedMedia Media;
  // Accepted only: what the search for split recordings needs, taken while the worker had the decoder.
  std::string LayoutKey;
  TRecordingPiece Layout;
};

// A recording found across accepted files of one command.
struct TFoundRecording {
  std::vector<size_t> Files;       // positions in the command's list, in recording order
  std::vector<std::string> Paths;  // the same files
  int64_t DurationUs = -1;         // the whole recording's length
};

class TProbeJob {
 public:
  struct THandlers {
    // Each file, in processing order. The handler may take the decoder.
    std::function<void(TProbedFile& file)> Probed;
    // After the last file: the recordings found (possibly none). The job has then ended.
    std::function<void(const std::vector<TFoundRecording>& recordings)> Finished;
  };

  // Starts probing at once on up to `workers` threads (at least one).
  TProbeJob(std::vector<std::string> files, int workers, THandlers handlers);
  // Cancels and waits for the threads (the main thread keeps running its queued calls meanwhile).
  ~TProbeJob();
  TProbeJob(const TProbeJob&) = delete;
  TProbeJob& operator=(const TProbeJob&) = delete;

  // No handler runs once this has returned; files being probed are finished and dropped.
  void Cancel();
  // The coordinating thread has handed everything over (or was cancelled) and is about to end:
  // destroying the job then does not wait.
  bool Exited() const { return FExited.load(); }

  // Probe threads for an add command of `files` files: the cores the process may use, at most
  // four (stream probing runs under the process-wide codec lock); the environment variable
  // MTS_PROBE_THREADS gives another number (for measurements).
  static int DefaultWorkers(size_t files);

 private:
  void Work();
  void Coordinate(int workers);
  void Deliver(TProbedFile& file);
  std::vector<TFoundRecording> FindRecordings();

  const std::vector<std::string> FFiles;
  THandlers FHandlers;
  std::atomic<bool> FCancelled{false};  // set on the main thread, where the handlers check it
  std::atomic<bool> FExited{false};
  std::atomic<size_t> FNextToProbe{0};  // processing position the next idle worker takes

  // Guards FSlots and FReady: the probe results in processing order.
  std::mutex FLock;
  std::condition_variable FSlotReady;
  std::vector<TProbedFile> FSlots;
  std::vector<bool> FReady;

  // Touched by the coordinating thread only: the accepted files' layouts, for the recording search.
  struct TLayout {
    size_t File;
    std::string Key;
    TRecordingPiece Piece;
  };
  std::vector<TLayout> FLayouts;

  std::thread FCoordinator;
};
