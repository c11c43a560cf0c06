// The geometry of crop and watermark, one piece of code for the effect editor's preview and for
// the conversion:
// - the crop box of the editor, one axis at a time: where the rubber band goes while a handle of
//   the box is dragged or the box is dragged by its body, and where the box of an applied crop
//   stands. The horizontal axis passes left, width, pointer x and the editing area's width; the
//   vertical axis top, height, pointer y and the area's height. Positions are pixels of the
//   editing area, which stands for the whole picture; the rubber band is the box less 2 pixels
//   each side;
// - the pixels a crop cuts off the source picture, and the part of it the output shows (scaled to
//   the output's frame, that part fills it);
// - where the watermark's text goes in the output picture.
//
// Threads: any (pure functions).
#pragma once

#include "effects/Effects.h"

// A stretch of one axis: a left and a width, or a top and a height.
struct TCropSpan {
  int Start = 0;
  int Length = 0;
  bool operator==(const TCropSpan&) const = default;
};

// The rubber band while a handle of the crop box `box` is dragged. `pressAt` is where the box was
// pressed and `pointer` where the pointer is now, both in the box's own coordinates; `area` is the
// editing area's length. A press within 4 pixels of the box's far end (right or bottom) drags that
// end, any other press the near end (left or top). Dragged beyond the end that stays, the band
// flips to that end's other side. A dragged near end stops at the area's start; a dragged far end
// takes the pointer as at most the area's length (counted from the box's start, as the box's own
// coordinates are).
TCropSpan ResizedCropBand(TCropSpan box, int pressAt, int pointer, int area);

// The rubber band's start while the crop box is dragged by its body: the band follows the pointer
// and stays inside the area (at 0 when it is longer than the area).
int MovedCropBandStart(TCropSpan box, int pressAt, int pointer, int bandLength, int area);

// The crop box of a crop with margins `nearPercent` (left or top) and `farPercent` (right or
// bottom) of an area of `area` pixels, each step truncated toward zero.
TCropSpan CropBoxSpan(int area, long double nearPercent, long double farPercent);

// A rectangle of pixels.
struct TPixelRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TPixelRect&) const = default;
};

// What a crop cuts off each side of a picture, pixels.
struct TCropMargins {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TCropMargins&) const = default;
};

// Pixels cut for a margin of `percent` of `size` pixels: truncated toward zero, then rounded
// down to an even count (chroma planes of 4:2:0 pictures need even crops), so never more than
// the mark.
int EvenCropPixels(int size, long double percent);

// The margins of `crop` on a picture of `width` x `height`: its percentages are of that picture
// (the source, whatever the output's size). At least 2 pixels are left each way.
TCropMargins CropMarginsOf(const TCropEft& crop, int width, int height);

// The part of a `width` x `height` source picture that the output shows: the picture less the
// crop's margins (the whole picture without a crop).
TPixelRect ShownSourceRect(const TCropEft* crop, int width, int height);

// Where the watermark's text goes in an output picture of `width` x `height`.
struct TWatermarkPlace {
  int X = 0;  // top-left corner of the text, pixels of the output picture
  int Y = 0;
  bool Moved = false;  // moved inside, the text would have reached past an edge
  bool Fits = true;    // false: the text is larger than the picture and cannot be drawn whole
};

// The text's top-left corner at the effect's percentages of the output picture (the part of the
// source the editor's crop box stands for, filling the output), truncated toward zero; a text of
// `textWidth` x `textHeight` that would reach past the right or bottom edge is moved inside.
TWatermarkPlace PlaceWatermark(const TWarterMarkEft& effect, int width, int height, int textWidth, int textHeight);
