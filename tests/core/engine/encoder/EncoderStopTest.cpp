// Stopping and pausing the encoder's runs: paused runs, tasks that never ran, stops racing with
// tasks that end, stops from another thread and from inside event handlers, and the end events
// of a stopped inline run.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "EncoderHarness.h"
#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/encoder/FFEncoder.h"
#include "engine/preview/FFPreview.h"
#include "medialib/Bitmap.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace encodertest;

namespace {

TEST_F(EncoderTest, StopOnAPausedRunResumesAndEveryTaskReportsNotFinished) {
  TFFEncoder encoder;
  Record(encoder);
  encoder.SetProgressInterval(100);
  std::mutex mutex;
  std::set<int> reported;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    reported.insert(info->TaskIndex);
  };
  for (int i = 0; i < 3; ++i) AddRealTime(encoder, "s" + std::to_string(i) + ".mp4");
  encoder.SetMaxRunningTasks(3);  // all three at once, however few the cores
  encoder.StartTask(3);
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard lock(mutex);
        return reported.size() == 3;
      },
      2ms, 60s));
  encoder.Pause();
  EXPECT_TRUE(encoder.Paused());
  // Paused tasks make no progress (the output has its temporary name until the task ends).
  SleepWhilePumping(300ms);
  const int64_t size = static_cast<int64_t>(fs::file_size(Out("s0.partial.mp4")));
  SleepWhilePumping(300ms);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Out("s0.partial.mp4"))), size);

  encoder.Stop(true);
  // Stop waited for every task and for its event.
  EXPECT_TRUE(FLog.AllEnded());
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    if (e.Info.TaskIndex < 0) continue;
    EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
    EXPECT_FALSE(e.Info.Exception) << e.Info.ExceptionMsg;
  }
  for (int i = 0; i < 3; ++i) {
    const double d = ProbeDuration(Out("s" + std::to_string(i) + ".mp4"));
    EXPECT_GT(d, 0.0) << i;
    EXPECT_LT(d, 19.0) << i;
  }
}

// Stop with and without waiting, while two of three tasks have not started yet.
class StopTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopTest, TasksThatNeverRanEndThroughTerminateThreads) {
  const bool wait = GetParam();
  TFFEncoder encoder;
  Record(encoder);
  for (int i = 0; i < 3; ++i) AddRealTime(encoder, "n" + std::to_string(i) + ".mp4");
  encoder.StartTask(1);
  encoder.Stop(wait);
  if (wait) {
    EXPECT_TRUE(FLog.AllEnded());  // Stop returned after every task and its event
  } else {
    WaitAllEnded();
  }
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back().Info.TaskIndex, -1);
  std::set<int> tasks;
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    tasks.insert(entries[i].Info.TaskIndex);
    EXPECT_FALSE(entries[i].Info.Finished);
    EXPECT_FALSE(entries[i].Info.Exception) << entries[i].Info.ExceptionMsg;
  }
  EXPECT_EQ(tasks, (std::set<int>{0, 1, 2}));
  // Only the first task ever wrote a picture.
  EXPECT_FALSE(fs::exists(Out("n1.mp4")) && fs::file_size(Out("n1.mp4")) > 0);
  EXPECT_FALSE(fs::exists(Out("n2.mp4")) && fs::file_size(Out("n2.mp4")) > 0);
}

INSTANTIATE_TEST_SUITE_P(Waiting, StopTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Wait" : "NoWait"; });

// Stop arriving while tasks end on their own and start the next ones: every task reports
// exactly once, and the run's event comes last.
TEST_F(EncoderTest, StopRacingWithTasksThatEndAndStartTheNext) {
  for (int delayMs : {0, 5, 20, 40, 80}) {
    TFFEncoder encoder;
    TTerminateLog log;
    encoder.OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
      log.Add(info);
      if (info.TaskIndex == -1) static_cast<TFFEncoder*>(sender)->ClearTasks();
    };
    for (int i = 0; i < 4; ++i)
      AddConversion(encoder, "small_240p.mts", "r" + std::to_string(delayMs) + "_" + std::to_string(i) + ".mp4", 0.2);
    encoder.StartTask(2);
    SleepWhilePumping(std::chrono::milliseconds(delayMs));
    encoder.Stop(true);
    auto indices = log.Indices();
    ASSERT_EQ(indices.size(), 5u) << delayMs;
    EXPECT_EQ(indices.back(), -1) << delayMs;
    EXPECT_EQ(std::set<int>(indices.begin(), indices.end() - 1), (std::set<int>{0, 1, 2, 3})) << delayMs;
    EXPECT_EQ(encoder.TaskCount(), 0) << delayMs;
  }
}

