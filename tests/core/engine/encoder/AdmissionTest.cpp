// Tasks admitted by cores and memory: the machine's limits read from /proc and the cgroup files,
// runs that start a few tasks at a time, pause and stop with tasks still waiting, and outputs
// written under a temporary name until they are complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/encoder/FFAdmission.h"
#include "engine/encoder/FFEncoder.h"
#include "engine/encoder/FFOutputNames.h"
#include "medialib/MainThread.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A folder laid out like the root of a system: proc/... and sys/fs/cgroup/...
class TFakeRoot {
 public:
  explicit TFakeRoot(const std::string& name) : Root(fs::path(fixtures::Dir()) / "admission_root" / name) {
    fs::remove_all(Root);
  }
  void Write(const std::string& file, const std::string& text) const {
    fs::create_directories((Root / file).parent_path());
    std::ofstream(Root / file) << text;
  }
  fs::path Root;
};

constexpr int64_t kGiB = 1024 * kMiB;

std::string MemInfo(int64_t availableKb) {
  return "MemTotal:       24000000 kB\nMemFree:         1000000 kB\nMemAvailable:   " + std::to_string(availableKb) +
         " kB\n";
}

// The events of a run in the order the handlers saw them: +i for the start of task i, -(i + 1)
// for its end, 0 for the run's end.
struct TRunLog {
  std::mutex Mutex;
  std::vector<int> Events;
  std::vector<TTerminateInfo> Ends;
  int Running = 0, MostRunning = 0;

  void Connect(TFFEncoder& encoder) {
    encoder.OnTaskStart = [this](TCustomEncoder*, int index) {
      std::lock_guard lock(Mutex);
      Events.push_back(index + 1);
      MostRunning = std::max(MostRunning, ++Running);
    };
    encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) {
      std::lock_guard lock(Mutex);
      Events.push_back(info.TaskIndex < 0 ? 0 : -(info.TaskIndex + 1));
      if (info.TaskIndex >= 0) {
        Ends.push_back(info);
        if (std::count(Events.begin(), Events.end(), info.TaskIndex + 1) > 0) --Running;
      }
    };
  }
  bool Ended() {
    std::lock_guard lock(Mutex);
    return !Events.empty() && Events.back() == 0;
  }
  bool Started(int index) {
    std::lock_guard lock(Mutex);
    return std::count(Events.begin(), Events.end(), index + 1) > 0;
  }
};

class AdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMediaLibraries();
    FOutDir = fs::path(fixtures::Dir()) / "admission" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(FOutDir);
    fs::create_directories(FOutDir);
  }
  std::string Out(const std::string& name) const { return (FOutDir / name).string(); }

  // A small MPEG-4/AAC conversion of a fixture into Out(name); `realTime` reads the input at its
  // own pace. Returns the task index.
  int Add(TFFEncoder& encoder, const std::string& name, double seconds, bool realTime = false,
          const std::string& fixture = "small_240p.mts") {
    TInputOptions input;
    if (realTime) input.ExtOptions = "re";
    const int index = encoder.AddTask(fixtures::Path(fixture), &input);
    EXPECT_GE(index, 0) << encoder.LastErrorMessage;
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.AudioCodec = "aac";
    output.FrameSize = "160x120";
    if (seconds > 0) output.Duration = static_cast<int64_t>(seconds * 1e6);
    EXPECT_TRUE(encoder.SetOutputFile(index, Out(name), &output)) << encoder.LastErrorMessage;
    return index;
  }
  void WaitEnded(TRunLog& log) {
    ASSERT_TRUE(WaitWhilePumping([&] { return log.Ended(); }, 2ms, 120s));
  }

  fs::path FOutDir;
};

double Duration(const std::string& file) { return std::atof(fixtures::ProbeEntry(file, "", "duration").c_str()); }

}  // namespace

