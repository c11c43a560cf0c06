/*
 * Converts option text to numbers and times and back. ParseNumber does the work for ToInt, ToInt64
 * and ToFloat; it and ParseTime report bad input through Fail, which throws, so a value that comes
 * back has passed its check. LeadingInt is the lenient one and never throws.
 */
#include "engine/options/FFOptionText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "engine/transcode/FFmpegException.h"
#include "medialib/FFApi.h"

namespace ffvocab {

std::string Trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string Lower(std::string s) {
  // tolower is defined only for unsigned char values and EOF, so bytes above 127 must not arrive
  // as negative chars.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string Printf(const char* fmt, const std::string& a, const std::string& b, const std::string& c,
                   const std::string& d) {
  char buf[2048];
  std::snprintf(buf, sizeof buf, fmt, a.c_str(), b.c_str(), c.c_str(), d.c_str());
  return buf;
}

void Fail(const std::string& message) { throw FFmpegException(message); }

namespace {

template <typename T>
T ParseNumber(const std::string& text, const char* failure) {
  const std::string t = Trim(text);
  T v{};
  const char* first = t.c_str();
  // from_chars does not accept a leading "+", so it is stepped over first.
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, t.c_str() + t.size(), v);
  // from_chars stops at the first character it cannot use, so the end pointer must reach the end
  // of the text: "12x" fails, and so does an out-of-range number.
  bool ok = !t.empty() && r.ec == std::errc() && r.ptr == t.c_str() + t.size();
  // from_chars also reads "inf" and "nan", which are refused here.
  if constexpr (std::is_floating_point_v<T>) ok = ok && std::isfinite(v);
  if (!ok) Fail("'" + text + "' is not a valid " + failure + " value");
  return v;
}

}  // namespace

int ToInt(const std::string& text) { return ParseNumber<int>(text, "integer"); }
int64_t ToInt64(const std::string& text) { return ParseNumber<int64_t>(text, "integer"); }
double ToFloat(const std::string& text) { return ParseNumber<double>(text, "floating point"); }

int LeadingInt(const char*& p) {
  // Without digits strtol leaves p where it was and gives 0.
  long v = std::strtol(p, const_cast<char**>(&p), 10);
  // long can be wider than int, so large values stop at the int limits instead of wrapping.
  return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

std::string FloatText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
  return std::string(buf, r.ptr);
}

std::string DurationText(int64_t us) {
  const bool neg = us < 0;
  // The sign is kept apart because -500000 / 1000000 is 0 and would lose it; negating as unsigned
  // also works for INT64_MIN.
  const uint64_t a = neg ? 0 - static_cast<uint64_t>(us) : static_cast<uint64_t>(us);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%llu.%06llu", neg ? "-" : "", static_cast<unsigned long long>(a / 1000000),
                static_cast<unsigned long long>(a % 1000000));
  return buf;
}

int64_t ParseTime(const std::string& value, bool duration, const std::string& option) {
  int64_t us = 0;
  if (ff::av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0)
    Fail(Printf("Invalid %s specification for %s: %s", duration ? "duration" : "date", option, value));
  return us;
}

void Log(TLogLevel level, const std::string& text) { FFLog(nullptr, level, text); }

bool IsOneOf(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

}  // namespace ffvocab
