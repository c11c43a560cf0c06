// The encoder's preview: the preview window shown on the main thread until the user closes it,
// switched off during a run, the preview bitmap event, and the preview caption.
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

// A preview window of the user interface, recorded.
class TFakePreviewWindow : public IPreviewWindow {
 public:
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
    std::lock_guard lock(FShared.Mutex);
    FShared.OffMain |= !IsMainThread();
    FShared.Width = bitmap.Width;
    FShared.Height = bitmap.Height;
    ++FShared.Shows;
    return FShared.CloseAt == 0 || FShared.Shows < FShared.CloseAt;
  }

 private:
  TShared& FShared;
};

TEST_F(EncoderTest, PreviewWindowIsShownOnTheMainThreadUntilTheUserClosesIt) {
  TFakePreviewWindow::TShared shared;
  shared.CloseAt = 3;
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
  ASSERT_TRUE(WaitWhilePumping(
      [&] {
        std::lock_guard lock(shared.Mutex);
        return shared.Shows >= 2;
      },
      1ms, 30s));
  encoder.SetPreview(false);
  int shows;
  {
    std::lock_guard lock(shared.Mutex);
    EXPECT_EQ(shared.Destroyed, 1);
    shows = shared.Shows;
  }
  WaitAllEnded();
  SetPreviewWindowFactory(nullptr);
  std::lock_guard lock(shared.Mutex);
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
    EXPECT_GT(info.FrameNumber, lastFrame);
    lastFrame = info.FrameNumber;
  };
  encoder.SetPreviewBitmap(true);
  AddConversion(encoder, "small_240p.mts", "pb.mp4", 1.0);
  encoder.StartTask(1);
  WaitAllEnded();
  std::lock_guard lock(mutex);
  EXPECT_FALSE(offMain);
  EXPECT_GE(previews[0], 1);
  EXPECT_EQ(previews.size(), 1u);
}

TEST(PreviewCaption, FormatsTheFrameTime) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00:00.000"},
      {3723456000LL, "01:02:03.456"},
      {999, "00:00:00.000"},
      {INT64_MIN, "N/A"},
  };
  for (auto [pts, text] : cases) EXPECT_EQ(PreviewCaption(pts), text) << pts;
}

}  // namespace
