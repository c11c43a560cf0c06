// Trims converted through the task list, as the window converts them: the first picture of the
// output is the source's picture at the start mark and picture and sound stay in step, for
// H.264 and MPEG-2 sources at 25 and 29.97 fps, interlaced and progressive, marks on a key
// picture, on another picture and between two pictures, encoded to H.264 and to MPEG-2 and
// copied (a copy starts at the key picture, with its sound).
#include "PictureProbe.h"
#include "TaskListHarness.h"

namespace {

struct TProfileCase {
  const char* Name;
  const char* Profile;
  bool Copies;
};

// Encoded to H.264, encoded to MPEG-2 (at 25 fps, as the profile asks), copied.
class TrimSync : public TaskListHarness, public ::testing::WithParamInterface<TProfileCase> {};

struct TMark {
  const char* Name;
  int Picture;      // the source picture the mark is on, or -1
  int64_t StartUs;  // else the mark
};
const TMark kMarks[] = {{"on key picture 30", 30, 0}, {"on picture 37", 37, 0}, {"between pictures", -1, 2'300'000}};

const char* const kSources[] = {"sync_h264_25p.mts", "sync_h264_2997i.mts", "sync_mpeg2_25i.mts",
                                "sync_mpeg2_2997p.mts"};

int64_t StartOf(const TMark& mark, const std::string& source) {
  static std::map<std::string, std::vector<int64_t>> positions;
  if (mark.Picture < 0) return mark.StartUs;
  if (!positions.count(source)) positions[source] = fixtures::PicturePositions(source);
  return positions[source].at(static_cast<size_t>(mark.Picture));
}

}  // namespace

TEST_P(TrimSync, FirstPictureIsTheMarkedOneAndSoundKeepsToThePicture) {
  std::vector<std::string> files;
  for (const char* source : kSources)
    for (size_t m = 0; m < std::size(kMarks); ++m) files.push_back(fixtures::Path(source));
  ASSERT_EQ(List->AddFiles(files), static_cast<int>(files.size()));
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed(GetParam().Profile));
  // Each source three times, one row for each mark.
  std::map<std::string, size_t> seen;
  std::vector<const TMark*> rowMarks;
  for (const auto& row : List->Rows()) {
    TMediaInfo& item = row->MediaInfo();
    const TMark& mark = kMarks[seen[item.SourcePath]++];
    rowMarks.push_back(&mark);
    item.DurationEft = std::make_unique<TDurationEft>();
    item.DurationEft->Enabled = true;
    item.DurationEft->StartTime = StartOf(mark, item.SourcePath);
    item.DurationEft->Duration = 2'500'000;
  }
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  for (size_t i = 0; i < List->Rows().size(); ++i) {
    const TTaskRow& row = *List->Rows()[i];
    const std::string& source = row.MediaInfo().SourcePath;
    SCOPED_TRACE(source + ", " + rowMarks[i]->Name);
    ASSERT_EQ(row.Item.StateText, "转换完成") << row.ErrorText;
    EXPECT_EQ(fixtures::TrimProblems(source, row.OutputFile, StartOf(*rowMarks[i], source), GetParam().Copies), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, TrimSync,
                         ::testing::Values(TProfileCase{"H264", "MP4", false}, TProfileCase{"MPEG2", "MPEG-2", false},
                                           TProfileCase{"Copy", "Remux-MP4", true}),
                         [](const auto& info) { return std::string(info.param.Name); });
