// Seeks that land on their time: the picture on screen is the file's own picture at the target
// (decoded from the start by the ffmpeg tool), for H.264 with B-frames, open GOPs, MBAFF and
// field pictures and for MPEG-2; the sound starts with it; seeks to 0, to the end, while paused
// and in the second file of a recording the camera split; snapshots at the shape on screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "PlayerHarness.h"
#include "player/FFPlayer.h"
#include "probe/FFDecoder.h"

namespace fs = std::filesystem;

namespace {

using namespace playertest;

class PlayerSeekTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EnsureMediaLibraries(true);
  }
};

// A recording cut in two at a transport-stream packet boundary past its middle, as a camera
// cuts it (both halves beside the fixtures, made once per recording).
std::vector<std::string> CutInTwo(const std::string& recording, size_t packetSize) {
  const fs::path dir = fs::path(fixtures::Dir()) / ("cut_" + fs::path(recording).stem().string());
  const std::vector<std::string> files = {(dir / "00000.MTS").string(), (dir / "00001.MTS").string()};
  if (fs::exists(files[1])) return files;
  const fs::path own = dir.string() + "." + std::to_string(::getpid());
  fs::create_directories(own);
  std::ifstream in(recording, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t cut = data.size() * 55 / 100 / packetSize * packetSize;
  std::ofstream(own / "00000.MTS", std::ios::binary).write(data.data(), static_cast<std::streamsize>(cut));
  std::ofstream(own / "00001.MTS", std::ios::binary)
      .write(data.data() + cut, static_cast<std::streamsize>(data.size() - cut));
  std::error_code ec;
  fs::rename(own, dir, ec);  // another test program may have been first
  fs::remove_all(own, ec);
  return files;
}

// Seeks a paused player to each target and checks the picture on screen against the reference.
void ExpectExactPausedSeeks(TFFPlayer& player, TTestDisplay& display, const std::string& reference,
                            const std::vector<std::int64_t>& targets) {
  const std::vector<std::int64_t> pictures = PicturePositions(reference);
  ASSERT_FALSE(pictures.empty());
  for (const std::int64_t target : targets) {
    SCOPED_TRACE("target " + std::to_string(target));
    player.Seek(0, true, target);
    ASSERT_TRUE(WaitFor([&] { return !player.Seeking(); }));
    const size_t index = PictureAt(pictures, target);
    EXPECT_NEAR(player.ShownPosition(), pictures[index], 1);
    ASSERT_TRUE(WaitFor([&] { return display.LastPicture().PTS == player.ShownPosition(); }));
    const std::vector<std::uint8_t> luma = display.LumaPlane();
    EXPECT_LT(MeanAbsDifference(luma, ReferenceLuma(reference, index, luma.size())), 1.0) << "picture " << index;
    EXPECT_TRUE(player.Paused());
    EXPECT_TRUE(WaitFor([&] { return std::llabs(player.CurrentPosition() - player.ShownPosition()) < 1000; }))
        << "the position display follows the picture shown";
  }
}

TEST_F(PlayerSeekTest, SeeksWhilePausedShowTheExactPicture) {
  struct TCase {
    std::string File;
    std::vector<std::int64_t> Targets;  // µs; off key pictures, around them, 0 and past the end
  };
  std::vector<TCase> cases = {
      // Key pictures at 0, 4 and 8 s: just before one the previous group is needed (open GOP).
      {fixtures::Path("gop4s_1080i.m2ts"), {3700000, 3990000, 4010000, 0, 9990000, 20000000, 2070000}},
      {fixtures::Path("hdv_gop15.m2t"), {2630000, 170000, 0, 5990000, 3160000}},
  };
  // Field pictures (one packet per field) that open with pictures of an earlier group.
  if (auto real = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts"); !real.empty())
    cases.push_back({real, {230000, 370000, 0, 100000}});
  if (auto real = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts"); !real.empty())
    cases.push_back({real, {610000, 200000, 900000, 0}});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TFFPlayer player;
    TReports reports;
    reports.Attach(player);
    TTestDisplay display;
    ASSERT_TRUE(player.Open(c.File, &display, true)) << player.LastErrorMessage();
    ASSERT_TRUE(WaitFor([&] { return display.Presented() > 0; }));
    ExpectExactPausedSeeks(player, display, c.File, c.Targets);
    EXPECT_FALSE(reports.Has(psResume)) << "seeks while paused stay paused";
    player.Stop(true);
  }
}

// After a seek while playing: the first picture shown, the first sound played after it and the
// distance of the picture and sound clocks from then on.
struct TSeekSync {
  std::int64_t Shown = -1;       // position of the first picture shown after the seek
  std::int64_t FirstSound = -1;  // position of the first sound played after the seek
  std::vector<double> Offsets;   // |picture - sound| in seconds, sampled for 1.5 s from the picture on

  double First() const { return Offsets.empty() ? 1e9 : Offsets.front(); }
  double Percentile(int percent) const {
    if (Offsets.empty()) return 1e9;
    std::vector<double> sorted = Offsets;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() * percent / 100];
  }
};

TSeekSync SeekWhilePlaying(TFFPlayer& player, std::int64_t target) {
  TSeekSync result;
  std::mutex mutex;
  std::vector<std::int64_t> sounds;
  std::atomic<bool> recording{false};
  // Sound buffers handed to the device once the seek has landed (before, it plays the old position).
  player.OnAudioHook = [&](TCustomPlayer* sender, std::int64_t pts, std::uint8_t*, int, int, int) {
    if (!recording || sender->Seeking()) return;
    std::lock_guard lock(mutex);
    sounds.push_back(pts);
  };
  player.Seek(0, false, target);
  recording = true;
  if (!WaitFor([&] { return !player.Seeking(); })) return result;
  result.Shown = player.ShownPosition();
  const auto until = Clock::now() + 1500ms;
  WaitFor(
      [&] {
        const TPlayerClocks c = player.Clocks();
        if (c.Valid) result.Offsets.push_back(std::fabs(c.Video - c.Audio));
        return Clock::now() > until;
      },
      5s);
  recording = false;
  std::lock_guard lock(mutex);
  if (!sounds.empty()) result.FirstSound = sounds.front();
  return result;
}

TEST_F(PlayerSeekTest, SoundStartsWithThePictureAfterASeek) {
  const std::string file = fixtures::Path("gop4s_240p.mts");
  const std::vector<std::int64_t> pictures = PicturePositions(file);
  TFFPlayer player;
  player.AudioHook = true;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(file, &display)) << player.LastErrorMessage();
  ASSERT_TRUE(player.Clocks().HasAudio);
  ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 500000; }));
  // Forward far from a key picture, back to the start, and forward again just before a key.
  for (const std::int64_t target : {11300000ll, 0ll, 3950000ll}) {
    SCOPED_TRACE("target " + std::to_string(target));
    const TSeekSync sync = SeekWhilePlaying(player, target);
    EXPECT_NEAR(sync.Shown, pictures[PictureAt(pictures, target)], 1);
    EXPECT_NEAR(sync.FirstSound, sync.Shown, 1000) << "the sound starts at the picture shown";
    ASSERT_GT(sync.Offsets.size(), 50u);
    // From the first picture on; later the clocks follow each other as in any playback (the
    // correction starts one picture's time apart), which the median shows.
    EXPECT_LT(sync.First(), 0.040) << "from the first picture shown";
    EXPECT_LT(sync.Percentile(50), 0.040);
    std::printf("A/V offset after the seek: first %.1f ms, median %.1f ms, 95%% %.1f ms\n", sync.First() * 1000,
                sync.Percentile(50) * 1000, sync.Percentile(95) * 1000);
    EXPECT_FALSE(player.Paused());
  }
  player.Stop(true);
}

