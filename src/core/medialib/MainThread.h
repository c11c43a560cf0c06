// Main-thread dispatcher: lets a worker thread run a call on the main thread and wait for it.
//
// The main thread is the process's initial thread unless SetMainThread() named another one
// (the first call of SetMainThread wins; later calls from other threads are ignored).
// The main thread runs queued calls whenever it calls ProcessMainThreadCalls(): the Qt front-end
// does so from its event loop (woken by the hook of SetMainThreadWakeup), and every wait of the
// main thread for a media thread uses WaitWhilePumping(), so a worker blocked in RunOnMain never
// deadlocks against a main thread that waits for it. Works without any toolkit.
#pragma once

#include <chrono>
#include <functional>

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
bool WaitWhilePumping(const std::function<bool()>& done,
                      std::chrono::milliseconds step = std::chrono::milliseconds(5),
                      std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

// Sleeps up to `duration` on the calling thread; on the main thread it keeps running main-thread
// calls and the message pump meanwhile.
void SleepWhilePumping(std::chrono::milliseconds duration);
