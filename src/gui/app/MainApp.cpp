#include "gui/app/MainApp.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/app/CtrlPanelFrm.h"
#include "gui/app/QtMainThread.h"
#include "gui/app/RememberedFolders.h"
#include "gui/app/SplitterBar.h"
#include "gui/app/ToolBarFrm.h"
#include "gui/effects/EffectForm.h"
#include "gui/medialib/Dialogs.h"
#include "gui/medialib/Images.h"
#include "gui/medialib/UiFont.h"
#include "gui/player/PlayControlFrm.h"
#include "gui/profiles/AllParamsFrm.h"
#include "gui/profiles/FloatConvertForm.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "gui/tasks/ItmDetailFM.h"
#include "gui/tasks/VideoListFrm.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"
#include "tasks/MediaInfo.h"
#include "tasks/TaskList.h"

namespace {

constexpr int kClientWidth = 1199;
constexpr int kClientHeight = 650;

// The open dialog's filters in Qt's form ("Name (*.A *.a ...)"); each pattern also in lower case,
// since file names on Linux are case-sensitive.
QStringList QtFilters(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split('|');
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      patterns << pattern;
      if (pattern.toLower() != pattern) patterns << pattern.toLower();
    }
    result << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return result;
}

}  // namespace

// The task list model's view in the main window: message boxes and the row calls go to the task
// list frame, the panel resets to the two parameter panels, the action states to the action list,
// and whether the chooser was opened from a row is the window's to say. Frames not placed yet (or
// freed already) are skipped.
class TTaskListAdapter : public TTaskListView {
 public:
  explicit TTaskListAdapter(TMainApp& shell) : FShell(shell) {}

  // The boxes belong to the task list frame, as the refused file or the failed task does.
  void ShowInformation(const std::string& text) override { ShowInformationBox(FShell.VideoListFrm, text); }
  void ShowWarning(const std::string& text) override { ShowWarningBox(FShell.VideoListFrm, text); }
  void ShowTaskError(const std::string& text) override { ShowWarningBox(FShell.VideoListFrm, text); }
  // Question icon, Yes and No: join the added files that continue each other.
  bool AskJoin(const std::string& text) override { return AskYesNo(FShell.VideoListFrm, text); }

  void ResetQuickPanel(bool keepContent, bool enabled) override {
    if (FShell.QuickParamsFrm != nullptr) FShell.QuickParamsFrm->ResetControlsState(keepContent, enabled);
  }
  void ResetDetailedPanel(bool keepContent, bool enabled) override {
    if (FShell.AllParamsFrm != nullptr) FShell.AllParamsFrm->ResetAllControls(keepContent, enabled);
  }

  void SetActionEnabled(TListAction action, bool enabled) override {
    if (QAction* a = ActionOf(action)) a->setEnabled(enabled);
  }

  bool PopupFromItem() const override { return FShell.PopupFromItem(); }

  void RowsChanged() override {
    if (FShell.VideoListFrm != nullptr) FShell.VideoListFrm->RowsChanged();
  }
  void RowChanged(const TTaskRow& row) override {
    if (FShell.VideoListFrm != nullptr) FShell.VideoListFrm->RowChanged(row);
    FShell.RowStateChanged(row);
  }

 private:
  QAction* ActionOf(TListAction action) const {
    switch (action) {
      case TListAction::Convert:
        return FShell.actConvert;
      case TListAction::CvtPause:
        return FShell.actCvtPause;
      case TListAction::CvtStop:
        return FShell.actCvtStop;
      case TListAction::RmvItem:
        return FShell.actRmvItem;
      case TListAction::ClearAll:
        return FShell.actClearAll;
    }
    return nullptr;
  }

  TMainApp& FShell;
};

TMainApp::TMainApp(QWidget* parent) : QMainWindow(parent) {
  InstallQtMainThreadDispatcher();
  setWindowTitle(AppCaption());
  setFont(UiFont(kSansFamily, 13));
  CreateActions();
  CreateMenus();
  CreateLayout();
  FormCreate();
}

TMainApp::~TMainApp() { FreeOwnedObjects(); }

// ---- construction ---------------------------------------------------------------------------

