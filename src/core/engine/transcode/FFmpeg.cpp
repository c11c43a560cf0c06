#include "engine/transcode/FFmpeg.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "engine/transcode/FFEngine.h"
#include "medialib/MediaTexts.h"
#include "engine/transcode/FFFrameHook.h"
#include "medialib/FFLoader.h"
#include "medialib/FFLogger.h"

using namespace engine;

namespace engine {

void Log(int level, const char* fmt, ...) {
  TLogLevel l = llDebug;
  if (level <= AV_LOG_QUIET)
    l = llQuiet;
  else if (level <= AV_LOG_PANIC)
    l = llPanic;
  else if (level <= AV_LOG_FATAL)
    l = llFatal;
  else if (level <= AV_LOG_ERROR)
    l = llError;
  else if (level <= AV_LOG_WARNING)
    l = llWarning;
  else if (level <= AV_LOG_INFO)
    l = llInfo;
  else if (level <= AV_LOG_VERBOSE)
    l = llVerbose;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = VStringPrintf(fmt, ap);
  va_end(ap);
  FFLog(nullptr, l, text.c_str());
}

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VStringPrintf(fmt, ap);
  va_end(ap);
  return text;
}

std::string ErrorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (ff::av_strerror(err, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "Error number %d occurred", err);
  return buf;
}

void Fail(const std::string& message) { throw FFmpegException(message); }

const char* KindName(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return "video";
    case AVMEDIA_TYPE_AUDIO:
      return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
      return "subtitle";
    case AVMEDIA_TYPE_DATA:
      return "data";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "attachment";
    default:
      return "unknown";
  }
}

FramePtr NewFrame() {
  AVFrame* f = ff::av_frame_alloc();
  if (!f) Fail("av_frame_alloc failed");
  return FramePtr(f);
}

PacketPtr NewPacket() {
  AVPacket* p = ff::av_packet_alloc();
  if (!p) Fail("av_packet_alloc failed");
  return PacketPtr(p);
}

AVPixelFormat BitmapPixelFormat(int bits) {
  switch (bits) {
    case 8:
      return AV_PIX_FMT_BGR8;
    // 16-bit bitmaps hold red in the top bits (the Windows DIB and QImage layouts), which
    // FFmpeg calls RGB555LE / RGB565LE.
    case 15:
      return AV_PIX_FMT_RGB555LE;
    case 16:
      return AV_PIX_FMT_RGB565LE;
    case 32:
      return AV_PIX_FMT_BGRA;
    default:
      return AV_PIX_FMT_BGR24;
  }
}

}  // namespace engine

// ---------------------------------------------------------------------------------------------
// Codec threads shared among the running tasks of the process.

namespace {
std::atomic<int> gRunningTasks{0};
std::atomic<int> gParallelHint{1};
std::atomic<int> gThreadOverride{-1};

// The cores this process may run on (taskset, a container's cpuset), as the codecs count them.
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}
}  // namespace

void TCustomFFmpeg::SetCodecThreadOverride(int n) { gThreadOverride.store(n); }

void TCustomFFmpeg::SetParallelTaskHint(int tasks) { gParallelHint.store(std::max(1, tasks)); }
int TCustomFFmpeg::RunningTaskCount() { return gRunningTasks.load(); }

int TCustomFFmpeg::CodecThreadCount() {
  if (gThreadOverride.load() >= 0) return gThreadOverride.load();
  // Measured with four 1080i-to-720p tasks on 15 cores (benchmarks/engine_bench.sh, and again with
  // the pipelined transcode through the command-line converter): cores / tasks leaves the cores
  // idle (x264's frame threads wait on each other), twice that is as fast as three times or as
  // every task taking all cores, with 12% and 30% less memory.
  const int tasks = std::max({1, gRunningTasks.load(), gParallelHint.load()});
  const int cores = UsableCores();
  const int share = (2 * cores + tasks - 1) / tasks;
  if (tasks <= 1 || share >= cores) return 0;  // FFmpeg's automatic choice: all cores
  return std::max(2, share);
}

