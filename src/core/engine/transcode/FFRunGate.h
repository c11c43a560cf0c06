// The stop request and the cooperative pause of one task's transcoding: the pipeline's threads
// look at the stop request at every unit and wait at the gate while the task is paused (POSIX has
// no safe way to suspend a thread).
// Threads: RequestStop, Pause and Resume may be called from any thread; the pipeline's threads
// check and wait.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

class TRunGate {
 public:
  void RequestStop() {
    FStop.store(true);
    FChanged.notify_all();
  }
  bool StopRequested() const { return FStop.load(std::memory_order_relaxed); }
  void ClearStopRequest() { FStop.store(false); }

  void Pause() { FPaused.store(true); }
  void Resume() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FPaused.store(false);
    }
    FChanged.notify_all();
  }
  bool Paused() const { return FPaused.load(); }
  // Blocks while the task is paused, until it is resumed or stopped.
  void WaitWhilePaused() const {
    if (!FPaused.load(std::memory_order_relaxed)) return;
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [this] { return !FPaused.load() || FStop.load(); });
  }

  // Neither stopped nor paused (a task engine that is reset).
  void Clear() {
    FStop = false;
    FPaused = false;
  }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<bool> FPaused{false};
  mutable std::mutex FLock;  // with FChanged: the wait for a resume or a stop
  mutable std::condition_variable FChanged;
};
