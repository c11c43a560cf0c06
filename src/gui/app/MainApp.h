// The main window: the process-wide selection service and utility object, the menus, the two
// pop-up menus and the action list through which every command runs, the window layout with
// its panels and splitters, and the six frames placed at its first show. The conversion commands
// and the rules that enable the item and conversion actions live here; the task list's own rules
// stay in the task list model (tasks/TaskList.h).
//
// The frames below it never reach back: they say what happened through signals, which the window
// connects to its actions when it places them, and the task list model's view is the window's
// small adapter (TTaskListAdapter).
//
// Ownership: the window owns the selection service and the utility object (freed in the close
// handler after the frames, or at destruction when the program ended through "退出"), the task
// list's view, the frames and the windows it creates (Qt children).
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include <QMainWindow>
#include <QPoint>

#include "gui/medialib/Dialogs.h"

#include "BuildConfig.h"

class QAction;
class QMenu;
class QFileDialog;
class TPfDataAdapter;
class TPFTools;
class TMediaInfo;
class TProfile;
class TTaskRow;
class TToolBarFrm;
class TVideoListFrm;
class TCtrlPanelFrm;
class TQuickParamsFrm;
class TPlayControlFrm;
class TAllParamsFrm;
class TFloatConvertForm;
class TItmDetailFM;
class TSplitterBar;
class TTaskListAdapter;

class TMainApp : public QMainWindow {
  Q_OBJECT

 public:
  // The open dialog's filter, also the extension list of the folder search.
  static constexpr const char* kOpenFilter =
      "Video/Audio/Picture Files|*.3GP;*.ASF;*.AVI;*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;"
      "*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.MTS;*.M2TS;*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;"
      "*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;*.WAV;*.WMA;*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|Video Files|*.3GP;*.ASF;*.AVI;"
      "*.AVM;*.AVS;*.DAT;*.FLV;*.MKV;*.MOV;*.MP4;*.MPEG;*.MPG;*.NSV;*.OGM;*.RM;*.RMVB;*.TP;*.TS;*.VOB;*.WMV;*.MTS;"
      "*.M2TS;|Audio Files|*.AAC;*.AC3;*.APE;*.DTS;*.FLAC;*.M4A;*.MKA;*.MP2;*.MP3;*.MPA;*.MPC;*.OFR;*.OGG;*.RA;*.TTA;"
      "*.WAV;*.WMA;|Picture Files|*.BMP;*.GIF;*.JPEG;*.JPG;*.PNG;|All Files|*.*";
  // Shown translated (tr()).
  static constexpr const char* kStopQuestion = QT_TRANSLATE_NOOP("TMainApp", "确定要停止所有转换中的任务吗");
  static constexpr const char* kCloseRefused =
      QT_TRANSLATE_NOOP("TMainApp", "确认所有转换停止后关闭窗体!\r\n请停止所有转换中的任务然后重试.");
  // The addresses of the online help and contact pages come from these environment variables.
  static constexpr const char* kHelpUrlVariable = "MTS_HELP_URL";
  static constexpr const char* kContactUrlVariable = "MTS_CONTACT_URL";
  // Image index of actCvtPause while the batch runs (pause) and while it is paused (resume).
  static constexpr int kPauseImage = 6;
  static constexpr int kResumeImage = 10;

  // The create handler runs here: the selection service (catalogue load), the utility object and
  // the two observers. The frames are created at the first show.
  explicit TMainApp(QWidget* parent = nullptr);
  ~TMainApp() override;

  TPfDataAdapter& DataAdapter() const { return *FDataAdapter; }
  TPFTools& Tools() const { return *FTools; }
  bool HasDataAdapter() const { return FDataAdapter != nullptr; }

  // The action list (actlstMain).
  QAction* actAddFile;
  QAction* actAddDic;
  QAction* actRmvItem;
  QAction* actClearAll;
  QAction* actItemProperty;
  QAction* actSelectAll;
  QAction* actUnSelect;
  QAction* actConvert;
  QAction* actCvtPause;
  QAction* actCvtStop;
  QAction* actClip;
  QAction* actPopupCvtWnd;
  QAction* actExit;
  QAction* actHelpOnline;
  QAction* actContactUs;
  QAction* actAboutUs;
  // Plays and pauses the preview (Space while the play control frame has the focus); in no menu.
  QAction* actPlayPause;

