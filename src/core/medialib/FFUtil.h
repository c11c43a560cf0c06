// Equivalents of FFmpeg's header-only helpers that call exported functions (av_err2str,
// avio_tell, av_opt_set_int_list), written over the bound `ff::` pointers. Any thread.
#pragma once

#include <climits>
#include <string>

#include "medialib/FFApi.h"

// FFmpeg's own text for an error code (what av_err2str gives).
inline std::string FFErrorString(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (!ff::av_strerror || ff::av_strerror(code, buffer, sizeof buffer) < 0)
    std::snprintf(buffer, sizeof buffer, "Error number %d occurred", code);
  return buffer;
}

// Current position of an I/O context (avio_tell).
inline std::int64_t FFAvioTell(AVIOContext* pb) { return ff::avio_seek(pb, 0, SEEK_CUR); }

// Sets a list option ended by `terminator` (av_opt_set_int_list), e.g. a buffer sink's "pix_fmts".
template <class T>
int FFOptSetIntList(void* obj, const char* name, const T* list, T terminator, int searchFlags) {
  const unsigned count = ff::av_int_list_length_for_size(sizeof(T), list, static_cast<std::uint64_t>(terminator));
  if (count > INT_MAX / sizeof(T)) return AVERROR(EINVAL);
  return ff::av_opt_set_bin(obj, name, reinterpret_cast<const std::uint8_t*>(list), static_cast<int>(count * sizeof(T)),
                            searchFlags);
}
