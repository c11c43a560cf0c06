#include "medialib/FFLogger.h"
#include "medialib/MediaTexts.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "medialib/FFApi.h"
#include "medialib/MainThread.h"

namespace {

// Longest text one FFmpeg call contributes (longer output is cut), and longest line delivered
// (longer lines are split into several deliveries, at a UTF-8 character boundary).
constexpr std::size_t kMaxPieceBytes = 64 * 1024;
constexpr std::size_t kMaxLineBytes = 2047;

// Module state. Never freed: FFmpeg threads may still call the hook while the process exits.
struct TLoggerModule {
  std::mutex mutex;                              // guards current, autoLogger
  TFFLogger* current = nullptr;                  // the one logger, or nullptr
  std::unique_ptr<TFFLogger> autoLogger;         // owns the current logger when it was made on demand
  std::mutex listMutex;                          // guards pending
  std::map<std::uint32_t, std::string> pending;  // unfinished FFmpeg line per thread
  std::atomic<int> ffmpegLevel{32};
};

TLoggerModule& Module() {
  static TLoggerModule* module = new TLoggerModule;
  return *module;
}

// The formatted text, cut at `limit` bytes (the line splitter then cuts it into pieces).
std::string VFormat(const char* format, va_list args, std::size_t limit) {
  std::string text = VStringPrintf(format, args);
  if (text.size() > limit) text.resize(limit);
  return text;
}

// Splits `line` into pieces of at most kMaxLineBytes without cutting a UTF-8 sequence.
std::vector<std::string> SplitLong(std::string line) {
  std::vector<std::string> parts;
  while (line.size() > kMaxLineBytes) {
    std::size_t cut = kMaxLineBytes;
    for (int back = 0; back < 3 && cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80; ++back) --cut;
    parts.push_back(line.substr(0, cut));
    line.erase(0, cut);
  }
  parts.push_back(std::move(line));
  return parts;
}

// Hands one delivery to the handler: on the main thread when asked (the worker waits), else here.
// The handler is looked up again on the main thread, so a logger freed meanwhile is not called.
void Deliver(TFFLogger* logger, TLogEvent handler, bool inMainThread, TLogInfo info) {
  try {
    if (!inMainThread) {
      handler(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
      return;
    }
    RunOnMain([&] {
      TLogEvent current;
      {
        std::lock_guard lock(Module().mutex);
        if (Module().current != logger || !logger->OnLog) return;
        current = logger->OnLog;
      }
      current(info.Sender, info.ThreadID, info.LogLevel, info.LogMsg);
    });
  } catch (...) {
    // A failing handler must not unwind into FFmpeg or into the component that logged.
  }
}

// Delivers through the current logger when it has a handler; `filter` decides on its level.
template <class Filter>
void DeliverCurrent(const void* sender, std::uint32_t threadId, TLogLevel level, std::string msg, Filter filter,
                    bool senderIsLogger) {
  TFFLogger* logger = nullptr;
  TLogEvent handler;
  bool inMain = true;
  {
    std::lock_guard lock(Module().mutex);
    logger = Module().current;
    if (!logger || !logger->OnLog || !filter(logger->LogLevel())) return;
    handler = logger->OnLog;
    inMain = logger->TriggerEventInMainThread;
  }
  TLogInfo info;
  info.Sender = senderIsLogger ? logger : sender;
  info.ThreadID = threadId;
  info.LogLevel = level;
  info.LogMsg = std::move(msg);
  Deliver(logger, std::move(handler), inMain, std::move(info));
}

bool ComponentMessagePasses(TLogLevel message, TLogLevel threshold) {
  if (threshold == llQuiet) return false;
  return message <= threshold || message == llVerbose;
}

}  // namespace

int LogLevelToFFmpeg(TLogLevel level) { return (static_cast<int>(level) - 1) * 8; }

TLogLevel LogLevelFromFFmpeg(int number) {
  const int level = number / 8 + 1;
  return static_cast<TLogLevel>(std::clamp(level, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

const char* LogLevelName(TLogLevel level) {
  static const char* const names[] = {"quiet", "panic", "fatal", "error", "warning", "info", "verbose", "debug"};
  const int i = static_cast<int>(level);
  return i >= 0 && i <= 7 ? names[i] : "";
}

int CurrentFFmpegLogLevel() { return Module().ffmpegLevel.load(); }

std::uint32_t TFFLogger::CurrentThreadId() { return static_cast<std::uint32_t>(gettid()); }

TFFLogger::TFFLogger() {
  std::unique_ptr<TFFLogger> replaced;
  {
    std::lock_guard lock(Module().mutex);
    if (Module().current && Module().current->FAutoCreated) {
      replaced = std::move(Module().autoLogger);
      Module().current = nullptr;
    }
    if (Module().current) throw std::logic_error("Allow creating only one instance of TFFLogger.");
    FLogLevel = LogLevelFromFFmpeg(Module().ffmpegLevel.load());
    Module().current = this;
  }
  // `replaced` is freed here, after this logger took its place.
}

TFFLogger::TFFLogger(TAutoTag) : FAutoCreated(true) { FLogLevel = LogLevelFromFFmpeg(Module().ffmpegLevel.load()); }

TFFLogger::~TFFLogger() {
  std::lock_guard lock(Module().mutex);
  if (Module().current == this) Module().current = nullptr;
}

TFFLogger* CurrentLogger() {
  std::lock_guard lock(Module().mutex);
  if (!Module().current) {
    Module().autoLogger.reset(new TFFLogger(TFFLogger::TAutoTag{}));
    Module().current = Module().autoLogger.get();
  }
  return Module().current;
}

void TFFLogger::ApplyLevel() {
  if (!ff::av_log_set_level) return;
  const int number = LogLevelToFFmpeg(FLogLevel);
  Module().ffmpegLevel = number;
  ff::av_log_set_level(number);
}

void TFFLogger::SetLogLevel(TLogLevel level) {
  if (level == FLogLevel) return;
  FLogLevel = level;
  ApplyLevel();
}

void TFFLogger::SetLogLevelByName(const std::string& name) {
  static const struct {
    const char* name;
    int number;
  } kNames[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& entry : kNames) {
    if (lower == entry.name) {
      SetLogLevel(LogLevelFromFFmpeg(entry.number));
      return;
    }
  }
  // A decimal integer, optionally signed, with surrounding blanks allowed.
  const char* begin = name.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  while (end && *end == ' ') ++end;
  const bool digits = end != begin && std::any_of(begin, static_cast<const char*>(end),
                                                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!digits || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    throw std::invalid_argument("'" + name + "' is not a valid integer value");
  SetLogLevel(LogLevelFromFFmpeg(static_cast<int>(value)));
}

void TFFLogger::InstallFFmpegHook() {
  assert(ff::av_log_set_callback && ff::av_log_set_level);
  if (!ff::av_log_set_callback || !ff::av_log_set_level) return;
  ff::av_log_set_callback(&FFmpegLogCallback);
  ApplyLevel();
}

void TFFLogger::Log(const void* sender, TLogLevel level, const std::string& msg) {
  TLogEvent handler;
  bool inMain = true;
  {
    std::lock_guard lock(Module().mutex);
    if (!OnLog || !ComponentMessagePasses(level, FLogLevel)) return;
    handler = OnLog;
    inMain = TriggerEventInMainThread;
  }
  Deliver(this, std::move(handler), inMain, TLogInfo{sender, CurrentThreadId(), level, msg});
}

void TFFLogger::LogFmtV(const void* sender, TLogLevel level, const char* format, va_list args) {
  if (!OnLog || !ComponentMessagePasses(level, FLogLevel)) return;
  Log(sender, level, VFormat(format, args, kMaxPieceBytes));
}

void TFFLogger::LogFmt(const void* sender, TLogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogFmtV(sender, level, format, args);
  va_end(args);
}

void FFLog(const void* sender, TLogLevel level, const std::string& msg) {
  CurrentLogger();
  DeliverCurrent(
      sender, TFFLogger::CurrentThreadId(), level, msg,
      [level](TLogLevel threshold) { return ComponentMessagePasses(level, threshold); }, false);
}

void FFLogFmt(const void* sender, TLogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string msg = VFormat(format, args, kMaxPieceBytes);
  va_end(args);
  FFLog(sender, level, msg);
}

void FFmpegLogCallback(void* avcl, int level, const char* format, va_list args) {
  // Levels may carry colour bits above the low byte; AV_LOG_QUIET (-8) stays as it is.
  const int number = level >= 0 ? (level & 0xFF) : level;
  if (number > Module().ffmpegLevel.load() || !format) return;

  std::string prefix;
  if (avcl) {
    const AVClass* avc = *static_cast<const AVClass* const*>(avcl);
    if (avc && avc->item_name) {
      char buffer[256];
      std::snprintf(buffer, sizeof buffer, "[%s @ %p] ", avc->item_name(avcl), avcl);
      prefix = buffer;
    }
  }
  std::string text = VFormat(format, args, kMaxPieceBytes);

  const std::uint32_t threadId = TFFLogger::CurrentThreadId();
  std::vector<std::string> lines;
  {
    std::lock_guard lock(Module().listMutex);
    std::string& pending = Module().pending[threadId];
    if (pending.empty())
      pending = prefix + text;
    else
      pending += text;
    for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos;) {
      lines.push_back(pending.substr(0, feed));
      pending.erase(0, feed + 1);
    }
    // An unfinished line is bounded too: what exceeds the limit goes out as lines of its own.
    while (pending.size() > kMaxLineBytes) {
      auto parts = SplitLong(std::move(pending));
      pending = std::move(parts.back());
      parts.pop_back();
      for (auto& part : parts) lines.push_back(std::move(part));
    }
    if (pending.empty()) Module().pending.erase(threadId);
  }
  const TLogLevel mapped = LogLevelFromFFmpeg(number);
  for (auto& line : lines)
    for (auto& part : SplitLong(std::move(line)))
      DeliverCurrent(
          nullptr, threadId, mapped, std::move(part), [](TLogLevel) { return true; }, true);
}