// Stop from places where waiting is delicate: from another thread while StartTask(0) runs the
// tasks on the main thread, and from inside an OnTerminate handler (as a handler that shows a
// message box lets the user press stop).
TEST_F(EncoderTest, StopFromAnotherThreadEndsAnInlineRun) {
  TSingleCodecThread codecThreads;
  TFFEncoder encoder;
  Record(encoder);
  // Stopped once the first task has converted something (its output then holds pictures).
  encoder.SetProgressInterval(100);
  std::atomic<bool> progressed{false};
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo) { progressed = true; };
  for (int i = 0; i < 3; ++i) AddRealTime(encoder, "i" + std::to_string(i) + ".mp4");
  std::thread stopper([&] {
    while (!progressed) std::this_thread::sleep_for(5ms);
    encoder.Stop(true);
  });
  encoder.StartTask(0);
  stopper.join();
  ASSERT_EQ(FLog.Indices().size(), 4u);
  EXPECT_EQ(FLog.Indices().back(), -1);
  for (const auto& e : FLog.Copy()) {
    if (e.Info.TaskIndex >= 0) {
      EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
    }
  }
  EXPECT_GT(ProbeDuration(Out("i0.mp4")), 0.0);
}

TEST_F(EncoderTest, StopFromInsideAnOnTerminateHandler) {
  TFFEncoder encoder;
  encoder.OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
    FLog.Add(info);
    if (info.TaskIndex == 0) static_cast<TFFEncoder*>(sender)->Stop(true);
  };
  ASSERT_EQ(encoder.AddTask(fixtures::Path("small_240p.mts"), nullptr), 0);  // no output: ends at once
  for (int i = 1; i < 4; ++i) AddRealTime(encoder, "t" + std::to_string(i) + ".mp4");
  encoder.StartTask(2);
  WaitAllEnded();
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.front().Info.TaskIndex, 0);
  EXPECT_TRUE(entries.front().Info.Exception);
  EXPECT_EQ(entries.back().Info.TaskIndex, -1);
  for (size_t i = 1; i + 1 < entries.size(); ++i) EXPECT_FALSE(entries[i].Info.Finished);
}

// The program's own handling: it clears the tasks from the run's last event, which arrives while
// Stop is still walking the tasks and waiting for them.
TEST_F(EncoderTest, StoppingEightTasksReturnsPromptlyAndLeavesPlayablePartialOutputs) {
  TFFEncoder encoder;
  encoder.SetProgressInterval(100);
  std::mutex mutex;
  std::set<int> reported;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    reported.insert(info->TaskIndex);
  };
  encoder.OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
    FLog.Add(info);
    if (info.TaskIndex == -1) static_cast<TFFEncoder*>(sender)->ClearTasks();
  };
  for (int i = 0; i < 8; ++i) AddRealTime(encoder, "l" + std::to_string(i) + ".mp4");
  // All eight at once, however few the cores: otherwise the eighth waits for the first to end,
  // and a machine of fewer than sixteen cores never sees eight report progress before that.
  encoder.SetMaxRunningTasks(8);
  encoder.StartTask(8);
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard lock(mutex);
        return reported.size() == 8;
      },
      2ms, 60s));

  const auto start = std::chrono::steady_clock::now();
  encoder.Stop(true);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::printf("[ figure ] Stop(true) of 8 running tasks took %lld ms\n", static_cast<long long>(ms.count()));

  EXPECT_TRUE(FLog.AllEnded());
  EXPECT_FALSE(encoder.Working());  // the handler's ClearTasks was carried out after the walk
  EXPECT_EQ(encoder.TaskCount(), 0);
  EXPECT_EQ(FLog.Copy().size(), 9u);
  for (const auto& e : FLog.Copy()) {
    if (e.Info.TaskIndex >= 0) {
      EXPECT_FALSE(e.Info.Finished);
    }
  }
  for (int i = 0; i < 8; ++i) {
    const std::string out = Out("l" + std::to_string(i) + ".mp4");
    const double d = ProbeDuration(out);
    EXPECT_GT(d, 0.0) << i;
    EXPECT_LT(d, 19.0) << i;
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "mpeg4") << i;
  }
}

