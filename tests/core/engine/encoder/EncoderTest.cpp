// The encoder with real conversions of short clips: run order, termination events, refusals,
// stopping and pausing, event threads and records, preview.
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

namespace {

// Termination events as the handlers saw them, with the thread each ran on.
struct TTerminateLog {
  // Thread is filled in by Add, so it names the thread the handler ran on only if Add is called
  // directly from that handler.
  struct TEntry {
    TTerminateInfo Info;
    std::thread::id Thread;
  };
  // The readers are const but still have to lock, hence mutable. The lock matters because handlers
  // may run on delivery threads while the test body polls the log.
  mutable std::mutex Mutex;
  std::vector<TEntry> Entries;

  void Add(const TTerminateInfo& info) {
    std::lock_guard lock(Mutex);
    Entries.push_back({info, std::this_thread::get_id()});
  }
  // Index -1 marks the event for the whole run. The scan looks at every entry instead of the last
  // one, so it does not rely on the order that other tests check separately. An empty log gives
  // false.
  bool AllEnded() const {
    std::lock_guard lock(Mutex);
    for (const auto& e : Entries)
      if (e.Info.TaskIndex == -1) return true;
    return false;
  }
  // The order of the result is the order in which handlers called Add, so a test can compare a
  // whole run with one list such as {0, 1, 2, -1}.
  std::vector<int> Indices() const {
    std::lock_guard lock(Mutex);
    std::vector<int> out;
    for (const auto& e : Entries) out.push_back(e.Info.TaskIndex);
    return out;
  }
  // Returned by value so that a test can loop over the entries without holding the lock; a later
  // push_back could move the vector's storage and leave references into it dangling.
  std::vector<TEntry> Copy() const {
    std::lock_guard lock(Mutex);
    return Entries;
  }
};

// Gives the container's duration in seconds, or -1.0 when the probe returned nothing or text that
// is not a number. A missing or unreadable output therefore fails checks such as "greater than 0"
// instead of throwing out of the test.
double ProbeDuration(const std::string& file) {
  const std::string text = fixtures::ProbeEntry(file, "", "duration");
  try {
    return text.empty() ? -1.0 : std::stod(text);
  } catch (...) {
    return -1.0;
  }
}

// On Linux the nice value belongs to the thread, not to the whole process, so the kernel thread id
// is passed with PRIO_PROCESS. It must be called on the thread whose priority is wanted, which is
// why the hook handler calls it itself.
int ThreadNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// One codec thread per codec for a test that is about the encoder's own threads. The codecs'
// frame threads sync through FFmpeg's internal atomics, which the sanitizer build cannot see:
// freeing such a codec on the main thread right after it decoded is reported now and then.
struct TSingleCodecThread {
  // The override is set through the class, not through one encoder. The tests declare this guard
  // before their encoder: locals are destroyed in reverse order, so the override stays in force
  // until the encoder is gone.
  TSingleCodecThread() { TCustomFFmpeg::SetCodecThreadOverride(1); }
  ~TSingleCodecThread() { TCustomFFmpeg::SetCodecThreadOverride(-1); }
  // A copy would reset the override in its own destructor while the first guard is still meant to
  // hold it, so copying is ruled out.
  TSingleCodecThread(const TSingleCodecThread&) = delete;
  TSingleCodecThread& operator=(const TSingleCodecThread&) = delete;
};

// GoogleTest builds a new fixture object for each test, so FLog starts empty and FOutDir is set
// anew each time. The encoders are locals of the test bodies and are destroyed before the fixture,
// which is why handlers may capture `this`.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMediaLibraries();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Every test gets a directory of its own. Parameterized names contain slashes, so
    // "EventThreads/ParallelRunTest" with a test name ending in "/MainThread" becomes several
    // nested levels; create_directories below makes them all.
    FOutDir = fs::path(fixtures::Dir()) / "encoder" / (std::string(info->test_suite_name()) + "." + info->name());
    // Outputs of an earlier run must go, because several tests check that a file does not exist or
    // probe a file by name. A directory that is not there yet is no error for remove_all.
    fs::remove_all(FOutDir);
    fs::create_directories(FOutDir);
  }

  std::string Out(const std::string& name) const { return (FOutDir / name).string(); }

  // A small MPEG-4/AAC output in MP4; `seconds` > 0 limits its length.
  static TOutputOptions Mp4(double seconds) {
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "aac";
    options.FrameSize = "160x120";
    // Duration counts microseconds, so 0.5 s becomes 500000. With 0 or less the field keeps its
    // default and the test converts the whole clip.
    if (seconds > 0) options.Duration = static_cast<int64_t>(seconds * 1e6);
    return options;
  }

  // Adds a task converting a fixture into Out(outName); returns its index. With `realTime` the
  // input is read at its own pace (a 20 s clip takes 20 s), so a test can act half-way.
  int AddConversion(TFFEncoder& encoder, const std::string& fixture, const std::string& outName, double seconds,
                    TOutputOptions options, bool realTime = false) {
    TInputOptions input;
    if (realTime) input.ExtOptions = "re";
    const int index = encoder.AddTask(fixtures::Path(fixture), &input);
    // ASSERT macros return without a value and so cannot be used in a function that returns int.
    // The failure is recorded here, and the next line leaves by hand before a negative index
    // reaches SetOutputFile.
    EXPECT_GE(index, 0) << encoder.LastErrorMessage;
    if (index < 0) return index;
    // `options` is a by-value copy, so the caller can reuse its own for another task. A `seconds`
    // of 0 leaves the Duration already in the options untouched.
    if (seconds > 0) options.Duration = static_cast<int64_t>(seconds * 1e6);
    EXPECT_TRUE(encoder.SetOutputFile(index, Out(outName), &options)) << encoder.LastErrorMessage;
    return index;
  }
  int AddConversion(TFFEncoder& encoder, const std::string& fixture, const std::string& outName, double seconds) {
    return AddConversion(encoder, fixture, outName, seconds, Mp4(seconds));
  }
  // For tests that must find the task still at work when they stop or pause it: nothing limits the
  // length, and reading at the input's pace keeps it busy for about 20 s.
  int AddRealTime(TFFEncoder& encoder, const std::string& outName) {
    return AddConversion(encoder, "long_240p.mts", outName, 0, Mp4(0), true);
  }

  // This replaces whatever OnTerminate held. Tests that must also act inside the event, for
  // example to call ClearTasks, install their own handler and call FLog.Add themselves.
  void Record(TFFEncoder& encoder) {
    encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) { FLog.Add(info); };
  }

  // Keeps the main thread's calls running until the run's last event arrived.
  void WaitAllEnded() {
    // The test body occupies the main thread, so events directed there can run only while this
    // wait pumps them. A timeout is a fatal failure of this helper only: it returns to the test,
    // which goes on to its next checks.
    ASSERT_TRUE(WaitWhilePumping([this] { return FLog.AllEnded(); }, 2ms, 120s));
  }

  fs::path FOutDir;
  TTerminateLog FLog;
};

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
  // Intervals below 100 are raised to 100 and larger ones are kept: 50, 99 and -5 all read back as
  // 100, while 100 and 250 come back unchanged.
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
    // Logged before ClearTasks, so the entry exists whatever clearing the tasks does. The check at
    // the end that TaskCount is 0 shows that the request made inside the event was carried out.
    FLog.Add(info);
    if (info.TaskIndex == -1) static_cast<TFFEncoder*>(sender)->ClearTasks();
  };
  for (int i = 0; i < 3; ++i) AddConversion(encoder, "small_240p.mts", "out" + std::to_string(i) + ".mp4", 0.5);
  encoder.StartTask(0);
  // Everything happened before StartTask returned, on this thread.
  const auto entries = FLog.Copy();
  // A limit of 0 runs the tasks one after the other on the caller, so the exact order can be
  // compared and no pumping is needed before the check.
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, 1, 2, -1}));
  for (const auto& e : entries) {
    EXPECT_EQ(e.Thread, std::this_thread::get_id());
    EXPECT_TRUE(e.Info.Finished) << e.Info.TaskIndex << " " << e.Info.ExceptionMsg;
    EXPECT_FALSE(e.Info.Exception);
  }
  for (int i = 0; i < 3; ++i) {
    const double d = ProbeDuration(Out("out" + std::to_string(i) + ".mp4"));
    // The tolerance accepts 0.35 to 0.65 s, since an output ends on whole pictures and audio
    // frames and not exactly at the limit.
    EXPECT_NEAR(d, 0.5, 0.15) << i;
  }
  EXPECT_FALSE(encoder.Working());
  EXPECT_EQ(encoder.TaskCount(), 0);
}

