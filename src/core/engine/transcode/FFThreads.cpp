#include "engine/transcode/FFThreads.h"

#include <algorithm>
#include <atomic>

#include "medialib/UsableCores.h"

namespace engine {

namespace {
std::atomic<int> gRunningTasks{0};
std::atomic<int> gParallelHint{1};
std::atomic<int> gThreadOverride{-1};
}  // namespace

void SetCodecThreadOverride(int n) { gThreadOverride.store(n); }

void SetParallelTaskHint(int tasks) { gParallelHint.store(std::max(1, tasks)); }

int RunningTaskCount() { return gRunningTasks.load(); }

int CodecThreadCount() {
  if (gThreadOverride.load() >= 0) return gThreadOverride.load();
  // Measured with four 1080i-to-720p tasks on 15 cores (benchmarks/engine_bench.sh, and again with
  // the pipelined transcode through the command-line converter): cores / tasks leaves the cores
  // idle (x264's frame threads wait on each other), twice that is as fast as three times or as
  // every task taking all cores, with 12% and 30% less memory.
  const int tasks = std::max({1, gRunningTasks.load(), gParallelHint.load()});
  const int cores = AffinityCores();
  const int share = (2 * cores + tasks - 1) / tasks;
  if (tasks <= 1 || share >= cores) return 0;  // FFmpeg's automatic choice: all cores
  return std::max(2, share);
}

int DecoderThreadCount() {
  if (gThreadOverride.load() >= 0) return gThreadOverride.load();
  // Measured on the 1080i H.264 source of benchmarks/transcode_bench.sh: 4 frame threads decode
  // as fast as the 16 of the automatic choice on 15 cores, with some 90 MB less at the peak.
  constexpr int kDecoderThreads = 4;
  const int cores = AffinityCores();
  const int share = CodecThreadCount();
  return std::min(share == 0 ? cores : share, kDecoderThreads);
}

int ScalerThreads() { return CodecThreadCount() == 0 ? 0 : 1; }

TRunningTask::TRunningTask() { ++gRunningTasks; }
TRunningTask::~TRunningTask() { --gRunningTasks; }

}  // namespace engine
