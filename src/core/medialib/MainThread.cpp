#include "medialib/MainThread.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// One queued call; the caller waits on `Dispatcher::done` until `finished` is set.
struct TQueuedCall {
  std::function<void()> fn;
  std::exception_ptr error;
  bool finished = false;
};

struct TDispatcher {
  std::mutex mutex;
  std::condition_variable queued;  // signalled when a call is queued (main thread waits on it)
  std::condition_variable done;    // signalled when a call has run (workers wait on it)
  std::deque<std::shared_ptr<TQueuedCall>> calls;
  std::function<void()> wakeup;
  std::function<void()> pump;
  std::uint64_t signals = 0;  // raised by TManualEvent::Set, so a main-thread wait rechecks at once
  std::mutex mainMutex;
  bool mainSet = false;
  std::thread::id mainId;
};

TDispatcher& Dispatcher() {
  static TDispatcher* d = new TDispatcher;  // never freed: workers may still use it at exit
  return *d;
}

bool IsInitialThread() { return gettid() == getpid(); }

}  // namespace

bool SetMainThread() {
  TDispatcher& d = Dispatcher();
  std::lock_guard lock(d.mainMutex);
  if (!d.mainSet) {
    d.mainSet = true;
    d.mainId = std::this_thread::get_id();
  }
  return d.mainId == std::this_thread::get_id();
}

bool IsMainThread() {
  TDispatcher& d = Dispatcher();
  std::lock_guard lock(d.mainMutex);
  if (d.mainSet) return d.mainId == std::this_thread::get_id();
  return IsInitialThread();
}

void RunOnMain(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  TDispatcher& d = Dispatcher();
  auto call = std::make_shared<TQueuedCall>();
  call->fn = fn;
  std::function<void()> wakeup;
  {
    std::lock_guard lock(d.mutex);
    d.calls.push_back(call);
    wakeup = d.wakeup;
  }
  d.queued.notify_all();
  if (wakeup) wakeup();
  std::unique_lock lock(d.mutex);
  d.done.wait(lock, [&] { return call->finished; });
  if (call->error) std::rethrow_exception(call->error);
}

int ProcessMainThreadCalls() {
  if (!IsMainThread()) return 0;
  TDispatcher& d = Dispatcher();
  int count = 0;
  for (;;) {
    std::shared_ptr<TQueuedCall> call;
    {
      std::lock_guard lock(d.mutex);
      if (d.calls.empty()) break;
      call = std::move(d.calls.front());
      d.calls.pop_front();
    }
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    {
      std::lock_guard lock(d.mutex);
      call->finished = true;
    }
    d.done.notify_all();
    ++count;
  }
  return count;
}

void SetMainThreadWakeup(std::function<void()> wakeup) {
  TDispatcher& d = Dispatcher();
  std::lock_guard lock(d.mutex);
  d.wakeup = std::move(wakeup);
}

void SetMessagePump(std::function<void()> pump) {
  TDispatcher& d = Dispatcher();
  std::lock_guard lock(d.mutex);
  d.pump = std::move(pump);
}

namespace {

std::uint64_t Signals() {
  TDispatcher& d = Dispatcher();
  std::lock_guard lock(d.mutex);
  return d.signals;
}

// One step of a main-thread wait: run queued calls and the pump, then sleep until a call is
// queued, a signal newer than `seen` was raised or `until` is reached. On other threads it only
// sleeps.
void PumpStep(std::chrono::steady_clock::time_point until, std::uint64_t seen) {
  TDispatcher& d = Dispatcher();
  if (!IsMainThread()) {
    std::this_thread::sleep_until(until);
    return;
  }
  ProcessMainThreadCalls();
  std::function<void()> pump;
  {
    std::lock_guard lock(d.mutex);
    pump = d.pump;
  }
  if (pump) pump();
  std::unique_lock lock(d.mutex);
  d.queued.wait_until(lock, until, [&] { return !d.calls.empty() || d.signals != seen; });
}

// Wakes a main thread sleeping in PumpStep, so that it checks its wait's condition again.
void SignalMainThread() {
  TDispatcher& d = Dispatcher();
  {
    std::lock_guard lock(d.mutex);
    ++d.signals;
  }
  d.queued.notify_all();
}

}  // namespace

bool WaitWhilePumping(const std::function<bool()>& done, std::chrono::milliseconds step,
                      std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  const bool endless = timeout == std::chrono::milliseconds::max();
  const auto deadline = endless ? clock::time_point::max() : start + timeout;
  if (step <= std::chrono::milliseconds::zero()) step = std::chrono::milliseconds(1);
  for (;;) {
    if (IsMainThread()) ProcessMainThreadCalls();
    const std::uint64_t seen = Signals();  // taken first, so a signal raised meanwhile wakes the step
    if (done()) return true;
    const auto now = clock::now();
    if (!endless && now >= deadline) return false;
    auto until = now + step;
    if (!endless && until > deadline) until = deadline;
    PumpStep(until, seen);
  }
}

void SleepWhilePumping(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  WaitWhilePumping([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::milliseconds(5), duration);
}

// ---- TManualEvent ---------------------------------------------------------------------------

void TManualEvent::Set() {
  {
    std::lock_guard lock(FMutex);
    FSignalled = true;
  }
  FCond.notify_all();
  SignalMainThread();
}

void TManualEvent::Reset() {
  std::lock_guard lock(FMutex);
  FSignalled = false;
}

bool TManualEvent::IsSet() const {
  std::lock_guard lock(FMutex);
  return FSignalled;
}

void WaitPumping(const TManualEvent& event) {
  if (!IsMainThread()) {
    std::unique_lock lock(event.FMutex);
    event.FCond.wait(lock, [&event] { return event.FSignalled; });
    return;
  }
  WaitWhilePumping([&event] { return event.IsSet(); }, std::chrono::milliseconds(20));
}