TEST_F(EncoderTest, StreamLineThatFailsLeavesNoHalfOpenedOutput) {
  // An extra option line adds a stream with an encoder that does not exist. The output is not
  // opened at all (no file, no stream left behind), and the task can take another output.
  const struct {
    // Lines holds extra options, one per line: the first names the codec and the second adds the
    // stream that uses it. Codec is the name that must turn up in the error message.
    const char* Lines;
    const char* Codec;
  } cases[] = {{"acodec=nosuchcodec\nnewaudio", "nosuchcodec"},
               {"vcodec=nosuchvideo\nnewvideo", "nosuchvideo"},
               {"scodec=nosuchsub\nnewsubtitle", "nosuchsub"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lines);
    TFFEncoder encoder;
    // All three cases share the fixture's log, and the comparison with {task, -1} below would fail
    // if entries of the case before were still in it.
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
    // The same task is used again on purpose: the refused output must not have left anything in it
    // that spoils the next SetOutputFile or the run.
    ASSERT_TRUE(encoder.SetOutputFile(task, Out("good.mp4"), &good)) << encoder.LastErrorMessage;
    encoder.StartTask(0);
    ASSERT_EQ(FLog.Indices(), (std::vector<int>{task, -1}));
    EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "v:0", "codec_name"), "mpeg4");
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "a:0", "codec_name"), "aac");
    // Stream numbers start at 0, so video and audio take 0 and 1 and "2" would be a third stream.
    // Empty text means the probe found none.
    EXPECT_EQ(fixtures::ProbeEntry(Out("good.mp4"), "2", "codec_name"), "");  // no stream of the failed line
    EXPECT_FALSE(fs::exists(Out("bad.mp4")));
    encoder.ClearTasks();
    // Each case writes the same file name. Removing it makes sure the next case probes its own
    // output and not this one.
    fs::remove(Out("good.mp4"));
  }
}