int TCustomFFmpeg::DecoderThreadCount() {
  if (gThreadOverride.load() >= 0) return gThreadOverride.load();
  // Measured on the 1080i H.264 source of benchmarks/transcode_bench.sh: 4 frame threads decode
  // as fast as the 16 of the automatic choice on 15 cores, with some 90 MB less at the peak.
  constexpr int kDecoderThreads = 4;
  const int cores = UsableCores();
  const int share = CodecThreadCount();
  return std::min(share == 0 ? cores : share, kDecoderThreads);
}

// ---------------------------------------------------------------------------------------------

TEngineState::~TEngineState() {
  FreeStreamTables();
  try {
    CloseFiles();
  } catch (const std::exception&) {
    // a write error at close: the task that cared has already closed its files and seen it
  }
}

TCustomFFmpeg::TCustomFFmpeg() : FState(std::make_unique<TEngineState>(*this)) {}

TCustomFFmpeg::~TCustomFFmpeg() = default;

void TCustomFFmpeg::Reset() {
  FState = std::make_unique<TEngineState>(*this);
  AudioHookEnabled = VideoInputHookEnabled = VideoOutputHookEnabled = false;
  FBitmapBits = 24;
  FStopRequested = false;
  FPaused = false;
  FFinished = false;
  LastErrorMessage.clear();
}

int TCustomFFmpeg::InputCount() const { return static_cast<int>(FState->InputFiles.size()); }

int TCustomFFmpeg::OutputCount() const {
  int n = 0;
  for (auto& of : FState->OutputFiles) n += of.Shared ? 0 : 1;
  return n;
}

AVFormatContext* TCustomFFmpeg::InputContext(int index) const {
  if (index < 0 || index >= InputCount()) return nullptr;
  return FState->InputFiles[index].Ctx;
}

const std::string& TCustomFFmpeg::InputFileName(int index) const {
  static const std::string empty;
  if (index < 0 || index >= InputCount()) return empty;
  return FState->InputFiles[index].FileName;
}

int64_t TCustomFFmpeg::TotalDuration() const { return FState->S.ExpectedTotalDuration; }

void TCustomFFmpeg::SetVerbosity(int v) { FState->S.Verbose = v; }

void TCustomFFmpeg::SetBitmapBits(int bits) {
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) bits = 24;
  if (bits == FBitmapBits) return;
  FBitmapBits = bits;
  FState->InputConv.reset();
  FState->OutputConv.reset();
  FState->PreviewConv.reset();
  PreviewSettingsChanged = true;
}

void TCustomFFmpeg::RequestStop() {
  FStopRequested.store(true);
  FPauseCond.notify_all();
}

void TCustomFFmpeg::Pause() { FPaused.store(true); }

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard<std::mutex> lock(FPauseMutex);
    FPaused.store(false);
  }
  FPauseCond.notify_all();
}

void TCustomFFmpeg::WaitWhilePaused() {
  if (!FPaused.load(std::memory_order_relaxed)) return;
  std::unique_lock<std::mutex> lock(FPauseMutex);
  FPauseCond.wait(lock, [this] { return !FPaused.load() || FStopRequested.load(); });
}

void TCustomFFmpeg::Transcode() {
  FFinished = false;
  struct Counter {
    Counter() { ++gRunningTasks; }
    ~Counter() { --gRunningTasks; }
  } counter;
  FState->Run();
  FFinished = !StopRequested();
}

bool TCustomFFmpeg::CloseOutputEncoders() {
  try {
    FState->CloseEncoders();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::CloseInputDecoders() {
  try {
    FState->CloseDecoders();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

bool TCustomFFmpeg::CloseFiles() {
  try {
    FState->FreeStreamTables();
    FState->CloseFiles();
    return true;
  } catch (const std::exception& e) {
    LastErrorMessage = e.what();
    return false;
  }
}

void TCustomFFmpeg::CloseCodecsAndFiles() {
  CloseOutputEncoders();
  CloseInputDecoders();
  CloseFiles();
}