  // The drop-down menus of the toolbar's add and remove buttons.
  QMenu* pmMainFile;
  QMenu* pmMainRmv;

  QWidget* panelContent;
  QWidget* panelLeft;
  QWidget* panelPlay;
  QWidget* panelParams;
  TSplitterBar* spltr1;
  TSplitterBar* spltr2;

  // Frames, null until the first show (and the freed ones after the close).
  TToolBarFrm* ToolBarFrm = nullptr;
  TVideoListFrm* VideoListFrm = nullptr;
  TCtrlPanelFrm* CtrlPanelFrm = nullptr;
  TQuickParamsFrm* QuickParamsFrm = nullptr;
  TPlayControlFrm* PlayControlFrm = nullptr;
  TAllParamsFrm* AllParamsFrm = nullptr;
  // The profile chooser (first use of actPopupCvtWnd) and the media information window (first
  // use of actItemProperty).
  TFloatConvertForm* FloatConvertForm = nullptr;
  TItmDetailFM* ItmDetailFM = nullptr;

  // Opens the profile chooser: at `itemPoint` (screen coordinates) when opened from a row's
  // profile icon, else just above the control panel's profile box (actPopupCvtWnd). Either way
  // kept on the screen; an open chooser stays where it is.
  void PopupCvtWnd(bool fromItem, const QPoint& itemPoint = QPoint());
  // True from the chooser's last opening from a row's profile icon until it is opened from the
  // control panel.
  bool PopupFromItem() const { return FPopupFromItem; }
  // The text the media information window shows next.
  void SetDetailText(const std::string& text) { FDetailText = text; }
  const std::string& DetailText() const { return FDetailText; }

  // True while the task list runs a batch.
  bool Converting() const;

  // An action's image index into the 43 x 43 list (-1 without image), and setting it (with its
  // disabled picture).
  static int ImageIndex(const QAction* action);
  static void SetImageIndex(QAction* action, int index);

  // What add files and add folder do after their dialogs; a drop on the task list does both.
  // They return at once: the rows appear as the files are probed (TTaskList::BeginAddFiles).
  void AddFilePaths(const QStringList& files);
  void AddFolderPath(const QString& folder);
  void AddDroppedPaths(const QStringList& paths);
  // The files named on the command line, added as add files adds them (relative paths are taken
  // from the working directory; file URLs are accepted too).
  void AddCommandLineFiles(const QStringList& arguments);

  // The observers registered in item slot 0 and profile slot 3.
  void CurrentItemChanged(TMediaInfo* item);
  void ProfileChanged(const TProfile& profile);
  // A row's state changed: when it is the current row, the effect editor's command follows
  // whether it is in a batch (queued, running or stopping rows cannot be edited).
  void RowStateChanged(const TTaskRow& row);

 public slots:
  void actAddFileExecute();
  void actAddDicExecute();
  void actRmvItemExecute();
  void actClearAllExecute();
  void actItemPropertyExecute();
  void actSelectAllExecute();
  void actUnSelectExecute();
  void actConvertExecute();
  void actCvtPauseExecute();
  void actCvtStopExecute();
  void actClipExecute();
  void actPopupCvtWndExecute();
  void actExitExecute();
  void actHelpOnlineExecute();
  void actContactUsExecute();
  void actAboutUsExecute();
  void actPlayPauseExecute();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateLayout();
  void FormCreate();
  void FormShow();
  // What the frames' signals run.
  void ConnectFrames();
  // The ordered clean-up of the close handler; also run at destruction when it did not run.
  void FreeOwnedObjects();
  void OpenPage(const char* variable, const char* what);

  std::unique_ptr<TPfDataAdapter> FDataAdapter;
  std::unique_ptr<TPFTools> FTools;
  std::unique_ptr<TTaskListAdapter> FTaskListView;
  QFileDialog* FOpenDialog = nullptr;
  bool FPopupFromItem = false;
  std::string FDetailText;
  bool FShown = false;
};
