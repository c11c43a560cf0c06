// Codec threads shared among the tasks that transcode at once in the process: how many threads
// an encoder, a decoder and the output scaler of a starting task get.
// Threads: any thread; the counts are process-wide atomics.
#pragma once
#include <cstddef>

namespace engine {

// One task uses all cores (FFmpeg's automatic choice, 0); several running tasks share them
// (2 * cores / tasks each, at least 2). The encoder may announce how many tasks it starts at
// once; the tasks that are transcoding in the process count as well.
void SetParallelTaskHint(int tasks);
int RunningTaskCount();
int CodecThreadCount();
// Decoders run on the pipeline's reader thread, beside the encoder: a few frame threads keep up
// with it, and every further one only holds more decoded pictures.
int DecoderThreadCount();
// For measurements: n >= 0 forces that codec thread count (0 = FFmpeg's automatic choice for
// every task); a negative n restores the sharing policy above.
void SetCodecThreadOverride(int n);
// Slice threads of the output scaler: its own when this is the only task (1080 to 720 on the
// preparation thread: 3.9 s against 4.5 s single-threaded for 20 s of 1080i), none when the
// cores are shared (they gain nothing there).
int ScalerThreads();

// Units each queue of a task's pipeline holds (FFPipeline.h): the queue of decoded pictures
// (reader -> preparation) and the queue of prepared ones (preparation -> task thread). A few keep
// every stage busy; more only add memory (decoded 1080 pictures are 3 MB each).
size_t DecodedQueueUnits();
size_t PreparedQueueUnits();

// Sets the allocator up for the tasks' large, short-lived blocks; once per process, before the
// first transcoding.
void TuneHeapForPictures();

// Names the calling thread while the object lives (what `top -H`, perf and the benchmarks'
// thread picture show: "mts-read", "mts-prep", "mts-task", "mts-check"), then gives the thread
// its former name back. Threads a codec starts meanwhile take the name of the thread that
// starts them.
class TThreadName {
 public:
  explicit TThreadName(const char* name);
  ~TThreadName();
  TThreadName(const TThreadName&) = delete;
  TThreadName& operator=(const TThreadName&) = delete;

 private:
  char FFormer[16] = {};
};

// Counts a task as transcoding for as long as it lives.
class TRunningTask {
 public:
  TRunningTask();
  ~TRunningTask();
  TRunningTask(const TRunningTask&) = delete;
  TRunningTask& operator=(const TRunningTask&) = delete;
};

}  // namespace engine
