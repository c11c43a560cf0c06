// Drawing of a task's text watermark into the frames being encoded, with QPainter on a QImage
// that wraps the hook bitmap's pixels (no copy). Needs a QGuiApplication (the offscreen platform
// is enough); may be called on the encoder's worker threads.
#pragma once

#include <string>

#include <QFont>
#include <QImage>

#include "effects/Effects.h"
#include "medialib/Bitmap.h"

// The QImage format that views a bitmap's pixels in place (Format_Invalid for 8-bit bitmaps).
QImage::Format QtFormatOf(TBitmapFormat format);

// The font family the default watermark font uses: "Tahoma" when installed, otherwise a sans
// font with Chinese glyphs ("Noto Sans CJK SC"), otherwise the system's sans font.
QString DefaultWatermarkFamily();

// The QFont of a watermark font record: its face (the default family when the face is empty or
// not installed), its size in points and its styles.
QFont WatermarkQFont(const TWatermarkFont& font);

// What the text takes in `font`, pixels at 96 dots per inch: its cell (the advance width and
// the font's line height) and any ink that reaches past it. The watermark is placed and moved
// inside by this size. False without a QGuiApplication or for an empty text.
bool MeasureWatermarkText(const TWatermarkFont& font, const std::string& text, int& width, int& height);

// Draws `text` (UTF-8) with the top-left corner of what it takes (MeasureWatermarkText) at
// (x, y) in `font` and the font's colour,
// without a background, into `image` (any format QPainter draws on; its resolution is set to 96
// dots per inch). The one drawing of a watermark: the conversion's frames and the effect editor's
// preview layer both go through it. False when nothing could be drawn.
bool PaintWatermarkText(QImage& image, const TWatermarkFont& font, const std::string& text, int x, int y);

// The same, straight into the bitmap's pixels. Points are taken at 96 dots per inch.
// False (nothing drawn) for an empty bitmap, a pixel format QPainter cannot draw on (8-bit), or
// without a QGuiApplication.
bool DrawWatermarkText(TBitmap& bitmap, const TWatermarkFont& font, const std::string& text, int x, int y);

// The watermark `mark` in `font` as the conversion draws it into an output picture of `output`
// size, alone on a clear layer of that size: measured, placed by PlaceWatermark and drawn. Null
// when nothing would be drawn (no text, or a text larger than the picture).
QImage WatermarkLayer(const TWarterMarkEft& mark, const TWatermarkFont& font, QSize output);

// The painter the task list's output hook calls (see TTaskList::SetWatermarkPainter).
TWatermarkPainter QtWatermarkPainter();
