// A batch larger than what runs at once: queued rows wait their turn ("等待中..."), count as
// converting from the start, and follow pause, resume and stop; the leftovers of an interrupted
// run are named at start.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "TaskListHarness.h"

namespace {

class TaskListQueue : public TaskListHarness {
 protected:
  // Every state text each row showed, in order (rows by position at the start).
  void Watch() {
    View.OnRowChanged = [this](const TTaskRow& row) {
      auto& texts = Seen[&row];
      if (texts.empty() || texts.back() != row.Item.StateText) texts.push_back(row.Item.StateText);
    };
  }
  std::map<const TTaskRow*, std::vector<std::string>> Seen;
};

}  // namespace

TEST_F(TaskListQueue, QueuedRowsWaitCountAsConvertingAndFollowPauseResumeAndStop) {
  const std::string clip = fixtures::Path("long_240p.mts");
  ASSERT_EQ(List->AddFiles({clip, clip, clip}), 3);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  List->Encoder().SetMaxRunningTasks(1);
  Watch();
  ASSERT_TRUE(List->StartConversion());
  // The tasks in the order they start (the selection's order).
  const auto tasks = List->RunningTasks();
  ASSERT_EQ(tasks.size(), 3u);
  TTaskRow& first = *tasks.at(0);
  TTaskRow& last = *tasks.at(2);

  // Every row is in the batch at once: the two that wait show it, and none can be removed,
  // edited or given another profile.
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(Row(p).MediaInfo().Converting);
    EXPECT_TRUE(Row(p).Item.GaugeVisible);
    EXPECT_FALSE(Row(p).Item.ProfileIconEnabled);
  }
  EXPECT_EQ(last.Item.StateText, "等待中...");
  EXPECT_EQ(tasks.at(1)->Item.StateText, "等待中...");
  List->RemoveItem(&last);
  List->RemoveSelected();
  EXPECT_EQ(List->Rows().size(), 3u);
  Adapter->SetCurrentProfile(ProfileNamed("DivX"));
  for (int p = 0; p < 3; ++p) EXPECT_EQ(Row(p).MediaInfo().Profile->Name, "MP4");

  // Paused: the running row and the waiting ones; resumed: the waiting rows wait again and the
  // started one converts.
  List->PauseResume(isPaused);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(Row(p).Item.StateText, "暂停中") << p;
  EXPECT_EQ(List->Encoder().AdmissionState().Waiting, 2);
  List->PauseResume(isResumed);
  EXPECT_EQ(first.Item.StateText, "转换中...");
  EXPECT_EQ(last.Item.StateText, "等待中...");
  ASSERT_TRUE(WaitWhilePumping([&] { return View.ProgressReports > 0; }, std::chrono::milliseconds(5),
                               std::chrono::seconds(60)));

  // Stopped while the last row still waits: it ends without ever starting, and without output.
  List->StopAll();
  EXPECT_FALSE(List->Converting());
  EXPECT_EQ(View.BatchEnds, 1);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    EXPECT_FALSE(Row(p).MediaInfo().Converting);
    EXPECT_FALSE(Row(p).Item.GaugeVisible);
  }
  if (std::count(Seen[&last].begin(), Seen[&last].end(), "转换中...") == 0) {
    EXPECT_EQ(last.Item.StateText, "已终止");
    EXPECT_FALSE(std::filesystem::exists(last.OutputFile));
  }
  for (const auto& e : std::filesystem::directory_iterator(OutDir))
    EXPECT_EQ(e.path().string().find(".partial."), std::string::npos) << e.path();
  // After the batch the rows can go.
  List->RemoveItem(&last);
  EXPECT_EQ(List->Rows().size(), 2u);
}

TEST_F(TaskListQueue, TemporaryOutputsOfAnInterruptedRunAreNamedAtStartAndKept) {
  std::vector<std::string> names;
  for (int i = 0; i < 23; ++i) names.push_back("clip" + std::to_string(100 + i) + "_(new)_abcd.partial.mp4");
  for (const auto& n : names) std::ofstream(OutDir / n) << "x";
  std::ofstream(OutDir / "finished_(new)_abcd.mp4") << "x";
  Log.clear();
  List.reset();
  List = std::make_unique<TTaskList>(*Adapter, View);
  ASSERT_EQ(Log.size(), 1u) << ::testing::PrintToString(Log);
  std::string expected = "***输出文件夹里有上次中断的转换留下的未完成文件 (未删除): ";
  for (int i = 0; i < 20; ++i) expected += (i ? ", " : "") + names[i];
  expected += " 等共 23 个";
  EXPECT_EQ(Log[0], expected);
  for (const auto& n : names) EXPECT_TRUE(std::filesystem::exists(OutDir / n));
}