void TMainApp::CreateActions() {
  struct TDef {
    QAction** Action;
    const char* Name;
    const char* Caption;
    const char* Hint;
    int Image;
    bool Enabled;
    const char* Shortcut;  // shown in the menus beside the caption
    void (TMainApp::*Execute)();
  };
  const TDef defs[] = {
      {&actAddFile, "actAddFile", QT_TR_NOOP("添加文件..."), QT_TR_NOOP("添加文件(s)"), 1, true, "Ctrl+O",
       &TMainApp::actAddFileExecute},
      {&actAddDic, "actAddDic", QT_TR_NOOP("添加文件目录..."), "", -1, true, "Ctrl+Shift+O",
       &TMainApp::actAddDicExecute},
      {&actRmvItem, "actRmvItem", QT_TR_NOOP("移除所选项"), QT_TR_NOOP("移除所选项"), 7, false, "Delete",
       &TMainApp::actRmvItemExecute},
      {&actClearAll, "actClearAll", QT_TR_NOOP("清空列表"), "", -1, false, "", &TMainApp::actClearAllExecute},
      {&actItemProperty, "actItemProperty", QT_TR_NOOP("媒体文件信息"), "", -1, false, "",
       &TMainApp::actItemPropertyExecute},
      {&actSelectAll, "actSelectAll", QT_TR_NOOP("选择所有项目"), "", -1, true, "Ctrl+A",
       &TMainApp::actSelectAllExecute},
      {&actUnSelect, "actUnSelect", QT_TR_NOOP("取消全部选择"), "", -1, true, "", &TMainApp::actUnSelectExecute},
      {&actConvert, "actConvert", QT_TR_NOOP("开始转换所选项目"), QT_TR_NOOP("开始转换所选项"), 8, false, "Ctrl+Return",
       &TMainApp::actConvertExecute},
      {&actCvtPause, "actCvtPause", QT_TR_NOOP("暂停转换"), QT_TR_NOOP("暂停转换"), kPauseImage, false, "",
       &TMainApp::actCvtPauseExecute},
      {&actCvtStop, "actCvtStop", QT_TR_NOOP("停止转换"), QT_TR_NOOP("停止转换"), 0, false, "",
       &TMainApp::actCvtStopExecute},
      {&actClip, "actClip", QT_TR_NOOP("媒体剪辑"), QT_TR_NOOP("编辑影片效果"), 4, false, "",
       &TMainApp::actClipExecute},
      {&actPopupCvtWnd, "actPopupCvtWnd", QT_TR_NOOP("选择转换方案"), "", 9, true, "",
       &TMainApp::actPopupCvtWndExecute},
      {&actExit, "actExit", QT_TR_NOOP("退出"), "", -1, true, "Ctrl+Q", &TMainApp::actExitExecute},
      {&actHelpOnline, "actHelpOnline", QT_TR_NOOP("在线帮助"), "", -1, true, "F1", &TMainApp::actHelpOnlineExecute},
      {&actContactUs, "actContactUs", QT_TR_NOOP("客户反馈"), "", -1, true, "", &TMainApp::actContactUsExecute},
      {&actAboutUs, "actAboutUs", QT_TR_NOOP("关于我们"), "", -1, true, "", &TMainApp::actAboutUsExecute},
      // Space plays and pauses the preview; the play control frame takes it at its first show.
      {&actPlayPause, "actPlayPause", QT_TR_NOOP("播放/暂停"), "", -1, true, "Space", &TMainApp::actPlayPauseExecute},
  };
  for (const TDef& d : defs) {
    auto* action = new QAction(tr(d.Caption), this);
    action->setObjectName(d.Name);
    action->setToolTip(tr(*d.Hint != '\0' ? d.Hint : d.Caption));
    action->setStatusTip(*d.Hint != '\0' ? tr(d.Hint) : QString());
    action->setIconVisibleInMenu(false);
    SetImageIndex(action, d.Image);
    action->setEnabled(d.Enabled);
    action->setShortcut(QKeySequence(QString::fromLatin1(d.Shortcut)));
    // The keys work wherever the focus is in this window, but not in its tool windows (the media
    // information window, the whole log), where Delete and Ctrl+A belong to the text.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    if (*d.Shortcut != '\0') addAction(action);
    connect(action, &QAction::triggered, this, d.Execute);
    *d.Action = action;
  }
  // Only while the focus is in the play control frame: elsewhere Space stays the focused control's.
  removeAction(actPlayPause);
}

