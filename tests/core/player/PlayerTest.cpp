// The preview player on generated fixtures and real camcorder recordings: opening, real-time
// progress, seeking, the end of a file, stopping a blocked reader, volume and mute in the mixed
// sound, the snapshot, and the synchronisation of pictures to the sound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "PlayerHarness.h"
#include "medialib/BitmapConverter.h"
#include "medialib/FFLoader.h"
#include "medialib/MainThread.h"
#include "player/FFPlayer.h"

namespace {

using namespace playertest;

// Each playback test runs a TFFPlayer on a fixture file, lets a TReports object collect its states
// and positions and a TTestDisplay keep the pictures it presents, then compares the two with what
// the file should give. The usual order is attach the reports, open, wait with WaitFor until a
// condition holds, check, and stop. Waiting is needed because pictures, states and positions
// arrive while the test goes on. Two helpers serve single tests: a local server that goes silent
// halfway through a file, and a reader of the raw sound written by SDL's disk driver.
class PlayerTest : public ::testing::Test {
 protected:
  // Runs before each test and overwrites the variable, so the disk driver chosen by the mute and
  // volume test does not carry over into a test that follows in the same process.
  void SetUp() override {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EnsureMediaLibraries(true);
  }
};

TEST_F(PlayerTest, OpeningReportsDurationAndFrameSize) {
  struct TCase {
    std::string File;
    int Width, Height;
    // The side that follows from the shape is rounded to an even number: 157 * 4 / 3 = 209.3
    // becomes 208, and 220 * 9 / 16 = 123.75 becomes 124.
    int PlaceWidth, PlaceHeight;  // in a 220 x 157 panel
  };
  // 4:3 fills the height (bars left and right), 16:9 the width (bars above and below).
  std::vector<TCase> cases = {{fixtures::Path("small_240p.mts"), 320, 240, 208, 157},
                              {fixtures::Path("avchd_1080i.m2ts"), 1920, 1080, 220, 124},
                              {fixtures::Path("audio_only.mts"), -1, -1, 220, 157}};
  if (auto real = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts"); !real.empty())
    cases.push_back({real, 1920, 1080, 220, 124});
  if (auto real = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts"); !real.empty())
    cases.push_back({real, 1920, 1080, 220, 124});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TFFPlayer player;
    TReports reports;
    reports.Attach(player);
    TTestDisplay display(220, 157);
    ASSERT_TRUE(player.Open(c.File, &display)) << player.LastErrorMessage();
    // Reports count in microseconds and ProbeDuration in seconds, hence the division; the two may
    // differ by 50 ms.
    EXPECT_NEAR(reports.Duration / 1e6, ProbeDuration(c.File), 0.05);
    EXPECT_EQ(reports.FrameWidth, c.Width);
    EXPECT_EQ(reports.FrameHeight, c.Height);
    // The handler left the screen size alone: it becomes the display's size.
    EXPECT_EQ(player.ScreenWidth, 220);
    EXPECT_EQ(player.ScreenHeight, 157);
    EXPECT_TRUE(WaitFor([&] { return display.Presented() > 0; })) << "a picture reaches the display";
    // One copy is taken, so all the checks below speak of the same picture even while playback
    // presents new ones.
    const TDisplayPicture last = display.LastPicture();
    EXPECT_EQ(last.WindowWidth, 220);
    EXPECT_EQ(last.WindowHeight, 157);
    EXPECT_EQ(last.Place.Width, c.PlaceWidth);
    EXPECT_EQ(last.Place.Height, c.PlaceHeight);
    // Integer division drops the odd pixel: a height of 124 in 157 leaves 33, which puts the
    // picture at Y = 16.
    EXPECT_EQ(last.Place.X, (220 - c.PlaceWidth) / 2);
    EXPECT_EQ(last.Place.Y, (157 - c.PlaceHeight) / 2);
    // The audio-only case carries -1 as its size and takes the other branch, where the display
    // gets a picture as wide as the panel without a time of its own.
    if (c.Width > 0) {
      EXPECT_EQ(last.Width, c.Width);
    } else {
      EXPECT_EQ(last.PTS, -1) << "the waveform display of a file without pictures";
      EXPECT_EQ(last.Width, 220);
    }
    player.Stop(true);
    EXPECT_FALSE(player.FileOpen());
    // The file is closed as soon as Stop returns, but the stop report may come later, so it is
    // waited for.
    EXPECT_TRUE(WaitFor([&] { return reports.Has(psStop); }));
    EXPECT_EQ(reports.States.front(), psPlay);
  }
}

TEST_F(PlayerTest, StillImageHasNoDurationAndNoPosition) {
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("still_odd.png"), &display)) << player.LastErrorMessage();
  EXPECT_EQ(reports.Duration, 0);
  EXPECT_EQ(reports.FrameWidth, 65);
  EXPECT_EQ(reports.FrameHeight, 33);
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 0; }));
  const TBitmap& snapshot = player.GetCurrentBitmap();
  ASSERT_EQ(snapshot.Width, 65);
  // Row 16 of 33 and column 32 of 65 are the exact centre; at three bytes a pixel that is byte 96
  // of the row. The checks allow 8 levels for colour conversion.
  const std::uint8_t* centre = snapshot.ScanLine(16) + 3 * 32;  // B, G, R of #FF8000
  EXPECT_NEAR(centre[2], 0xFF, 8);
  EXPECT_NEAR(centre[1], 0x80, 8);
  EXPECT_NEAR(centre[0], 0x00, 8);
  player.Stop(true);
  EXPECT_TRUE(WaitFor([&] { return reports.Has(psStop); }));
  // Checked only after the stop report, so it covers the whole time the image was open.
  EXPECT_TRUE(reports.Positions.empty());
}