// Stop(true) from inside an event handler: the worker that raised the event, and the workers
// queued behind that event's lock, cannot end while the handler runs. Stop returns, and every
// task ends unfinished.
TEST_F(EncoderTest, StopFromInsideAnEventHandlerReturnsAndEveryTaskEndsUnfinished) {
  enum class TEvent { Progress, PreviewBitmap, VideoInputHook, VideoOutputHook, AudioHook };
  const std::pair<TEvent, const char*> events[] = {{TEvent::Progress, "OnProgress"},
                                                   {TEvent::PreviewBitmap, "OnPreviewBitmap"},
                                                   {TEvent::VideoInputHook, "OnVideoInputHook"},
                                                   {TEvent::VideoOutputHook, "OnVideoOutputHook"},
                                                   {TEvent::AudioHook, "OnAudioHook"}};
  for (auto [event, name] : events) {
    for (bool inMain : {true, false}) {
      for (int tasks : {1, 2}) {
        SCOPED_TRACE(std::string(name) + (inMain ? " in main" : " on worker") + ", tasks " + std::to_string(tasks));
        TFFEncoder encoder;
        TTerminateLog log;
        encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { log.Add(info); };
        encoder.SetTriggerEventInMainThread(inMain);
        encoder.SetProgressInterval(100);
        std::atomic<bool> asked{false}, returned{false};
        auto stop = [&](TCustomEncoder* sender) {
          if (asked.exchange(true)) return;
          static_cast<TFFEncoder*>(sender)->Stop(true);
          returned = true;
        };
        TOutputOptions options = Mp4(0);
        switch (event) {
          case TEvent::Progress:
            encoder.OnProgress = [&](TCustomEncoder* s, PProgressInfo) { stop(s); };
            break;
          case TEvent::PreviewBitmap:
            encoder.SetPreviewBitmap(true);
            encoder.OnPreviewBitmap = [&](TCustomEncoder* s, const TPreviewInfo&) { stop(s); };
            break;
          case TEvent::VideoInputHook:
            options.VideoInputHook = true;
            encoder.OnVideoInputHook = [&](TCustomEncoder* s, PHookInfo info) {
              info->Update = false;
              stop(s);
            };
            break;
          case TEvent::VideoOutputHook:
            options.VideoOutputHook = true;
            encoder.OnVideoOutputHook = [&](TCustomEncoder* s, PHookInfo info) {
              info->Update = false;
              stop(s);
            };
            break;
          case TEvent::AudioHook:
            options.AudioHook = true;
            encoder.OnAudioHook = [&](TCustomEncoder* s, int, int64_t, uint8_t*, int, int, int, TSampleFormat) {
              stop(s);
            };
            break;
        }
        for (int i = 0; i < tasks; ++i)
          AddConversion(encoder, "long_240p.mts",
                        std::string(name) + std::to_string(inMain) + "_" + std::to_string(tasks) + "_" +
                            std::to_string(i) + ".mp4",
                        0, options);
        encoder.StartTask(tasks);
        ASSERT_TRUE(WaitWhilePumping([&] { return log.AllEnded(); }, 2ms, 120s));
        EXPECT_TRUE(returned);
        const auto entries = log.Copy();
        ASSERT_EQ(entries.size(), static_cast<size_t>(tasks) + 1);
        EXPECT_EQ(entries.back().Info.TaskIndex, -1);
        for (size_t i = 0; i + 1 < entries.size(); ++i) {
          EXPECT_FALSE(entries[i].Info.Finished) << entries[i].Info.TaskIndex;
          EXPECT_FALSE(entries[i].Info.Exception) << entries[i].Info.ExceptionMsg;
        }
      }
    }
  }
}

// StartTask(0) run on the main thread and on another thread, stopped from a third thread once
// the first task reports progress (the other two tasks end through terminate threads): with
// TriggerEventInMainThread every OnTerminate, the run's last one too, comes on the main thread.
TEST_F(EncoderTest, InlineRunDeliversItsEndEventsOnTheMainThreadWhenAsked) {
  TSingleCodecThread codecThreads;
  const std::thread::id mainId = std::this_thread::get_id();
  for (bool runOnMain : {true, false}) {
    for (bool inMain : {true, false}) {
      SCOPED_TRACE(std::string(runOnMain ? "run on main" : "run on a worker") + (inMain ? ", events in main" : ""));
      TFFEncoder encoder;
      TTerminateLog log;
      encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { log.Add(info); };
      encoder.SetTriggerEventInMainThread(inMain);
      encoder.SetProgressInterval(100);
      std::atomic<bool> progressed{false};
      encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo) { progressed = true; };
      for (int i = 0; i < 3; ++i)
        AddConversion(encoder, "long_240p.mts",
                      "in" + std::to_string(runOnMain) + std::to_string(inMain) + "_" + std::to_string(i) + ".mp4", 0,
                      Mp4(0), true);
      std::thread stopper([&] {
        while (!progressed) std::this_thread::sleep_for(5ms);
        encoder.Stop(true);
      });
      std::thread::id runner = mainId;
      if (runOnMain) {
        encoder.StartTask(0);
      } else {
        std::atomic<bool> done{false};
        std::thread worker([&] {
          runner = std::this_thread::get_id();
          encoder.StartTask(0);
          done = true;
        });
        EXPECT_TRUE(WaitWhilePumping([&] { return done.load(); }, 2ms, 120s));
        worker.join();
      }
      stopper.join();
      ASSERT_TRUE(WaitWhilePumping([&] { return log.AllEnded(); }, 2ms, 120s));
      const auto entries = log.Copy();
      ASSERT_EQ(entries.size(), 4u);
      EXPECT_EQ(entries.back().Info.TaskIndex, -1);
      for (const auto& e : entries) {
        if (inMain) {
          EXPECT_EQ(e.Thread, mainId) << e.Info.TaskIndex;
        } else if (e.Info.TaskIndex == 0) {
          EXPECT_EQ(e.Thread, runner);
        }
        if (e.Info.TaskIndex >= 0) {
          EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
        }
      }
    }
  }
}

}  // namespace
