// The crop box of the effect editor, one axis at a time: where the rubber band goes while a handle
// of the box is dragged or the box is dragged by its body, and where the box of an applied crop
// stands. The horizontal axis passes left, width, pointer x and the editing area's width; the
// vertical axis top, height, pointer y and the area's height. Positions are pixels of the editing
// area, which stands for the whole picture; the rubber band is the box less 2 pixels each side.
//
// Threads: any (pure functions).
#pragma once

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