TEST_F(PlayerTest, OpeningFailuresLeaveTheirText) {
  TFFPlayer player;
  const std::string missing = fixtures::Dir() + "/no such file.mts";
  EXPECT_FALSE(player.Open(missing, nullptr));
  // rfind with start 0 can match only at the beginning, so this asks whether the message starts
  // with the file name, a colon and a space.
  EXPECT_EQ(player.LastErrorMessage().rfind(missing + ": ", 0), 0u) << player.LastErrorMessage();
  const std::string empty = fixtures::Path("zero.mts");
  EXPECT_FALSE(player.Open(empty, nullptr));
  EXPECT_EQ(player.LastErrorMessage().rfind(empty + ": ", 0), 0u) << player.LastErrorMessage();
  EXPECT_FALSE(player.FileOpen());
}

// Calls PicturePlacement directly, without opening a file, so each shape can be checked as plain
// arithmetic. An aspect of 0 takes the shape from the picture size times its sample aspect, -1
// fills the window, and a positive value is the shape itself.
TEST_F(PlayerTest, PlacementFollowsTheDisplayShape) {
  struct TCase {
    float Aspect;
    int WindowW, WindowH, PictureW, PictureH;
    double Sar;
    TPlacement Expected;
  };
  const TCase cases[] = {
      {0, 640, 360, 640, 480, 1, {80, 0, 480, 360}},          // stream shape: 4:3 in 16:9, bars left and right
      {-1, 640, 360, 640, 480, 1, {0, 0, 640, 360}},          // fill the window
      {0, 220, 157, 1440, 1080, 4.0 / 3, {0, 16, 220, 124}},  // anamorphic 16:9 by its sample aspect
      {2.35f, 220, 157, 1920, 1080, 1, {0, 31, 220, 94}},
      {0, 101, 101, 320, 240, 0, {0, 12, 101, 76}},  // unknown sample aspect counts as square; odd sizes even
  };
  // Only the computed side is made even. For 320 x 240 in 101 x 101 the width fills the window and
  // stays 101, while the height 101 * 3 / 4 = 75.75 becomes 76, which gives Y = (101 - 76) / 2 =
  // 12. For 2.35 the height is 220 / 2.35 = 93.6, so 94.
  for (const TCase& c : cases) {
    const TPlacement p = PicturePlacement(c.Aspect, c.WindowW, c.WindowH, c.PictureW, c.PictureH, c.Sar);
    EXPECT_EQ(p.Width, c.Expected.Width) << c.Aspect << " " << c.WindowW << "x" << c.WindowH;
    EXPECT_EQ(p.Height, c.Expected.Height) << c.Aspect << " " << c.WindowW << "x" << c.WindowH;
    EXPECT_EQ(p.X, (c.WindowW - p.Width) / 2);
    EXPECT_EQ(p.Y, (c.WindowH - p.Height) / 2);
  }
}

