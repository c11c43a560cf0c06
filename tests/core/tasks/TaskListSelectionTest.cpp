// Rows, selection, profile assignment and the log texts of the task list.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "TaskListHarness.h"
#include "medialib/FFLoader.h"

namespace {

class TaskListRows : public TaskListHarness {
 protected:
  // Six rows of the same short clip.
  void AddSixRows() {
    const std::string clip = fixtures::Path("small_240p.mts");
    ASSERT_EQ(List->AddFiles(std::vector<std::string>(6, clip)), 6);
  }
};

std::string Join(const std::vector<int>& v) {
  std::ostringstream s;
  for (int x : v) s << x << ' ';
  return s.str();
}

}  // namespace

TEST_F(TaskListRows, AddFilesTakesTheLastFileFirstAndRefusesWhatIsNotATransportStream) {
  const std::string a = fixtures::Path("small_240p.mts"), b = fixtures::Path("audio_only.mts"),
                    c = fixtures::Path("long_240p.mts");
  const std::string ps = fixtures::Path("program_stream.mts"), mkv = fixtures::Path("tagged.mkv"),
                    empty = fixtures::Path("zero.mts");
  EXPECT_TRUE(List->GuidesVisible());
  EXPECT_EQ(List->AddFiles({a, ps, b, empty, mkv, c}), 3);
  EXPECT_FALSE(List->GuidesVisible());

  ASSERT_EQ(List->Rows().size(), 3u);
  EXPECT_EQ(Row(0).MediaInfo().SourceName, "long_240p.mts");
  EXPECT_EQ(Row(1).MediaInfo().SourceName, "audio_only.mts");
  EXPECT_EQ(Row(2).MediaInfo().SourceName, "small_240p.mts");
  // Keys: 16 random letters and the file's index in the given list.
  const std::vector<std::string> suffix = {"5", "2", "0"};
  for (int p = 0; p < 3; ++p) {
    const std::string& key = Row(p).MediaInfo().ItemKey;
    ASSERT_EQ(key.size(), 16 + suffix[p].size());
    EXPECT_EQ(key.substr(16), suffix[p]);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(key[i])));
    EXPECT_EQ(Row(p).Item.StateText, "未转换");
    EXPECT_EQ(Row(p).Item.ProfileNameText, "请选择转换方案");
  }
  EXPECT_NE(Row(0).MediaInfo().ItemKey.substr(0, 16), Row(2).MediaInfo().ItemKey.substr(0, 16));

  // The two refusals in one message, in the order given; the empty file cannot be opened and is
  // only logged.
  ASSERT_EQ(View.Informations.size(), 1u);
  EXPECT_EQ(View.Informations[0],
            "以下2个文件不是本产品所支持的输入视频格式,无法添加到列表.\r\n\r\nprogram_stream.mts\r\ntagged.mkv");
  // A single refusal keeps the system's own sentence after the file's name.
  EXPECT_EQ(List->AddFiles({mkv, a}), 1);
  ASSERT_EQ(View.Informations.size(), 2u);
  EXPECT_EQ(View.Informations[1], mkv + "不是本产品所支持的输入视频格式,无法添加到列表.");
}

// A script of clicks and the selection it leaves.
struct TSelectionCase {
  const char* Name;
  std::vector<std::string> Steps;  // "click 3", "ctrl 3", "shift 3", "all", "none", "clear"
  bool LastResult;                 // result of the last click (ignored for other steps)
  std::vector<int> Selected;       // positions in selection order
  int Current;                     // position of the current item, -1 none
};

void PrintTo(const TSelectionCase& c, std::ostream* os) { *os << c.Name; }

class TaskListSelection : public TaskListRows, public ::testing::WithParamInterface<TSelectionCase> {};

