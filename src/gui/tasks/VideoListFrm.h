// The task list frame in the upper left of the main window: the header bar, the scroll box that
// stacks the rows, and the two guide pictures shown until files are first added. It presents the
// task list model (TTaskList, which it owns and whose rules it never restates) as row widgets;
// the model's other calls (message boxes, panel resets, action states) go to the view it is given,
// which the shell provides. What the user does here that is not the list's own business it says
// through signals: a row's effect button, thumbnail or profile icon clicked, files and folders
// dropped, the Delete key pressed; the shell maps them to its actions.
//
// Ownership: a child of the main window's left panel, freed explicitly by the main window's
// close handler; owns the model (with its encoder and logger) and the row widgets. The selection
// service and the view outlive it.
// Threads: main thread only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QPoint>
#include <QStringList>
#include <QWidget>

#include "tasks/TaskList.h"

class QHeaderView;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class TPfDataAdapter;
class TVidoeItemFrm;

class TVideoListFrm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDesignWidth = 954;
  static constexpr int kDesignHeight = 474;

  // Creates the model over `adapter` with `view` as its view: it registers its profile observer
  // and loads the media libraries. The view passes RowsChanged and RowChanged on to this frame.
  TVideoListFrm(TPfDataAdapter& adapter, TTaskListView& view, QWidget* parent);
  ~TVideoListFrm() override;

  TTaskList& List() { return *FList; }
  // The widget of a row (null when the row has none, e.g. removed while its task runs).
  TVidoeItemFrm* RowWidget(const TTaskRow* row) const;
  // Row widgets in list order.
  std::vector<TVidoeItemFrm*> RowWidgets() const;

  // The model's row calls: rows were added, removed or reordered (widgets follow, the guide
  // pictures hide), or one row's content changed.
  void RowsChanged();
  void RowChanged(const TTaskRow& row);

  QHeaderView* shdrcntrlHeader;
  QScrollArea* scrlbxVLContent;
  QWidget* scrlbxContent;  // the scroll box's client that holds the rows
  QLabel* imgGuideInfo;
  QLabel* imgIdxpic;

 signals:
  // A row's effect button was clicked (its press selected the row first).
  void EffectsClicked();
  // A row's thumbnail was clicked: `infoText` is the row's media information report.
  void ThumbnailClicked(const QString& infoText);
  // A row's enabled profile icon was clicked; `at` is where the chooser opens (screen coordinates).
  void ProfileIconClicked(const QPoint& at);
  // Local files and folders were dropped on the list, in the order of the drop.
  void PathsDropped(const QStringList& paths);
  // The Delete key was pressed in the list (and no shortcut of the window took it).
  void DeletePressed();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void scrlbxVLContentResize();
  TVidoeItemFrm* NewRowWidget(const TTaskList::PRow& row);

  TPfDataAdapter& FAdapter;
  QVBoxLayout* FRowsLayout;
  std::map<const TTaskRow*, TVidoeItemFrm*> FWidgets;
  std::unique_ptr<TTaskList> FList;
};
