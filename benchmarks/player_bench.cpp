// Plays one file from start to end the way the preview panel does (pictures converted to a
// 220 x 157 RGB image as the panel converts them, sound through SDL) and prints what it cost:
// wall and CPU seconds, pictures shown and dropped, and the resident memory while it played.
// Usage: player_bench <file>     (set SDL_AUDIODRIVER=dummy on a machine without sound)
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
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
