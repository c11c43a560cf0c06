#include "effects/Effects.h"

bool TrimApplied(const TDurationEft* trim) { return trim != nullptr && trim->Enabled; }

int EvenCropPixels(int size, long double percent) {
  const auto pixels = static_cast<int64_t>(static_cast<long double>(size) * percent / 100.0L);
  return static_cast<int>(2 * (pixels / 2));
}
