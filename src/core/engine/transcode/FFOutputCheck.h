// The result of reading a finished output back (see engine/transcode/FFVerify.h), kept free of media
// library headers so that the encoder's headers can carry it.
#pragma once
#include <cstdint>
#include <string>

// What the read-back found.
struct TOutputCheck {
  std::string Error;      // empty: the output passed
  int64_t Duration = -1;  // µs measured (from the first to the last packet's end)
  int TailPackets = 0;    // packets of the checked stream decoded at the end
  int TailFrames = 0;     // pictures (or audio frames) they gave
};
