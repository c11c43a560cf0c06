// The single logger of all media components and of FFmpeg's own log output.
//
// At most one TFFLogger exists at a time. CurrentLogger() returns it, creating an automatic one
// when none exists; the program's own logger replaces an automatic one when it is constructed.
// Lines are filtered by level and handed to OnLog, by default on the main thread (the calling
// worker waits until the main thread has run the handler, see MainThread.h).
//
// Threads: construct, destroy and configure the logger on the main thread. Log/LogFmt and the
// FFmpeg hook may be called from any thread; from workers prefer the free FFLog/FFLogFmt, which
// look up the current logger under the module's lock.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "medialib/FFBaseComponent.h"

enum TLogLevel : int { llQuiet, llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// FFmpeg level numbers <-> TLogLevel: number = (level - 1) * 8; level = number / 8 + 1 (truncating)
// limited to llQuiet..llDebug, so FFmpeg's trace level 56 is llDebug.
int LogLevelToFFmpeg(TLogLevel level);
TLogLevel LogLevelFromFFmpeg(int number);
// "quiet", "panic", ..., "debug".
const char* LogLevelName(TLogLevel level);

// Values of one delivery.
struct TLogInfo {
  const void* Sender = nullptr;
  std::uint32_t ThreadID = 0;
  TLogLevel LogLevel = llInfo;
  std::string LogMsg;
};

using TLogEvent =
    std::function<void(const void* Sender, std::uint32_t AThreadID, TLogLevel ALogLevel, const std::string& ALogMsg)>;

class TFFLogger : public TFFBaseComponent {
 public:
  // Replaces an automatic logger; throws std::logic_error("Allow creating only one instance of
  // TFFLogger.") when the program's own logger already exists.
  TFFLogger();
  ~TFFLogger() override;

  bool AutoCreated() const { return FAutoCreated; }

  // Published: deliver on the main thread (default true); false runs OnLog on the calling thread.
  bool TriggerEventInMainThread = true;
  // Published event. Assign on the main thread before media work starts.
  TLogEvent OnLog;

  TLogLevel LogLevel() const { return FLogLevel; }
  // Stores the level and, when avutil is loaded, sets FFmpeg's level to match.
  void SetLogLevel(TLogLevel level);
  // "quiet".."debug" (any case) or a decimal FFmpeg level number; anything else throws
  // std::invalid_argument("'<text>' is not a valid integer value").
  void SetLogLevelByName(const std::string& name);

  // Installs the FFmpeg log callback and applies the level (called by the loader after avutil).
  void InstallFFmpegHook();

  // Logs one message of a media component. Passes when `level` <= LogLevel, and llVerbose
  // passes at every level but llQuiet.
  void Log(const void* sender, TLogLevel level, const std::string& msg);
  void LogFmt(const void* sender, TLogLevel level, const char* format, ...) __attribute__((format(printf, 4, 5)));
  void LogFmtV(const void* sender, TLogLevel level, const char* format, va_list args);

  // Id of the calling thread as reported in deliveries (the kernel thread id).
  static std::uint32_t CurrentThreadId();

 private:
  friend TFFLogger* CurrentLogger();
  struct TAutoTag {};
  explicit TFFLogger(TAutoTag);
  void ApplyLevel();

  bool FAutoCreated = false;
  TLogLevel FLogLevel = llInfo;
};

// The current logger; creates an automatic one (no owner, freed at process end) when none exists.
TFFLogger* CurrentLogger();

// Log through the current logger (safe from any thread while the program's logger exists).
void FFLog(const void* sender, TLogLevel level, const std::string& msg);
void FFLogFmt(const void* sender, TLogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The current FFmpeg level number the hook filters by (32 at start).
int CurrentFFmpegLogLevel();

// The callback installed into FFmpeg (exposed so tests can feed it text as FFmpeg would).
void FFmpegLogCallback(void* avcl, int level, const char* format, va_list args);
