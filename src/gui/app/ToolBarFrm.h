// The toolbar across the top of the main window: buttons bound to the main window's actions (a
// button shows its action's image, disabled picture and hint, and is enabled exactly when its
// action is), drop-down arrows with the add and remove pop-up menus, and the tip panel.
//
// Ownership: a child of the main window. Threads: main thread only.
#pragma once

#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

// The main window's actions and pop-up menus the buttons are bound to.
struct TToolBarActions {
  QAction* AddFile;
  QMenu* AddMenu;
  QAction* RmvItem;
  QMenu* RmvMenu;
  QAction* Clip;
  QAction* Convert;
  QAction* CvtPause;
  QAction* CvtStop;
};

class TToolBarFrm : public QWidget {
 public:
  // Shown translated (context "TToolBarFrm").
  static constexpr const char* kTip = QT_TRANSLATE_NOOP("TToolBarFrm", "非常感谢您使用Travik系列视频转换软件!");
  static constexpr const char* kTip1 =
      QT_TRANSLATE_NOOP("TToolBarFrm", "小提示：按住[Ctrl]或[Shift]可同时选中多个文件进行批量设置和转换");

  TToolBarFrm(const TToolBarActions& actions, QWidget* parent);

  QToolBar* tbMain;
  QToolButton* tbtnAddFile;
  QToolButton* tbtnRmvFile;
  QToolButton* tbtnClip;
  QToolButton* tbtnConvert;
  QToolButton* tbtnPause;
  QToolButton* tbtnStop;
  QWidget* spnlInfo;
  QLabel* lblTipInfo;
  QLabel* lblTipInfo1;
};
