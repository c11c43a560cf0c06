// How many conversion tasks the encoder lets run at once: the cores and the memory this process
// may use (affinity, cgroup quotas and limits), what one task is expected to take at its peak,
// and the admission record that the encoder keeps while a run works.
//
// A card of a hundred recordings must not start a hundred conversions: each holds decoded
// pictures, encoder look-ahead and pipeline queues, and together they exhaust the machine. The
// encoder starts tasks in their order while the running ones leave room, and starts the next as
// one ends.
//
// Settings from the environment (read when a run starts):
//   MTS_MAX_TASKS=n          at most n tasks at once (n >= 1), instead of one per two usable cores
//   MTS_MEMORY_BUDGET_MB=n   take n MiB as the memory the tasks may use, instead of measuring
//
// Threads: the reading functions may run on any thread; TAdmission belongs to its encoder and is
// used under the encoder's terminate lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

class TFFmpeg;

inline constexpr int64_t kMiB = 1024 * 1024;

// The cores and the memory the process may use.
struct TMachineResources {
  int Cores = 1;
  int64_t AvailableMemory = -1;  // bytes; -1 unknown
};

// Reads the resources below `root` ("/" on a real system; tests give a folder laid out like it):
// the affinity mask (of the calling process, only when root is "/"), the cgroup cpu quota (v2
// cpu.max, v1 cpu.cfs_quota_us), MemAvailable of proc/meminfo, and what the cgroup still allows
// (v2 memory.max - memory.current on every level up to the root, v1 the hierarchical limit
// - usage).
TMachineResources ReadMachineResources(const std::string& root = "/");

// The parts of a number of cores and of a memory size found in the cgroup files; nullopt for
// "no limit" or a text that is not a limit.
std::optional<double> ParseCpuMax(const std::string& text);             // "150000 100000" -> 1.5
std::optional<int64_t> ParseMemInfoAvailable(const std::string& text);  // bytes

// An environment setting that is a positive whole number; nullopt when unset or invalid.
std::optional<int64_t> PositiveEnvNumber(const char* name);

// The limits of a parallel run: from the settings (0: not set), else from the environment,
// else from the machine (one task per two cores; most of the memory available).
struct TRunLimits {
  int Cores = 1;
  int MaxTasks = 1;
  int64_t Budget = -1;  // bytes; -1 unknown
};
TRunLimits RunLimits(int maxTasksSetting, int64_t budgetSetting);

// What a task is made of, as far as its memory goes.
struct TTaskShape {
  int SourceWidth = 0, SourceHeight = 0;  // the largest decoded video stream; 0 without video
  int OutputWidth = 0, OutputHeight = 0;  // the encoded video; 0 without (or with copied) video
  std::string VideoEncoder;               // its encoder's name ("libx264"); "" when none
  bool Interlaced = false;                // the source's pictures are deinterlaced
};

// The shape of a task whose input and output are open.
TTaskShape ShapeOfTask(const TFFmpeg& task);

// Bytes a task of this shape is expected to hold at its peak when its codecs use `codecThreads`
// threads (0: FFmpeg's automatic choice on `cores` cores).
int64_t EstimateTaskMemory(const TTaskShape& shape, int codecThreads, int cores);

// The admission state of one run: how many tasks may run at once and how much memory they may
// hold together, and what the running ones hold.
class TAdmission {
 public:
  // `maxTasks` >= 1: the caller's limit (already combined with the cores and the settings);
  // `budget` bytes (< 0: unknown, memory then limits nothing).
  void Begin(int maxTasks, int64_t budget);
  // Whether a task expected to hold `estimate` bytes may start now. The first task always may:
  // a task larger than the whole budget still converts, alone.
  bool Admits(int64_t estimate) const;
  void Add(int64_t estimate);
  void Remove(int64_t estimate);

  int MaxTasks() const { return FMaxTasks; }
  int64_t Budget() const { return FBudget; }
  int Running() const { return FRunning; }
  int64_t Held() const { return FHeld; }

 private:
  int FMaxTasks = 1;
  int64_t FBudget = -1;
  int FRunning = 0;
  int64_t FHeld = 0;
};
