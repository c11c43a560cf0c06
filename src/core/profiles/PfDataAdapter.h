// The process-wide selection service: owns the catalogue, holds the output folder and the
// selected task item, notifies the windows of a profile choice or an item change through two
// tables of six observer slots, and forwards operation-log lines to the control panel.
// Main thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "profiles/PfDataService.h"
#include "profiles/Profile.h"

class TMediaInfo;

// Who fills which observer slot. The service calls the filled slots of a table in ascending
// slot order, and that order carries meaning: the task list gives a chosen profile to its rows
// (ProfileTaskList) before the quick and detailed panels refill from a row and before the main
// window decides on the convert command, so every reader of a row's profile takes a later slot.
// Slot 4 of each table is free (tests listen there).
enum class TObserverSlot : int {
  // The profile table.
  ProfileCtrlPanel = 0,
  ProfileTaskList = 1,
  ProfileQuickParams = 2,
  ProfileMainApp = 3,
  ProfileFree = 4,
  ProfileAllParams = 5,
  // The item table.
  ItemMainApp = 0,
  ItemPlayControl = 1,
  ItemCtrlPanel = 2,
  ItemQuickParams = 3,
  ItemFree = 4,
  ItemAllParams = 5,
};
static_assert(TObserverSlot::ProfileTaskList < TObserverSlot::ProfileQuickParams &&
                  TObserverSlot::ProfileTaskList < TObserverSlot::ProfileMainApp &&
                  TObserverSlot::ProfileTaskList < TObserverSlot::ProfileAllParams,
              "the task list assigns a chosen profile before the windows read it from the rows");

class TPfDataAdapter {
 public:
  static constexpr int ObserverSlots = 6;
  using TProfileObserver = std::function<void(const TProfile& profile)>;
  using TItemObserver = std::function<void(TMediaInfo* item)>;
  // The control panel's WriteLog: replace == false appends text as a new last line,
  // replace == true makes text the whole log.
  using TLogWriter = std::function<void(const std::string& text, bool replace)>;

  // AppDir = the program folder (TPFTools::ProgramDir), default output folder, then the catalogue load
  // from AppDir + "Profile/general.xml". A failed load does not throw: the categories read so
  // far stay and LoadError() holds the reader's message for start-up to report.
  TPfDataAdapter();
  // The same with an explicit program folder (ends with "/").
  explicit TPfDataAdapter(std::string appDir);

  const std::string& AppDir() const { return FAppDir; }
  const std::string& LibDirName() const { return FLibDirName; }
  const std::string& OutputDir() const { return FOutputDir; }
  void SetOutputDir(const std::string& dir) { FOutputDir = dir; }

  bool Loaded() const { return FLoadError.empty(); }
  const std::string& LoadError() const { return FLoadError; }
  const TPfDataService& Service() const { return *FService; }

  // "Name,Icon,ViewName" per category in catalogue order; built on the first call, the same
  // list afterwards.
  const std::vector<std::string>& GetCategories();
  // The profiles of the first category with exactly this name, or nullptr.
  const TProfileList* GetCategoryProfiles(const std::string& categoryName) const;

  TMediaInfo* CurrentItem() const { return FCurrentItem; }
  // Calls the filled profile slots 0..5 in order with the profile.
  void SetCurrentProfile(const TProfile& profile);
  // Sets CurrentItem, then calls the filled item slots 0..5 in order with it.
  void SetCurrentItem(TMediaInfo* item);

  // Puts a handler into slot 0..5, replacing the one there (an empty function clears it).
  // Returns false for a slot number out of range.
  bool SetProfileObserver(int slot, TProfileObserver observer);
  bool SetItemObserver(int slot, TItemObserver observer);
  bool SetProfileObserver(TObserverSlot slot, TProfileObserver observer) {
    return SetProfileObserver(static_cast<int>(slot), std::move(observer));
  }
  bool SetItemObserver(TObserverSlot slot, TItemObserver observer) {
    return SetItemObserver(static_cast<int>(slot), std::move(observer));
  }

  // Operation log: AddLog appends one line (empty text: an empty separator line), SetLog
  // replaces the whole log. Until a writer is plugged in, the calls are kept and replayed to
  // it in order when it arrives.
  void AddLog(const std::string& text);
  void SetLog(const std::string& text);
  void SetLogWriter(TLogWriter writer);

 private:
  void WriteLog(const std::string& text, bool replace);

  std::string FOutputDir;
  std::unique_ptr<TPfDataService> FService;
  std::unique_ptr<std::vector<std::string>> FCategoryList;
  TMediaInfo* FCurrentItem = nullptr;
  std::array<TProfileObserver, ObserverSlots> FProfileObservers;
  std::array<TItemObserver, ObserverSlots> FItemObservers;
  std::string FAppDir;
  std::string FLibDirName;
  std::string FLoadError;
  TLogWriter FLogWriter;
  std::vector<std::pair<std::string, bool>> FPendingLog;
};
