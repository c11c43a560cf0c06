#include "engine/encoder/FFAdmission.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/encoder/FFTask.h"
#include "medialib/FFApi.h"
#include "medialib/UsableCores.h"

namespace fs = std::filesystem;

namespace {

// A cgroup v1 limit this large (the page-rounded INT64_MAX) means "no limit".
constexpr int64_t kNoLimit = int64_t{1} << 60;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int64_t> ReadNumber(const fs::path& path) {
  const std::string text = ReadText(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

// The value of a "key value" line of a memory.stat file.
std::optional<int64_t> StatEntry(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string name;
  long long value = 0;
  while (lines >> name >> value)
    if (name == key) return value;
  return std::nullopt;
}

// One line of /proc/self/cgroup: "id:controllers:path".
struct TCgroupLine {
  std::vector<std::string> Controllers;  // empty for the v2 hierarchy
  std::string Path;
};

std::vector<TCgroupLine> CgroupLines(const fs::path& root) {
  std::vector<TCgroupLine> lines;
  std::istringstream text(ReadText(root / "proc/self/cgroup"));
  std::string line;
  while (std::getline(text, line)) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    TCgroupLine entry;
    std::istringstream names(line.substr(first + 1, second - first - 1));
    for (std::string name; std::getline(names, name, ',');)
      if (!name.empty()) entry.Controllers.push_back(name);
    entry.Path = line.substr(second + 1);
    lines.push_back(std::move(entry));
  }
  return lines;
}

// The folders of a cgroup from its own up to its hierarchy's root, below `mount`. Inside a
// container the hierarchy is often mounted at the process's own cgroup: then only the mount.
std::vector<fs::path> CgroupLevels(const fs::path& mount, const std::string& path) {
  fs::path relative = fs::path(path).relative_path();
  std::error_code ec;
  if (!fs::is_directory(mount / relative, ec)) relative.clear();
  std::vector<fs::path> levels;
  for (;; relative = relative.parent_path()) {
    levels.push_back(relative.empty() ? mount : mount / relative);
    if (relative.empty()) break;
  }
  return levels;
}

// The v1 mount of a controller: "cpu" may share its folder ("cpu,cpuacct").
fs::path V1Mount(const fs::path& root, const TCgroupLine& line) {
  const fs::path base = root / "sys/fs/cgroup";
  std::string joined;
  for (const auto& c : line.Controllers) joined += (joined.empty() ? "" : ",") + c;
  std::error_code ec;
  if (fs::is_directory(base / joined, ec)) return base / joined;
  for (const auto& c : line.Controllers)
    if (fs::is_directory(base / c, ec)) return base / c;
  return {};
}

bool Has(const TCgroupLine& line, const char* controller) {
  return std::find(line.Controllers.begin(), line.Controllers.end(), controller) != line.Controllers.end();
}

// The cgroups' cpu quota in cores (nullopt: none).
std::optional<double> CgroupCpuQuota(const fs::path& root) {
  std::optional<double> quota;
  auto take = [&quota](std::optional<double> q) {
    if (q && *q > 0) quota = quota ? std::min(*quota, *q) : *q;
  };
  for (const TCgroupLine& line : CgroupLines(root)) {
    if (line.Controllers.empty()) {
      for (const fs::path& level : CgroupLevels(root / "sys/fs/cgroup", line.Path))
        take(ParseCpuMax(ReadText(level / "cpu.max")));
    } else if (Has(line, "cpu")) {
      const fs::path mount = V1Mount(root, line);
      if (mount.empty()) continue;
      for (const fs::path& level : CgroupLevels(mount, line.Path)) {
        const auto q = ReadNumber(level / "cpu.cfs_quota_us"), p = ReadNumber(level / "cpu.cfs_period_us");
        if (q && p && *q > 0 && *p > 0) take(static_cast<double>(*q) / static_cast<double>(*p));
      }
    }
  }
  return quota;
}

// Memory the cgroups still allow (nullopt: no limit). The page cache a cgroup could drop
// (inactive file pages) counts as free.
std::optional<int64_t> CgroupMemoryLeft(const fs::path& root) {
  std::optional<int64_t> left;
  auto take = [&left](int64_t limit, int64_t usage, int64_t reclaimable) {
    const int64_t l = std::max<int64_t>(0, limit - std::max<int64_t>(0, usage - reclaimable));
    left = left ? std::min(*left, l) : l;
  };
  for (const TCgroupLine& line : CgroupLines(root)) {
    if (line.Controllers.empty()) {
      for (const fs::path& level : CgroupLevels(root / "sys/fs/cgroup", line.Path)) {
        const auto max = ReadNumber(level / "memory.max");  // "max" reads as nothing
        const auto current = ReadNumber(level / "memory.current");
        if (!max || !current) continue;
        take(*max, *current, StatEntry(ReadText(level / "memory.stat"), "inactive_file").value_or(0));
      }
    } else if (Has(line, "memory")) {
      const fs::path mount = V1Mount(root, line);
      if (mount.empty()) continue;
      const fs::path level = CgroupLevels(mount, line.Path).front();
      const std::string stat = ReadText(level / "memory.stat");
      // The hierarchical limit already is the smallest of the levels above.
      auto limit = StatEntry(stat, "hierarchical_memory_limit");
      if (!limit) limit = ReadNumber(level / "memory.limit_in_bytes");
      const auto usage = ReadNumber(level / "memory.usage_in_bytes");
      if (!limit || !usage || *limit >= kNoLimit) continue;
      take(*limit, *usage, StatEntry(stat, "total_inactive_file").value_or(0));
    }
  }
  return left;
}

}  // namespace

std::optional<double> ParseCpuMax(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  long long period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return std::nullopt;
  char* end = nullptr;
  const long long q = std::strtoll(quota.c_str(), &end, 10);
  if (end == quota.c_str() || *end != '\0' || q <= 0) return std::nullopt;
  return static_cast<double>(q) / static_cast<double>(period);
}

std::optional<int64_t> ParseMemInfoAvailable(const std::string& text) {
  std::istringstream lines(text);
  std::string name, unit;
  long long value = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    if (fields >> name >> value && name == "MemAvailable:") {
      fields >> unit;
      return static_cast<int64_t>(value) * (unit == "kB" ? 1024 : 1);
    }
  }
  return std::nullopt;
}

