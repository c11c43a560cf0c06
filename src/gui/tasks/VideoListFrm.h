// The task list frame in the upper left of the main window: the header bar, the scroll box that
// stacks the rows, and the two guide pictures shown until files are first added. It presents
// the task list model (TTaskList, which it owns and whose rules it never restates): it is the
// model's view, turning its calls into row widgets, message boxes and the main window's action
// states. Files and folders dropped on it are added as the add commands add them; the Delete key
// removes the selected rows as "删除" does, when that action is enabled.
//
// Ownership: a child of the main window's left panel, freed explicitly by the main window's
// close handler; owns the model (with its encoder and logger) and the row widgets.
// Threads: main thread only.
#pragma once

#include <map>
#include <memory>

#include <QWidget>

#include "tasks/TaskList.h"

class QHeaderView;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TMainApp;
class TVidoeItemFrm;

class TVideoListFrm : public QWidget, public TTaskListView {
 public:
  static constexpr int kDesignWidth = 954;
  static constexpr int kDesignHeight = 474;

  // Creates the model: it registers its profile observer and loads the media libraries.
  TVideoListFrm(TMainApp& owner, QWidget* parent);
  ~TVideoListFrm() override;

  TTaskList& List() { return *FList; }
  TMainApp& Owner() const { return FOwner; }
  // The widget of a row (null when the row has none, e.g. removed while its task runs).
  TVidoeItemFrm* RowWidget(const TTaskRow* row) const;
  // Row widgets in list order.
  std::vector<TVidoeItemFrm*> RowWidgets() const;

  QHeaderView* shdrcntrlHeader;
  QScrollArea* scrlbxVLContent;
  QWidget* scrlbxContent;  // the scroll box's client that holds the rows
  QLabel* imgGuideInfo;
  QLabel* imgIdxpic;

  // TTaskListView
  void ShowInformation(const std::string& text) override;
  void ShowWarning(const std::string& text) override;
  void ShowTaskError(const std::string& text) override;
  void ResetQuickPanel(bool keepContent, bool enabled) override;
  void ResetDetailedPanel(bool keepContent, bool enabled) override;
  void SetActionEnabled(TListAction action, bool enabled) override;
  bool PopupFromItem() const override;
  void RowsChanged() override;
  void RowChanged(const TTaskRow& row) override;
  // Question icon, Yes and No: join the added files that continue each other.
  bool AskJoin(const std::string& text) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void scrlbxVLContentResize();

  TMainApp& FOwner;
  QVBoxLayout* FRowsLayout;
  std::map<const TTaskRow*, TVidoeItemFrm*> FWidgets;
  std::unique_ptr<TTaskList> FList;
};
