// Main-thread dispatcher: lets a worker thread run a call on the main thread and wait for it.
//
// The main thread is the process's initial thread unless SetMainThread() named another one
// (the first call of SetMainThread wins; later calls from other threads are ignored).
// The main thread runs queued calls whenever it calls ProcessMainThreadCalls(): the Qt front-end
// does so from its event loop (woken by the hook of SetMainThreadWakeup). Every wait of the main
// thread for a media thread goes through the waits below (WaitWhilePumping, WaitPumping,
// LockPumping), which keep running those calls and the message pump, so a worker blocked in
// RunOnMain never deadlocks against a main thread that waits for it. Works without any toolkit.
//
// Threads: every function may be called from any thread; the pumping happens only on the main
// thread, other threads simply block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Makes the calling thread the main thread, unless one was set before. Returns true when the
// calling thread is the main thread afterwards.
bool SetMainThread();
bool IsMainThread();

// Runs `fn` on the main thread. From a worker: queues it, wakes the main thread and blocks until
// it has run; an exception thrown by `fn` is rethrown here. On the main thread: runs it at once.
void RunOnMain(const std::function<void()>& fn);

// Main thread only: runs every queued call (including ones queued meanwhile). Returns how many ran.
// Does nothing when called on another thread.
int ProcessMainThreadCalls();

// Called on the queuing thread each time a call is queued (the GUI posts an event to its loop).
// Pass an empty function to remove it. Set it on the main thread before workers start.
void SetMainThreadWakeup(std::function<void()> wakeup);

// Called by WaitWhilePumping at every step on the main thread, to keep window messages flowing
// (the GUI sets it to process its pending events). Empty by default.
void SetMessagePump(std::function<void()> pump);

// Waits until `done()` is true, checking every `step`. On the main thread it keeps running
// main-thread calls and the message pump meanwhile. Returns false when `timeout` passed first.
bool WaitWhilePumping(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(5),
                      std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Sleeps up to `duration` on the calling thread; on the main thread it keeps running main-thread
// calls and the message pump meanwhile.
void SleepWhilePumping(std::chrono::milliseconds duration);

// Manual-reset event (a task's "done", a terminate thread's end). Setting it also wakes a main
// thread waiting for it in WaitPumping at once.
class TManualEvent {
 public:
  explicit TManualEvent(bool signalled) : FSignalled(signalled) {}
  void Set();
  void Reset();
  bool IsSet() const;

 private:
  friend void WaitPumping(const TManualEvent& event);
  mutable std::mutex FMutex;
  mutable std::condition_variable FCond;
  bool FSignalled;
};

// Waits until the event is set: on the main thread while running main-thread calls and the
// message pump, elsewhere blocking.
void WaitPumping(const TManualEvent& event);

// Takes `mutex`, a lock a worker may hold while it waits for the main thread: on the main thread
// it keeps running main-thread calls and the message pump until the lock is free.
template <class TMutex>
void LockPumping(TMutex& mutex) {
  if (!IsMainThread()) {
    mutex.lock();
    return;
  }
  WaitWhilePumping([&mutex] { return mutex.try_lock(); }, std::chrono::milliseconds(1));
}

// Scoped hold of a lock taken with LockPumping.
template <class TMutex>
class TPumpingLockGuard {
 public:
  explicit TPumpingLockGuard(TMutex& mutex) : FMutex(mutex) { LockPumping(FMutex); }
  ~TPumpingLockGuard() { FMutex.unlock(); }
  TPumpingLockGuard(const TPumpingLockGuard&) = delete;
  TPumpingLockGuard& operator=(const TPumpingLockGuard&) = delete;

 private:
  TMutex& FMutex;
};
