#include "effects/CropGeometry.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The far end (right or bottom) moves; the near end stays at box.Start + 2.
TCropSpan MoveFarEnd(TCropSpan box, int pointer, int area) {
  if (pointer > 1 && pointer < box.Length - 2) return {box.Start + 2, pointer - 2};
  if (pointer >= box.Length - 2) return {box.Start + 2, std::min(pointer, area) - 2};
  return {box.Start + pointer + 2, std::abs(pointer)};  // flipped before the near end
}

// The near end (left or top) moves; the far end stays at box.Start + box.Length - 2.
TCropSpan MoveNearEnd(TCropSpan box, int pointer) {
  const int farEnd = box.Start + box.Length - 2;
  if (pointer > 1 && pointer < box.Length - 2) return {box.Start + pointer, box.Length - pointer - 2};
  if (pointer >= box.Length - 2) return {farEnd, pointer - box.Length + 2};  // flipped past the far end
  const int start = std::max(box.Start + pointer, 0);
  return {start, farEnd - start};
}

}  // namespace

TCropSpan ResizedCropBand(TCropSpan box, int pressAt, int pointer, int area) {
  return pressAt >= box.Length - 4 ? MoveFarEnd(box, pointer, area) : MoveNearEnd(box, pointer);
}

int MovedCropBandStart(TCropSpan box, int pressAt, int pointer, int bandLength, int area) {
  return std::clamp(pointer + box.Start - pressAt + 2, 0, std::max(area - bandLength, 0));
}

TCropSpan CropBoxSpan(int area, long double nearPercent, long double farPercent) {
  const long double length = area;
  const int start = static_cast<int>(length * nearPercent / 100);
  return {start, static_cast<int>((length - start) - length * farPercent / 100)};
}