void TMainApp::CreateMenus() {
  QMenu* file = menuBar()->addMenu(tr("   文件(&F)   "));
  file->addAction(actAddFile);
  file->addAction(actAddDic);
  file->addSeparator();
  file->addAction(actExit);
  QMenu* edit = menuBar()->addMenu(tr("   编辑(&E)   "));
  edit->addAction(actRmvItem);
  edit->addAction(actClearAll);
  edit->addSeparator();
  edit->addAction(actSelectAll);
  edit->addAction(actUnSelect);
  edit->addSeparator();
  edit->addAction(actClip);
  QMenu* convert = menuBar()->addMenu(tr("   转换(&C)   "));
  convert->addAction(actConvert);
  convert->addAction(actCvtPause);
  convert->addAction(actCvtStop);
  QMenu* help = menuBar()->addMenu(tr("   帮助(&H)   "));
  help->addAction(actHelpOnline);
  help->addSeparator();
  help->addAction(actContactUs);
  help->addAction(actAboutUs);

  // The pop-up menus show their own item texts for the same actions.
  pmMainFile = new QMenu(this);
  pmMainFile->setObjectName("pmMainFile");
  QAction* addFile = pmMainFile->addAction(tr("添加文件..."), actAddFile, &QAction::trigger);
  addFile->setToolTip(tr("添加文件"));
  pmMainFile->addAction(tr("添加文件目录..."), actAddDic, &QAction::trigger);
  pmMainRmv = new QMenu(this);
  pmMainRmv->setObjectName("pmMainRmv");
  pmMainRmv->addAction(tr("移除"), actRmvItem, &QAction::trigger);
  pmMainRmv->addAction(tr("清空列表"), actClearAll, &QAction::trigger);
  // Their items follow the enabled state of the actions they run.
  for (QMenu* menu : {pmMainFile, pmMainRmv}) {
    connect(menu, &QMenu::aboutToShow, menu, [menu, this] {
      const QList<QAction*> items = menu->actions();
      if (menu == pmMainFile) {
        items[0]->setEnabled(actAddFile->isEnabled());
        items[1]->setEnabled(actAddDic->isEnabled());
      } else {
        items[0]->setEnabled(actRmvItem->isEnabled());
        items[1]->setEnabled(actClearAll->isEnabled());
      }
    });
  }
}

void TMainApp::CreateLayout() {
  auto* client = new QWidget(this);
  client->setObjectName("clientArea");
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  panelContent = new QWidget(client);
  panelContent->setObjectName("panelContent");
  panelContent->setGeometry(0, 62, kClientWidth, 588);

  panelLeft = new QWidget(panelContent);
  panelLeft->setObjectName("panelLeft");
  panelPlay = new QWidget(panelContent);
  panelPlay->setObjectName("panelPlay");
  panelPlay->setFixedWidth(236);
  panelParams = new QWidget(panelContent);
  panelParams->setObjectName("panelParams");
  panelParams->setFixedWidth(224);
  spltr1 = new TSplitterBar(panelPlay, panelLeft, panelContent);
  spltr1->setObjectName("spltr1");
  spltr2 = new TSplitterBar(panelParams, panelLeft, panelContent);
  spltr2->setObjectName("spltr2");
  for (QWidget* w : {panelContent, panelLeft, panelPlay, panelParams}) w->setAttribute(Qt::WA_StyledBackground);

  auto* row = new QHBoxLayout(panelContent);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(panelLeft, 1);
  row->addWidget(spltr1);
  row->addWidget(panelPlay);
  row->addWidget(spltr2);
  row->addWidget(panelParams);

  // Each panel stacks its frames from the top; panelPlay keeps its play control frame at the
  // bottom (it goes after the stretch).
  for (QWidget* panel : {panelLeft, panelPlay, panelParams}) {
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
  }
  static_cast<QVBoxLayout*>(panelPlay->layout())->addStretch(1);

  // Client area of the given size below the menu bar, fixed, centred on the desktop.
  const int menuHeight = menuBar()->sizeHint().height();
  setFixedSize(kClientWidth, kClientHeight + menuHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desk = screen->availableGeometry();
    move(desk.center() - QPoint(kClientWidth / 2, (kClientHeight + menuHeight) / 2));
  }
}