TEST_F(EncoderTest, RunWithoutTasksReportsItsEndAtOnce) {
  // Covers both ways to run: 0 works on the calling thread, 3 uses worker threads. With no task
  // there is nobody whose end could trigger the run's event, so StartTask has to see to it.
  for (int limit : {0, 3}) {
    TFFEncoder encoder;
    TTerminateLog log;
    encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { log.Add(info); };
    encoder.StartTask(limit);
    ASSERT_TRUE(WaitWhilePumping([&] { return log.AllEnded(); }, 2ms, 10s)) << limit;
    // Comparing the whole list also rules out a second end event and an event for a task that does
    // not exist.
    EXPECT_EQ(log.Indices(), (std::vector<int>{-1})) << limit;
    encoder.ClearTasks();
    EXPECT_FALSE(encoder.Working());
  }
}

// StartTask(2) with three tasks, with the events on the main thread and on delivery threads.
class ParallelRunTest : public EncoderTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelRunTest, LimitStartsTheNextTaskWhenOneEndsAndReportsTheRunLast) {
  // The parameter says where events are expected. The handlers compare it with IsMainThread() and
  // only set a flag, which the test body checks after the run.
  const bool inMainThread = GetParam();
  TFFEncoder encoder;
  encoder.SetTriggerEventInMainThread(inMainThread);
  encoder.SetProgressInterval(100);
  std::atomic<int> maxRunning{0};
  std::atomic<int> returned{0};
  // Starts at -1 so that a run whose last event never set it can be told from one whose last event
  // came before any handler had returned, which would store 0.
  std::atomic<int> returnedBeforeRunEnd{-1};
  std::atomic<bool> wrongThread{false};
  encoder.OnProgress = [&](TCustomEncoder* sender, PProgressInfo) {
    int running = 0;
    // Samples how many tasks run at the moment of a progress report. Peaks between two reports are
    // not seen, so the final check is an upper bound of 2 and not an equality.
    for (int i = 0; i < sender->TaskCount(); ++i) running += sender->Task(i)->Running() ? 1 : 0;
    int seen = maxRunning.load();
    // Raises the maximum without a lock, as handlers may run on several threads. When the exchange
    // fails it reloads `seen`, so with running = 2 and another thread having just stored 2, the
    // condition `running > seen` turns false and the loop ends.
    while (running > seen && !maxRunning.compare_exchange_weak(seen, running)) {
    }
    if (IsMainThread() != inMainThread) wrongThread = true;
  };
  encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) {
    if (IsMainThread() != inMainThread) wrongThread = true;
    if (info.TaskIndex == -1) {
      // Counts the task handlers that have finished by now. Each one adds itself only after its
      // sleep, so a run event that overtook a sleeping handler would store less than 3.
      returnedBeforeRunEnd = returned.load();
    } else {
      std::this_thread::sleep_for(50ms);  // a slow handler: the run's event must wait for it
      ++returned;
    }
    // Must stay last: WaitAllEnded returns as soon as the -1 entry is in the log, and by then
    // returnedBeforeRunEnd has to be stored.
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
  // Two tasks work side by side, so the order in which they end is open and a set is compared.
  // Together with the size of 4 and the -1 at the end, three distinct indices prove that each task
  // reported once.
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
  // With a limit of 1 the second task can start only when the first gives up its place, so a task
  // that fails before any conversion has to hand over like one that ran.
  encoder.StartTask(1);
  WaitAllEnded();
  const auto entries = FLog.Copy();
  // The order is fixed here because only one task may run at a time.
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, 1, -1}));
  EXPECT_TRUE(entries[0].Info.Exception);
  EXPECT_FALSE(entries[0].Info.Finished);
  EXPECT_EQ(entries[0].Info.ExceptionMsg, "At least one output file must be specified");
  EXPECT_TRUE(entries[1].Info.Finished) << entries[1].Info.ExceptionMsg;
  EXPECT_FALSE(entries[1].Info.Exception);
  // The failure of task 0 does not colour the run's own event: it reports finished, with no
  // exception and no message.
  EXPECT_TRUE(entries[2].Info.Finished);
  EXPECT_FALSE(entries[2].Info.Exception);
  EXPECT_EQ(entries[2].Info.ExceptionMsg, "");
  EXPECT_GT(ProbeDuration(Out("second.mp4")), 0.2);
}