TEST_F(PlayerSeekTest, SeekToTheEndShowsTheLastPictureAndEndsThenZeroPlaysAgain) {
  const std::string file = fixtures::Path("gop4s_240p.mts");
  const std::vector<std::int64_t> pictures = PicturePositions(file);
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(file, &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 0; }));
  player.Seek(0, false, reports.Duration);
  // The end comes once every packet is decoded; the clock then runs on to the duration.
  ASSERT_TRUE(WaitFor([&] {
    return reports.Has(psEnd) && !reports.Positions.empty() && reports.Positions.back().second == reports.Duration;
  }));
  EXPECT_EQ(display.LastPicture().PTS, pictures.back());
  player.Seek(0, false, 0);
  ASSERT_TRUE(WaitFor([&] { return !player.Seeking(); }));
  EXPECT_EQ(player.ShownPosition(), pictures.front()) << "a seek to 0 shows the first picture";
  ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 1000000; })) << "and plays on from there";
  EXPECT_EQ(reports.CountOf(psEnd), 1);
  player.Stop(true);
}

TEST_F(PlayerSeekTest, ARecordingTheCameraSplitPlaysAsOne) {
  const std::string whole = fixtures::Path("gop4s_240p.mts");
  const std::vector<std::string> parts = CutInTwo(whole, 188);
  const std::vector<std::int64_t> pictures = PicturePositions(whole);
  TFFPlayer player;
  player.AudioHook = true;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(parts[0], &display, false, {parts[1]})) << player.LastErrorMessage();
  EXPECT_NEAR(reports.Duration / 1e6, ProbeDuration(whole), 0.05) << "the whole recording's length";
  EXPECT_NE(player.Decoder().GetFileInfoText().find("Duration: 00:00:20"), std::string::npos);
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 0; }));
  // Playing: a seek into the second file lands there with its sound.
  const TSeekSync sync = SeekWhilePlaying(player, 15300000);
  EXPECT_NEAR(sync.Shown, pictures[PictureAt(pictures, 15300000)], 1);
  EXPECT_NEAR(sync.FirstSound, sync.Shown, 1000);
  EXPECT_LT(sync.First(), 0.040);
  EXPECT_LT(sync.Percentile(50), 0.040);
  // Paused: the picture is the whole recording's picture at that time, in either file.
  player.TogglePause();
  ExpectExactPausedSeeks(player, display, whole, {17900000, 2500000, 12345678});
  player.Stop(true);
}