void TMainApp::FormCreate() {
  FOpenDialog = new QFileDialog(this);
  FOpenDialog->setObjectName("dlgOpen");
  FOpenDialog->setFileMode(QFileDialog::ExistingFiles);
  FOpenDialog->setOption(QFileDialog::ReadOnly, false);
  FOpenDialog->setNameFilters(QtFilters(QString::fromUtf8(kOpenFilter)));
  FOpenDialog->setSizeGripEnabled(true);
  // The long filter texts would make the type box, and with it the dialog, wider than a screen.
  if (auto* types = FOpenDialog->findChild<QComboBox*>("fileTypeCombo")) {
    types->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    types->setMinimumContentsLength(30);
  }
  FOpenDialog->resize(760, 480);

  FDataAdapter = std::make_unique<TPfDataAdapter>();
  if (!FDataAdapter->Loaded()) {
    // Start-up goes on with the categories read so far.
    ShowWarningBox(nullptr, FDataAdapter->LoadError());
    FDataAdapter->AddLog("***" + FDataAdapter->LoadError());
  }
  // The output folder of the last run, unless it has gone since (an unplugged drive, say). Taken
  // before the frames exist: the task list looks there for what an interrupted run left.
  const QString remembered = RememberedOutputDir();
  if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
    FDataAdapter->SetOutputDir(remembered.toStdString());
  else if (!remembered.isEmpty())
    FDataAdapter->AddLog(tr("***上次的输出文件目录已不存在: %1, 使用默认目录: %2")
                             .arg(remembered, QString::fromStdString(FDataAdapter->OutputDir()))
                             .toStdString());
  FTools = std::make_unique<TPFTools>();
  FTaskListView = std::make_unique<TTaskListAdapter>(*this);
  FDataAdapter->SetProfileObserver(TObserverSlot::ProfileMainApp,
                                   [this](const TProfile& profile) { ProfileChanged(profile); });
  FDataAdapter->SetItemObserver(TObserverSlot::ItemMainApp, [this](TMediaInfo* item) { CurrentItemChanged(item); });
}

void TMainApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!FShown) {
    FShown = true;
    FormShow();
  }
}

void TMainApp::FormShow() {
  auto* client = centralWidget();
  // 1. The toolbar across the top.
  ToolBarFrm = new TToolBarFrm(
      {actAddFile, pmMainFile, actRmvItem, pmMainRmv, actClip, actConvert, actCvtPause, actCvtStop}, client);
  ToolBarFrm->setGeometry(0, 0, kClientWidth, 60);
  ToolBarFrm->show();
  auto* left = static_cast<QVBoxLayout*>(panelLeft->layout());
  // 2. The task list (it loads the media libraries; a failure reaches the operation log once the
  //    control panel plugs it in, the selection service keeps the line until then).
  VideoListFrm = new TVideoListFrm(*FDataAdapter, *FTaskListView, panelLeft);
  VideoListFrm->setFixedHeight(474);
  left->addWidget(VideoListFrm);
  VideoListFrm->show();
  // 3. The control panel fills the rest of the left panel.
  CtrlPanelFrm = new TCtrlPanelFrm(*FDataAdapter, panelLeft);
  left->addWidget(CtrlPanelFrm, 1);
  CtrlPanelFrm->show();
  // 4. The quick parameter frame: at the top of panelPlay (insert at index 0).
  QuickParamsFrm = new TQuickParamsFrm(panelPlay, *FDataAdapter, VideoListFrm->List());
  static_cast<QVBoxLayout*>(panelPlay->layout())->insertWidget(0, QuickParamsFrm);
  QuickParamsFrm->show();
  // 5. The play control frame: at the bottom of panelPlay (add after the stretch).
  PlayControlFrm = new TPlayControlFrm(*FDataAdapter, panelPlay);
  PlayControlFrm->addAction(actPlayPause);
  static_cast<QVBoxLayout*>(panelPlay->layout())->addWidget(PlayControlFrm, 0, Qt::AlignBottom);
  // 6. The detailed parameter frame: fills panelParams (add to its layout with stretch 1).
  AllParamsFrm = new TAllParamsFrm(panelParams, *FDataAdapter, VideoListFrm->List());
  static_cast<QVBoxLayout*>(panelParams->layout())->addWidget(AllParamsFrm, 1);
  AllParamsFrm->show();
  ConnectParamPanels(*QuickParamsFrm, *AllParamsFrm);
  ConnectFrames();
  // The frames (each shown when placed: the window is visible already) have their sizes from
  // the first show on.
  for (QWidget* panel : {panelContent, panelLeft, panelPlay, panelParams}) panel->layout()->activate();
}

