// The encoder with real conversions of short clips: run order, termination events, refusals,
// parallel tasks, event threads and records, the codec lock on the main thread.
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

TEST_F(EncoderTest, PropertiesAndDefaults) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.Version(), "3.5");
  EXPECT_EQ(encoder.About, "");
  EXPECT_EQ(encoder.ProgressInterval(), 500);
  EXPECT_EQ(encoder.ThreadPriority(), tpNormal);
  EXPECT_TRUE(encoder.TriggerEventInMainThread());
  EXPECT_FALSE(encoder.Preview());
  EXPECT_FALSE(encoder.PreviewBitmap());
  EXPECT_FALSE(encoder.Working());
  for (auto [set, read] : {std::pair{50, 100}, {99, 100}, {100, 100}, {250, 250}, {-5, 100}}) {
    encoder.SetProgressInterval(set);
    EXPECT_EQ(encoder.ProgressInterval(), read) << set;
  }
  EXPECT_TRUE(encoder.LibrariesLoaded());
}

TEST_F(EncoderTest, InlineRunEndsEachTaskThenReportsTheRunOnTheCallingThread) {
  TSingleCodecThread codecThreads;
  TFFEncoder encoder;
  // As the program does: clear the tasks from the run's last event. Here that event comes
  // while StartTask is still on the stack, running the tasks one after the other.
  encoder.OnTerminate = [this](TCustomEncoder* sender, const TTerminateInfo& info) {
    FLog.Add(info);
    if (info.TaskIndex == -1) static_cast<TFFEncoder*>(sender)->ClearTasks();
  };
  for (int i = 0; i < 3; ++i) AddConversion(encoder, "small_240p.mts", "out" + std::to_string(i) + ".mp4", 0.5);
  encoder.StartTask(0);
  // Everything happened before StartTask returned, on this thread.
  const auto entries = FLog.Copy();
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, 1, 2, -1}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.Thread, std::this_thread::get_id());
    EXPECT_TRUE(e.Info.Finished) << e.Info.TaskIndex << " " << e.Info.ExceptionMsg;
    EXPECT_FALSE(e.Info.Exception);
  }
  for (int i = 0; i < 3; ++i) {
    const double d = ProbeDuration(Out("out" + std::to_string(i) + ".mp4"));
    EXPECT_NEAR(d, 0.5, 0.15) << i;
  }
  EXPECT_FALSE(encoder.Working());
  EXPECT_EQ(encoder.TaskCount(), 0);
}

TEST_F(EncoderTest, StreamLineThatFailsLeavesNoHalfOpenedOutput) {
  // An extra option line adds a stream with an encoder that does not exist. The output is not
  // opened at all (no file, no stream left behind), and the task can take another output.
  const struct {
    const char* Lines;
    const char* Codec;
  } cases[] = {{"acodec=nosuchcodec\nnewaudio", "nosuchcodec"},
               {"vcodec=nosuchvideo\nnewvideo", "nosuchvideo"},
               {"scodec=nosuchsub\nnewsubtitle", "nosuchsub"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    TFFEncoder encoder;
    FLog.Entries.clear();
    Record(encoder);
    const int task = encoder.AddTask(fixtures::Path("small_240p.mts"));
    ASSERT_GE(task, 0) << encoder.LastErrorMessage;
    TOutputOptions bad = Mp4(0.5);
    bad.ExtOptions = c.Lines;
    EXPECT_FALSE(encoder.SetOutputFile(task, Out("bad.mp4"), &bad));
    EXPECT_NE(encoder.LastErrorMessage.find(c.Codec), std::string::npos) << encoder.LastErrorMessage;
    EXPECT_FALSE(fs::exists(Out("bad.mp4")));
    const TOutputOptions good = Mp4(0.5);
    ASSERT_TRUE(encoder.SetOutputFile(task, Out("good.mp4"), &good)) << encoder.LastErrorMessage;
    encoder.StartTask(0);
    ASSERT_EQ(FLog.Indices(), (std::vector<int>{task, -1}));
    EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "a:0", "codec_name"), "aac");
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "2", "codec_name"), "");  // no stream of the failed line
    EXPECT_FALSE(fs::exists(Out("bad.mp4")));
    encoder.ClearTasks();
    fs::remove(Out("good.mp4"));
  }
}

