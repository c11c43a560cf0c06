// Times what the task list does for every added file: open and probe the source, build the
// information report, decode the first picture and turn it into a 24-bit bitmap.
// Usage: probe_bench <file> [rounds]   Prints one line per round and the best round.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"
#include "probe/FFDecoder.h"

namespace {
double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [rounds]\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
  auto t0 = std::chrono::steady_clock::now();
  CurrentLogger()->TriggerEventInMainThread = false;
  if (!FFLoader().LoadLibraries(kDecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastError().c_str());
    return 1;
  }
  CurrentLogger()->SetLogLevel(llQuiet);
  std::printf("libraries loaded in %.1f ms\n", MsSince(t0));
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    t0 = std::chrono::steady_clock::now();
    TFFDecoder dec;
    if (!dec.LoadFile(file)) {
      std::fprintf(stderr, "%s\n", dec.LastErrorMessage().c_str());
      return 1;
    }
    const double probed = MsSince(t0);
    const std::string report = dec.GetFileInfoText();
    const double reported = MsSince(t0);
    TBitmap thumb;
    if (!dec.DecodeNextFrame(-1)) {
      std::fprintf(stderr, "%s\n", dec.LastErrorMessage().c_str());
      return 1;
    }
    const double decoded = MsSince(t0);
    if (!dec.GetBitmap(thumb)) {
      std::fprintf(stderr, "%s\n", dec.LastErrorMessage().c_str());
      return 1;
    }
    const double total = MsSince(t0);
    best = std::min(best, total);
    std::printf("round %d: probe %.1f, report %.1f, first picture %.1f, bitmap %.1f, total %.1f ms (%dx%d)\n", r + 1,
                probed, reported - probed, decoded - reported, total - decoded, total, thumb.Width, thumb.Height);
  }
  std::printf("best %.1f ms\n", best);
  return 0;
}
