#include "gui/effects/Watermark.h"

#include <QColor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

#include "effects/CropGeometry.h"

namespace {

constexpr const char* kCjkSansFamily = "Noto Sans CJK SC";
// 96 dots per inch, the screen resolution the watermark's point sizes were chosen for.
constexpr int kDotsPerMeter96Dpi = 3780;

}  // namespace

QImage::Format QtFormatOf(TBitmapFormat format) {
  switch (format) {
    case TBitmapFormat::pf24bit:
      return QImage::Format_BGR888;
    // The hook's 32-bit pixels carry no meaningful alpha: draw as opaque RGB.
    case TBitmapFormat::pf32bit:
      return QImage::Format_RGB32;
    case TBitmapFormat::pf16bit:
      return QImage::Format_RGB16;
    case TBitmapFormat::pf15bit:
      return QImage::Format_RGB555;
    case TBitmapFormat::pf8bit:
      break;
  }
  return QImage::Format_Invalid;
}

QString DefaultWatermarkFamily() {
  // Looked up once: the font database does not change while the program runs.
  static const QString family = [] {
    const QString tahoma = QString::fromLatin1(TWatermarkFont::DefaultName);
    if (QFontDatabase::hasFamily(tahoma)) return tahoma;
    const QString cjk = QString::fromLatin1(kCjkSansFamily);
    if (QFontDatabase::hasFamily(cjk)) return cjk;
    QFont sans;
    sans.setStyleHint(QFont::SansSerif);
    return sans.defaultFamily();
  }();
  return family;
}

QFont WatermarkQFont(const TWatermarkFont& font) {
  QFont qfont;
  QStringList families;
  if (!font.Name.empty()) families << QString::fromStdString(font.Name);
  // Glyphs the chosen face lacks (Chinese text in a Latin face) come from the fallback family.
  families << DefaultWatermarkFamily();
  qfont.setFamilies(families);
  qfont.setStyleHint(QFont::SansSerif);
  qfont.setPointSize(font.Size > 0 ? font.Size : TWatermarkFont::DefaultSize);
  qfont.setBold(font.Style.Has(TFontStyle::Bold));
  qfont.setItalic(font.Style.Has(TFontStyle::Italic));
  qfont.setUnderline(font.Style.Has(TFontStyle::Underline));
  qfont.setStrikeOut(font.Style.Has(TFontStyle::StrikeOut));
  return qfont;
}

namespace {

// A 96 dots-per-inch image for `font` to measure and draw with, as the conversion's pictures are.
void SetWatermarkResolution(QImage& image) {
  image.setDotsPerMeterX(kDotsPerMeter96Dpi);
  image.setDotsPerMeterY(kDotsPerMeter96Dpi);
}

// What the text takes, relative to its cell's top-left corner: the cell (advance width x line
// height) and whatever ink reaches past it (an italic overhang, a tall accent). The ink is found
// by drawing the text once: the font's own bounds miss the overhang of a glyph taken from a
// fallback face.
QRect TextBox(const QFont& font, const QFontMetrics& metrics, const QString& text) {
  const QRect cell(0, 0, metrics.horizontalAdvance(text), metrics.height());
  const int margin = metrics.height();
  QImage scratch(cell.width() + 2 * margin, cell.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
  SetWatermarkResolution(scratch);
  scratch.fill(Qt::transparent);
  {
    QPainter painter(&scratch);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QPoint(margin, margin + metrics.ascent()), text);
  }
  QRect ink;
  for (int y = 0; y < scratch.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(scratch.constScanLine(y));
    for (int x = 0; x < scratch.width(); ++x)
      if (qAlpha(line[x]) != 0) ink |= QRect(x, y, 1, 1);
  }
  return cell.united(ink.translated(-margin, -margin));
}

// The same, kept for the text last measured on this thread: a conversion draws one text on every
// frame.
QRect LastTextBox(const QFont& font, const QFontMetrics& metrics, const QString& text) {
  thread_local QFont lastFont;
  thread_local QString lastText;
  thread_local QRect lastBox;
  if (lastBox.isNull() || text != lastText || font != lastFont) {
    lastBox = TextBox(font, metrics, text);
    lastFont = font;
    lastText = text;
  }
  return lastBox;
}

}  // namespace

bool MeasureWatermarkText(const TWatermarkFont& font, const std::string& text, int& width, int& height) {
  if (text.empty() || qGuiApp == nullptr) return false;
  QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
  SetWatermarkResolution(probe);
  const QFont qfont = WatermarkQFont(font);
  const QRect box = TextBox(qfont, QFontMetrics(qfont, &probe), QString::fromStdString(text));
  width = box.width();
  height = box.height();
  return width > 0 && height > 0;
}

bool PaintWatermarkText(QImage& image, const TWatermarkFont& font, const std::string& text, int x, int y) {
  if (image.isNull() || text.empty()) return false;
  if (qGuiApp == nullptr) return false;  // fonts need the application object
  SetWatermarkResolution(image);

  QPainter painter(&image);
  const QFont qfont = WatermarkQFont(font);
  painter.setFont(qfont);
  const uint32_t c = font.Color;  // 0x00BBGGRR
  painter.setPen(
      QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF)));
  painter.setBrush(Qt::NoBrush);
  // (x, y) is the top-left corner of what the text takes (see MeasureWatermarkText); QPainter
  // places text by its baseline.
  const QFontMetrics metrics(qfont, &image);
  const QString shown = QString::fromStdString(text);
  const QRect box = LastTextBox(qfont, metrics, shown);
  painter.drawText(QPoint(x - box.left(), y - box.top() + metrics.ascent()), shown);
  return true;
}

bool DrawWatermarkText(TBitmap& bitmap, const TWatermarkFont& font, const std::string& text, int x, int y) {
  const QImage::Format format = QtFormatOf(bitmap.PixelFormat);
  if (bitmap.Empty() || format == QImage::Format_Invalid || text.empty()) return false;
  if (bitmap.Pixels.size() < static_cast<size_t>(bitmap.Stride) * static_cast<size_t>(bitmap.Height)) return false;
  // Wraps the bitmap's own pixels: what the painter draws is what the encoder reads back.
  QImage image(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Stride, format);
  return PaintWatermarkText(image, font, text, x, y);
}

QImage WatermarkLayer(const TWarterMarkEft& mark, const TWatermarkFont& font, QSize output) {
  int textWidth = 0, textHeight = 0;
  if (!WatermarkHasText(&mark) || output.isEmpty() || !MeasureWatermarkText(font, mark.Text, textWidth, textHeight))
    return {};
  const TWatermarkPlace place = PlaceWatermark(mark, output.width(), output.height(), textWidth, textHeight);
  if (!place.Fits) return {};
  QImage layer(output, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  PaintWatermarkText(layer, font, mark.Text, place.X, place.Y);
  return layer;
}

TWatermarkPainter QtWatermarkPainter() {
  TWatermarkPainter painter;
  painter.Measure = MeasureWatermarkText;
  painter.Draw = DrawWatermarkText;
  return painter;
}
