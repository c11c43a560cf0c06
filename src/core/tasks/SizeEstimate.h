// The expected size of a task item's output, as the row shows it before converting: from the
// bitrates where the settings give them, from the source for copied streams, and a plain label
// where neither can tell (encoders that work to a quality, not a bitrate).
// Pure functions of their arguments; main thread (they read the item the panels edit).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class TMediaInfo;
class TFFDecoder;

// What the decoder knows of the source's size and rates; unknown values are 0 or less.
struct TSourceSize {
  int64_t FileBytes = -1;
  int64_t DurationUs = -1;
  int64_t VideoBitRate = 0;  // bits per second of the first video stream
  int64_t AudioBitRate = 0;  // bits per second of the first audio stream
};

TSourceSize SourceSizeOf(TFFDecoder* decoder);

struct TSizeEstimate {
  std::optional<int64_t> Bytes;  // set when an estimate could be made
  bool BadBitrate = false;       // a bitrate setting without a number (nothing can be told)
};

// `lengthUs` is the output's length. Bitrate-based parts keep the row's long-standing
// arithmetic: whole seconds, kilobits per second / 8 as kilobytes per second.
TSizeEstimate EstimateOutputSize(const TMediaInfo& item, const TSourceSize& source, int64_t lengthUs);
