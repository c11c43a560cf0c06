// The watermark drawn during real conversions through the task list, found in the decoded output
// and compared with the editor's preview layer of the same watermark: the same place and size
// relative to the output picture, for positions at the corners, at 80/80 and near the top left,
// moved inside where the text would reach past an edge, with and without a crop.
#include <cstdio>

#include <QImage>

#include "../core/tasks/TaskListHarness.h"
#include "gui/effects/Watermark.h"

namespace {

// Output frame `index` (from 0) of `file`, decoded to 8-bit grey.
QImage DecodeGrey(const std::string& file, int index, int width, int height) {
  const std::string cmd = "ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) + " -vf \"select=eq(n\\," +
                          std::to_string(index) + ")\" -vsync 0 -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null";
  QImage image(width, height, QImage::Format_Grayscale8);
  image.fill(0);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return QImage();
  for (int y = 0; y < height; ++y)
    if (std::fread(image.scanLine(y), 1, static_cast<size_t>(width), pipe) != static_cast<size_t>(width)) {
      ::pclose(pipe);
      return QImage();
    }
  ::pclose(pipe);
  return image;
}

// The bounding box of the bright (and, in a layer, opaque) pixels.
QRect Ink(const QImage& image) {
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y);
      if (qGray(p) > 128 && (!image.hasAlphaChannel() || qAlpha(p) > 128)) box |= QRect(x, y, 1, 1);
    }
  return box;
}

class WatermarkConvert : public TaskListHarness {};

}  // namespace

TEST_F(WatermarkConvert, TextLandsWhereThePreviewPutsItFromTheSecondFrameOn) {
  constexpr int kWidth = 480, kHeight = 360;  // the 320x240 source converted at another size
  struct TCase {
    double Left, Top;
    bool Crop;
  };
  const TCase cases[] = {{0, 0, false},   {100, 0, false}, {0, 100, false}, {100, 100, false},
                         {80, 80, false}, {5, 10, false},  {80, 80, true},  {-1, -1, false}};
  List->SetWatermarkPainter(QtWatermarkPainter());
  const std::string clip = fixtures::Path("black_240p.mts");
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(std::size(cases), clip)), static_cast<int>(std::size(cases)));
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    TMediaInfo& item = Row(static_cast<int>(i)).MediaInfo();
    item.FrameSize = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    if (cases[i].Left < 0) continue;  // the row without a watermark
    item.WaterMarkEft = std::make_unique<TWarterMarkEft>();
    item.WaterMarkEft->Enabled = true;
    item.WaterMarkEft->Text = "ABC 水印";
    item.WaterMarkEft->Left = cases[i].Left;
    item.WaterMarkEft->Top = cases[i].Top;
    if (!cases[i].Crop) continue;
    item.CropEft = std::make_unique<TCropEft>();
    item.CropEft->Left = item.CropEft->Top = 20;
    item.CropEft->Right = item.CropEft->Bottom = 10;
  }
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());

  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    const TTaskRow& row = Row(static_cast<int>(i));
    SCOPED_TRACE(testing::Message() << c.Left << "/" << c.Top << (c.Crop ? " cropped" : ""));
    ASSERT_EQ(row.Item.StateText, "转换完成") << row.ErrorText;
    // The first output frame carries no text; without a watermark no frame does.
    const QImage first = DecodeGrey(row.OutputFile, 0, kWidth, kHeight);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(Ink(first).isNull());
    const QImage later = DecodeGrey(row.OutputFile, 20, kWidth, kHeight);
    ASSERT_FALSE(later.isNull());
    if (c.Left < 0) {
      EXPECT_TRUE(Ink(later).isNull());
      continue;
    }
    // The preview's layer of the same watermark at the output's size.
    const TWarterMarkEft& mark = *row.MediaInfo().WaterMarkEft;
    const QRect expected = Ink(WatermarkLayer(mark, WatermarkFontOf(mark), QSize(kWidth, kHeight)));
    const QRect ink = Ink(later);
    ASSERT_FALSE(expected.isNull());
    ASSERT_FALSE(ink.isNull());
    const QString where = QString("output %1,%2 %3x%4; preview %5,%6 %7x%8")
                              .arg(ink.left())
                              .arg(ink.top())
                              .arg(ink.width())
                              .arg(ink.height())
                              .arg(expected.left())
                              .arg(expected.top())
                              .arg(expected.width())
                              .arg(expected.height());
    // Within 1 % of the picture on every side: in place, whole and as large as previewed.
    EXPECT_LE(std::abs(ink.left() - expected.left()), kWidth / 100) << where.toStdString();
    EXPECT_LE(std::abs(ink.right() - expected.right()), kWidth / 100) << where.toStdString();
    EXPECT_LE(std::abs(ink.top() - expected.top()), kHeight / 100) << where.toStdString();
    EXPECT_LE(std::abs(ink.bottom() - expected.bottom()), kHeight / 100) << where.toStdString();
    // At the percentages of the output picture, or moved inside at its right and bottom edges.
    EXPECT_LE(std::abs(expected.left() - std::min<int>(c.Left * kWidth / 100, kWidth - expected.width())), kWidth / 50)
        << where.toStdString();
    EXPECT_LE(std::abs(expected.top() - std::min<int>(c.Top * kHeight / 100, kHeight - expected.height())),
              kHeight / 25)
        << where.toStdString();
  }
}