TEST_F(EncoderTest, RunWithoutTasksReportsItsEndAtOnce) {
  for (int limit : {0, 3}) {
    TFFEncoder encoder;
    TTerminateLog log;
    encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { log.Add(info); };
    encoder.StartTask(limit);
    ASSERT_TRUE(WaitWhilePumping([&] { return log.AllEnded(); }, 2ms, 10s)) << limit;
    EXPECT_EQ(log.Indices(), (std::vector<int>{-1})) << limit;
    encoder.ClearTasks();
    EXPECT_FALSE(encoder.Working());
  }
}

// StartTask(2) with three tasks, with the events on the main thread and on delivery threads.
class ParallelRunTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelRunTest, LimitStartsTheNextTaskWhenOneEndsAndReportsTheRunLast) {
  const bool inMainThread = GetParam();
  TFFEncoder encoder;
  encoder.SetTriggerEventInMainThread(inMainThread);
  encoder.SetProgressInterval(100);
  std::atomic<int> maxRunning{0};
  std::atomic<int> returned{0};
  std::atomic<int> returnedBeforeRunEnd{-1};
  std::atomic<bool> wrongThread{false};
  encoder.OnProgress = [&](TCustomEncoder* sender, PProgressInfo) {
    int running = 0;
    for (int i = 0; i < sender->TaskCount(); ++i) running += sender->Task(i)->Running() ? 1 : 0;
    int seen = maxRunning.load();
    while (running > seen && !maxRunning.compare_exchange_weak(seen, running)) {
    }
    if (IsMainThread() != inMainThread) wrongThread = true;
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (IsMainThread() != inMainThread) wrongThread = true;
    if (info.TaskIndex == -1) {
      returnedBeforeRunEnd = returned.load();
    } else {
      std::this_thread::sleep_for(50ms);  // a slow handler: the run's event must wait for it
      ++returned;
    }
    FLog.Add(info);
  };
  for (int i = 0; i < 3; ++i) AddConversion(encoder, "small_240p.mts", "p" + std::to_string(i) + ".mp4", 1.0);
  encoder.StartTask(2);
  EXPECT_FALSE(encoder.Task(2)->Running());  // waits for one of the first two
  WaitAllEnded();
  EXPECT_EQ(returnedBeforeRunEnd.load(), 3);
  EXPECT_LE(maxRunning.load(), 2);
  EXPECT_FALSE(wrongThread.load());
  auto indices = FLog.Indices();
  ASSERT_EQ(indices.size(), 4u);
  EXPECT_EQ(indices.back(), -1);
  EXPECT_EQ(std::set<int>(indices.begin(), indices.end() - 1), (std::set<int>{0, 1, 2}));
  for (const auto& e : FLog.Copy()) EXPECT_TRUE(e.Info.Finished) << e.Info.ExceptionMsg;
}

INSTANTIATE_TEST_SUITE_P(EventThreads, ParallelRunTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "MainThread" : "DeliveryThread"; });

TEST_F(EncoderTest, TaskWithoutOutputEndsAtOnceAndTheNextStillStarts) {
  TFFEncoder encoder;
  Record(encoder);
  ASSERT_EQ(encoder.AddTask(fixtures::Path("small_240p.mts"), nullptr), 0) << encoder.LastErrorMessage;
  AddConversion(encoder, "small_240p.mts", "second.mp4", 0.4);
  encoder.StartTask(1);
  WaitAllEnded();
  const auto entries = FLog.Copy();
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, 1, -1}));
  EXPECT_TRUE(entries[0].Info.Exception);
  EXPECT_FALSE(entries[0].Info.Finished);
  EXPECT_EQ(entries[0].Info.ExceptionMsg, "At least one output file must be specified");
  EXPECT_TRUE(entries[1].Info.Finished) << entries[1].Info.ExceptionMsg;
  EXPECT_FALSE(entries[1].Info.Exception);
  EXPECT_TRUE(entries[2].Info.Finished);
  EXPECT_FALSE(entries[2].Info.Exception);
  EXPECT_EQ(entries[2].Info.ExceptionMsg, "");
  EXPECT_GT(ProbeDuration(Out("second.mp4")), 0.2);
}