std::optional<int64_t> PositiveEnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0) return std::nullopt;
  return value;
}

TMachineResources ReadMachineResources(const std::string& rootText) {
  const fs::path root(rootText);
  TMachineResources r;
  r.Cores = AffinityCores();
  if (const auto quota = CgroupCpuQuota(root))
    r.Cores = std::clamp(static_cast<int>(std::ceil(*quota - 1e-9)), 1, r.Cores);
  std::optional<int64_t> memory = ParseMemInfoAvailable(ReadText(root / "proc/meminfo"));
  if (const auto left = CgroupMemoryLeft(root)) memory = memory ? std::min(*memory, *left) : *left;
  r.AvailableMemory = memory.value_or(-1);
  return r;
}

TRunLimits RunLimits(int maxTasksSetting, int64_t budgetSetting) {
  const TMachineResources machine = ReadMachineResources();
  TRunLimits limits;
  limits.Cores = machine.Cores;
  int64_t budget = budgetSetting > 0 ? budgetSetting : PositiveEnvNumber("MTS_MEMORY_BUDGET_MB").value_or(0) * kMiB;
  // A fifth of what is available stays for the system, the program itself and the rows.
  if (budget <= 0 && machine.AvailableMemory >= 0) budget = machine.AvailableMemory / 5 * 4;
  limits.Budget = budget > 0 ? budget : -1;
  // One task per two cores: each task's reading, picture preparation and encoding threads with
  // its codec threads keep two cores busy. Measured with 17 recordings of 4 s 1080i to the MP4
  // profile on 16 cores: 8 at once took 48 s at a 2.7 GB peak, 16 at once 76 s at 4.2 GB.
  int64_t tasks = maxTasksSetting > 0 ? maxTasksSetting
                                      : PositiveEnvNumber("MTS_MAX_TASKS").value_or(std::max(1, machine.Cores / 2));
  limits.MaxTasks = static_cast<int>(std::min<int64_t>(tasks, 4096));
  return limits;
}

// ---- the estimate -------------------------------------------------------------------------

