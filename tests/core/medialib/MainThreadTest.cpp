#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "medialib/MainThread.h"

using namespace std::chrono_literals;

TEST(MainThread, WorkerWaitsUntilMainThreadRanTheCall) {
  ASSERT_TRUE(SetMainThread());
  const auto mainId = std::this_thread::get_id();
  std::atomic<int> wakeups{0};
  SetMainThreadWakeup([&] { ++wakeups; });

  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  bool ranBeforeReturn = false;
  std::thread worker([&] {
    bool ran = false;
    RunOnMain([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
    ranBeforeReturn = ran;
    returned = true;
  });
  // The worker stays blocked while the main thread does not run calls.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(WaitWhilePumping([&] { return returned.load(); }, 5ms, 5000ms));
  worker.join();
  EXPECT_EQ(ranOn, mainId);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_GE(wakeups.load(), 1);
  SetMainThreadWakeup({});
}

TEST(MainThread, CallsOnTheMainThreadRunAtOnceAndErrorsReachTheCaller) {
  bool ran = false;
  RunOnMain([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(ProcessMainThreadCalls(), 0);

  std::atomic<bool> caught{false};
  std::thread worker([&] {
    try {
      RunOnMain([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
    EXPECT_FALSE(IsMainThread());
    EXPECT_EQ(ProcessMainThreadCalls(), 0);  // ignored off the main thread
  });
  WaitWhilePumping([&] { return caught.load(); }, 5ms, 5000ms);
  worker.join();
  EXPECT_TRUE(caught);
  EXPECT_FALSE(WaitWhilePumping([] { return false; }, 5ms, 20ms));
}

// The event wait and the lock wait of the main thread run both the workers' calls and the
// message pump: the worker below needs one call run and then sees the pump turn before it sets
// the event or lets the lock go.
TEST(MainThread, EventAndLockWaitsRunTheCallsAndTheMessagePump) {
  std::atomic<int> pumped{0};
  SetMessagePump([&] { ++pumped; });
  auto awaitPump = [&] {
    RunOnMain([] {});
    const int seen = pumped.load();
    while (pumped.load() == seen) std::this_thread::yield();
  };

  TManualEvent event(false);
  std::thread setter([&] {
    awaitPump();
    event.Set();
  });
  WaitPumping(event);
  EXPECT_TRUE(event.IsSet());
  setter.join();

  std::recursive_mutex mutex;
  std::atomic<bool> holding{false}, releasing{false};
  std::thread holder([&] {
    std::lock_guard lock(mutex);
    holding = true;
    awaitPump();
    releasing = true;
  });
  while (!holding) std::this_thread::yield();
  {
    TPumpingLockGuard lock(mutex);
    EXPECT_TRUE(releasing);
  }
  holder.join();
  SetMessagePump({});
}
