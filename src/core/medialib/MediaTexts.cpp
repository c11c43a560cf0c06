/*
 * Turns numbers and codes from media work into display text, and offers printf-style formatting
 * into strings. The functions share no state; StringPrintf only packs its arguments and leaves the
 * formatting to VStringPrintf. FFmpeg supplies nothing but constants here, so no library has to be
 * loaded first.
 */
#include "medialib/MediaTexts.h"

#include <cstdio>

#include "medialib/FFApi.h"

// Integer division splits the whole seconds, and the remainder is cut, not rounded, to
// milliseconds: 3723004567 gives s = 3723, then 1, 2 and 3, and 4567 * 1000 / 1000000 = 4, so the
// text is "01:02:03.004".
std::string FormatDuration(std::int64_t us) {
  // Tested first because the constant is the lowest 64-bit value and would otherwise be split up
  // like a real time.
  if (us == AV_NOPTS_VALUE) return "N/A";
  const std::int64_t s = us / 1000000;
  const std::int64_t hours = s / 60 / 60;
  const std::int64_t minutes = (s / 60) % 60;
  const std::int64_t seconds = s % 60;
  const std::int64_t ms = (us % 1000000) * 1000 / 1000000;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2lld:%.2lld:%.2lld.%.3lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds), static_cast<long long>(ms));
  return buffer;
}

std::string FFmpegErrorText(const std::string& prefix, int code) {
  // The messages keep their historic wording; the codes are today's FFmpeg codes of the same
  // meaning (end of file and invalid data have their own tags now, "unknown format" is reported
  // as a missing demuxer/muxer, an unsupported protocol as a missing protocol).
  const char* message = nullptr;
  switch (code) {
    case AVERROR(ENOENT):
      message = "No such file or directory";
      break;
    case AVERROR(EIO):
      message = "I/O error";
      break;
    case AVERROR(ENOMEM):
      message = "Not enough memory";
      break;
    case AVERROR_INVALIDDATA:
      message = "Invalid data found when processing input";
      break;
    case AVERROR_EOF:
      message = "End of file";
      break;
    case AVERROR(EDOM):
      message = "Number syntax expected in filename";
      break;
    case AVERROR(EILSEQ):
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND:
      message = "Unknown format";
      break;
    case AVERROR(EPROTONOSUPPORT):
    case AVERROR_PROTOCOL_NOT_FOUND:
      message = "Unsupported network protocol";
      break;
    case AVERROR_PATCHWELCOME:
      message = "Not yet implemented in FFmpeg";
      break;
    default:
      break;
  }
  // A null message means the switch did not list the code, so its number is shown instead.
  if (message) return prefix + ": " + message;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "Error number %d occurred", code);
  return prefix + ": " + buffer;
}

std::string MediaTypeName(int codecType) {
  switch (codecType) {
    case AVMEDIA_TYPE_VIDEO:
      return "Video";
    case AVMEDIA_TYPE_AUDIO:
      return "Audio";
    case AVMEDIA_TYPE_DATA:
      return "Data";
    case AVMEDIA_TYPE_SUBTITLE:
      return "Subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
      return "Attachment";
    default:
      return "Unknown";
  }
}

std::string SizeText(std::int64_t bytes) {
  char buffer[64];
  // The comparisons are strict: exactly 1024 stays "1024 Byte", while 1536 becomes "1.50 KB".
  if (bytes > 1073741824)
    std::snprintf(buffer, sizeof buffer, "%.2f GB", static_cast<double>(bytes) / 1073741824.0);
  else if (bytes > 1048576)
    std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(bytes) / 1048576.0);
  else if (bytes > 1024)
    std::snprintf(buffer, sizeof buffer, "%.2f KB", static_cast<double>(bytes) / 1024.0);
  else
    std::snprintf(buffer, sizeof buffer, "%lld Byte", static_cast<long long>(bytes));
  return buffer;
}

std::string VStringPrintf(const char* format, va_list args) {
  char stack[512];
  va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets a copy and `args` stays unread
  // for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (n < 0) return {};
  // The result is the full length without the terminator, even when the text was cut: 511
  // characters fit the stack buffer, 512 need the second pass.
  if (static_cast<size_t>(n) < sizeof stack) return std::string(stack, static_cast<size_t>(n));
  // The extra byte holds the terminator and is dropped by the resize below.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VStringPrintf(format, args);
  va_end(args);
  return out;
}