TEST(MachineResources, CoresAndMemoryComeFromTheQuotasAndLimitsOfEveryLevel) {
  const int affinity = ReadMachineResources("/nonexistent").Cores;
  ASSERT_GE(affinity, 1);
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;
    int Cores;       // -1: the affinity's
    int64_t Memory;  // bytes, -1 unknown
  };
  const std::string v1 = "4:memory:/jobs/a\n3:cpu,cpuacct:/jobs/a\n0::/\n";
  const std::vector<TCase> cases = {
      {"nothing to read", {}, -1, -1},
      {"MemAvailable alone", {{"proc/meminfo", MemInfo(3'000'000)}}, -1, 3'000'000 * 1024LL},
      {"v2: the tighter of two levels, cache it could drop counted as free",
       {{"proc/meminfo", MemInfo(20'000'000)},
        {"proc/self/cgroup", "0::/user/job\n"},
        {"sys/fs/cgroup/user/memory.max", std::to_string(8 * kGiB)},
        {"sys/fs/cgroup/user/memory.current", std::to_string(7 * kGiB)},
        {"sys/fs/cgroup/user/job/memory.max", std::to_string(4 * kGiB)},
        {"sys/fs/cgroup/user/job/memory.current", std::to_string(3 * kGiB)},
        {"sys/fs/cgroup/user/job/memory.stat", "anon 100\ninactive_file " + std::to_string(kGiB) + "\n"},
        {"sys/fs/cgroup/user/job/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user/cpu.max", "150000 100000\n"}},
       std::min(affinity, 2),
       1 * kGiB},
      {"v2: no limit anywhere",
       {{"proc/meminfo", MemInfo(1'000'000)},
        {"proc/self/cgroup", "0::/job\n"},
        {"sys/fs/cgroup/job/memory.max", "max\n"},
        {"sys/fs/cgroup/job/memory.current", "5000\n"}},
       -1,
       1'000'000 * 1024LL},
      {"v1: the hierarchical limit, in the cgroup's own folder",
       {{"proc/meminfo", MemInfo(20'000'000)},
        {"proc/self/cgroup", v1},
        {"sys/fs/cgroup/memory/jobs/a/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/jobs/a/memory.usage_in_bytes", std::to_string(2 * kGiB)},
        {"sys/fs/cgroup/memory/jobs/a/memory.stat",
         "cache 5\nhierarchical_memory_limit " + std::to_string(3 * kGiB) + "\ntotal_inactive_file 0\n"},
        {"sys/fs/cgroup/cpu,cpuacct/jobs/a/cpu.cfs_quota_us", "100000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/jobs/a/cpu.cfs_period_us", "100000\n"}},
       1,
       1 * kGiB},
      {"v1 mounted at the process's own cgroup (a container), no quota",
       {{"proc/meminfo", MemInfo(20'000'000)},
        {"proc/self/cgroup", v1},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", std::to_string(6 * kGiB)},
        {"sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string(1 * kGiB)},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       -1,
       5 * kGiB},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeRoot root("case" + std::to_string(n++));
    for (const auto& [file, text] : c.Files) root.Write(file, text);
    const TMachineResources r = ReadMachineResources(root.Root.string());
    EXPECT_EQ(r.Cores, c.Cores < 0 ? affinity : c.Cores);
    EXPECT_EQ(r.AvailableMemory, c.Memory);
  }
  EXPECT_EQ(ParseCpuMax("250000 100000"), 2.5);
  EXPECT_EQ(ParseCpuMax("max 100000"), std::nullopt);
  EXPECT_EQ(ParseCpuMax("garbage"), std::nullopt);
}

TEST(MachineResources, AdmissionLetsTheFirstTaskRunWhateverItsSizeAndTheOthersWithinTheLimits) {
  TAdmission a;
  a.Begin(3, 100);
  EXPECT_TRUE(a.Admits(500));  // alone, a task larger than the budget still converts
  a.Add(500);
  EXPECT_FALSE(a.Admits(1));
  a.Remove(500);
  a.Add(40);
  EXPECT_TRUE(a.Admits(60));
  EXPECT_FALSE(a.Admits(61));
  a.Add(30);
  a.Add(30);
  EXPECT_FALSE(a.Admits(0));  // three at once at most
  a.Begin(2, -1);             // memory unknown: only the count limits
  a.Add(int64_t{1} << 50);
  EXPECT_TRUE(a.Admits(int64_t{1} << 50));
}

TEST(MachineResources, TheEstimateGrowsWithThePicturesATaskHolds) {
  const TTaskShape small{320, 240, 160, 120, "mpeg4", false};
  const TTaskShape hd{1920, 1080, 1280, 720, "libx264", true};
  const TTaskShape full{1920, 1080, 1920, 1080, "libx264", true};
  const TTaskShape copy{};
  EXPECT_LT(EstimateTaskMemory(copy, 2, 16), EstimateTaskMemory(small, 2, 16));
  EXPECT_LT(EstimateTaskMemory(small, 2, 16), EstimateTaskMemory(hd, 2, 16));
  EXPECT_LT(EstimateTaskMemory(hd, 2, 16), EstimateTaskMemory(full, 2, 16));
  EXPECT_LE(EstimateTaskMemory(hd, 2, 16), EstimateTaskMemory(hd, 0, 16));  // more threads, more pictures
}

TEST(OutputNames, TemporaryNamesKeepTheExtensionLastAndOnlyPlainFilesGetOne) {
  const fs::path dir = fs::path(fixtures::Dir()) / "admission_names";
  fs::create_directories(dir);
  const std::string d = dir.string() + "/";
  struct TCase {
    std::string Final, Temporary;
  } cases[] = {
      {d + "clip_(new)_abcd.mp4", d + "clip_(new)_abcd.partial.mp4"},
      {d + "00001.MTS_(new)_wxyz.m2ts", d + "00001.MTS_(new)_wxyz.partial.m2ts"},
      {d + "noext", d + "noext.partial"},
      {"/dev/null", ""},
      {"pipe:1", ""},
      {d + "frame%03d.png", ""},
      {d + "missing_folder/clip.mp4", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(TemporaryOutputName(c.Final), c.Temporary) << c.Final;
  for (const char* name : {"a.partial.mp4", "a.b.partial.mkv", "a.partial"})
    EXPECT_TRUE(IsTemporaryOutputName(name)) << name;
  for (const char* name : {"a.mp4", "partial.mp4", ".partial.mp4", "a.partial.x.mp4", "a.partialmp4"})
    EXPECT_FALSE(IsTemporaryOutputName(name)) << name;
}

// A budget that holds two tasks' estimates (and not three) runs them two at a time; the others
// wait and start, in their order, as running ones end. One end event closes the run.
TEST_F(AdmissionTest, ASmallMemoryBudgetAdmitsFewerTasksAndTheRestWaitThenConvert) {
  TFFEncoder encoder;
  TRunLog log;
  log.Connect(encoder);
  for (int i = 0; i < 5; ++i) Add(encoder, "b" + std::to_string(i) + ".mp4", 1.0);
  // The estimate of these tasks for every thread count the codecs may get.
  const int cores = ReadMachineResources().Cores;
  int64_t lo = INT64_MAX, hi = 0;
  for (int threads : {0, 1, 2, 4, cores}) {
    const int64_t e = EstimateTaskMemory(ShapeOfTask(*encoder.Task(0)), threads, cores);
    lo = std::min(lo, e);
    hi = std::max(hi, e);
  }
  ASSERT_LT(2 * hi, 3 * lo);
  encoder.SetMemoryBudget(2 * hi + (3 * lo - 2 * hi) / 2);
  encoder.SetMaxRunningTasks(5);  // whatever the cores, only the memory limits
  encoder.StartTask(encoder.TaskCount());
  EXPECT_EQ(encoder.AdmissionState().Waiting, 3);
  WaitEnded(log);

  EXPECT_EQ(log.MostRunning, 2);
  ASSERT_EQ(log.Ends.size(), 5u);
  for (const auto& e : log.Ends) EXPECT_TRUE(e.Finished) << e.TaskIndex << " " << e.ExceptionMsg;
  // Starts in task order; each task starts before it ends; the run's end comes last, once.
  std::vector<int> starts;
  for (int e : log.Events)
    if (e > 0) starts.push_back(e - 1);
  EXPECT_EQ(starts, (std::vector<int>{0, 1, 2, 3, 4}));
  for (int i = 0; i < 5; ++i) {
    const auto start = std::find(log.Events.begin(), log.Events.end(), i + 1);
    EXPECT_LT(start, std::find(log.Events.begin(), log.Events.end(), -(i + 1))) << i;
    EXPECT_NEAR(Duration(Out("b" + std::to_string(i) + ".mp4")), 1.0, 0.15) << i;
  }
  EXPECT_EQ(std::count(log.Events.begin(), log.Events.end(), 0), 1);
  EXPECT_EQ(log.Events.back(), 0);
}

// One task at a time (the setting); pausing holds the waiting tasks too, stopping ends them
// unstarted: no start event, no output under any name.
TEST_F(AdmissionTest, PauseResumeAndStopActOnWaitingTasks) {
  TFFEncoder encoder;
  encoder.SetMaxRunningTasks(1);
  TRunLog log;
  log.Connect(encoder);
  for (int i = 0; i < 3; ++i) Add(encoder, "w" + std::to_string(i) + ".mp4", 1.5, true);
  encoder.StartTask(3);
  encoder.Pause();
  ASSERT_TRUE(WaitWhilePumping([&] { return log.Started(0); }, 2ms, 30s));
  EXPECT_EQ(encoder.AdmissionState().Running, 1);
  EXPECT_EQ(encoder.AdmissionState().Waiting, 2);
  EXPECT_FALSE(encoder.Task(1)->Running());
  encoder.Resume();
  // The first ends after its 1.5 s and the second starts; stop while the third still waits.
  ASSERT_TRUE(WaitWhilePumping([&] { return log.Started(1); }, 2ms, 60s));
  encoder.Stop(true);
  ASSERT_TRUE(WaitWhilePumping([&] { return log.Ended(); }, 2ms, 30s));
  EXPECT_FALSE(log.Started(2));
  ASSERT_EQ(log.Ends.size(), 3u);
  EXPECT_TRUE(log.Ends[0].Finished) << log.Ends[0].ExceptionMsg;
  EXPECT_FALSE(log.Ends[1].Finished);
  EXPECT_FALSE(log.Ends[2].Finished);
  EXPECT_EQ(std::count(log.Events.begin(), log.Events.end(), 0), 1);
  encoder.ClearTasks();
  // The stopped one keeps its partial output under the final name; the unstarted one left nothing.
  EXPECT_NEAR(Duration(Out("w0.mp4")), 1.5, 0.15);
  EXPECT_FALSE(fs::exists(Out("w2.mp4")));
  EXPECT_FALSE(fs::exists(Out("w2.partial.mp4")));
  EXPECT_FALSE(fs::exists(Out("w1.partial.mp4")));
}

// While it converts, an output is only under its temporary name; it takes its final name once
// its check has passed. A conversion that fails at the end (here: its final name was taken by a
// folder meanwhile) removes its temporary file.
TEST_F(AdmissionTest, AnOutputTakesItsFinalNameOnlyWhenComplete) {
  TFFEncoder encoder;
  encoder.SetProgressInterval(100);
  TRunLog log;
  log.Connect(encoder);
  Add(encoder, "good.mp4", 2.0, true);
  Add(encoder, "taken.mp4", 2.0, true);
  bool onlyTemporary = true;
  int reports = 0;
  encoder.OnProgress = [&](TCustomEncoder*, PProgressInfo info) {
    if (info->FileIndex < 0) return;  // the final report comes after the files are closed
    ++reports;
    const std::string name = info->TaskIndex == 0 ? "good" : "taken";
    onlyTemporary &= fs::exists(Out(name + ".partial.mp4")) && !fs::is_regular_file(Out(name + ".mp4"));
    if (info->TaskIndex == 1) {
      fs::create_directories(Out("taken.mp4"));
      std::ofstream(Out("taken.mp4") + "/keep") << "x";
    }
  };
  encoder.StartTask(2);
  WaitEnded(log);
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(onlyTemporary);
  ASSERT_EQ(log.Ends.size(), 2u);
  for (const auto& e : log.Ends) {
    if (e.TaskIndex == 0) {
      EXPECT_TRUE(e.Finished) << e.ExceptionMsg;
    } else {
      EXPECT_FALSE(e.Finished);
      EXPECT_NE(e.ExceptionMsg.find("Could not rename"), std::string::npos) << e.ExceptionMsg;
    }
  }
  EXPECT_NEAR(Duration(Out("good.mp4")), 2.0, 0.15);
  EXPECT_FALSE(fs::exists(Out("good.partial.mp4")));
  EXPECT_FALSE(fs::exists(Out("taken.partial.mp4")));
  EXPECT_TRUE(fs::is_directory(Out("taken.mp4")));
}
