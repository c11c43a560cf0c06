// A task list with a recording view, the staged catalogue and a private output folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/MainThread.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/TaskList.h"

// Records every call of the task list on its view.
class TRecordingView : public TTaskListView {
 public:
  void ShowInformation(const std::string& text) override { Informations.push_back(text); }
  void ShowWarning(const std::string& text) override { Warnings.push_back(text); }
  void ShowTaskError(const std::string& text) override { TaskErrors.push_back(text); }
  // Each reset is stored as {keepContent, enabled}, so {false, false} means the content was
  // dropped and the panel disabled.
  void ResetQuickPanel(bool keepContent, bool enabled) override { QuickResets.push_back({keepContent, enabled}); }
  void ResetDetailedPanel(bool keepContent, bool enabled) override { DetailResets.push_back({keepContent, enabled}); }
  // Keeps just the latest state of each action, while the text and reset lists keep their whole
  // history.
  void SetActionEnabled(TListAction action, bool enabled) override { Actions[action] = enabled; }
  bool PopupFromItem() const override { return Popup; }
  void RowChanged(const TTaskRow& row) override {
    // Calling an empty std::function throws, so tests that set no callback need this check.
    if (OnRowChanged) OnRowChanged(row);
  }
  void ProgressReported(const TTaskRow& row, const TProgressInfo& info) override {
    ++ProgressReports;
    if (OnProgress) OnProgress(row, info);
  }
  void BatchEnded() override { ++BatchEnds; }

  std::vector<std::string> Informations, Warnings, TaskErrors;
  std::vector<std::pair<bool, bool>> QuickResets, DetailResets;
  std::map<TListAction, bool> Actions;
  // Set by a test to mimic a profile chosen from a row's icon: the profile then goes to the
  // current row instead of the selected rows.
  bool Popup = false;
  int ProgressReports = 0;
  int BatchEnds = 0;
  std::function<void(const TTaskRow&)> OnRowChanged;
  std::function<void(const TTaskRow&, const TProgressInfo&)> OnProgress;
};

// Builds a fresh adapter and task list for each test. The list works on the adapter and on View,
// so both must outlive it.
class TaskListHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureMediaLibraries();
    OutDir = std::filesystem::path(fixtures::Dir()) /
             ("tasklist_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an earlier run left, since the list's constructor logs leftover partial outputs.
    // A parameterized test's name contains a slash, so the folder may be nested and needs
    // create_directories.
    std::filesystem::remove_all(OutDir);
    std::filesystem::create_directories(OutDir);
    Adapter = std::make_unique<TPfDataAdapter>();
    ASSERT_TRUE(Adapter->Loaded()) << Adapter->LoadError();
    Adapter->SetOutputDir(OutDir.string());
    // Must precede the list's construction, or the lines logged there would miss Log.
    Adapter->SetLogWriter([this](const std::string& text, bool replace) {
      if (replace) Log.clear();
      Log.push_back(text);
    });
    List = std::make_unique<TTaskList>(*Adapter, View);
  }
  void TearDown() override {
    // The list goes before the adapter it refers to, and both go while Log, which the writer
    // fills, still exists.
    List.reset();
    Adapter.reset();
  }

  // The first profile of the catalogue with this Name.
  const TProfile& ProfileNamed(const std::string& name) const {
    // The reference is to the catalogue's own object, so tests may compare addresses, but it dies
    // with Adapter.
    for (const auto& c : Adapter->Service().General().Categories)
      for (const auto& p : c.Category->Profiles)
        if (p->Name == name) return *p;
    throw std::runtime_error("no profile " + name);
  }

  // Pumps main-thread calls until the batch has ended.
  bool WaitIdle(std::chrono::seconds timeout = std::chrono::seconds(300)) {
    return WaitWhilePumping([this] { return !List->Converting(); }, std::chrono::milliseconds(5), timeout);
  }

  // A position outside the list, negative ones included, makes at() throw.
  TTaskRow& Row(int position) const { return *List->Rows().at(static_cast<size_t>(position)); }
  int PositionOfItem(const TMediaInfo* item) const {
    return item == nullptr ? -1 : List->IndexOfRow(List->RowOfItem(item));
  }
  // Positions of the selected rows, in selection order.
  std::vector<int> SelectedPositions() const {
    std::vector<int> out;
    // Clicking 4, then 1 and 5 with Ctrl, gives 4, 1, 5, unsorted.
    for (const auto& key : List->SelectedKeys()) out.push_back(List->IndexOfRow(List->RowOfKey(key)));
    return out;
  }
  void Click(int position, TShiftState shift = {}) {
    TTaskRow& r = Row(position);
    List->SelectItem(r.MediaInfo().ItemKey, shift, &r.MediaInfo());
  }

  std::filesystem::path OutDir;
  std::unique_ptr<TPfDataAdapter> Adapter;
  TRecordingView View;
  std::unique_ptr<TTaskList> List;
  std::vector<std::string> Log;
};
