// Reading a finished output back before its task is called finished: the file opens, holds the
// streams the task wrote, lasts as long as its source (or trim) within half a second or 2%, and
// its last pictures (the last audio of an output without video) decode.
//
// Threads: any thread; the codec lock is taken around probing and codec open and close.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transcode/FFOutputCheck.h"

extern "C" {
#include <libavutil/avutil.h>
}

struct TOutputExpectation {
  std::string FileName;
  std::vector<AVMediaType> Streams;  // kinds of the streams written, in order
  int64_t Duration = -1;             // µs the output should last; -1: not checked
};

// Allowed difference between the measured and the expected duration: 0.5 s or 2%, the larger.
int64_t DurationTolerance(int64_t expectedUs);

// Checks one output. The error texts name the file and say what differed.
TOutputCheck VerifyOutputFile(const TOutputExpectation& expected);
