// The transcoding pipeline: its queues on their own, and whole conversions whose task thread or
// reader is held up so that the queues between the threads are full, empty, or hold the end of
// the input, checked on the files written.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "EngineConvert.h"
#include "EngineRun.h"
#include "Fixtures.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFThreads.h"

namespace fs = std::filesystem;
using engine::TPipelineAborted;
using engine::TPipeUnit;
using engine::TUnitQueue;

namespace {

TPipeUnit UnitAt(int64_t pts) {
  TPipeUnit u;
  u.Kind = TPipeUnit::TKind::kAudioFrame;
  u.Pts = pts;
  return u;
}

TEST(UnitQueue, AFullQueueHoldsItsProducerUntilAUnitIsTaken) {
  TUnitQueue queue(2);
  queue.Push(UnitAt(0));
  queue.Push(UnitAt(1));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    queue.Push(UnitAt(2));
    pushed = true;
  });
  TPipeUnit u;
  ASSERT_TRUE(queue.Pop(u));
  EXPECT_EQ(u.Pts, 0);
  producer.join();  // returns only because a place was freed
  EXPECT_TRUE(pushed);
  queue.Close();
  ASSERT_TRUE(queue.Pop(u));
  EXPECT_EQ(u.Pts, 1);
  ASSERT_TRUE(queue.Pop(u));
  EXPECT_EQ(u.Pts, 2);  // a closed queue still gives what it holds, in order
  EXPECT_FALSE(queue.Pop(u));
}

TEST(UnitQueue, AbortWakesABlockedProducerAndConsumer) {
  TUnitQueue full(1), empty(1);
  full.Push(UnitAt(0));
  auto producer = std::async(std::launch::async, [&] {
    try {
      full.Push(UnitAt(1));
    } catch (const TPipelineAborted&) {
      return true;
    }
    return false;
  });
  auto consumer = std::async(std::launch::async, [&] {
    TPipeUnit u;
    try {
      empty.Pop(u);
    } catch (const TPipelineAborted&) {
      return true;
    }
    return false;
  });
  full.Abort();
  empty.Abort();
  EXPECT_TRUE(producer.get());
  EXPECT_TRUE(consumer.get());
}

// A one-shot signal between the engine's threads and the test.
struct TLatch {
  std::mutex Lock;
  std::condition_variable Changed;
  int Count = 0;
  void Add() {
    {
      std::lock_guard<std::mutex> lock(Lock);
      ++Count;
    }
    Changed.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> lock(Lock);
    Changed.wait(lock, [&] { return Count >= n; });
  }
};

struct TRun {
  std::string Error;
  bool Finished = false;
};

// One conversion with hooks on both sides of the preparation: `inputHook` runs on the
// preparation thread for every decoded picture, `outputHook` on the task's thread for every
// picture about to be encoded. `setup` may act on the engine before the run (from the test's
// thread, which is the task's thread); threads a test starts on the engine go to `helpers`, which
// are joined before the engine goes away.
TRun ConvertWithHooks(const std::string& input, const std::string& output, std::function<void(int)> inputHook,
                      std::function<void(TCustomFFmpeg&, int)> outputHook,
                      std::function<void(TCustomFFmpeg&)> setup = {}, const std::string& extOptions = "",
                      std::vector<std::thread>* helpers = nullptr) {
  EnsureMediaLibraries();
  std::error_code ec;
  fs::remove(output, ec);
  TOutputOptions o;
  o.VideoCodec = "libx264";
  o.AudioCodec = "aac";
  o.VideoBitrate = 500000;
  o.AudioBitrate = 96000;
  o.AudioVolume = 256;
  o.VideoInputHook = static_cast<bool>(inputHook);
  o.VideoOutputHook = static_cast<bool>(outputHook);
  TInputOptions in;
  in.ExtOptions = extOptions;
  TCustomFFmpeg engine;
  engine.Reset();
  int inputs = 0, outputs = 0;
  if (inputHook) engine.OnVideoInputHook = [&](PHookInfo) { inputHook(++inputs); };
  if (outputHook)
    engine.OnVideoOutputHook = [&](PHookInfo h) {
      h->Update = false;
      outputHook(engine, ++outputs);
    };
  if (setup) setup(engine);
  TRun r;
  if (!engine.SetInputFile(input, &in) || !engine.SetOutputFile(output, &o)) {
    r.Error = engine.LastErrorMessage;
  } else {
    try {
      engine.Transcode();
      r.Finished = engine.Finished();
    } catch (const FFmpegException& e) {
      r.Error = e.what();
    }
  }
  if (helpers)
    for (std::thread& t : *helpers) t.join();
  engine.CloseCodecsAndFiles();
  return r;
}

