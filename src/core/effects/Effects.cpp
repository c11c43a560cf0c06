#include "effects/Effects.h"

#include <cstdlib>

bool TrimApplied(const TDurationEft* trim) { return trim != nullptr && trim->Enabled; }

int EvenCropPixels(int size, long double percent) {
  const auto pixels = static_cast<int64_t>(static_cast<long double>(size) * percent / 100.0L);
  return static_cast<int>(2 * (pixels / 2));
}

bool SplitFrameSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  char* end = nullptr;
  const long w = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  const long h = std::strtol(text.c_str() + x + 1, &end, 10);
  if (*end != '\0') return false;
  if (w < 0 || h < 0 || w > 1 << 20 || h > 1 << 20) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

TWatermarkFont WatermarkFontOf(const TWarterMarkEft& effect) {
  TWatermarkFont font;
  if (!effect.FontName.empty() && effect.FontSize != 0) {
    font.Name = effect.FontName;
    font.Size = effect.FontSize;
    font.Color = effect.FontColor;
    font.Style = effect.FontStyle;
  }
  return font;
}

void WatermarkOrigin(const TWarterMarkEft& effect, int width, int height, int& x, int& y) {
  x = static_cast<int>(static_cast<long double>(width) * effect.Left / 100);
  y = static_cast<int>(static_cast<long double>(height) * effect.Top / 100);
}