TEST_F(PlayerTest, PositionsRiseInRealTime) {
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("long_240p.mts"), &display)) << player.LastErrorMessage();
  // Five seconds of reports after the first half second.
  ASSERT_TRUE(WaitFor(
      [&] {
        // Each entry pairs the wall-clock time of a report with the position reported. The span is
        // 5.5 s because the first half second is left out below and five seconds must remain.
        return reports.Positions.size() > 2 &&
               reports.Positions.back().first - reports.Positions.front().first > 5500ms;
      },
      30s));
  // Playback start-up would distort the ratio, so measuring begins with the first report at least
  // 500 ms after the earliest one.
  const auto startAt = reports.Positions.front().first + 500ms;
  const auto first = std::find_if(reports.Positions.begin(), reports.Positions.end(),
                                  [&](const auto& p) { return p.first >= startAt; });
  ASSERT_NE(first, reports.Positions.end());
  const auto& last = reports.Positions.back();
  const double wall = std::chrono::duration<double>(last.first - first->first).count();
  const double played = (last.second - first->second) / 1e6;
  // A ratio of 1 is real time: over 5 s of wall time, between 4.75 and 5.25 s must have been
  // played.
  EXPECT_NEAR(played / wall, 1.0, 0.05) << played << " s played in " << wall << " s";
  // Neighbouring reports may step back by up to 50 ms, which leaves room for small clock
  // corrections; a larger step back fails.
  for (size_t i = 1; i < reports.Positions.size(); ++i)
    EXPECT_GE(reports.Positions[i].second, reports.Positions[i - 1].second - 50000) << "positions do not go back";
  EXPECT_TRUE(player.Clocks().HasAudio);
}

TEST_F(PlayerTest, SeekWhilePausedShowsThePictureAtTheNewPosition) {
  const std::string file = fixtures::Path("long_240p.mts");
  const std::vector<std::int64_t> pictures = PicturePositions(file);
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(file, &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 300000; }));
  player.TogglePause();
  // The seek must start from a player that has already reported its pause, otherwise the checks
  // for staying paused would prove little.
  ASSERT_TRUE(WaitFor([&] { return reports.Has(psPause); }));
  player.Seek(0, true, 10000000);
  ASSERT_TRUE(WaitFor([&] { return !player.Seeking(); }));
  const size_t index = PictureAt(pictures, 10000000);
  // Kept in a variable so that the picture time and the position below are compared with the same
  // value.
  const std::int64_t shown = display.LastPicture().PTS;
  EXPECT_NEAR(shown, pictures[index], 1) << "the picture on screen at the target, not the key picture next to it";
  EXPECT_TRUE(player.Paused());
  EXPECT_EQ(player.PlayState(), psPause);
  EXPECT_FALSE(reports.Has(psResume));
  EXPECT_TRUE(WaitFor([&] { return std::llabs(player.CurrentPosition() - shown) < 1000; })) << player.CurrentPosition();
  // The picture is the file's own picture at that time.
  const std::vector<std::uint8_t> luma = display.LumaPlane();
  EXPECT_LT(MeanAbsDifference(luma, ReferenceLuma(file, index, luma.size())), 1.0);
  // Guards the comparison above: the picture five places later must differ clearly, or a mean
  // difference below 1.0 would also be met by a wrong picture.
  EXPECT_GT(MeanAbsDifference(luma, ReferenceLuma(file, index + 5, luma.size())), 3.0) << "the pictures differ";
}

TEST_F(PlayerTest, TwoQuickSeeksTheSecondIsIgnored) {
  TFFPlayer player;
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("long_240p.mts"), &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 0; }));
  player.Seek(0, false, 15000000);
  // Sent right after the first seek, while that one is still to land. If it took effect, playback
  // would go on from 3 s and not from 15 s.
  player.Seek(0, false, 3000000);
  ASSERT_TRUE(WaitFor([&] { return !player.Seeking() && display.LastPicture().PTS > 0; }));
  ASSERT_TRUE(WaitFor([&] { return player.CurrentPosition() > 14000000; })) << player.CurrentPosition();
  // The window from 14 to 17 s lies around the first target and leaves up to two seconds for
  // playback to move on while the test waits.
  EXPECT_LT(display.LastPicture().PTS, 17000000);
  EXPECT_GT(display.LastPicture().PTS, 14000000);
}