TEST_P(TaskListSelection, LeavesTheExpectedSelection) {
  AddSixRows();
  const TSelectionCase& c = GetParam();
  bool result = false;
  for (const std::string& step : c.Steps) {
    std::istringstream in(step);
    std::string op;
    int p = -1;
    in >> op >> p;
    TShiftState shift;
    shift.Ctrl = op.find("ctrl") != std::string::npos;
    shift.Shift = op.find("shift") != std::string::npos;
    if (op == "all")
      List->SelectAll();
    else if (op == "none")
      List->UnselectAll();
    else if (op == "clear")
      List->ClearSelection();
    else
      result = List->SelectItem(Row(p).MediaInfo().ItemKey, shift, &Row(p).MediaInfo());
  }
  EXPECT_EQ(result, c.LastResult);
  EXPECT_EQ(Join(SelectedPositions()), Join(c.Selected));
  EXPECT_EQ(PositionOfItem(Adapter->CurrentItem()), c.Current);
  // The rows' looks follow the selection.
  for (int p = 0; p < 6; ++p) EXPECT_EQ(Row(p).Selected, List->IsSelected(Row(p).MediaInfo().ItemKey)) << "row " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TaskListSelection,
    ::testing::Values(
        TSelectionCase{"PlainClickOnTheOnlySelectedRowKeepsIt", {"click 2", "click 2"}, true, {2}, 2},
        TSelectionCase{"PlainClickReplacesTheSelection", {"click 1", "ctrl 4", "click 3"}, true, {3}, 3},
        TSelectionCase{"CtrlClickOnTheSelectedRowDeselectsIt", {"click 2", "ctrl 2"}, false, {}, -1},
        TSelectionCase{"CtrlClickAddsInClickOrder", {"click 4", "ctrl 1", "ctrl 5"}, true, {4, 1, 5}, 5},
        TSelectionCase{"ShiftClickUpFromTheLastSelected", {"click 5", "shift 2"}, true, {2, 3, 4, 5}, 2},
        TSelectionCase{"ShiftClickDown", {"click 1", "shift 4"}, true, {1, 2, 3, 4}, 4},
        TSelectionCase{"ShiftAnchorsOnTheLastEntry", {"click 0", "ctrl 3", "shift 5"}, true, {3, 4, 5}, 5},
        TSelectionCase{"CtrlHeldWithShiftActsAsCtrl", {"click 0", "ctrl+shift 3"}, true, {0, 3}, 3},
        TSelectionCase{"ShiftWithoutSelectionSelectsTheClickedRow", {"shift 3"}, true, {3}, 3},
        TSelectionCase{"SelectAllAddsFromTheBottomAndEndsOnTheTopRow", {"click 2", "all"}, true, {2, 5, 4, 3, 1, 0}, 0},
        TSelectionCase{
            "SelectAllWithTheTopRowSelectedEndsOnTheNextRow", {"click 0", "all"}, true, {0, 5, 4, 3, 2, 1}, 1},
        TSelectionCase{"UnselectAllLeavesNoCurrentItem", {"click 1", "ctrl 3", "none"}, true, {}, -1},
        TSelectionCase{"ClearSelectionKeepsTheCurrentItem", {"click 1", "ctrl 3", "clear"}, true, {}, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TaskListRows, ClearSelectionResetsTheQuickPanelButAPlainClickOnTheSelectedRowDoesNot) {
  AddSixRows();
  Click(2);
  const size_t resets = View.QuickResets.size();
  EXPECT_EQ(View.QuickResets.back(), std::make_pair(false, false));
  Click(2);
  EXPECT_EQ(View.QuickResets.size(), resets);
  Click(3);
  EXPECT_EQ(View.QuickResets.size(), resets + 1);
}

TEST_F(TaskListRows, RemovingAndMovingRows) {
  AddSixRows();
  std::vector<const TMediaInfo*> items;
  for (int p = 0; p < 6; ++p) items.push_back(&Row(p).MediaInfo());

  // Move: the first row cannot go up, the last cannot go down.
  List->MoveItemUp(&Row(0));
  List->MoveItemDown(&Row(5));
  EXPECT_EQ(&Row(0).MediaInfo(), items[0]);
  EXPECT_EQ(&Row(5).MediaInfo(), items[5]);
  List->MoveItemDown(&Row(0));
  EXPECT_EQ(&Row(0).MediaInfo(), items[1]);
  EXPECT_EQ(&Row(1).MediaInfo(), items[0]);
  List->MoveItemUp(&Row(1));
  EXPECT_EQ(&Row(0).MediaInfo(), items[0]);

  // RemoveItem: the gap closes; the selection loses the key and, once empty, the current item.
  Click(2);
  List->RemoveItem(&Row(4));
  ASSERT_EQ(List->Rows().size(), 5u);
  EXPECT_EQ(&Row(4).MediaInfo(), items[5]);
  EXPECT_EQ(Adapter->CurrentItem(), items[2]);
  List->RemoveItem(&Row(2));
  EXPECT_TRUE(List->SelectedKeys().empty());
  EXPECT_EQ(Adapter->CurrentItem(), nullptr);
  EXPECT_EQ(&Row(2).MediaInfo(), items[3]);
  TTaskRow stranger(Adapter.get());
  List->RemoveItem(&stranger);
  EXPECT_EQ(List->Rows().size(), 4u);

  // RemoveSelected leaves converting rows, which stay selected; the removed current item's data
  // stays readable.
  List->SelectAll();  // rows 0 1 3 5 of the original list
  Row(1).MediaInfo().Converting = true;
  const TMediaInfo* current = Adapter->CurrentItem();
  List->RemoveSelected();
  ASSERT_EQ(List->Rows().size(), 1u);
  EXPECT_EQ(&Row(0).MediaInfo(), items[1]);
  EXPECT_EQ(Join(SelectedPositions()), Join({0}));
  EXPECT_EQ(Adapter->CurrentItem(), current);
  EXPECT_EQ(current->SourceName, "small_240p.mts");
  Row(0).MediaInfo().Converting = false;

  List->ClearAll();
  EXPECT_TRUE(List->Rows().empty());
  EXPECT_TRUE(List->SelectedKeys().empty());
  EXPECT_EQ(Adapter->CurrentItem(), nullptr);
}

TEST_F(TaskListRows, ProfilesGoToTheSelectedRowsOrToTheCurrentRowOnly) {
  AddSixRows();
  const TProfile& mp4 = ProfileNamed("MP4");
  const TProfile& mp3 = ProfileNamed("MP3");

  // From the control panel: the selected rows in selection order, up to the first converting one.
  Click(4);
  Click(0, {.Ctrl = true});
  Click(2, {.Ctrl = true});
  Click(3, {.Ctrl = true});
  Row(2).MediaInfo().Converting = true;
  Adapter->SetCurrentProfile(mp4);  // the chooser's path: observer slot 1
  EXPECT_EQ(Row(4).MediaInfo().Profile, &mp4);
  EXPECT_EQ(Row(0).MediaInfo().Profile, &mp4);
  EXPECT_EQ(Row(2).MediaInfo().Profile, nullptr);
  EXPECT_EQ(Row(3).MediaInfo().Profile, nullptr);
  EXPECT_EQ(Row(4).Item.ProfileNameText, mp4.FullName);
  Row(2).MediaInfo().Converting = false;

  // From a row's profile icon: the current row only, and not while it converts.
  View.Popup = true;
  Click(1, {.Ctrl = true});
  Adapter->SetCurrentProfile(mp3);
  EXPECT_EQ(Row(1).MediaInfo().Profile, &mp3);
  EXPECT_EQ(Row(4).MediaInfo().Profile, &mp4);
  Row(1).MediaInfo().Converting = true;
  Adapter->SetCurrentProfile(mp4);
  EXPECT_EQ(Row(1).MediaInfo().Profile, &mp3);
  Row(1).MediaInfo().Converting = false;

  // The effect mark goes to the current row unless it converts.
  List->ShowEffectMark(true);
  EXPECT_TRUE(Row(1).EffectMark);
  Row(1).MediaInfo().Converting = true;
  List->ShowEffectMark(false);
  EXPECT_TRUE(Row(1).EffectMark);
  Row(1).MediaInfo().Converting = false;

  // Estimates follow a changed setting of the current row (icon) or of the selected rows.
  const std::string before = Row(1).Item.SizeText;
  Row(1).MediaInfo().AudioBitrate = "320K";
  List->RefreshEstimates();
  EXPECT_NE(Row(1).Item.SizeText, before);
  View.Popup = false;
  const std::string before4 = Row(4).Item.SizeText;
  Row(4).MediaInfo().VideoBitrate = "4000K";
  List->RefreshEstimates();
  EXPECT_NE(Row(4).Item.SizeText, before4);
}

TEST_F(TaskListRows, LoggerLinesNameThreadAndLevel) {
  List->FFLoggerLog(nullptr, 812, llWarning, "x\n");
  List->FFLoggerLog(nullptr, 7, llDebug, "y");
  ASSERT_GE(Log.size(), 2u);
  EXPECT_EQ(Log[Log.size() - 2], "#812.4: x");
  EXPECT_EQ(Log.back(), "#7.7: y");
}

TEST_F(TaskListRows, HooksWithNothingToDoLeaveTheFramesAsDecoded) {
  // Neither hook has anything to do for a task without a watermark: the frame keeps its decoded
  // picture and the hook is switched off on its first call.
  THookInfo info;
  info.TaskIndex = 0;
  info.FrameNumber = 1;
  List->FFEncoderVideoInputHook(nullptr, &info);
  EXPECT_FALSE(info.Update);
  EXPECT_TRUE(info.StopHook);
  THookInfo out;
  out.TaskIndex = 3;
  out.FrameNumber = 1;
  List->FFEncoderVideoOutputHook(nullptr, &out);
  EXPECT_FALSE(out.Update);
  EXPECT_TRUE(out.StopHook);
}

TEST_F(TaskListRows, QueueFailuresAreLoggedAndABatchWithoutTasksEndsAtOnce) {
  // An input that vanished after it was added, and an output folder that cannot be created.
  const std::filesystem::path gone = OutDir / "gone.mts";
  std::filesystem::copy_file(fixtures::Path("small_240p.mts"), gone);
  ASSERT_EQ(List->AddFiles({gone.string()}), 1);
  std::filesystem::remove(gone);
  ASSERT_EQ(List->AddFiles({fixtures::Path("small_240p.mts")}), 1);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  const std::filesystem::path blocker = OutDir / "file";
  { std::ofstream(blocker) << "x"; }
  Adapter->SetOutputDir((blocker / "sub").string());
  Log.clear();

  EXPECT_FALSE(List->StartConversion());
  // The engine's own report lines ("#thread.level: ...") are not what this test is about.
  std::erase_if(Log, [](const std::string& l) { return l.rfind('#', 0) == 0; });
  EXPECT_FALSE(List->Converting());
  EXPECT_EQ(List->Encoder().TaskCount(), 0);
  EXPECT_FALSE(List->Encoder().Working());
  // Selection order (SelectAll goes bottom up): the good input first, whose output fails, then
  // the vanished input.
  ASSERT_EQ(Log.size(), 7u) << ::testing::PrintToString(Log);
  EXPECT_EQ(Log[0], "");
  EXPECT_EQ(Log[1].rfind("***不能进行转换, 错误: ", 0), 0u) << Log[1];
  EXPECT_GT(Log[1].size(), std::string("***不能进行转换, 错误: ").size());
  EXPECT_EQ(Log[2], "");
  EXPECT_EQ(Log[3], "");
  EXPECT_EQ(Log[4].rfind("***文件打开失败: ", 0), 0u) << Log[4];
  EXPECT_GT(Log[4].size(), std::string("***文件打开失败: ").size());
  EXPECT_EQ(Log[5], "");
  // The last line, the one the log box shows, says why.
  EXPECT_EQ(Log[6], "***没有可以开始转换的任务 (" + Log[4].substr(3) + ")");
  // Nothing was started: the rows keep their state and selection.
  EXPECT_EQ(Row(0).Item.StateText, "未转换");
  EXPECT_EQ(List->SelectedKeys().size(), 2u);
}

TEST_F(TaskListRows, CropFailureLineHasOneMark) {
  ASSERT_EQ(List->AddFiles({fixtures::Path("small_240p.mts")}), 1);
  Click(0);
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  Row(0).MediaInfo().SourceFrameSize = "hd720";  // not <w>x<h>: the crop cannot be worked out
  Row(0).MediaInfo().CropEft = std::make_unique<TCropEft>();
  Row(0).MediaInfo().CropEft->Top = 10;
  Log.clear();
  EXPECT_FALSE(List->StartConversion());
  const auto line = std::find_if(Log.begin(), Log.end(),
                                 [](const std::string& l) { return l.find("无法裁剪") != std::string::npos; });
  ASSERT_NE(line, Log.end()) << ::testing::PrintToString(Log);
  EXPECT_EQ(line->rfind("***不能进行转换, 错误: 无法裁剪 small_240p.mts", 0), 0u) << *line;
  EXPECT_EQ(line->find("***", 3), std::string::npos) << *line;
}

TEST_F(TaskListRows, RelativeNameWithAColonIsAFile) {
  // Camcorders and users name clips by their time; "12" is no protocol.
  std::filesystem::copy_file(fixtures::Path("small_240p.mts"), OutDir / "12:30.mts");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(OutDir);
  const int added = List->AddFiles({"12:30.mts"});
  std::filesystem::current_path(before);
  ASSERT_EQ(added, 1) << ::testing::PrintToString(Log);
  EXPECT_EQ(Row(0).MediaInfo().SourceFrameSize, "320x240");
}

// Runs in a process of its own: the media libraries must never have been loaded there.
TEST(TaskListWithoutLibraries, EachRefusedFileIsLogged) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<std::string> files = {fixtures::Path("small_240p.mts"), fixtures::Path("long_240p.mts")};
  EXPECT_EXIT(
      {
        FFLoader().SetLibraryFileName(TLibrary::avcodec, "/nonexistent/libnosuchavcodec.so");
        std::vector<std::string> log;
        int added = -1;
        {
          TPfDataAdapter adapter;
          adapter.SetLogWriter([&](const std::string& text, bool) { log.push_back(text); });
          TRecordingView view;
          TTaskList list(adapter, view);
          added = list.AddFiles(files);
        }
        int refused = 0;
        for (const auto& f : files)
          for (const auto& l : log)
            if (l == "***媒体库未加载, 文件未添加: " + f + " (LibAVCodec not loaded.)") ++refused;
        for (const auto& l : log) std::fprintf(stderr, "log: %s\n", l.c_str());
        std::fflush(stderr);
        std::_Exit(added == 0 && refused == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