namespace {

std::string EncoderNameOf(const TOutputOptions& options) {
  if (!options.VideoCodec.empty()) return options.VideoCodec;
  const AVOutputFormat* format = options.FileFormat.empty()
                                     ? ff::av_guess_format(nullptr, options.FileName.c_str(), nullptr)
                                     : ff::av_guess_format(options.FileFormat.c_str(), nullptr, nullptr);
  if (format == nullptr || format->video_codec == AV_CODEC_ID_NONE) return {};
  const AVCodec* codec = ff::avcodec_find_encoder(format->video_codec);
  return codec ? codec->name : ff::avcodec_get_name(format->video_codec);
}

bool IsInterlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

}  // namespace

TTaskShape ShapeOfTask(const TFFmpeg& task) {
  TTaskShape shape;
  for (int i = 0; i < task.InputCount(); ++i) {
    const AVFormatContext* ic = task.InputContext(i);
    if (ic == nullptr) continue;
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      const AVCodecParameters* par = ic->streams[s]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->width * par->height <= shape.SourceWidth * shape.SourceHeight)
        continue;
      shape.SourceWidth = par->width;
      shape.SourceHeight = par->height;
      shape.Interlaced = IsInterlaced(par->field_order);
    }
  }
  bool decoded = false;
  for (const TOutputOptions& out : task.OutputOptions()) {
    if (out.DisableVideo || out.VideoCodec == "copy") continue;
    const std::string encoder = EncoderNameOf(out);
    if (encoder.empty()) continue;
    decoded = true;
    int w = shape.SourceWidth, h = shape.SourceHeight;
    if (!out.FrameSize.empty() && ff::av_parse_video_size(&w, &h, out.FrameSize.c_str()) < 0)
      w = shape.SourceWidth, h = shape.SourceHeight;
    if (static_cast<int64_t>(w) * h > static_cast<int64_t>(shape.OutputWidth) * shape.OutputHeight) {
      shape.OutputWidth = w;
      shape.OutputHeight = h;
      shape.VideoEncoder = encoder;
    }
    if (out.Deinterlace == "off" || out.Deinterlace == "keep") shape.Interlaced = false;
  }
  if (!decoded) shape.SourceWidth = shape.SourceHeight = 0;  // copied or no video: no pictures held
  return shape;
}

int64_t EstimateTaskMemory(const TTaskShape& shape, int codecThreads, int cores) {
  // Pictures a task holds: the decoder's reference pictures and frame threads, the pipeline's
  // queues and the deinterlacer on the source side; the encoder's look-ahead and frame threads
  // on the output side. Measured on 1080i25 H.264 to 720p x264 (the MP4 profile, through the
  // command-line converter, 8 and 16 tasks at once): 250 MB a task with 2 codec threads, 306 MB
  // with 4; the estimate gives 250 and 307.
  const int threads = codecThreads > 0 ? codecThreads : std::max(1, cores + cores / 2);  // x264's own choice
  const int decoderThreads = std::min(threads, 4);
  const double source = 1.5 * shape.SourceWidth * shape.SourceHeight;
  const double output = 1.5 * shape.OutputWidth * shape.OutputHeight;
  const std::string& e = shape.VideoEncoder;
  const bool lookAhead = e == "libx264" || e == "libx265" || e == "libsvtav1" || e.rfind("libvpx", 0) == 0;
  double bytes = 24.0 * kMiB;
  bytes += source * (24 + (shape.Interlaced ? 4 : 0) + 2 * decoderThreads);
  bytes += output * (lookAhead ? 60 + 16 * threads : 4 + threads);
  return static_cast<int64_t>(bytes);
}

// ---- admission ------------------------------------------------------------------------------

void TAdmission::Begin(int maxTasks, int64_t budget) {
  FMaxTasks = std::max(1, maxTasks);
  FBudget = budget;
  FRunning = 0;
  FHeld = 0;
}

bool TAdmission::Admits(int64_t estimate) const {
  if (FRunning == 0) return true;
  if (FRunning >= FMaxTasks) return false;
  return FBudget < 0 || FHeld + estimate <= FBudget;
}

void TAdmission::Add(int64_t estimate) {
  ++FRunning;
  FHeld += estimate;
}

void TAdmission::Remove(int64_t estimate) {
  FRunning = std::max(0, FRunning - 1);
  FHeld = std::max<int64_t>(0, FHeld - estimate);
}