TEST_F(PlayerTest, EndOfFileReportsEndOnce) {
  std::vector<std::string> files = {fixtures::Path("small_240p.mts")};
  // The real recordings are optional: RealMedia gives an empty path when one is not there, and the
  // test then runs on the generated file alone.
  for (const char* name : {"panasonic_1080i5994_ac3_remuxed188.mts", "sony_ilce7m3_avchd_1080i50_ac3_pgs.mts"})
    if (auto real = fixtures::RealMedia(name); !real.empty()) files.push_back(real);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    TFFPlayer player;
    TReports reports;
    reports.Attach(player);
    TTestDisplay display;
    ASSERT_TRUE(player.Open(file, &display)) << player.LastErrorMessage();
    // The end comes once every packet is decoded; the clock then runs on to the duration.
    ASSERT_TRUE(WaitFor([&] {
      // Both conditions are needed, since psEnd can come before the last position. The final
      // report must equal the duration exactly, not just come near it.
      return reports.Has(psEnd) && !reports.Positions.empty() && reports.Positions.back().second == reports.Duration;
    }));
    // Playback stays at its end; more refreshes report nothing new.
    const size_t positions = reports.Positions.size();
    SleepWhilePumping(400ms);
    EXPECT_EQ(reports.CountOf(psEnd), 1);
    EXPECT_EQ(reports.Positions.size(), positions);
    player.Stop(true);
    ASSERT_TRUE(WaitFor([&] { return reports.Has(psStop); }));
    // Counted again after the stop, because closing a file that has already ended must not report
    // a second end.
    EXPECT_EQ(reports.CountOf(psEnd), 1);
  }
}

// A server that sends the first half of a file and then keeps the connection open without sending.
class TStallingServer {
 public:
  // Does all the socket setup before it starts the thread, so when the constructor returns Port is
  // known and a client can connect at once, even if the thread has not reached accept yet.
  explicit TStallingServer(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    FData.assign(std::istreambuf_iterator<char>(in), {});
    // Half a file is enough to open and begin playing, and it makes the reader run out of data far
    // from the end.
    FData.resize(FData.size() / 2);
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back which
    // one it was. Test programs running side by side therefore do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    Port = ntohs(addr.sin_port);
    ::listen(FListen, 1);
    FThread = std::thread([this] {
      const int client = ::accept(FListen, nullptr, nullptr);
      // accept also fails when the destructor shuts the listening socket down before anyone has
      // connected; the thread then simply ends.
      if (client < 0) return;
      size_t sent = 0;
      while (sent < FData.size()) {
        // send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a connection closed by the player into an error return, where SIGPIPE
        // would end the whole test program.
        const ssize_t n = ::send(client, FData.data() + sent, FData.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      // Says that the server has stopped sending, not that the player has read everything: bytes
      // may still wait in the socket buffers. The test therefore waits for ReaderReading as well.
      AllSent = true;
      std::unique_lock lock(FMutex);
      // Holds the connection open until the destructor runs. Closing it here would give the reader
      // an end of file, and it would not block.
      FCond.wait(lock, [&] { return FDone; });
      ::close(client);
    });
  }
  // The order matters: the flag and the notification release a thread that holds a client, the
  // shutdown releases one still waiting in accept, and only then can join return. The join must
  // come before the members go, as the thread uses them.
  ~TStallingServer() {
    {
      std::lock_guard lock(FMutex);
      FDone = true;
    }
    FCond.notify_all();
    ::shutdown(FListen, SHUT_RDWR);
    ::close(FListen);
    FThread.join();
  }
  int Port = 0;
  // Atomic because the server thread sets it while the test polls it.
  std::atomic<bool> AllSent{false};

 private:
  // Filled and halved before the thread starts and only read afterwards, so it needs no lock.
  std::string FData;
  int FListen = -1;
  // Started in the constructor body, when the mutex and the condition variable declared below
  // already exist.
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FCond;
  // Guarded by FMutex; changing it under the lock keeps the waiting thread from missing the
  // notification between its check and its sleep.
  bool FDone = false;
};

TEST_F(PlayerTest, StopWhileTheReaderIsBlocked) {
  // Declared before the player, so it is destroyed after it and the connection stays open for as
  // long as the player exists.
  TStallingServer server(fixtures::Path("long_240p.mts"));
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open("tcp://127.0.0.1:" + std::to_string(server.Port), &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return server.AllSent.load(); }));
  // Without this wait the stop could arrive while the reader is busy elsewhere, and the blocked
  // read would not be tested.
  ASSERT_TRUE(WaitFor([&] { return player.ReaderReading(); }));
  player.Stop(true);  // returns although the connection stays open without data
  EXPECT_FALSE(player.FileOpen());
  EXPECT_TRUE(WaitFor([&] { return reports.Has(psStop); }));
  // The player opens the next file as usual.
  ASSERT_TRUE(player.Open(fixtures::Path("small_240p.mts"), &display)) << player.LastErrorMessage();
  EXPECT_TRUE(WaitFor([&] { return display.LastPicture().Width == 320; }));
}