TEST_F(PlayerSeekTest, SnapshotsHaveTheShapeOnScreen) {
  struct TCase {
    std::string File;
    float Aspect;
    int Width, Height;  // of the snapshot
  };
  const TCase cases[] = {
      {fixtures::Path("hdv_gop15.m2t"), 0, 1920, 1080},         // 4:3 pixels shown 16:9
      {fixtures::Path("hdv_gop15.m2t"), 4.0f / 3, 1440, 1080},  // the 4:3 view
      {fixtures::Path("hdv_gop15.m2t"), -1, 1512, 1080},        // filling a 220 x 157 panel
      {fixtures::Path("small_240p.mts"), 0, 320, 240},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File + " " + std::to_string(c.Aspect));
    TFFPlayer player;
    player.SetAspectRatio(c.Aspect);
    TTestDisplay display(220, 157);
    ASSERT_TRUE(player.Open(c.File, &display, true)) << player.LastErrorMessage();
    player.Seek(0, true, 1000000);
    ASSERT_TRUE(WaitFor([&] { return !player.Seeking(); }));
    const TBitmap& snapshot = player.GetSnapshotBitmap();
    EXPECT_EQ(snapshot.Width, c.Width);
    EXPECT_EQ(snapshot.Height, c.Height);
    // The decoded picture keeps its size; the snapshot is the same picture, only wider or
    // narrower (the mean colour stays).
    const TBitmap decoded = player.GetCurrentBitmap();
    EXPECT_EQ(decoded.Height, c.Height);
    auto mean = [](const TBitmap& bitmap, int channel) {
      double sum = 0;
      for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x) sum += bitmap.ScanLine(y)[3 * x + channel];
      return sum / (static_cast<double>(bitmap.Width) * bitmap.Height);
    };
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mean(snapshot, k), mean(decoded, k), 1.0) << "channel " << k;
    player.Stop(true);
  }
}

}  // namespace