TEST_F(EncoderTest, TaskOperationsAreRefusedWhileWorkingUntilClearTasks) {
  TFFEncoder encoder;
  Record(encoder);
  const std::string source = fixtures::Path("long_240p.mts");
  // The input is read in real time, so the run is still going while all the refusals are tried.
  AddRealTime(encoder, "long.mp4");
  encoder.StartTask(1);

  // Used twice, because the refusal does not end with the run: the task list stays locked from
  // StartTask until ClearTasks. `text` only tells the two rounds apart in a failure message.
  auto expectRefused = [&](const std::string& text) {
    struct TCase {
      // Name also builds the expected message: "AddTask" gives "Cannot AddTask while working."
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
        // Reached only when the call returned without throwing. An exception of another type is
        // not caught here and fails the test as well.
        ADD_FAILURE() << c.Name << " was not refused " << text;
      } catch (const EEncoderRefusal& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Cannot ") + c.Name + " while working.");
      }
    }
    // None of the refused calls may have changed the list, neither the AddTask nor the RemoveTask.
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
  // There is no pumping between Stop and this check. The events go to the main thread by default,
  // so Stop(true) has to deliver them itself while it waits there.
  ASSERT_TRUE(FLog.AllEnded());
  expectRefused("after the run");
  encoder.ClearTasks();
  // Index 0 shows two things: AddTask is allowed again, and numbering starts afresh after
  // ClearTasks.
  EXPECT_EQ(encoder.AddTask(source, nullptr), 0) << encoder.LastErrorMessage;
}

TEST_F(EncoderTest, SetUpFailuresAreReportedNotThrown) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.AddTask(Out("missing.mts"), nullptr), -1);
  EXPECT_FALSE(encoder.LastErrorMessage.empty());
  // The AddTask above failed, so no task 0 exists; the bad index must come back as false with a
  // message.
  EXPECT_FALSE(encoder.SetOutputFile(0, Out("none.mp4"), nullptr));
  EXPECT_FALSE(encoder.LastErrorMessage.empty());

  const int index = encoder.AddTask(fixtures::Path("small_240p.mts"), nullptr);
  // The first task added with success gets index 0, so the failed attempt took no place in the
  // list.
  ASSERT_EQ(index, 0) << encoder.LastErrorMessage;
  const TOutputOptions options = Mp4(0.2);
  // Outputs o0 to o19 fill the limit of 20. The next call is the twenty-first and must be refused
  // without creating its file.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(encoder.SetOutputFile(index, Out("o" + std::to_string(i) + ".mp4"), &options))
        << i << ": " << encoder.LastErrorMessage;
  EXPECT_FALSE(encoder.SetOutputFile(index, Out("o20.mp4"), &options));
  EXPECT_EQ(encoder.LastErrorMessage, "max output files 20 reached");
  EXPECT_FALSE(fs::exists(Out("o20.mp4")));
}

