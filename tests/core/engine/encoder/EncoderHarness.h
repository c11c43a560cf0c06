// What the encoder's test files share: the termination log, small probes, and the fixture that
// adds short conversions to an encoder and waits for the run's end.
#pragma once
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/encoder/FFEncoder.h"
#include "medialib/MainThread.h"

namespace encodertest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Termination events as the handlers saw them, with the thread each ran on.
struct TTerminateLog {
  struct TEntry {
    TTerminateInfo Info;
    std::thread::id Thread;
  };
  mutable std::mutex Mutex;
  std::vector<TEntry> Entries;

  void Add(const TTerminateInfo& info) {
    std::lock_guard lock(Mutex);
    Entries.push_back({info, std::this_thread::get_id()});
  }
  bool AllEnded() const {
    std::lock_guard lock(Mutex);
    for (const auto& e : Entries)
      if (e.Info.TaskIndex == -1) return true;
    return false;
  }
  std::vector<int> Indices() const {
    std::lock_guard lock(Mutex);
    std::vector<int> out;
    for (const auto& e : Entries) out.push_back(e.Info.TaskIndex);
    return out;
  }
  std::vector<TEntry> Copy() const {
    std::lock_guard lock(Mutex);
    return Entries;
  }
};

inline double ProbeDuration(const std::string& file) {
  const std::string text = fixtures::ProbeEntry(file, "", "duration");
  try {
    return text.empty() ? -1.0 : std::stod(text);
  } catch (...) {
    return -1.0;
  }
}

inline int ThreadNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
}

// One codec thread per codec for a test that is about the encoder's own threads. The codecs'
// frame threads sync through FFmpeg's internal atomics, which the sanitizer build cannot see:
// freeing such a codec on the main thread right after it decoded is reported now and then.
struct TSingleCodecThread {
  TSingleCodecThread() { TCustomFFmpeg::SetCodecThreadOverride(1); }
  ~TSingleCodecThread() { TCustomFFmpeg::SetCodecThreadOverride(-1); }
  TSingleCodecThread(const TSingleCodecThread&) = delete;
  TSingleCodecThread& operator=(const TSingleCodecThread&) = delete;
};

class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMediaLibraries();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FOutDir = fs::path(fixtures::Dir()) / "encoder" / (std::string(info->test_suite_name()) + "." + info->name());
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
    EXPECT_GE(index, 0) << encoder.LastErrorMessage;
    if (index < 0) return index;
    if (seconds > 0) options.Duration = static_cast<int64_t>(seconds * 1e6);
    EXPECT_TRUE(encoder.SetOutputFile(index, Out(outName), &options)) << encoder.LastErrorMessage;
    return index;
  }
  int AddConversion(TFFEncoder& encoder, const std::string& fixture, const std::string& outName, double seconds) {
    return AddConversion(encoder, fixture, outName, seconds, Mp4(seconds));
  }
  int AddRealTime(TFFEncoder& encoder, const std::string& outName) {
    return AddConversion(encoder, "long_240p.mts", outName, 0, Mp4(0), true);
  }

  void Record(TFFEncoder& encoder) {
    encoder.OnTerminate = [this](TCustomEncoder*, const TTerminateInfo& info) { FLog.Add(info); };
  }

  // Keeps the main thread's calls running until the run's last event arrived.
  void WaitAllEnded() {
    ASSERT_TRUE(WaitWhilePumping([this] { return FLog.AllEnded(); }, 2ms, 120s));
  }

  fs::path FOutDir;
  TTerminateLog FLog;
};

}  // namespace encodertest