void TMainApp::ConnectFrames() {
  // A row's buttons and pictures run the actions, so the action list decides what is allowed.
  connect(VideoListFrm, &TVideoListFrm::EffectsClicked, actClip, &QAction::trigger);
  connect(VideoListFrm, &TVideoListFrm::ThumbnailClicked, this, [this](const QString& infoText) {
    FDetailText = infoText.toStdString();
    actItemProperty->trigger();
  });
  connect(VideoListFrm, &TVideoListFrm::ProfileIconClicked, this, [this](const QPoint& at) {
    if (actPopupCvtWnd->isEnabled()) PopupCvtWnd(true, at);
  });
  // Delete removes the selected rows exactly when "移除所选项" may.
  connect(VideoListFrm, &TVideoListFrm::DeletePressed, this, [this] {
    if (actRmvItem->isEnabled()) actRmvItem->trigger();
  });
  connect(VideoListFrm, &TVideoListFrm::PathsDropped, this, &TMainApp::AddDroppedPaths);
  connect(CtrlPanelFrm, &TCtrlPanelFrm::ChooserRequested, actPopupCvtWnd, &QAction::trigger);
}

// ---- close ----------------------------------------------------------------------------------

void TMainApp::closeEvent(QCloseEvent* event) {
  if (Converting()) {
    ShowMessage(this, tr(kCloseRefused).toStdString());
    event->ignore();
    return;
  }
  FreeOwnedObjects();
  event->accept();
}

void TMainApp::FreeOwnedObjects() {
  if (FDataAdapter == nullptr) return;
  // The play control frame releases its preview player and goes first.
  if (PlayControlFrm != nullptr) PlayControlFrm->ReleasePlayer();
  delete PlayControlFrm;
  PlayControlFrm = nullptr;
  delete VideoListFrm;
  VideoListFrm = nullptr;
  // The profile chooser is closed when shown and freed here.
  if (FloatConvertForm != nullptr) {
    FloatConvertForm->hide();
    delete FloatConvertForm;
    FloatConvertForm = nullptr;
  }
  if (ItmDetailFM != nullptr) {
    if (ItmDetailFM->isActiveWindow()) ItmDetailFM->close();
    delete ItmDetailFM;
    ItmDetailFM = nullptr;
  }
  FDataAdapter.reset();
  FTools.reset();
}

// ---- helpers --------------------------------------------------------------------------------

bool TMainApp::Converting() const { return VideoListFrm != nullptr && VideoListFrm->List().Converting(); }

int TMainApp::ImageIndex(const QAction* action) {
  const QVariant v = action->property("imageIndex");
  return v.isValid() ? v.toInt() : -1;
}

void TMainApp::SetImageIndex(QAction* action, int index) {
  action->setProperty("imageIndex", index);
  action->setIcon(index >= 0 ? ListIcon(TImageList::Action43, index) : QIcon());
}

void TMainApp::AddFilePaths(const QStringList& files) {
  actClearAll->setEnabled(true);
  actSelectAll->setEnabled(true);
  std::vector<std::string> paths;
  for (const QString& f : files) paths.push_back(f.toStdString());
  VideoListFrm->List().BeginAddFiles(std::move(paths));
}

void TMainApp::AddFolderPath(const QString& folder) {
  VideoListFrm->List().BeginAddFiles(TPFTools::FindFiles(folder.toStdString(), kOpenFilter));
}

