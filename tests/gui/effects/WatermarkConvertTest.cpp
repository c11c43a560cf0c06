// The watermark drawn during a real conversion through the task list, found in the decoded output.
#include <cstdio>

#include "../core/tasks/TaskListHarness.h"
#include "gui/effects/Watermark.h"

namespace {

struct TFrame {
  int Width = 0, Height = 0;
  std::string Luma;  // Width * Height bytes
};

// Output frame `index` (from 0) of `file`, decoded to 8-bit grey.
TFrame DecodeFrame(const std::string& file, int index, int width, int height) {
  const std::string cmd = "ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) + " -vf \"select=eq(n\\," +
                          std::to_string(index) + ")\" -vsync 0 -frames:v 1 -f rawvideo -pix_fmt gray - 2>/dev/null";
  TFrame frame{width, height, {}};
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return frame;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) frame.Luma.append(buf, n);
  ::pclose(pipe);
  return frame;
}

struct TInk {
  int Left = 1 << 30, Top = 1 << 30, Right = -1, Bottom = -1, Count = 0;
};

// Bright pixels of a frame of a black clip.
TInk BrightPixels(const TFrame& f) {
  TInk ink;
  for (int y = 0; y < f.Height; ++y)
    for (int x = 0; x < f.Width; ++x) {
      if (static_cast<unsigned char>(f.Luma[static_cast<size_t>(y * f.Width + x)]) < 128) continue;
      ++ink.Count;
      ink.Left = std::min(ink.Left, x);
      ink.Top = std::min(ink.Top, y);
      ink.Right = std::max(ink.Right, x);
      ink.Bottom = std::max(ink.Bottom, y);
    }
  return ink;
}

class WatermarkConvert : public TaskListHarness {};

}  // namespace

TEST_F(WatermarkConvert, TextLandsAtTheSourcePositionFromTheSecondFrameOn) {
  List->SetWatermarkPainter(QtWatermarkPainter());
  const std::string clip = fixtures::Path("black_240p.mts");
  ASSERT_EQ(List->AddFiles({clip, clip, clip}), 3);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  // Row 0 at the source size, row 1 scaled to 160x120, row 2 without a watermark.
  Row(0).MediaInfo().FrameSize = "ignore_me";
  Row(1).MediaInfo().FrameSize = "160x120";
  Row(2).MediaInfo().FrameSize = "ignore_me";
  for (int p = 0; p < 2; ++p) {
    auto mark = std::make_unique<TWarterMarkEft>();
    mark->Enabled = true;
    mark->Text = "ABC";
    mark->Left = 10;
    mark->Top = 5;
    Row(p).MediaInfo().WaterMarkEft = std::move(mark);
  }
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());

  struct TCase {
    int Row, Width, Height;
  };
  for (const TCase& c : {TCase{0, 320, 240}, TCase{1, 160, 120}}) {
    SCOPED_TRACE(c.Row);
    const std::string out = Row(c.Row).OutputFile;
    ASSERT_EQ(Row(c.Row).Item.StateText, "转换完成");
    // The first output frame carries no text.
    const TFrame first = DecodeFrame(out, 0, c.Width, c.Height);
    ASSERT_EQ(first.Luma.size(), static_cast<size_t>(c.Width * c.Height));
    EXPECT_EQ(BrightPixels(first).Count, 0);
    // Later frames carry it at 10 % x 320 = 32 and 5 % x 240 = 12 of the source, whatever the
    // output size; nothing else in the picture is bright.
    for (int index : {1, 20}) {
      const TFrame f = DecodeFrame(out, index, c.Width, c.Height);
      ASSERT_EQ(f.Luma.size(), static_cast<size_t>(c.Width * c.Height));
      const TInk ink = BrightPixels(f);
      ASSERT_GT(ink.Count, 20) << "frame " << index;
      EXPECT_GE(ink.Left, 31);
      EXPECT_LE(ink.Left, 36);
      EXPECT_GE(ink.Top, 12);
      EXPECT_LE(ink.Top, 12 + 14);
      EXPECT_LE(ink.Bottom - ink.Top, 24);
    }
  }
  const TFrame plain = DecodeFrame(Row(2).OutputFile, 20, 320, 240);
  ASSERT_EQ(plain.Luma.size(), 320u * 240u);
  EXPECT_EQ(BrightPixels(plain).Count, 0);
}