int VideoFrames(const std::string& file) { return std::atoi(fixtures::ProbeEntry(file, "v:0", "nb_frames").c_str()); }

bool Playable(const std::string& file) {
  return fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(file) + " -f null -") == 0;
}

// What the test does to the run while the queues are in the state under test.
enum class TAction { kPauseAndResume, kStop };
const char* ActionName(const testing::TestParamInfo<TAction>& info) {
  return info.param == TAction::kStop ? "Stop" : "PauseAndResume";
}

class PipelineHeldUp : public testing::TestWithParam<TAction> {
 protected:
  // Pauses the run and resumes it from another thread (the task's thread is the one that waits
  // in the pause), or stops it.
  void ActOn(TCustomFFmpeg& engine) {
    if (GetParam() == TAction::kStop) {
      engine.RequestStop();
      return;
    }
    engine.Pause();
    Helpers.emplace_back([&engine] { engine.Resume(); });
  }
  // Files of their own for each case: ctest runs the cases at the same time.
  std::string File(const std::string& stem, const std::string& ext) const {
    return enginerun::OutDir("pipeline") + "/" + stem + (GetParam() == TAction::kStop ? "_stop" : "_pause") + ext;
  }
  std::vector<std::thread> Helpers;
};

// The task thread stops at the first picture it is about to encode until the preparation thread
// has prepared more pictures than the queue to the task thread holds: from then on that thread
// waits on the full queue, and the reader on the full queue before it.
TEST_P(PipelineHeldUp, WhileEveryQueueIsFull) {
  // video only, so that the queues hold nothing but pictures
  const std::string src = File("video_only", ".mts");
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 "
                          "-c:v libx264 -pix_fmt yuv420p -f mpegts " +
                          fixtures::ShellQuote(src)),
            0);
  const std::string out = File("full", ".mp4");
  TLatch prepared;
  const int fillsTheQueue = static_cast<int>(engine::PreparedQueueUnits()) + 2;
  const TRun r = ConvertWithHooks(
      src, out, [&](int) { prepared.Add(); },
      [&](TCustomFFmpeg& engine, int n) {
        if (n != 1) return;
        prepared.WaitFor(fillsTheQueue);
        ActOn(engine);
      },
      {}, "", &Helpers);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  if (GetParam() == TAction::kStop) {
    EXPECT_FALSE(r.Finished);
    // what was encoded before the stop is a playable file, or nothing at all
    if (fs::exists(out)) {
      EXPECT_TRUE(Playable(out));
    }
  } else {
    EXPECT_TRUE(r.Finished);
    EXPECT_EQ(VideoFrames(out), 50);  // nothing lost: every picture of the 2 s source
    EXPECT_TRUE(Playable(out));
  }
}

// Paused before the run starts: the reader reads nothing, so every queue is empty whenever the
// stop or the resume arrives.
TEST_P(PipelineHeldUp, WhileEveryQueueIsEmpty) {
  const std::string src = fixtures::Path("small_240p.mts");
  const std::string out = File("empty", ".mp4");
  const TRun r = ConvertWithHooks(
      src, out, {}, {},
      [&](TCustomFFmpeg& engine) {
        engine.Pause();
        Helpers.emplace_back([&engine, stop = GetParam() == TAction::kStop] {
          if (stop)
            engine.RequestStop();
          else
            engine.Resume();
        });
      },
      "", &Helpers);
  ASSERT_TRUE(r.Error.empty()) << r.Error;
  if (GetParam() == TAction::kStop) {
    EXPECT_FALSE(r.Finished);
    EXPECT_FALSE(fs::exists(out));  // nothing was read, nothing encoded: no file is left behind
  } else {
    EXPECT_TRUE(r.Finished);
    EXPECT_EQ(VideoFrames(out), 50);
  }
}

INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineHeldUp, testing::Values(TAction::kPauseAndResume, TAction::kStop),
                         ActionName);

