#include "engine/transcode/FFThreads.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>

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
  // On two cores the encoder's threads already keep both busy; a second frame thread of the
  // decoder only holds more pictures (20 s of 15 Mbit/s 1080i, one task: 6 MB less at the peak,
  // as fast).
  if (cores <= 2) return 1;
  const int share = CodecThreadCount();
  return std::min(share == 0 ? cores : share, kDecoderThreads);
}

size_t PreparedQueueUnits() {
  // Measured on 1080i to 720p: for one task 3 units are as fast as 6; four tasks sharing the
  // cores run 3% faster with 6 (a stalled stage has work queued), for some 5 MB more per task.
  // On two cores the stages take turns on the cores rather than waiting for each other: 3
  // units are as fast as 6 and hold 8 MB less (a 15 Mbit/s 1080i camcorder source).
  return AffinityCores() <= 2 ? 3 : 6;
}

size_t DecodedQueueUnits() {
  // On two cores the single decoder thread hands on one picture at a time: 2 units of decoded
  // 1080 pictures are as fast as 3 and the task peaks 3 MB lower (20 s of a 15 Mbit/s 1080i
  // camcorder source, 324 MB against 327; 1 unit holds no less than 2). With more cores the
  // decoder's frame threads deliver in bursts, which the deeper queue takes up.
  return AffinityCores() <= 2 ? 2 : PreparedQueueUnits();
}

void TuneHeapForPictures() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Pictures, packets and codec tables above this size get their own mappings, returned to
    // the system when freed. Without it the allocator raises the limit to the largest block it
    // has freed (a 3 MB picture), and every thread's heap then keeps such blocks: one 1080i task
    // on two cores peaked at 344 MB, with it at 332 (at most two heaps instead: 334; both: 334).
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  });
}

int ScalerThreads() { return CodecThreadCount() == 0 ? 0 : 1; }

TThreadName::TThreadName(const char* name) {
  if (pthread_getname_np(pthread_self(), FFormer, sizeof FFormer) != 0) FFormer[0] = '\0';
  pthread_setname_np(pthread_self(), name);
}

TThreadName::~TThreadName() {
  if (FFormer[0] != '\0') pthread_setname_np(pthread_self(), FFormer);
}

TRunningTask::TRunningTask() { ++gRunningTasks; }
TRunningTask::~TRunningTask() { --gRunningTasks; }

}  // namespace engine
