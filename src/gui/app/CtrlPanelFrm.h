// The control panel below the task list: the profile of the current item (pressing the box or
// the button asks for the profile chooser, which the main window opens), the output folder with
// its folder picker and a button that opens it, and the operation log, which the selection
// service's AddLog and SetLog write.
//
// Ownership: a child of the main window's left panel, freed with it (after the selection
// service, so it never unplugs itself); it plugs WriteLog into the selection service, which
// replays the lines written before the panel existed.
// Threads: main thread only.
#pragma once

#include <string>

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;
class QPushButton;
class TMediaInfo;
class TOperationLog;
class TPfDataAdapter;
class TProfile;

class TCtrlPanelFrm : public QWidget {
  Q_OBJECT

 public:
  // Shown translated (tr()).
  static constexpr const char* kBadFolder = QT_TRANSLATE_NOOP("TCtrlPanelFrm", "路径不存在或发生错误!");
  static constexpr const char* kItemWithoutProfile = QT_TRANSLATE_NOOP("TCtrlPanelFrm", "请为媒体文件选择转换方案");
  static constexpr const char* kLogTitle = QT_TRANSLATE_NOOP("TCtrlPanelFrm", "系统操作日志");
  // When the desktop could not open the folder (%1).
  static constexpr const char* kCannotOpenFolder = QT_TRANSLATE_NOOP("TCtrlPanelFrm", "无法打开文件夹: %1");

  // Creates the output folder when missing (its last level only), shows it, registers
  // ShowProfileName (profile slot 0) and ShowItemProfile (item slot 2) and plugs in the log.
  // Every output folder the edit accepts is remembered for the next run.
  TCtrlPanelFrm(TPfDataAdapter& adapter, QWidget* parent);

  void ShowProfileName(const TProfile& profile);
  void ShowItemProfile(TMediaInfo* item);
  // replace: the whole log becomes `text`; otherwise `text` is appended as a new last line.
  void WriteLog(const std::string& text, bool replace);

  void btnOpenCvtWndClick();
  void btnOutputOpenClick();
  void edtOutputBroChange();
  // The edit's folder button: the folder picker rooted at the top of the file system.
  void BrowseOutputFolder();

  QWidget* panelCPMain;
  QLabel* lblProfileTitle;
  QLineEdit* edtProfileName;
  QToolButton* btnOpenCvtWnd;
  QLabel* lblOutputTitle;
  QLineEdit* edtOutputBro;
  QPushButton* btnOutputOpen;
  TOperationLog* mmoLog;

 signals:
  // The profile box or its button was pressed: the chooser opens above the box.
  void ChooserRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TPfDataAdapter& FAdapter;
  bool FRestoring = false;  // the edit is being set back to the output folder
};
