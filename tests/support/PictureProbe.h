// What a converted file shows and sounds like, read with the ffmpeg tools: decoded pictures, the
// test patterns of the fixtures (picture numbers, ramps) and the instants of the sync fixtures'
// white picture and beep.
#pragma once

#include <cstdint>
#include <string>

namespace fixtures {

// One decoded picture, planar YUV 4:2:0 with 8 bits a sample.
struct TYuvPicture {
  int Width = 0, Height = 0;
  std::string Y, U, V;  // Width x Height, then (Width + 1) / 2 x (Height + 1) / 2 each
  bool Empty() const { return Y.empty(); }
  int LumaAt(int x, int y) const { return static_cast<unsigned char>(Y[static_cast<size_t>(y) * Width + x]); }
  int BlueAt(int x, int y) const {
    return static_cast<unsigned char>(U[static_cast<size_t>(y) * ((Width + 1) / 2) + x]);
  }
  int RedAt(int x, int y) const {
    return static_cast<unsigned char>(V[static_cast<size_t>(y) * ((Width + 1) / 2) + x]);
  }
};

// Picture `index` (from 0, in display order) of the first video stream of `file`; empty when
// there is none.
TYuvPicture DecodePicture(const std::string& file, int index = 0);

// The number in a sync fixture's barcode: eight blocks across the top quarter, block k bright
// when bit k of the picture's number is set.
int PictureNumber(const TYuvPicture& picture);

// Where column `x` (row `y`) of a picture of a ramp fixture was in the source: percent of the
// source's width (height), from the luma (blue-difference) ramp averaged over the middle half
// of the column (row).
double RampColumnPercent(const TYuvPicture& picture, int x);
double RampRowPercent(const TYuvPicture& picture, int y);
// The same from the luma ramp (top to bottom) of the edge ramps fixture.
double LumaRampRowPercent(const TYuvPicture& picture, int y);

// Instants of a file, seconds of its container's clock (as a player shows them; -1 when not
// found): the first picture that is white below the barcode, the first millisecond of sound
// louder than -20 dBFS, the first picture and the first sound.
struct TSyncTimes {
  double White = -1, Beep = -1, FirstPicture = -1, FirstSound = -1;
  // Picture minus sound, ms.
  double OffsetMs() const { return (White - Beep) * 1000; }
};
TSyncTimes MeasureSync(const std::string& file);

// What is wrong with `output`, a trim from `startUs` (µs from the container's start) of the sync
// fixture `source`; empty when nothing is. Its first picture must be the source's picture on
// screen at the start, within one picture (a copy's: the key picture at or before it); picture
// and sound must keep the source's offset within 20 ms; a copy's sound starts with its picture.
std::string TrimProblems(const std::string& source, const std::string& output, std::int64_t startUs, bool copied);

}  // namespace fixtures
