/*
 * Turns crop percentages, pointer positions and text sizes into whole pixels. The drag functions
 * treat one axis at a time and return the rubber band, not the box. For a conversion,
 * ShownSourceRect goes through CropMarginsOf, which rounds each margin with EvenCropPixels and
 * then limits each pair.
 */
#include "effects/CropGeometry.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// The far end (right or bottom) moves; the near end stays at box.Start + 2.
TCropSpan MoveFarEnd(TCropSpan box, int pointer, int area) {
  // Box {100, 50} with the pointer at 30 gives {102, 28}: the band ends at 130, under the pointer.
  if (pointer > 1 && pointer < box.Length - 2) return {box.Start + 2, pointer - 2};
  if (pointer >= box.Length - 2) return {box.Start + 2, std::min(pointer, area) - 2};
  // With the same box and the pointer at -20 this gives {82, 20}, which ends at 102, the fixed
  // near end.
  return {box.Start + pointer + 2, std::abs(pointer)};  // flipped before the near end
}

// The near end (left or top) moves; the far end stays at box.Start + box.Length - 2.
TCropSpan MoveNearEnd(TCropSpan box, int pointer) {
  const int farEnd = box.Start + box.Length - 2;
  if (pointer > 1 && pointer < box.Length - 2) return {box.Start + pointer, box.Length - pointer - 2};
  if (pointer >= box.Length - 2) return {farEnd, pointer - box.Length + 2};  // flipped past the far end
  // The start is limited before the length is taken from it, so the far end stays put even when
  // the pointer leaves the area.
  const int start = std::max(box.Start + pointer, 0);
  return {start, farEnd - start};
}

}  // namespace

TCropSpan ResizedCropBand(TCropSpan box, int pressAt, int pointer, int area) {
  return pressAt >= box.Length - 4 ? MoveFarEnd(box, pointer, area) : MoveNearEnd(box, pointer);
}

int MovedCropBandStart(TCropSpan box, int pressAt, int pointer, int bandLength, int area) {
  // The +2 turns the box's start into the band's. The inner max keeps the upper bound from falling
  // below 0, which std::clamp does not allow.
  return std::clamp(pointer + box.Start - pressAt + 2, 0, std::max(area - bandLength, 0));
}

TCropSpan CropBoxSpan(int area, long double nearPercent, long double farPercent) {
  const long double length = area;
  const int start = static_cast<int>(length * nearPercent / 100);
  // The far margin is subtracted untruncated: area 101 with 10 percent each side gives start 10
  // and length 80 (from 80.9).
  return {start, static_cast<int>((length - start) - length * farPercent / 100)};
}

int EvenCropPixels(int size, long double percent) {
  const auto pixels = static_cast<int64_t>(static_cast<long double>(size) * percent / 100.0L);
  return static_cast<int>(2 * (std::max<int64_t>(pixels, 0) / 2));
}

TCropMargins CropMarginsOf(const TCropEft& crop, int width, int height) {
  TCropMargins m{EvenCropPixels(width, crop.Left), EvenCropPixels(height, crop.Top), EvenCropPixels(width, crop.Right),
                 EvenCropPixels(height, crop.Bottom)};
  // Margins that would leave less than 2 pixels give way, the far side first.
  auto keep = [](int size, int& nearSide, int& farSide) {
    const int room = std::max(size - 2, 0) & ~1;
    // For size 100 and margins of 60 each, room is 98: the near side keeps 60, the far side drops
    // to 38, and 2 pixels remain.
    nearSide = std::min(nearSide, room);
    farSide = std::min(farSide, (room - nearSide) & ~1);
  };
  keep(width, m.Left, m.Right);
  keep(height, m.Top, m.Bottom);
  return m;
}

TPixelRect ShownSourceRect(const TCropEft* crop, int width, int height) {
  if (crop == nullptr) return {0, 0, width, height};
  const TCropMargins m = CropMarginsOf(*crop, width, height);
  return {m.Left, m.Top, width - m.Left - m.Right, height - m.Top - m.Bottom};
}

TWatermarkPlace PlaceWatermark(const TWarterMarkEft& effect, int width, int height, int textWidth, int textHeight) {
  TWatermarkPlace place;
  const auto at = [](int size, long double percent) {
    return std::max(static_cast<int>(static_cast<long double>(size) * percent / 100), 0);
  };
  const auto inside = [&place](int start, int size, int length) {
    // Tested first, since size - length would be negative for such a text. Otherwise, a 200 pixel
    // text at 500 in 640 moves to 440.
    if (length > size) {
      place.Fits = false;
      return 0;
    }
    if (start + length <= size) return start;
    place.Moved = true;
    return size - length;
  };
  place.X = inside(at(width, effect.Left), width, textWidth);
  place.Y = inside(at(height, effect.Top), height, textHeight);
  return place;
}