// Peak of the signed 16-bit samples SDL's disk driver wrote.
int PeakOfRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives no bytes and so ends in the result -1.
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  int peak = 0;
  // The bound i + 1 leaves out a last odd byte, which would be half a sample.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, bytes.data() + i, 2);
    // Widened to int before abs, because -32768 has no positive counterpart in 16 bits.
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  // 48000 bytes are 24000 samples, half a second of mono sound at 48000 Hz. The separate value -1
  // keeps a missing recording from passing as silence.
  return bytes.size() > 48000 ? peak : -1;  // -1: not even half a second was written
}

TEST_F(PlayerTest, MuteAndVolumeZeroGiveSilenceInTheMixedSound) {
  struct TCase {
    int Volume;
    bool Mute;
    bool Audible;
  };
  // Full volume has to come first: its peak is the measure for the case at 64, where a full peak
  // of 8000 would call for 4000, give or take 400.
  const TCase cases[] = {{128, false, true}, {0, false, false}, {128, true, false}, {64, false, true}};
  int fullPeak = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Volume) + (c.Mute ? " muted" : ""));
    // The process id keeps test programs that run at the same time from writing to one file.
    const std::string raw = fixtures::Dir() + "/mixed_" + std::to_string(::getpid()) + ".raw";
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    TFFPlayer player;
    TReports reports;
    reports.Attach(player);
    player.AudioVolume = c.Volume;
    player.Mute = c.Mute;
    // The sound hook sees the decoded samples whatever the volume.
    std::atomic<int> hooked{0}, rate{0}, channels{0};
    // Starts below every real time, so a first buffer at 0 counts as rising. The values are atomic
    // so the hook may write them from another thread while the test reads them.
    std::atomic<std::int64_t> lastPts{-1};
    player.AudioHook = true;
    player.OnAudioHook = [&](TCustomPlayer*, std::int64_t pts, std::uint8_t*, int size, int sampleRate, int ch) {
      // Counts buffers that hold data and are not earlier than the one before; the check for more
      // than 40 thus covers both their number and their order.
      if (size > 0 && pts >= lastPts) ++hooked;
      lastPts = pts;
      rate = sampleRate;
      channels = ch;
    };
    ASSERT_TRUE(player.Open(fixtures::Path("audio_only.mts"), nullptr)) << player.LastErrorMessage();
    ASSERT_TRUE(player.Clocks().HasAudio);
    ASSERT_TRUE(WaitFor([&] { return reports.Has(psEnd); }));
    // Stopped before the raw file is read, so the sound is no longer being written when its peak
    // is taken.
    player.Stop(true);
    EXPECT_GT(hooked, 40) << "buffers with rising times";
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 1);
    const int peak = PeakOfRaw(raw);
    // Removed before the assertion below, which leaves the test on failure; the file is gone
    // either way and the next case starts with a new one.
    std::filesystem::remove(raw);
    ASSERT_GE(peak, 0) << "the disk driver wrote the mixed sound";
    if (!c.Audible) {
      EXPECT_EQ(peak, 0);
    } else if (c.Volume == 128) {
      EXPECT_GT(peak, 3000);
      fullPeak = peak;
    } else {
      EXPECT_NEAR(peak, fullPeak * c.Volume / 128.0, fullPeak * 0.05) << "half volume, half the level";
    }
  }
}

