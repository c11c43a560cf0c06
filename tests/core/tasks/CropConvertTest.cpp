// Crops converted through the task list: the percentages are of the source picture and are cut
// from it, whatever the output's size, and what is left fills the output. Read from the ramps of
// the fixtures: each edge of the first output picture shows the source just inside its mark.
#include "PictureProbe.h"
#include "TaskListHarness.h"
#include "effects/CropGeometry.h"

namespace {

class CropConvert : public TaskListHarness {};

struct TMarks {
  const char* Name;
  bool Crop;
  double Left, Top, Right, Bottom;
};
const TMarks kMarks[] = {
    {"no crop", false, 0, 0, 0, 0}, {"20/20/10/10", true, 20, 20, 10, 10}, {"5/12.5/33/0", true, 5, 12.5, 33, 0}};

struct TSize {
  const char* Source;
  int SourceWidth, SourceHeight;
  const char* FrameSize;  // "ignore_me": the source's size
  int Width, Height;      // of the output
};
const TSize kSizes[] = {{"ramp_1080p.mts", 1920, 1080, "ignore_me", 1920, 1080},
                        {"ramp_1080p.mts", 1920, 1080, "1280x720", 1280, 720},
                        {"ramp_1080p.mts", 1920, 1080, "640x360", 640, 360},
                        {"ramp_1440x1080.mts", 1440, 1080, "1280x720", 1280, 720}};

}  // namespace

TEST_F(CropConvert, EachOutputEdgeShowsTheSourceJustInsideItsMark) {
  std::vector<std::string> files;
  for (const TSize& size : kSizes)
    for (size_t m = 0; m < std::size(kMarks); ++m) files.push_back(fixtures::Path(size.Source));
  ASSERT_EQ(List->AddFiles(files), static_cast<int>(files.size()));
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  // One row for each size and marks; the rows of a source take its sizes in turn.
  std::vector<std::pair<const TSize*, const TMarks*>> cases;
  std::map<std::string, size_t> seen;
  for (const auto& row : List->Rows()) {
    TMediaInfo& item = row->MediaInfo();
    const size_t n = seen[item.SourcePath]++;
    std::vector<const TSize*> sizes;
    for (const TSize& size : kSizes)
      if (item.SourcePath == fixtures::Path(size.Source)) sizes.push_back(&size);
    const TSize& size = *sizes.at(n / std::size(kMarks));
    const TMarks& marks = kMarks[n % std::size(kMarks)];
    cases.emplace_back(&size, &marks);
    item.FrameSize = size.FrameSize;
    if (!marks.Crop) continue;
    item.CropEft = std::make_unique<TCropEft>();
    item.CropEft->Enabled = true;
    item.CropEft->Left = marks.Left;
    item.CropEft->Top = marks.Top;
    item.CropEft->Right = marks.Right;
    item.CropEft->Bottom = marks.Bottom;
  }
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& [size, marks] = cases[i];
    const TTaskRow& row = *List->Rows()[i];
    SCOPED_TRACE(std::string(size->Source) + " at " + size->FrameSize + ", " + marks->Name);
    ASSERT_EQ(row.Item.StateText, "转换完成") << row.ErrorText;
    const fixtures::TYuvPicture picture = fixtures::DecodePicture(row.OutputFile);
    ASSERT_EQ(picture.Width, size->Width);
    ASSERT_EQ(picture.Height, size->Height);
    // The source just inside each mark, in percent of the source (even pixels, never more than the mark).
    const TPixelRect shown = ShownSourceRect(row.MediaInfo().CropEft.get(), size->SourceWidth, size->SourceHeight);
    const double left = 100.0 * shown.Left / size->SourceWidth;
    const double right = 100.0 * (shown.Left + shown.Width) / size->SourceWidth;
    const double top = 100.0 * shown.Top / size->SourceHeight;
    const double bottom = 100.0 * (shown.Top + shown.Height) / size->SourceHeight;
    EXPECT_LE(std::abs(left - marks->Left), 0.11);
    EXPECT_NEAR(fixtures::RampColumnPercent(picture, 0), left, 1.0);
    EXPECT_NEAR(fixtures::RampColumnPercent(picture, picture.Width - 1), right, 1.0);
    EXPECT_NEAR(fixtures::RampRowPercent(picture, 0), top, 1.0);
    EXPECT_NEAR(fixtures::RampRowPercent(picture, picture.Height - 1), bottom, 1.0);
  }
}
