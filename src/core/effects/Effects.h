// Effect records of a task item: trim, crop and text watermark.
//
// Plain data written by the effect editor and read by the size estimate, the options builder
// and the watermark drawing of the output hook. A freshly created record has every flag false,
// every number 0 and every string empty. An item (TMediaInfo) holds at most one of each.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "medialib/Bitmap.h"

// Trim: convert only [StartTime, StartTime + Duration) of the source.
class TDurationEft {
 public:
  bool Enabled = false;   // true once the trim was applied in the editor
  int64_t StartTime = 0;  // microseconds into the source
  int SelStart = 0;       // editor track-bar position of the start mark
  int64_t Duration = 0;   // microseconds (end minus start)
  int SelEnd = 0;         // editor track-bar position of the end mark
};

// Crop: margins in percent of the picture's width (Left, Right) and height (Top, Bottom).
class TCropEft {
 public:
  bool Enabled = false;
  long double Left = 0;
  long double Top = 0;
  long double Right = 0;
  long double Bottom = 0;
};

// Text styles of the watermark font, combinable as bits.
enum class TFontStyle : uint8_t { Bold = 1, Italic = 2, Underline = 4, StrikeOut = 8 };

// A set of TFontStyle values.
struct TFontStyles {
  uint8_t Bits = 0;
  bool Has(TFontStyle s) const { return (Bits & static_cast<uint8_t>(s)) != 0; }
  void Include(TFontStyle s) { Bits |= static_cast<uint8_t>(s); }
  void Exclude(TFontStyle s) { Bits &= static_cast<uint8_t>(~static_cast<uint8_t>(s)); }
  bool operator==(const TFontStyles&) const = default;
};

// Text watermark; the class name keeps its historical spelling. The font is plain data (the
// core links no toolkit): an empty FontName or a FontSize of 0 means the default watermark font.
class TWarterMarkEft {
 public:
  bool Enabled = false;
  std::string Text;        // UTF-8
  long double Left = 0;    // top-left corner, percent of the frame width
  long double Top = 0;     // percent of the frame height
  std::string FontName;    // font family
  int FontSize = 0;        // points
  uint32_t FontColor = 0;  // 0x00BBGGRR
  TFontStyles FontStyle;
};

// The font a watermark is drawn in. An effect without a font choice gets the default font.
struct TWatermarkFont {
  static constexpr const char* DefaultName = "Tahoma";
  static constexpr int DefaultSize = 18;  // points

  std::string Name = DefaultName;
  int Size = DefaultSize;       // points
  uint32_t Color = 0x00FFFFFF;  // 0x00BBGGRR
  TFontStyles Style{static_cast<uint8_t>(TFontStyle::Bold)};
};

// What draws watermark text without the core knowing the toolkit: Measure gives the size, pixels,
// of what the text takes as Draw draws it (its cell and any ink past it); Draw draws `text` with
// the top-left corner of that at (x, y) into the bitmap, in place. Each is false when it cannot (the
// bitmap's pixel format, no toolkit to draw with), and Draw then leaves the bitmap unchanged.
// Measure is called on the main thread, Draw on the encoder's worker threads, one call at a time.
struct TWatermarkPainter {
  std::function<bool(const TWatermarkFont& font, const std::string& text, int& width, int& height)> Measure;
  std::function<bool(TBitmap& bitmap, const TWatermarkFont& font, const std::string& text, int x, int y)> Draw;
  explicit operator bool() const { return Measure && Draw; }
};

// A frame size text "<w>x<h>" of two decimal integers; false (sizes unchanged) for anything else.
bool SplitFrameSize(const std::string& text, int& width, int& height);

// The font a watermark is drawn in: the effect's own when it names a face and a size, else the
// default watermark font.
TWatermarkFont WatermarkFontOf(const TWarterMarkEft& effect);

// True when the watermark exists and its text is not blank (only then it is drawn).
bool WatermarkHasText(const TWarterMarkEft* mark);

// True when the trim exists and was applied (only then it changes estimate and conversion).
bool TrimApplied(const TDurationEft* trim);