TEST_F(PlayerTest, SnapshotIsThePictureOnScreen) {
  TFFPlayer player;
  EXPECT_EQ(player.GetCurrentBitmap().Width, 0) << "no file: an empty bitmap";
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("long_240p.mts"), &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 10; }));
  player.TogglePause();
  // Two redraws: the second is certainly one made while paused.
  for (int i = 0; i < 2; ++i) {
    // The count is read before the redraw is asked for, so a picture presented at once is not
    // missed.
    const int before = display.Presented();
    player.DisplayExposed();
    ASSERT_TRUE(WaitFor([&] { return display.Presented() > before; }));
  }
  const TBitmap onScreen = display.LastBitmap();
  const TBitmap& snapshot = player.GetCurrentBitmap();
  ASSERT_EQ(snapshot.Width, 320);
  ASSERT_EQ(snapshot.Height, 240);
  EXPECT_EQ(snapshot.PixelFormat, TBitmapFormat::pf24bit);
  ASSERT_EQ(onScreen.Width, 320);
  // Compares every byte without tolerance: the snapshot must be the shown picture itself, not a
  // second conversion that merely looks alike.
  EXPECT_TRUE(snapshot.Pixels == onScreen.Pixels);
  // Playing on: the snapshot follows the screen.
  player.TogglePause();
  const std::int64_t pausedAt = display.LastPicture().PTS;
  ASSERT_TRUE(WaitFor([&] { return display.LastPicture().PTS > pausedAt + 500000; }));
  player.Stop(true);
  // After a stop the bitmap is empty again, as it was before the first file.
  EXPECT_EQ(player.GetCurrentBitmap().Width, 0);
}

TEST_F(PlayerTest, PicturesFollowTheSoundWithinFortyMilliseconds) {
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("long_240p.mts"), &display)) << player.LastErrorMessage();
  std::vector<double> drift;
  // Sampled at every wait step while the 20 s clip plays, after the first second.
  ASSERT_TRUE(WaitFor(
      [&] {
        // The condition does the sampling as a side effect of being polled. Both clocks come from
        // one Clocks call, so their difference belongs to a single reading.
        const TPlayerClocks c = player.Clocks();
        if (c.Valid && c.HasAudio && c.HasVideo && player.CurrentPosition() > 1000000 && !reports.Has(psEnd))
          drift.push_back(c.Video - c.Audio);
        return reports.Has(psEnd);
      },
      60s));
  ASSERT_GT(drift.size(), 100u);
  // The offset over the whole clip and over its last quarter: a clock that drifts apart shows in
  // both; a moment of starvation on a busy machine shows in neither.
  auto medianAbs = [](std::vector<double> v) {
    std::sort(v.begin(), v.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    return std::fabs(v[v.size() / 2]);
  };
  const double whole = medianAbs(drift);
  // The last quarter in time: of 400 samples, the final 100. More than 100 samples are assured
  // above, so it is never empty.
  const double end =
      medianAbs(std::vector<double>(drift.end() - static_cast<std::ptrdiff_t>(drift.size() / 4), drift.end()));
  std::vector<double> sorted = drift;
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  // With 400 samples this is entry 380 in order of size. It is only printed; the limits apply to
  // the two medians.
  const double p95 = std::fabs(sorted[sorted.size() * 95 / 100]);
  EXPECT_LT(whole, 0.040);
  EXPECT_LT(end, 0.040);
  std::printf(
      "A/V offset over %zu samples: median %.1f ms, last quarter %.1f ms, 95%% %.1f ms, worst %.1f ms, %lld dropped\n",
      drift.size(), whole * 1000, end * 1000, p95 * 1000, std::fabs(sorted.back()) * 1000,
      static_cast<long long>(player.DroppedFrames()));
}