void TMainApp::AddDroppedPaths(const QStringList& paths) {
  // Dropped files are added as "添加文件" adds them, dropped folders as "添加文件目录" does,
  // in one list in the order of the drop.
  std::vector<std::string> all;
  bool anyFile = false;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (info.isDir()) {
      for (auto& f : TPFTools::FindFiles(path.toStdString(), kOpenFilter)) all.push_back(std::move(f));
    } else if (info.isFile()) {
      all.push_back(path.toStdString());
      anyFile = true;
    }
  }
  if (anyFile) {
    actClearAll->setEnabled(true);
    actSelectAll->setEnabled(true);
  }
  if (!all.empty()) VideoListFrm->List().BeginAddFiles(std::move(all));
}

// ---- observers ------------------------------------------------------------------------------

void TMainApp::CurrentItemChanged(TMediaInfo* item) {
  if (item == nullptr || item->Converting) {
    for (QAction* a : {actRmvItem, actClip, actItemProperty, actUnSelect, actConvert}) a->setEnabled(false);
    return;
  }
  for (QAction* a : {actRmvItem, actClip, actItemProperty, actUnSelect}) a->setEnabled(true);
  actConvert->setEnabled(item->Profile != nullptr && !Converting());
}

void TMainApp::RowStateChanged(const TTaskRow& row) {
  if (FDataAdapter == nullptr || &row.MediaInfo() != FDataAdapter->CurrentItem()) return;
  actClip->setEnabled(!row.MediaInfo().Converting);
}

void TMainApp::ProfileChanged(const TProfile& profile) {
  const TMediaInfo* item = FDataAdapter->CurrentItem();
  if (item == nullptr || Converting()) return;
  actConvert->setEnabled(item->Profile == &profile);
}

// ---- commands -------------------------------------------------------------------------------

void TMainApp::actAddFileExecute() {
  FOpenDialog->setDirectory(AddDialogFolder());
  if (FOpenDialog->exec() != QDialog::Accepted) return;
  const QStringList files = FOpenDialog->selectedFiles();
  if (!files.isEmpty()) RememberAddDialogFolder(QFileInfo(files.front()).absolutePath());
  AddFilePaths(files);
}

void TMainApp::actAddDicExecute() {
  QString folder;
  if (!BrowseFolder(this, "Add Media Folder", AddDialogFolder(), folder)) return;
  RememberAddDialogFolder(folder);
  AddFolderPath(folder);
}

void TMainApp::AddCommandLineFiles(const QStringList& arguments) {
  // Paths are taken from the folder the program was started in; a file manager may pass file URLs.
  QStringList files;
  for (const QString& argument : arguments) {
    const QString path = argument.startsWith("file://") ? QUrl(argument).toLocalFile() : argument;
    files << QFileInfo(path).absoluteFilePath();
  }
  if (!files.isEmpty()) AddFilePaths(files);
}

void TMainApp::actRmvItemExecute() { VideoListFrm->List().RemoveSelected(); }
void TMainApp::actClearAllExecute() { VideoListFrm->List().ClearAll(); }
void TMainApp::actSelectAllExecute() { VideoListFrm->List().SelectAll(); }
void TMainApp::actUnSelectExecute() { VideoListFrm->List().UnselectAll(); }

void TMainApp::actItemPropertyExecute() {
  const bool first = ItmDetailFM == nullptr;
  if (first)
    ItmDetailFM = new TItmDetailFM(this);
  else if (ItmDetailFM->isActiveWindow())
    return;
  ItmDetailFM->ShowInfo(FDetailText);
  if (first) ItmDetailFM->move(geometry().center() - ItmDetailFM->rect().center());
  ItmDetailFM->show();
  ItmDetailFM->raise();
  ItmDetailFM->activateWindow();
}

void TMainApp::actConvertExecute() {
  const bool started = VideoListFrm->List().StartConversion();
  actConvert->setEnabled(false);
  // A batch that could not start (nothing to queue, or one still running) leaves the list idle:
  // pause and stop would have nothing to act on.
  actCvtPause->setEnabled(started);
  actCvtStop->setEnabled(started);
}

