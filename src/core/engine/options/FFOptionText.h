// The text conversions the option vocabulary's parts share (the option table, the disc targets,
// the option records): trimming, strict numbers with the fixed failure texts, durations for
// FFmpeg's parser, and logging through the engine's logger. Private to engine/options.
//
// Failures raise FFmpegException with the fixed English texts.
//
// Threads: any; pure functions apart from Log, which writes to the current logger.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "medialib/FFLogger.h"

namespace ffvocab {

// Without leading and trailing blanks, tabs and line breaks.
std::string Trim(const std::string& s);
std::string Lower(std::string s);
// `fmt` with up to four "%s" filled in; the result is cut at 2047 bytes.
std::string Printf(const char* fmt, const std::string& a, const std::string& b = {}, const std::string& c = {},
                   const std::string& d = {});
[[noreturn]] void Fail(const std::string& message);

// Strict decimal conversions; surrounding blanks and a leading "+" are allowed. Anything else
// fails with "'<text>' is not a valid integer value" (or "floating point").
int ToInt(const std::string& text);
int64_t ToInt64(const std::string& text);
double ToFloat(const std::string& text);
// Leading decimal number of `p` (like strtol); advances `p` past it.
int LeadingInt(const char*& p);

// The shortest text that reads back as the same float.
std::string FloatText(double v);
// Microseconds as a duration text for FFmpeg's parser ("-1.500000").
std::string DurationText(int64_t us);
// A duration or (duration false) a date for `option`, in microseconds.
int64_t ParseTime(const std::string& value, bool duration, const std::string& option);

void Log(TLogLevel level, const std::string& text);
bool IsOneOf(const std::string& s, std::initializer_list<const char*> names);

}  // namespace ffvocab