// The input ends while the task thread is held at its first picture: the last pictures and the
// end of the stream wait in the queues, and all of them reach the output.
TEST(Pipeline, AnInputThatEndsInsideAQueueIsConvertedWhole) {
  const std::string dir = enginerun::OutDir("pipeline");
  const std::string src = dir + "/four_frames.mts";
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 "
                          "-c:v libx264 -pix_fmt yuv420p -f mpegts " +
                          fixtures::ShellQuote(src)),
            0);
  const std::string out = dir + "/four_frames.mp4";
  TLatch prepared;
  const TRun r = ConvertWithHooks(
      src, out, [&](int) { prepared.Add(); },
      [&](TCustomFFmpeg&, int n) {
        if (n == 1) prepared.WaitFor(4);  // the preparation has taken the input's last picture
      });
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(VideoFrames(out), 4);
}

// A decoding error raised on the reader thread ("xerror") ends the task with the decoder's text;
// without "xerror" the damaged chunks are skipped and the rest is converted.
TEST(Pipeline, ADecodingErrorOnTheReaderThreadEndsTheTaskWithItsText) {
  const std::string dir = enginerun::OutDir("pipeline");
  const std::string good = dir + "/mp2.ts", bad = dir + "/mp2_damaged.ts";
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=duration=2 -c:a mp2 -f mpegts " +
                          fixtures::ShellQuote(good)),
            0);
  {
    // Overwrite the payload of every transport packet in the last two thirds, keeping the
    // packet headers, so the demuxer still delivers packets the decoder cannot read.
    std::string bytes = fixtures::Capture("cat " + fixtures::ShellQuote(good));
    uint32_t noise = 7;
    for (size_t off = bytes.size() / 3 / 188 * 188; off + 188 <= bytes.size(); off += 188)
      for (size_t i = off + 20; i < off + 188; ++i) {
        noise = noise * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(noise >> 24);
      }
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  const std::string out = dir + "/mp2_damaged.mp4";
  const TRun strict = ConvertWithHooks(bad, out, {}, {}, {}, "xerror=1");
  EXPECT_FALSE(strict.Finished);
  EXPECT_EQ(strict.Error, "Error while decoding stream #0.0 (audio)");
  const TRun lenient = ConvertWithHooks(bad, out, {}, {}, {});
  EXPECT_TRUE(lenient.Finished) << lenient.Error;
  EXPECT_GT(std::atof(fixtures::ProbeEntry(out, "a:0", "duration").c_str()), 0.5);
}

// On two cores the decoder runs one frame thread and the queues hold fewer units; the pictures
// that reach the encoder are the same as with every core (an uncompressed encoder, so that only
// the decoding, the deinterlacing and the scaling can differ). The source is camcorder-like:
// macroblock-adaptive interlacing with B-frames.
TEST(Pipeline, TwoCoresPrepareThePicturesOfAllCores) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) <= 2) GTEST_SKIP() << "two cores or fewer: nothing to compare";
  const std::string dir = enginerun::OutDir("pipeline");
  const std::string src = dir + "/mbaff_bframes.mts";
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x352:rate=50:duration=2 "
                          "-vf interlace=scan=tff -c:v libx264 -preset veryfast -flags +ildct+ilme "
                          "-x264-params interlaced=1:tff=1:bframes=2:keyint=12 -pix_fmt yuv420p -f mpegts " +
                          fixtures::ShellQuote(src)),
            0);
  TOutputOptions o;
  o.VideoCodec = "rawvideo";
  o.FrameSize = "480x272";
  o.DisableAudio = true;
  // Converts on a thread of its own, limited to `cores` (the engine's threads inherit that).
  auto convertOn = [&](const cpu_set_t& cores, const std::string& out) {
    std::string error;
    std::thread run([&] {
      if (pthread_setaffinity_np(pthread_self(), sizeof cores, &cores) != 0) error = "affinity refused";
      if (error.empty()) error = enginerun::Convert(src, out, o);
    });
    run.join();
    return error;
  };
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++n;
  const std::string onAll = dir + "/cores_all.avi", onTwo = dir + "/cores_two.avi";
  ASSERT_EQ(convertOn(all, onAll), "");
  ASSERT_EQ(convertOn(two, onTwo), "");
  EXPECT_EQ(VideoFrames(onTwo), 50);
  const std::string md5 = enginetest::VideoMd5(onAll);
  EXPECT_FALSE(md5.empty());
  EXPECT_EQ(enginetest::VideoMd5(onTwo), md5);
}

}  // namespace