TEST_F(EncoderTest, StopOnAPausedRunResumesAndEveryTaskReportsNotFinished) {
  TFFEncoder encoder;
  Record(encoder);
  encoder.SetProgressInterval(100);
  std::mutex mutex;
  // Holds each task index once however often a task reports, so a size of 3 means that every task
  // has started converting. Pausing earlier could catch one without any output to look at.
  std::set<int> reported;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    reported.insert(info->TaskIndex);
  };
  for (int i = 0; i < 3; ++i) AddRealTime(encoder, "s" + std::to_string(i) + ".mp4");
  encoder.StartTask(3);
  // The predicate releases the mutex before the wait pumps again. OnProgress runs on this same
  // thread and takes that mutex, so holding it across the pumping would lock the thread against
  // itself.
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
  // The 300 ms before this line let writes that were under way when Pause came reach the file.
  // Only growth during the second 300 ms counts as progress.
  const int64_t size = static_cast<int64_t>(fs::file_size(Out("s0.partial.mp4")));
  SleepWhilePumping(300ms);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(Out("s0.partial.mp4"))), size);

  // The tasks are suspended at this point, so they can end only if Stop lets them go on first.
  // Without that, Stop(true) would wait for them forever.
  encoder.Stop(true);
  // Stop waited for every task and for its event.
  EXPECT_TRUE(FLog.AllEnded());
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 4u);
  for (const auto& e : entries) {
    // Skips the run's own event, as only the task entries are bound to be unfinished.
    if (e.Info.TaskIndex < 0) continue;
    EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
    EXPECT_FALSE(e.Info.Exception) << e.Info.ExceptionMsg;
  }
  for (int i = 0; i < 3; ++i) {
    const double d = ProbeDuration(Out("s" + std::to_string(i) + ".mp4"));
    EXPECT_GT(d, 0.0) << i;
    // The clip lasts 20 s, so a duration between 0 and 19 means the file was closed properly and
    // the conversion was cut short.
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
  // Only task 0 gets a place, so tasks 1 and 2 are still waiting when Stop comes. Each of them
  // still owes its own OnTerminate.
  encoder.StartTask(1);
  encoder.Stop(wait);
  if (wait) {
    EXPECT_TRUE(FLog.AllEnded());  // Stop returned after every task and its event
  } else {
    // Without waiting, Stop may return before the events were delivered, so the main thread has to
    // be pumped until the last one.
    WaitAllEnded();
  }
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back().Info.TaskIndex, -1);
  std::set<int> tasks;
  // Leaves out the last entry, which is the run's. Written as i + 1 < size so that no unsigned
  // subtraction is involved.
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
  // The delays move Stop through different stages of the run: 0 ms hits it right after the start,
  // the longer ones while the 0.2 s conversions may be ending and handing over to tasks 2 and 3.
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
    // Four tasks and the run make five events. A task reported twice or not at all shows up here
    // or in the set comparison below.
    ASSERT_EQ(indices.size(), 5u) << delayMs;
    EXPECT_EQ(indices.back(), -1) << delayMs;
    EXPECT_EQ(std::set<int>(indices.begin(), indices.end() - 1), (std::set<int>{0, 1, 2, 3})) << delayMs;
    // ClearTasks was called inside the last event, and its effect must be visible by the time
    // Stop(true) has returned.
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
  // Written by the progress handler and read by the stopper thread, hence atomic.
  std::atomic<bool> progressed{false};
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo) { progressed = true; };
  for (int i = 0; i < 3; ++i) AddRealTime(encoder, "i" + std::to_string(i) + ".mp4");
  // StartTask(0) does not return until the run is over, so Stop has to come from a second thread.
  std::thread stopper([&] {
    while (!progressed) std::this_thread::sleep_for(5ms);
    encoder.Stop(true);
  });
  encoder.StartTask(0);
  // The stopper uses the encoder and `progressed`, both locals of this test, so it must have ended
  // before they are destroyed.
  stopper.join();
  ASSERT_EQ(FLog.Indices().size(), 4u);
  EXPECT_EQ(FLog.Indices().back(), -1);
  for (const auto& e : FLog.Copy()) {
    if (e.Info.TaskIndex >= 0) {
      EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
    }
  }
  // Task 0 was stopped after its first progress report, so its file must still be closed in a way
  // that can be read.
  EXPECT_GT(ProbeDuration(Out("i0.mp4")), 0.0);
}

TEST_F(EncoderTest, StopFromInsideAnOnTerminateHandler) {
  TFFEncoder encoder;
  encoder.OnTerminate = [&](TCustomEncoder* sender, const TTerminateInfo& info) {
    FLog.Add(info);
    // Runs inside the event of a task that has already failed. Waiting for the remaining tasks
    // must not include waiting for this handler to return, or Stop would never come back.
    if (info.TaskIndex == 0) static_cast<TFFEncoder*>(sender)->Stop(true);
  };
  ASSERT_EQ(encoder.AddTask(fixtures::Path("small_240p.mts"), nullptr), 0);  // no output: ends at once
  for (int i = 1; i < 4; ++i) AddRealTime(encoder, "t" + std::to_string(i) + ".mp4");
  // Task 0 ends at once, so the Stop in its handler meets the others in different states: some may
  // run already, others are still waiting for one of the two places.
  encoder.StartTask(2);
  WaitAllEnded();
  const auto entries = FLog.Copy();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.front().Info.TaskIndex, 0);
  EXPECT_TRUE(entries.front().Info.Exception);
  EXPECT_EQ(entries.back().Info.TaskIndex, -1);
  // Starts at 1 because the first entry is the failed task, checked above, and stops before the
  // run's event. What remains are tasks 1 to 3, which Stop ended early.
  for (size_t i = 1; i + 1 < entries.size(); ++i) EXPECT_FALSE(entries[i].Info.Finished);
}

TEST_F(EncoderTest, EightParallelTasksAllFinishWithValidOutputs) {
  TFFEncoder encoder;
  Record(encoder);
  // A length of 0 sets no limit, so each output should last as long as the clip, which the check
  // below puts at 2.0 s.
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
  encoder.StartTask(8);
  // Waits until all eight tasks have reported, so that each has output to close when Stop comes
  // and the files can be probed afterwards.
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard lock(mutex);
        return reported.size() == 8;
      },
      2ms, 60s));

  const auto start = std::chrono::steady_clock::now();
  encoder.Stop(true);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The time is printed only. No limit is checked, since it depends on the load of the machine.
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

