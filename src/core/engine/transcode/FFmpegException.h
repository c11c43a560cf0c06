// The engine's error: raised inside the transcoding engine and its option vocabulary with a fixed
// English text; the encoder turns it into LastErrorMessage at its boundary, so it never crosses a
// component boundary, a thread or a C callback.
#pragma once
#include <stdexcept>
#include <string>

class FFmpegException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
