// Shared texts of the media components: durations, sizes, FFmpeg error codes, media types.
// Pure functions; any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// "HH:MM:SS.mmm" (hours not wrapped at 24); "N/A" for FFmpeg's no-value constant.
std::string FormatDuration(std::int64_t microseconds);
// prefix + ": " + the fixed message for an FFmpeg error code ("Error number %d occurred" otherwise).
std::string FFmpegErrorText(const std::string& prefix, int code);
// "Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown".
std::string MediaTypeName(int codecType);
// "%.2f GB" / "%.2f MB" / "%.2f KB" above 1 GiB / 1 MiB / 1 KiB, else "%d Byte".
std::string SizeText(std::int64_t bytes);

// printf-style formatting into a std::string of whatever length the text needs.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VStringPrintf(const char* format, va_list args);