TEST_F(EncoderTest, EventsCarryTheTaskIndexAndRunOnTheirThreads) {
  TFFEncoder encoder;
  Record(encoder);
  encoder.SetProgressInterval(100);
  encoder.SetThreadPriority(tpLower);
  // Guards the maps, the list and both flags below. Hooks of different tasks run on their own
  // worker threads, while progress reports come on the main thread.
  std::mutex mutex;
  std::map<int, int> outputHooks, inputHooks, audioHooks;
  std::map<int, TProgressInfo> lastProgress;
  std::vector<int> nice;
  bool offWorker = false, progressOffMain = false;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    std::lock_guard lock(mutex);
    progressOffMain |= !IsMainThread();
    // Copies the whole record, so the values of each task's last report can still be checked after
    // the run.
    lastProgress[info->TaskIndex] = *info;
  };
  encoder.OnVideoOutputHook = [&](TCustomEncoder*, PHookInfo info) {
    std::lock_guard lock(mutex);
    offWorker |= IsMainThread();
    // Read inside the hook because the hook runs on the task's worker thread, the one
    // SetThreadPriority(tpLower) is meant to affect.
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
  // VideoInputHook stays unset on purpose. Its handler is installed all the same, so the empty
  // inputHooks map proves that the option decides and not the handler.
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
  // One second of the clip gives about 25 pictures, and task 1 never stopped its hook. Task 0 set
  // StopHook on its first picture and so stays at exactly 1.
  EXPECT_NEAR(outputHooks[1], 25, 2);
  // Uses count because operator[] would insert an entry for task 2 while looking for it.
  EXPECT_EQ(outputHooks.count(2), 0u);
  EXPECT_TRUE(inputHooks.empty());  // not asked for by any output
  EXPECT_GT(audioHooks[0], 0);
  EXPECT_GT(audioHooks[1], 0);
  EXPECT_EQ(audioHooks.count(2), 0u);
  // The value 5 is the nice level that tpLower is expected to give the worker threads.
  for (int n : nice) EXPECT_EQ(n, 5);
  for (int t = 0; t < 3; ++t) {
    ASSERT_EQ(lastProgress.count(t), 1u) << t;
    const TProgressInfo& p = lastProgress[t];
    EXPECT_EQ(p.FileIndex, -1) << t;  // the final report
    // Both durations are in microseconds. The converted length may lie between 0.85 and 1.15 s,
    // while the total is exactly the requested limit of 1.0 s.
    EXPECT_NEAR(static_cast<double>(p.CurrentDuration), 1e6, 1.5e5) << t;
    EXPECT_EQ(p.TotalDuration, 1000000) << t;
    EXPECT_GT(p.TotalSize, 0) << t;
  }
}

// A preview window of the user interface, recorded.
class TFakePreviewWindow : public IPreviewWindow {
 public:
  // Kept outside the window because the window is destroyed during the test, and its counts,
  // Destroyed above all, have to be read afterwards.
  struct TShared {
    std::mutex Mutex;
    int Windows = 0;
    int Shows = 0;
    int Destroyed = 0;
    bool OffMain = false;
    int Width = 0, Height = 0;
    int CloseAt = 0;  // the user closes the window at this picture (0: never)
  };
  explicit TFakePreviewWindow(TShared& shared) : FShared(shared) {
    std::lock_guard lock(FShared.Mutex);
    ++FShared.Windows;
    FShared.OffMain |= !IsMainThread();
  }
  ~TFakePreviewWindow() override {
    std::lock_guard lock(FShared.Mutex);
    ++FShared.Destroyed;
    FShared.OffMain |= !IsMainThread();
  }
  bool Show(const TBitmap& bitmap, int, int64_t) override {
    // A slow paint: the task waits for it, so the next picture is due at once.
    std::this_thread::sleep_for(110ms);
    // Locked only after the sleep, so the mutex is not held during the slow paint.
    std::lock_guard lock(FShared.Mutex);
    FShared.OffMain |= !IsMainThread();
    FShared.Width = bitmap.Width;
    FShared.Height = bitmap.Height;
    ++FShared.Shows;
    // False tells the caller that the user closed the window. With CloseAt = 3 the first two
    // pictures return true (1 < 3, 2 < 3) and the third returns false; with 0 the answer is always
    // true.
    return FShared.CloseAt == 0 || FShared.Shows < FShared.CloseAt;
  }

 private:
  TShared& FShared;
};