TEST_F(EncoderTest, TaskOperationsAreRefusedWhileWorkingUntilClearTasks) {
  TFFEncoder encoder;
  Record(encoder);
  const std::string source = fixtures::Path("long_240p.mts");
  AddRealTime(encoder, "long.mp4");
  encoder.StartTask(1);

  auto expectRefused = [&](const std::string& text) {
    struct TCase {
      const char* Name;
      std::function<void()> Call;
    };
    const TCase cases[] = {
        {"AddTask", [&] { encoder.AddTask(source, nullptr); }},
        {"SetOutputFile", [&] { encoder.SetOutputFile(0, Out("x.mp4"), nullptr); }},
        {"RemoveTask", [&] { encoder.RemoveTask(0); }},
        {"StartTask", [&] { encoder.StartTask(1); }},
    };
    for (const auto& c : cases) {
      try {
        c.Call();
        ADD_FAILURE() << c.Name << " was not refused " << text;
      } catch (const EEncoderRefusal& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Cannot ") + c.Name + " while working.");
      }
    }
    EXPECT_EQ(encoder.TaskCount(), 1);
  };
  expectRefused("during the run");
  try {
    encoder.ClearTasks();
    ADD_FAILURE() << "ClearTasks was not refused during the run";
  } catch (const EEncoderRefusal& e) {
    EXPECT_STREQ(e.what(), "Cannot ClearTasks while working.");
  }
  encoder.Stop(true);
  ASSERT_TRUE(FLog.AllEnded());
  expectRefused("after the run");
  encoder.ClearTasks();
  EXPECT_EQ(encoder.AddTask(source, nullptr), 0) << encoder.LastErrorMessage;
}

TEST_F(EncoderTest, SetUpFailuresAreReportedNotThrown) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.AddTask(Out("missing.mts"), nullptr), -1);
  EXPECT_FALSE(encoder.LastErrorMessage.empty());
  EXPECT_FALSE(encoder.SetOutputFile(0, Out("none.mp4"), nullptr));
  EXPECT_FALSE(encoder.LastErrorMessage.empty());

  const int index = encoder.AddTask(fixtures::Path("small_240p.mts"), nullptr);
  ASSERT_EQ(index, 0) << encoder.LastErrorMessage;
  const TOutputOptions options = Mp4(0.2);
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(encoder.SetOutputFile(index, Out("o" + std::to_string(i) + ".mp4"), &options))
        << i << ": " << encoder.LastErrorMessage;
  EXPECT_FALSE(encoder.SetOutputFile(index, Out("o20.mp4"), &options));
  EXPECT_EQ(encoder.LastErrorMessage, "max output files 20 reached");
  EXPECT_FALSE(fs::exists(Out("o20.mp4")));
}

TEST_F(EncoderTest, EightParallelTasksAllFinishWithValidOutputs) {
  TFFEncoder encoder;
  Record(encoder);
  for (int i = 0; i < 8; ++i) AddConversion(encoder, "small_240p.mts", "e" + std::to_string(i) + ".mp4", 0);
  encoder.StartTask(8);
  WaitAllEnded();
  ASSERT_EQ(FLog.Indices().size(), 9u);
  for (const auto& e : FLog.Copy()) EXPECT_TRUE(e.Info.Finished) << e.Info.TaskIndex << e.Info.ExceptionMsg;
  for (int i = 0; i < 8; ++i) {
    const std::string out = Out("e" + std::to_string(i) + ".mp4");
    EXPECT_NEAR(ProbeDuration(out), 2.0, 0.2) << i;
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "width"), "160");
  }
}

