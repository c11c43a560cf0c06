// Plays one file from start to end the way the preview panel does (pictures converted to a
// 220 x 157 RGB image as the panel converts them, sound through SDL) and prints what it cost:
// wall and CPU seconds, pictures shown and dropped, and the resident memory while it played.
// With --seeks N it seeks N times instead, to times spread over the file (the same times on
// every run), while playing and while paused, and prints how long each kind took from the
// request to the picture at the target on screen: median and 95th percentile.
// Usage: player_bench [--seeks N] <file>     (set SDL_AUDIODRIVER=dummy on a machine without sound)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"
#include "player/FFPlayer.h"

namespace {

// The panel's conversion: YUV 4:2:0 to 32-bit RGB at the placement's size.
class TConvertingDisplay : public IPlayerDisplay {
 public:
  ~TConvertingDisplay() override { ff::sws_freeContext(FScaler); }
  void Present(const TDisplayPicture& p) override {
    std::lock_guard lock(FMutex);
    FScaler = ff::sws_getCachedContext(FScaler, p.Width, p.Height, AV_PIX_FMT_YUV420P, p.Place.Width, p.Place.Height,
                                       AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    FImage.resize(static_cast<size_t>(p.Place.Width) * p.Place.Height * 4);
    std::uint8_t* dst[4] = {FImage.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {p.Place.Width * 4, 0, 0, 0};
    ff::sws_scale(FScaler, p.Data, p.LineSize, 0, p.Height, dst, lines);
  }
  void ClientSize(int& w, int& h) const override {
    w = 220;
    h = 157;
  }

 private:
  std::mutex FMutex;
  SwsContext* FScaler = nullptr;
  std::vector<std::uint8_t> FImage;
};

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double Percentile(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * percent / 100)];
}

// Seeks `count` times while playing, then `count` times while paused; milliseconds each.
int MeasureSeeks(TFFPlayer& player, TConvertingDisplay& display, const char* file, int count) {
  std::int64_t duration = -1;
  player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int, int, int&, int&) { duration = d; };
  if (!player.Open(file, &display)) {
    std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  if (duration <= 0) {
    std::fprintf(stderr, "%s: no duration\n", file);
    return 1;
  }
  WaitWhilePumping([&] { return player.CurrentPosition() > 1000000; }, std::chrono::milliseconds(5));
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::int64_t>((seed >> 8) % 1000) * duration / 1000;
  };
  std::vector<double> times[2];
  for (int paused = 0; paused < 2; ++paused) {
    if (paused) player.TogglePause();
    for (int i = 0; i < count; ++i) {
      const std::int64_t target = next();
      const auto t0 = std::chrono::steady_clock::now();
      player.Seek(0, false, target);
      WaitWhilePumping([&] { return !player.Seeking(); }, std::chrono::milliseconds(1));
      times[paused].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      // Play on a little between seeks, as a user looks at the picture.
      if (!paused) SleepWhilePumping(std::chrono::milliseconds(300));
    }
  }
  player.Stop(true);
  std::printf("seek latency over %d seeks: playing median %.0f ms, 95%% %.0f ms; paused median %.0f ms, 95%% %.0f ms\n",
              count, Percentile(times[0], 50), Percentile(times[0], 95), Percentile(times[1], 50),
              Percentile(times[1], 95));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seeks = 0;
  if (argc >= 4 && std::string(argv[1]) == "--seeks") {
    seeks = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s [--seeks N] <file>\n", argv[0]);
    return 2;
  }
  SetMainThread();
  CurrentLogger()->TriggerEventInMainThread = false;
  TFFPlayer player;
  if (!player.LoadLibraries("LibAV")) {
    std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  CurrentLogger()->SetLogLevel(llError);
  TConvertingDisplay display;
  if (seeks > 0) return MeasureSeeks(player, display, argv[1], seeks);
  bool ended = false;
  player.OnState = [&](TCustomPlayer*, TPlayState s) { ended = ended || s == psEnd; };
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  if (!player.Open(argv[1], &display)) {
    std::fprintf(stderr, "%s\n", player.LastErrorMessage().c_str());
    return 1;
  }
  std::vector<long> rss;  // one sample a second
  auto next = t0;
  WaitWhilePumping(
      [&] {
        if (std::chrono::steady_clock::now() >= next) {
          rss.push_back(ResidentKiB());
          next += std::chrono::seconds(1);
        }
        return ended;
      },
      std::chrono::milliseconds(20));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = CpuSeconds() - cpu0;
  const long shown = player.ShownFrames(), dropped = player.DroppedFrames();
  player.Stop(true);
  // Memory after the first five seconds: the queues are full by then, later growth would be a leak.
  long early = 0, late = 0, peak = 0;
  for (size_t i = 0; i < rss.size(); ++i) {
    peak = std::max(peak, rss[i]);
    if (i == std::min<size_t>(5, rss.size() - 1)) early = rss[i];
    late = rss[i];
  }
  std::printf(
      "wall %.2f s  cpu %.2f s  cores %.2f  shown %ld  dropped %ld  rss@5s %ld KiB  rss@end %ld KiB  peak %ld KiB\n",
      wall, cpu, cpu / wall, shown, dropped, early, late, peak);
  return 0;
}