TEST_F(EncoderTest, PreviewWindowIsShownOnTheMainThreadUntilTheUserClosesIt) {
  TFakePreviewWindow::TShared shared;
  shared.CloseAt = 3;
  // The factory refers to the local `shared`, so it must be taken back before the test ends; the
  // reset below does that once the encoder is gone.
  SetPreviewWindowFactory([&] { return std::make_unique<TFakePreviewWindow>(shared); });
  {
    TFFEncoder encoder;
    Record(encoder);
    encoder.SetPreview(true);
    AddConversion(encoder, "small_240p.mts", "pv.mp4", 1.0);
    encoder.StartTask(1);
    WaitAllEnded();
    encoder.ClearTasks();
  }
  SetPreviewWindowFactory(nullptr);
  std::lock_guard lock(shared.Mutex);
  EXPECT_EQ(shared.Windows, 1);
  // The clip still had pictures left after the third one, so exactly 3 shows and 1 window mean
  // that closing the window also keeps a new one from being opened.
  EXPECT_EQ(shared.Shows, 3);
  EXPECT_EQ(shared.Destroyed, 1);
  EXPECT_FALSE(shared.OffMain);
  EXPECT_EQ(shared.Width, 160);
  EXPECT_EQ(shared.Height, 120);
}

// Switching Preview off while a task's thread is showing a picture (and holds the preview lock
// while it waits for the main thread) closes the window without a deadlock.
TEST_F(EncoderTest, SwitchingPreviewOffDuringTheRunClosesTheWindow) {
  TFakePreviewWindow::TShared shared;
  SetPreviewWindowFactory([&] { return std::make_unique<TFakePreviewWindow>(shared); });
  TFFEncoder encoder;
  Record(encoder);
  encoder.SetPreview(true);
  AddConversion(encoder, "small_240p.mts", "off.mp4", 1.0);
  encoder.StartTask(1);
  // Two pictures shown means the window is open and the task is in the middle of its preview work
  // when the switch comes.
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard lock(shared.Mutex);
        return shared.Shows >= 2;
      },
      1ms, 30s));
  encoder.SetPreview(false);
  int shows;
  {
    // The inner scope frees the mutex before WaitAllEnded. That call pumps the main thread, and
    // any window call made there would take the same non-recursive mutex.
    std::lock_guard lock(shared.Mutex);
    // The window is already gone when SetPreview(false) returns, not just at the end of the run.
    EXPECT_EQ(shared.Destroyed, 1);
    shows = shared.Shows;
  }
  WaitAllEnded();
  SetPreviewWindowFactory(nullptr);
  std::lock_guard lock(shared.Mutex);
  // Compared with the count taken right after the switch: the rest of the conversion may show no
  // further picture.
  EXPECT_EQ(shared.Shows, shows);
  EXPECT_EQ(shared.Windows, 1);
  EXPECT_FALSE(shared.OffMain);
}

