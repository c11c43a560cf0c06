// The real selection service over the staged catalogue, a task list with rows of real
// recordings, and helpers that choose in a combo box as the user does.
#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QTest>

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/MainThread.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/TaskList.h"

class TPanelView : public TTaskListView {
 public:
  bool PopupFromItem() const override { return Popup; }
  void RowChanged(const TTaskRow&) override { ++RowChanges; }
  // What the task list window does: pass the resets on to the panels.
  void ResetQuickPanel(bool keepContent, bool enabled) override {
    if (OnResetQuick) OnResetQuick(keepContent, enabled);
  }
  void ResetDetailedPanel(bool keepContent, bool enabled) override {
    if (OnResetDetailed) OnResetDetailed(keepContent, enabled);
  }
  std::function<void(bool, bool)> OnResetQuick, OnResetDetailed;
  bool Popup = false;
  int RowChanges = 0;
};

class TPanelHarness {
 public:
  TPanelHarness() {
    EnsureMediaLibraries();
    Adapter = std::make_unique<TPfDataAdapter>();
    if (!Adapter->Loaded()) throw std::runtime_error("catalogue: " + Adapter->LoadError());
    Adapter->SetLogWriter([this](const std::string& text, bool) { Log.push_back(text); });
    List = std::make_unique<TTaskList>(*Adapter, View);
  }
  ~TPanelHarness() {
    List.reset();
    Adapter.reset();
  }

  // The first profile of the catalogue with this Name.
  const TProfile& ProfileNamed(const std::string& name) const {
    for (const auto& c : Adapter->Service().General().Categories)
      for (const auto& p : c.Category->Profiles)
        if (p->Name == name) return *p;
    throw std::runtime_error("no profile " + name);
  }

  // Adds the files as rows; returns how many were added.
  int Add(const std::vector<std::string>& files) { return List->AddFiles(files); }
  TTaskRow& Row(int position) const { return *List->Rows().at(static_cast<size_t>(position)); }
  TMediaInfo& Item(int position) const { return Row(position).MediaInfo(); }
  // A plain click on a row: it alone is selected and becomes the current item.
  void Click(int position) {
    TTaskRow& r = Row(position);
    List->SelectItem(r.MediaInfo().ItemKey, {}, &r.MediaInfo());
  }

  std::unique_ptr<TPfDataAdapter> Adapter;
  TPanelView View;
  std::unique_ptr<TTaskList> List;
  std::vector<std::string> Log;
};

// The real recordings the panel tests use (empty when the shared media folder is missing). The
// task list adds a batch last file first, so the longer one (1 s) becomes row 0.
inline std::vector<std::string> RealRecordings() {
  std::vector<std::string> files;
  for (const char* name : {"sony_ilce7m3_avchd_1080i50_ac3_pgs.mts", "panasonic_1080i5994_ac3_remuxed188.mts"}) {
    const std::string path = fixtures::RealMedia(name);
    if (!path.empty()) files.push_back(path);
  }
  return files;
}

// Chooses entry `index` of an enabled combo box as the user does: opens the list, moves to the
// entry and presses Return. False when the box is disabled or has no such entry.
inline bool Choose(QComboBox* box, int index) {
  if (!box->isEnabled() || index < 0 || index >= box->count()) return false;
  box->showPopup();
  QAbstractItemView* view = box->view();
  view->setCurrentIndex(box->model()->index(index, 0));
  QTest::keyClick(view, Qt::Key_Return);
  return box->currentIndex() == index;
}

inline bool ChooseText(QComboBox* box, const QString& text) { return Choose(box, box->findText(text)); }

inline QStringList Entries(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

inline QStringList ToQList(const TChoiceList& list) {
  QStringList out;
  if (list)
    for (const auto& s : *list) out << QString::fromStdString(s);
  return out;
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