void TMainApp::actCvtPauseExecute() {
  if (ImageIndex(actCvtPause) == kPauseImage) {
    SetImageIndex(actCvtPause, kResumeImage);
    VideoListFrm->List().PauseResume(isPaused);
  } else {
    SetImageIndex(actCvtPause, kPauseImage);
    VideoListFrm->List().PauseResume(isResumed);
  }
}

void TMainApp::actCvtStopExecute() {
  if (!AskYesNo(this, tr(kStopQuestion).toStdString())) return;
  actConvert->setEnabled(false);
  actCvtPause->setEnabled(false);
  actCvtStop->setEnabled(false);
  VideoListFrm->List().StopAll();
}

void TMainApp::actClipExecute() {
  // 1. The play control panel releases its preview player, so that the editor's is the only one.
  PlayControlFrm->ReleasePlayer();
  // 2. The effect editor, opened modally on its duration page and freed when it closes.
  {
    TEffectForm editor(*FDataAdapter, this);
    editor.SetInitialPage(0);
    editor.exec();
  }
  // 3. The play control panel creates its preview player again.
  PlayControlFrm->RecreatePlayer();
  // 4. The row's effect button follows the current item's effects.
  const TMediaInfo* item = FDataAdapter->CurrentItem();
  const bool hasEffects = item != nullptr && (item->DurationEft || item->CropEft || item->WaterMarkEft);
  VideoListFrm->List().ShowEffectMark(hasEffects);
}

void TMainApp::actPopupCvtWndExecute() { PopupCvtWnd(false); }

void TMainApp::actPlayPauseExecute() {
  // What a click does: the play button over the picture while an item waits to be played, else
  // play/pause (a disabled button ignores the click).
  if (PlayControlFrm == nullptr) return;
  QToolButton* button = PlayControlFrm->sbtbtnCanPlay->isVisibleTo(PlayControlFrm) ? PlayControlFrm->sbtbtnCanPlay
                                                                                   : PlayControlFrm->btnPlayPause;
  button->click();
}

void TMainApp::PopupCvtWnd(bool fromItem, const QPoint& itemPoint) {
  FPopupFromItem = fromItem;
  if (FloatConvertForm == nullptr) FloatConvertForm = new TFloatConvertForm(*FDataAdapter, this);
  if (FloatConvertForm->isVisible()) return;
  // Beside the row's profile icon, or just above the control panel's profile name box.
  QPoint at = itemPoint;
  if (!FPopupFromItem && CtrlPanelFrm != nullptr) {
    const QPoint box = CtrlPanelFrm->edtProfileName->mapToGlobal(QPoint(0, 0));
    at = QPoint(box.x() - 4, box.y() - FloatConvertForm->height() - 4);
  }
  // Kept on the screen, so that every profile stays within reach.
  if (const QScreen* screen = QGuiApplication::screenAt(at) ? QGuiApplication::screenAt(at) : this->screen()) {
    const QRect area = screen->availableGeometry();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - FloatConvertForm->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - FloatConvertForm->height())));
  }
  FloatConvertForm->move(at);
  FloatConvertForm->show();
}

void TMainApp::actExitExecute() {
  // Ends the message loop; the close handler (guard and ordered clean-up) does not run.
  QCoreApplication::exit(0);
}

void TMainApp::OpenPage(const char* variable, const char* what) {
  const QString address = qEnvironmentVariable(variable).trimmed();
  const QUrl url(address, QUrl::StrictMode);
  // Only web pages are opened: the address comes from outside the program.
  if (address.isEmpty() || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
    FDataAdapter->AddLog(
        tr("***%1地址未设置或无效 (环境变量 %2)").arg(tr(what), QString::fromLatin1(variable)).toStdString());
    return;
  }
  QDesktopServices::openUrl(url);
}

void TMainApp::actHelpOnlineExecute() { OpenPage(kHelpUrlVariable, QT_TR_NOOP("在线帮助页面")); }
void TMainApp::actContactUsExecute() { OpenPage(kContactUrlVariable, QT_TR_NOOP("客户反馈页面")); }
void TMainApp::actAboutUsExecute() { OpenPage(kContactUrlVariable, QT_TR_NOOP("客户反馈页面")); }
