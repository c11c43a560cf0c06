/*
 * Answers whether a trim or watermark takes effect, reads frame size texts and picks the
 * watermark's font.
 */
#include "effects/Effects.h"

#include <cstdlib>

bool WatermarkHasText(const TWarterMarkEft* mark) {
  return mark != nullptr && mark->Text.find_first_not_of(" \t\r\n") != std::string::npos;
}

bool TrimApplied(const TDurationEft* trim) { return trim != nullptr && trim->Enabled; }

bool SplitFrameSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
  char* end = nullptr;
  const long w = std::strtol(text.c_str(), &end, 10);
  // The first number must run right up to the x, so "12 x34" fails.
  if (end != text.c_str() + x) return false;
  const long h = std::strtol(text.c_str() + x + 1, &end, 10);
  if (*end != '\0') return false;
  // Zero is accepted; the outputs are written only after this last check.
  if (w < 0 || h < 0 || w > 1 << 20 || h > 1 << 20) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

TWatermarkFont WatermarkFontOf(const TWarterMarkEft& effect) {
  TWatermarkFont font;
  // A name without a size, or the reverse, also discards the effect's colour and style.
  if (!effect.FontName.empty() && effect.FontSize != 0) {
    font.Name = effect.FontName;
    font.Size = effect.FontSize;
    font.Color = effect.FontColor;
    font.Style = effect.FontStyle;
  }
  return font;
}