TEST_F(EncoderTest, EventsCarryTheTaskIndexAndRunOnTheirThreads) {
  TFFEncoder encoder;
  Record(encoder);
  encoder.SetProgressInterval(100);
  encoder.SetThreadPriority(tpLower);
  std::mutex mutex;
  std::map<int, int> outputHooks, inputHooks, audioHooks;
  std::map<int, TProgressInfo> lastProgress;
  std::vector<int> nice;
  bool offWorker = false, progressOffMain = false;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    progressOffMain |= !IsMainThread();
    lastProgress[info->TaskIndex] = *info;
  };
  encoder.OnVideoOutputHook = [&](TCustomEncoder*, PHookInfo info) {
    std::lock_guard lock(mutex);
    offWorker |= IsMainThread();
    nice.push_back(ThreadNice());
    ++outputHooks[info->TaskIndex];
    EXPECT_EQ(info->Bitmap->Width, 160);
    EXPECT_EQ(info->Bitmap->Height, 120);
    info->Update = false;
    info->StopHook = info->TaskIndex == 0;  // task 0 stops its hook at once, task 1 keeps it
  };
  encoder.OnVideoInputHook = [&](TCustomEncoder*, PHookInfo info) {
    std::lock_guard lock(mutex);
    ++inputHooks[info->TaskIndex];
    info->Update = false;
  };
  encoder.OnAudioHook = [&](TCustomEncoder*, int task, int64_t, uint8_t* samples, int size, int rate, int channels,
                            TSampleFormat format) {
    std::lock_guard lock(mutex);
    offWorker |= IsMainThread();
    ++audioHooks[task];
    EXPECT_NE(samples, nullptr);
    EXPECT_GT(size, 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);  // the fixture's audio is mono
    EXPECT_EQ(format, sfS16);
  };
  TOutputOptions hooked = Mp4(1.0);
  hooked.VideoOutputHook = true;
  hooked.AudioHook = true;
  AddConversion(encoder, "small_240p.mts", "h0.mp4", 1.0, hooked);
  AddConversion(encoder, "small_240p.mts", "h1.mp4", 1.0, hooked);
  AddConversion(encoder, "small_240p.mts", "h2.mp4", 1.0);  // no hooks asked for
  encoder.StartTask(3);
  WaitAllEnded();

  std::lock_guard lock(mutex);
  EXPECT_FALSE(offWorker);
  EXPECT_FALSE(progressOffMain);
  EXPECT_EQ(outputHooks[0], 1);
  EXPECT_NEAR(outputHooks[1], 25, 2);
  EXPECT_EQ(outputHooks.count(2), 0u);
  EXPECT_TRUE(inputHooks.empty());  // not asked for by any output
  EXPECT_GT(audioHooks[0], 0);
  EXPECT_GT(audioHooks[1], 0);
  EXPECT_EQ(audioHooks.count(2), 0u);
  for (int n : nice) EXPECT_EQ(n, 5);
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(lastProgress.count(t), 1u) << t;
    const TProgressInfo& p = lastProgress[t];
    EXPECT_EQ(p.FileIndex, -1) << t;  // the final report
    EXPECT_NEAR(static_cast<double>(p.CurrentDuration), 1e6, 1.5e5) << t;
    EXPECT_EQ(p.TotalDuration, 1000000) << t;
    EXPECT_GT(p.TotalSize, 0) << t;
  }
}

// Pause while no run works suspends nothing: the next run converts and is not paused.
TEST_F(EncoderTest, PauseWhileIdleDoesNotHoldBackTheNextRun) {
  TFFEncoder encoder;
  Record(encoder);
  AddConversion(encoder, "small_240p.mts", "idle.mp4", 0.5);
  encoder.Pause();
  encoder.StartTask(1);
  EXPECT_FALSE(encoder.Paused());
  WaitAllEnded();
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
  EXPECT_NEAR(ProbeDuration(Out("idle.mp4")), 0.5, 0.15);
}

// A worker holds the codec lock and logs through the main thread (as a codec that logs while
// it opens) while the main thread opens a task's input and then runs the task inline: the main
// thread delivers the line while it waits for the lock, and everything finishes.
TEST_F(EncoderTest, MainThreadCodecWorkRunsTheCallsOfAWorkerHoldingTheCodecLock) {
  TSingleCodecThread codecThreads;
  TFFLogger logger;
  logger.SetLogLevel(llError);
  std::atomic<int> delivered{0};
  logger.OnLog = [&](const void*, uint32_t, TLogLevel, const std::string& message) {
    if (message.find("holder") != std::string::npos) ++delivered;
  };
  auto holdAndLog = [](std::atomic<bool>& holding) {
    return std::thread([&holding] {
      TCodecLockGuard lock;
      holding = true;
      FFLog(nullptr, llError, "holder\n");
    });
  };
  TFFEncoder encoder;
  Record(encoder);
  std::atomic<bool> holding{false};
  std::thread holder = holdAndLog(holding);
  while (!holding) std::this_thread::yield();
  const int index = encoder.AddTask(fixtures::Path("small_240p.mts"));
  ASSERT_EQ(index, 0) << encoder.LastErrorMessage;
  holder.join();
  EXPECT_EQ(delivered.load(), 1);

  TOutputOptions options = Mp4(0.3);
  ASSERT_TRUE(encoder.SetOutputFile(index, Out("locked.mp4"), &options)) << encoder.LastErrorMessage;
  holding = false;
  holder = holdAndLog(holding);
  while (!holding) std::this_thread::yield();
  encoder.StartTask(0);
  holder.join();
  EXPECT_EQ(delivered.load(), 2);
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
}

}  // namespace
