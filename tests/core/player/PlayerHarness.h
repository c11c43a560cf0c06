// What the player tests share: a display that keeps the last picture, the reports of a player,
// waits that keep the main-thread calls running, and the pictures of a file as the ffmpeg tool
// decodes it from the start.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "medialib/BitmapConverter.h"
#include "medialib/MainThread.h"
#include "player/FFPlayer.h"

namespace playertest {

using fixtures::PictureAt;
using fixtures::PicturePositions;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A display that keeps a copy of the last picture it was given.
class TTestDisplay : public IPlayerDisplay {
 public:
  explicit TTestDisplay(int width = 320, int height = 240) : FWidth(width), FHeight(height) {}

  void Present(const TDisplayPicture& p) override {
    std::lock_guard lock(Mutex);
    Last = p;
    for (int i = 0; i < 3; ++i) {
      const int w = i ? (p.Width + 1) / 2 : p.Width;
      const int h = i ? (p.Height + 1) / 2 : p.Height;
      Planes[i].resize(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y) std::copy_n(p.Data[i] + y * p.LineSize[i], w, Planes[i].data() + y * w);
      Last.Data[i] = nullptr;
    }
    ++Count;
  }
  void ClientSize(int& width, int& height) const override {
    width = FWidth;
    height = FHeight;
  }

  int Presented() {
    std::lock_guard lock(Mutex);
    return Count;
  }
  TDisplayPicture LastPicture() {
    std::lock_guard lock(Mutex);
    return Last;
  }
  // The last picture as the snapshot converter makes it.
  TBitmap LastBitmap() {
    std::lock_guard lock(Mutex);
    TBitmapConverter converter(24);
    std::uint8_t* data[4] = {Planes[0].data(), Planes[1].data(), Planes[2].data(), nullptr};
    const int lines[4] = {Last.Width, (Last.Width + 1) / 2, (Last.Width + 1) / 2, 0};
    if (!PictureToBitmap(converter, data, lines, AV_PIX_FMT_YUV420P, false, Last.Height, Last.Width)) return {};
    return *converter.Bitmap;
  }
  std::vector<std::uint8_t> LumaPlane() {
    std::lock_guard lock(Mutex);
    return Planes[0];
  }

  std::mutex Mutex;
  TDisplayPicture Last;
  std::vector<std::uint8_t> Planes[3];
  int Count = 0;

 private:
  int FWidth, FHeight;
};

// What the player reported through its events (delivered on this, the main, thread).
struct TReports {
  std::vector<TPlayState> States;
  std::vector<std::pair<Clock::time_point, std::int64_t>> Positions;
  std::int64_t Duration = -2;
  int FrameWidth = 0, FrameHeight = 0;

  void Attach(TFFPlayer& player) {
    player.OnState = [this](TCustomPlayer*, TPlayState s) { States.push_back(s); };
    player.OnPosition = [this](TCustomPlayer*, std::int64_t pts) { Positions.emplace_back(Clock::now(), pts); };
    player.OnFileOpen = [this](TCustomPlayer*, std::int64_t d, int w, int h, int&, int&) {
      Duration = d;
      FrameWidth = w;
      FrameHeight = h;
    };
  }
  int CountOf(TPlayState s) const { return static_cast<int>(std::count(States.begin(), States.end(), s)); }
  bool Has(TPlayState s) const { return CountOf(s) > 0; }
};

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  return WaitWhilePumping(done, 5ms, timeout);
}

inline double ProbeDuration(const std::string& file) {
  return std::atof(fixtures::ProbeEntry(file, "", "duration").c_str());
}

// Luma plane of picture `index` of `file`, decoded by the ffmpeg tool from the start.
inline std::vector<std::uint8_t> ReferenceLuma(const std::string& file, size_t index, size_t lumaBytes) {
  const std::string out =
      fixtures::Capture("ffmpeg -v error -i " + fixtures::ShellQuote(file) + " -vf \"select=eq(n\\," +
                        std::to_string(index) + ")\" -frames:v 1 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
  return std::vector<std::uint8_t>(out.begin(),
                                   out.begin() + static_cast<std::ptrdiff_t>(std::min(lumaBytes, out.size())));
}

inline double MeanAbsDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
  return sum / static_cast<double>(a.size());
}

}  // namespace playertest
