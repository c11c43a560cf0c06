/*
 * Loads the catalogue once during construction and then passes choices, items and log lines
 * between the windows. Profile and item changes run straight through their slot table on the
 * caller's stack, so a setter returns after its last handler has finished. Log lines go to the
 * plugged-in writer or wait in a pending list until one arrives. The service object exists even
 * after a failed load, so the catalogue queries work on whatever was read.
 */
#include "profiles/PfDataAdapter.h"

#include "profiles/PFTools.h"

TPfDataAdapter::TPfDataAdapter() : TPfDataAdapter(TPFTools::ProgramDir()) {}

TPfDataAdapter::TPfDataAdapter(std::string appDir) : FAppDir(std::move(appDir)), FLibDirName(TPFTools::LibDirName) {
  if (!FAppDir.empty() && FAppDir.back() != '/') FAppDir.push_back('/');
  FService = std::make_unique<TPfDataService>(FAppDir);
  FOutputDir = TPFTools::DefaultOutputDir();
  try {
    FService->LoadCatalogue(TPFTools::ProfileDirName, TPFTools::ProfileIndexName);
  } catch (const EProfileLoadError& e) {
    FLoadError = e.what();
    // Loaded() judges by an empty message, so a failure without text needs one here or it would
    // pass for success.
    if (FLoadError.empty()) FLoadError = "catalogue load failed";
  }
}

const std::vector<std::string>& TPfDataAdapter::GetCategories() {
  if (!FCategoryList) {
    FCategoryList = std::make_unique<std::vector<std::string>>();
    for (const auto& entry : FService->General().Categories) {
      const TProfileAdp& c = *entry.Category;
      FCategoryList->push_back(c.Name + "," + c.Icon + "," + c.ViewName);
    }
  }
  return *FCategoryList;
}

const TProfileList* TPfDataAdapter::GetCategoryProfiles(const std::string& categoryName) const {
  const TProfileAdp* category = FService->General().FindCategory(categoryName);
  return category ? &category->Profiles : nullptr;
}

// Each handler is copied before it runs, so a handler may replace any slot (its own
// included) while it is being called; a replaced later slot runs its new handler.
void TPfDataAdapter::SetCurrentProfile(const TProfile& profile) {
  for (int slot = 0; slot < ObserverSlots; ++slot)
    if (const TProfileObserver observer = FProfileObservers[slot]) observer(profile);
}

void TPfDataAdapter::SetCurrentItem(TMediaInfo* item) {
  // Stored before the calls so that a handler asking CurrentItem() sees the new item. The loop
  // rereads the member, so if a handler selects another item, the later slots receive that one.
  FCurrentItem = item;
  for (int slot = 0; slot < ObserverSlots; ++slot)
    if (const TItemObserver observer = FItemObservers[slot]) observer(FCurrentItem);
}

bool TPfDataAdapter::SetProfileObserver(int slot, TProfileObserver observer) {
  if (slot < 0 || slot >= ObserverSlots) return false;
  FProfileObservers[slot] = std::move(observer);
  return true;
}

bool TPfDataAdapter::SetItemObserver(int slot, TItemObserver observer) {
  if (slot < 0 || slot >= ObserverSlots) return false;
  FItemObservers[slot] = std::move(observer);
  return true;
}

void TPfDataAdapter::AddLog(const std::string& text) { WriteLog(text, false); }
void TPfDataAdapter::SetLog(const std::string& text) { WriteLog(text, true); }

void TPfDataAdapter::WriteLog(const std::string& text, bool replace) {
  if (FLogWriter) {
    const TLogWriter writer = FLogWriter;  // may unplug itself while it writes
    writer(text, replace);
    return;
  }
  // A replacement makes every earlier pending line obsolete.
  if (replace) FPendingLog.clear();
  // AddLog("a"), SetLog("b"), AddLog("c") leaves b as a replacement and c as an appended line.
  FPendingLog.emplace_back(text, replace);
}

void TPfDataAdapter::SetLogWriter(TLogWriter writer) {
  FLogWriter = std::move(writer);
  // An empty writer only unplugs the old one; later lines are collected again.
  if (!FLogWriter) return;
  auto pending = std::move(FPendingLog);
  FPendingLog.clear();
  for (const auto& [text, replace] : pending) FLogWriter(text, replace);
}
