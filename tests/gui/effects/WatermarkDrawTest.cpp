// Drawing of the watermark text straight into a hook bitmap.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <thread>

#include "gui/effects/Watermark.h"
#include "medialib/Bitmap.h"

namespace {

struct TBox {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1;
  int Count = 0;
  bool Empty() const { return Count == 0; }
};

// Pixels that differ from the bitmap's initial black (any byte of the pixel set).
TBox ChangedPixels(const TBitmap& b) {
  TBox box;
  const int bpp = BitmapBitsPerPixel(b.PixelFormat) / 8;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      const uint8_t* p = b.ScanLine(y) + x * bpp;
      bool changed = false;
      for (int i = 0; i < std::min(bpp, 3); ++i) changed |= p[i] != 0;
      if (!changed) continue;
      ++box.Count;
      box.Left = std::min(box.Left, x);
      box.Top = std::min(box.Top, y);
      box.Right = std::max(box.Right, x);
      box.Bottom = std::max(box.Bottom, y);
    }
  return box;
}

TBitmap BlackBitmap(int w, int h, TBitmapFormat f = TBitmapFormat::pf24bit) {
  TBitmap b;
  b.SetSize(w, h, f);
  return b;
}

}  // namespace

TEST(WatermarkDraw, DefaultFontDrawsWhiteBoldTextFromTheTopLeftCorner) {
  // Drawn on a worker thread, as the encoder's output hook does.
  for (TBitmapFormat format : {TBitmapFormat::pf24bit, TBitmapFormat::pf32bit}) {
    TBitmap near = BlackBitmap(320, 240, format);
    TBitmap moved = BlackBitmap(320, 240, format);
    bool drawn = false;
    std::thread([&] {
      drawn = DrawWatermarkText(near, TWatermarkFont{}, "ABC", 4, 4) &&
              DrawWatermarkText(moved, TWatermarkFont{}, "ABC", 36, 16);
    }).join();
    ASSERT_TRUE(drawn);
    const TBox a = ChangedPixels(near), b = ChangedPixels(moved);
    ASSERT_FALSE(a.Empty());
    // The point is the text cell's top-left corner: the ink moves with it, pixel for pixel,
    // and starts at most an antialiasing pixel left of it and below it.
    EXPECT_EQ(b.Left - a.Left, 32);
    EXPECT_EQ(b.Top - a.Top, 12);
    EXPECT_EQ(a.Count, b.Count);
    EXPECT_GE(a.Left, 3);
    EXPECT_GE(a.Top, 4);
    EXPECT_LE(a.Top, 4 + 14);
    // 18 points at 96 dpi: capitals about 17 pixels high.
    EXPECT_GE(a.Bottom - a.Top + 1, 13);
    EXPECT_LE(a.Bottom - a.Top + 1, 24);
    // White: the brightest pixel has all three channels at full.
    const int bpp = BitmapBitsPerPixel(format) / 8;
    int best = 0;
    for (int y = a.Top; y <= a.Bottom; ++y)
      for (int x = a.Left; x <= a.Right; ++x) {
        const uint8_t* p = near.ScanLine(y) + x * bpp;
        best = std::max(best, std::min({int(p[0]), int(p[1]), int(p[2])}));
      }
    EXPECT_GE(best, 250);
  }
}

TEST(WatermarkDraw, ChosenColourLandsInTheRightChannel) {
  TBitmap b = BlackBitmap(200, 80);
  TWatermarkFont font;
  font.Name = "DejaVu Sans";
  font.Size = 20;
  font.Color = 0x000000FF;  // red, as 0x00BBGGRR
  font.Style = TFontStyles{};
  ASSERT_TRUE(DrawWatermarkText(b, font, "Hello", 0, 0));
  int red = 0, other = 0;
  for (int y = 0; y < b.Height; ++y)
    for (int x = 0; x < b.Width; ++x) {
      const uint8_t* p = b.ScanLine(y) + x * 3;  // bytes in B, G, R order
      red = std::max<int>(red, p[2]);
      other = std::max<int>(other, std::max(p[0], p[1]));
    }
  EXPECT_GE(red, 250);
  EXPECT_LE(other, 10);
}

TEST(WatermarkDraw, DefaultFontHasChineseGlyphs) {
  const QFont font = WatermarkQFont(TWatermarkFont{});
  EXPECT_EQ(font.pointSize(), 18);
  EXPECT_TRUE(font.bold());
  const QFontMetrics metrics(font);
  EXPECT_TRUE(metrics.inFontUcs4(0x6C34));  // 水
  EXPECT_TRUE(metrics.inFontUcs4(0x5370));  // 印

  TBitmap b = BlackBitmap(200, 60);
  ASSERT_TRUE(DrawWatermarkText(b, TWatermarkFont{}, "水印", 4, 4));
  const TBox box = ChangedPixels(b);
  EXPECT_GE(box.Right - box.Left + 1, 30);  // two full-width glyphs
}

TEST(WatermarkDraw, EdgesClipAndUndrawableBitmapsAreLeftAlone) {
  TBitmap b = BlackBitmap(64, 32);
  EXPECT_TRUE(DrawWatermarkText(b, TWatermarkFont{}, "Clipped text", 50, 20));
  const TBox box = ChangedPixels(b);
  EXPECT_GE(box.Left, 50);
  EXPECT_GE(box.Top, 20);

  TBitmap outside = BlackBitmap(64, 32);
  EXPECT_TRUE(DrawWatermarkText(outside, TWatermarkFont{}, "X", 500, 500));
  EXPECT_TRUE(ChangedPixels(outside).Empty());

  TBitmap indexed = BlackBitmap(64, 32, TBitmapFormat::pf8bit);
  EXPECT_FALSE(DrawWatermarkText(indexed, TWatermarkFont{}, "X", 0, 0));
  TBitmap empty;
  EXPECT_FALSE(DrawWatermarkText(empty, TWatermarkFont{}, "X", 0, 0));
}

// The measured size holds what is drawn (the watermark is moved inside by it), in the default
// font and in a large italic one, Latin and Chinese.
TEST(WatermarkDraw, MeasuredCellHoldsTheDrawnText) {
  TWatermarkFont italic;
  italic.Name = "DejaVu Serif";
  italic.Size = 40;
  italic.Style.Include(TFontStyle::Italic);
  for (const TWatermarkFont& font : {TWatermarkFont{}, italic})
    for (const std::string text : {"ABC gjy", "水印 Wf"}) {
      SCOPED_TRACE(font.Name + " " + text);
      int w = 0, h = 0;
      ASSERT_TRUE(MeasureWatermarkText(font, text, w, h));
      TBitmap b = BlackBitmap(w + 40, h + 40);
      ASSERT_TRUE(DrawWatermarkText(b, font, text, 20, 20));
      const TBox box = ChangedPixels(b);
      ASSERT_FALSE(box.Empty());
      EXPECT_GE(box.Left, 20);
      EXPECT_LT(box.Right, 20 + w);
      EXPECT_GE(box.Top, 20);
      EXPECT_LT(box.Bottom, 20 + h);
      EXPECT_GE(box.Right - box.Left, w * 3 / 4);
    }
  int w = 0, h = 0;
  EXPECT_FALSE(MeasureWatermarkText(TWatermarkFont{}, "", w, h));
}