TEST_F(PlayerTest, WithoutSoundPicturesPlayOnTheirOwnClock) {
  for (const bool withoutLibrary : {false, true}) {
    SCOPED_TRACE(withoutLibrary ? "no SDL library" : "no audio driver");
    TFFLoader& loader = FFLoader();
    TFFPlayer player;
    if (withoutLibrary) {
      loader.UnloadLibrary(TLibrary::SDL);
      loader.SetLibraryFileName(TLibrary::SDL, "libSDL2-missing.so.0");
      // Loading still succeeds without SDL: sound is optional for the player, and the missing
      // library is only named in the error text.
      EXPECT_TRUE(player.LoadLibraries(loader.LibraryPath()));
      EXPECT_NE(player.LastErrorMessage().find("libSDL2-missing.so.0"), std::string::npos);
      EXPECT_FALSE(player.SoundAvailable());
      EXPECT_TRUE(loader.AreLoaded(kEngineLibraries)) << "the other components' libraries stay";
    } else {
      player.AudioDriver = adDirectSound;  // no such driver here
    }
    TReports reports;
    reports.Attach(player);
    TTestDisplay display;
    ASSERT_TRUE(player.Open(fixtures::Path("small_240p.mts"), &display)) << player.LastErrorMessage();
    EXPECT_FALSE(player.Clocks().HasAudio);
    ASSERT_TRUE(WaitFor([&] { return reports.Has(psEnd); }));
    // Pictures must keep coming at a normal rate up to the end, although there is no sound clock
    // to follow.
    EXPECT_GT(display.Presented(), 40);
    player.Stop(true);
    // A file with nothing but sound cannot play.
    EXPECT_FALSE(player.Open(fixtures::Path("audio_only.mts"), &display));
    EXPECT_NE(player.LastErrorMessage().find("could not open codecs, no stream to play."), std::string::npos);
    if (withoutLibrary) {
      loader.SetLibraryFileName(TLibrary::SDL, "");
      // The loader outlives this test, so SDL has to be loaded again for the tests that come after
      // it.
      EXPECT_TRUE(loader.LoadLibrary(TLibrary::SDL)) << loader.LastError();
    }
  }
}

TEST_F(PlayerTest, StopFromThePositionHandler) {
  // The play control panel stops the player from its position handler when the last second begins.
  TFFPlayer player;
  TReports reports;
  reports.Attach(player);
  bool stopped = false;
  player.OnPosition = [&](TCustomPlayer* sender, std::int64_t pts) {
    if (pts > 500000 && !stopped) {
      // Set before the call to Stop, so a position reported during the stop cannot stop the player
      // a second time. It also stays set for the second opening below, which may therefore play
      // past 0.5 s.
      stopped = true;
      sender->Stop(true);
    }
  };
  TTestDisplay display;
  ASSERT_TRUE(player.Open(fixtures::Path("small_240p.mts"), &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return stopped && reports.Has(psStop); }));
  EXPECT_FALSE(player.FileOpen());
  EXPECT_FALSE(reports.Has(psEnd));
  ASSERT_TRUE(player.Open(fixtures::Path("small_240p.mts"), &display)) << "and plays again from the start";
  EXPECT_TRUE(WaitFor([&] { return display.LastPicture().PTS >= 0 && display.Presented() > 2; }));
}

TEST_F(PlayerTest, VideoHookChangesThePictureShown) {
  TFFPlayer player;
  TTestDisplay display;
  std::atomic<int> hooked{0};
  player.VideoHook = true;
  player.OnVideoHook = [&](TCustomPlayer*, TBitmap& bitmap, std::int64_t, bool& update) {
    // Filled row by row through ScanLine, three bytes a pixel, so only the pixels of each row are
    // written.
    for (int y = 0; y < bitmap.Height; ++y) std::fill_n(bitmap.ScanLine(y), bitmap.Width * 3, 255);
    // The count is raised before the test, so the first picture gives 1 and drops the white fill,
    // and the second gives 2 and shows it.
    update = ++hooked % 2 == 0;  // every second picture keeps its own pixels
  };
  ASSERT_TRUE(player.Open(fixtures::Path("small_240p.mts"), &display)) << player.LastErrorMessage();
  ASSERT_TRUE(WaitFor([&] { return display.Presented() > 5; }));
  int white = 0, own = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::uint8_t> luma = display.LumaPlane();
    // White is 235 in the luma range used for video; 234 leaves one step for rounding.
    const bool allWhite =
        !luma.empty() && std::all_of(luma.begin(), luma.end(), [](std::uint8_t v) { return v >= 234; });
    (allWhite ? white : own)++;
    // The display is sampled until both kinds have been seen, so it does not matter which pictures
    // the polling happens to catch.
    return white > 0 && own > 0;
  }));
}

}  // namespace