TEST_F(EncoderTest, PreviewBitmapEventRunsOnTheMainThreadWithTheTaskIndex) {
  TFFEncoder encoder;
  Record(encoder);
  std::mutex mutex;
  std::map<int, int> previews;
  bool offMain = false;
  int lastFrame = 0;
  encoder.OnPreviewBitmap = [&](TCustomEncoder*, const TPreviewInfo& info) {
    std::lock_guard lock(mutex);
    offMain |= !IsMainThread();
    ++previews[info.TaskIndex];
    EXPECT_EQ(info.Bitmap->Width, 160);
    // Frame numbers must rise strictly from one preview to the next. As lastFrame starts at 0, the
    // first one must be at least 1.
    EXPECT_GT(info.FrameNumber, lastFrame);
    lastFrame = info.FrameNumber;
  };
  encoder.SetPreviewBitmap(true);
  AddConversion(encoder, "small_240p.mts", "pb.mp4", 1.0);
  encoder.StartTask(1);
  WaitAllEnded();
  std::lock_guard lock(mutex);
  EXPECT_FALSE(offMain);
  // Only a lower bound, because how many pictures get a preview depends on timing. The size of 1
  // below then shows that no other task index was reported.
  EXPECT_GE(previews[0], 1);
  EXPECT_EQ(previews.size(), 1u);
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
      // Five events, two delivery modes and one or two tasks make 20 runs. With two tasks, the
      // second worker may be waiting to raise the same event while the handler is inside Stop.
      for (int tasks : {1, 2}) {
        SCOPED_TRACE(std::string(name) + (inMain ? " in main" : " on worker") + ", tasks " + std::to_string(tasks));
        TFFEncoder encoder;
        TTerminateLog log;
        encoder.OnTerminate = [&](TCustomEncoder*, const TTerminateInfo& info) { log.Add(info); };
        encoder.SetTriggerEventInMainThread(inMain);
        encoder.SetProgressInterval(100);
        // `asked` lets only one handler call Stop, and `returned` records that this call came
        // back. Atomic, because handlers may run on worker threads.
        std::atomic<bool> asked{false}, returned{false};
        auto stop = [&](TCustomEncoder* sender) {
          // exchange gives back the old value: the first event sees false and goes on to stop, and
          // each later event sees true and leaves at once.
          if (asked.exchange(true)) return;
          static_cast<TFFEncoder*>(sender)->Stop(true);
          returned = true;
        };
        // Filled in before the switch, which turns on the hook under test. AddConversion copies it
        // for each task, so all tasks of one run have the same hooks.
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
        // The limit equals the number of tasks, so none is held back waiting for a place.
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

// Pause while no run works suspends nothing: the next run converts and is not paused.
TEST_F(EncoderTest, PauseWhileIdleDoesNotHoldBackTheNextRun) {
  TFFEncoder encoder;
  Record(encoder);
  AddConversion(encoder, "small_240p.mts", "idle.mp4", 0.5);
  encoder.Pause();
  encoder.StartTask(1);
  // The Pause above was called before the run, and it must not be remembered and applied once the
  // run starts.
  EXPECT_FALSE(encoder.Paused());
  WaitAllEnded();
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
  EXPECT_NEAR(ProbeDuration(Out("idle.mp4")), 0.5, 0.15);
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
      // Keeps the main id when the run is on the main thread. Otherwise the worker overwrites it,
      // and it is read only after the join, so it needs no lock.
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
        // While the worker runs the tasks, the main thread has to keep pumping; a plain join here
        // would leave events meant for the main thread undelivered.
        EXPECT_TRUE(WaitWhilePumping([&] { return done.load(); }, 2ms, 120s));
        worker.join();
      }
      stopper.join();
      // Pumps once more, because the last event may still be on its way when StartTask and Stop
      // have returned.
      ASSERT_TRUE(WaitWhilePumping([&] { return log.AllEnded(); }, 2ms, 120s));
      const auto entries = log.Copy();
      ASSERT_EQ(entries.size(), 4u);
      EXPECT_EQ(entries.back().Info.TaskIndex, -1);
      for (const auto& e : entries) {
        if (inMain) {
          EXPECT_EQ(e.Thread, mainId) << e.Info.TaskIndex;
        } else if (e.Info.TaskIndex == 0) {
          // Only task 0 is tied to a thread when events are not sent to the main one: it ran
          // inline, so its event comes on the runner. The others never ran and end through
          // terminate threads, so their thread is left open.
          EXPECT_EQ(e.Thread, runner);
        }
        if (e.Info.TaskIndex >= 0) {
          EXPECT_FALSE(e.Info.Finished) << e.Info.TaskIndex;
        }
      }
    }
  }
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
    // Counts only the holder's own lines, as the libraries may log through the same handler.
    if (message.find("holder") != std::string::npos) ++delivered;
  };
  // `holding` turns true only after the lock is taken, so whoever waits for it knows that the lock
  // is held. The flag is captured by reference and must outlive the thread.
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
  // The holder may still own the codec lock here while its log line waits for the main thread.
  // AddTask needs that lock, so it has to run the pending call while it waits.
  const int index = encoder.AddTask(fixtures::Path("small_240p.mts"));
  ASSERT_EQ(index, 0) << encoder.LastErrorMessage;
  holder.join();
  // A thread join runs no main-thread calls, so the line was delivered inside AddTask and not
  // afterwards.
  EXPECT_EQ(delivered.load(), 1);

  TOutputOptions options = Mp4(0.3);
  ASSERT_TRUE(encoder.SetOutputFile(index, Out("locked.mp4"), &options)) << encoder.LastErrorMessage;
  // Reset before the second round, or the wait below would pass at once on the old value, before
  // the new thread has the lock.
  holding = false;
  holder = holdAndLog(holding);
  while (!holding) std::this_thread::yield();
  encoder.StartTask(0);
  holder.join();
  // The second line was delivered while StartTask(0) kept the main thread busy with the inline
  // run.
  EXPECT_EQ(delivered.load(), 2);
  ASSERT_EQ(FLog.Indices(), (std::vector<int>{0, -1}));
  EXPECT_TRUE(FLog.Copy().front().Info.Finished) << FLog.Copy().front().Info.ExceptionMsg;
}

TEST(PreviewCaption, FormatsTheFrameTime) {
  // Times are in microseconds. 3723456000 is 3723.456 s, that is 3600 + 120 + 3.456, hence
  // 01:02:03.456. A rest below one millisecond is cut off, so 999 still shows .000. INT64_MIN is
  // FFmpeg's mark for a missing timestamp.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00.000"},
      {3723456000LL, "01:02:03.456"},
      {999, "00:00:00.000"},
      {INT64_MIN, "N/A"},
  };
  for (auto [pts, text] : cases) EXPECT_EQ(PreviewCaption(pts), text) << pts;
}

}  // namespace
