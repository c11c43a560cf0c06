/*
 * Builds the panel's child widgets at fixed design coordinates, lays them out again on each
 * resize, and links them to the adapter in both directions. Profile, item and log callbacks
 * registered with the adapter write into the profile box and the log. The output edit works the
 * other way: its text is checked on each change and handed to the adapter only if it names a
 * folder, otherwise the adapter's folder is put back. The adapter therefore holds the accepted
 * folder, and the edit is just a view of it.
 */
#include "gui/app/CtrlPanelFrm.h"

#include <filesystem>

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QUrl>

#include "gui/app/OperationLog.h"
#include "gui/app/RememberedFolders.h"
#include "gui/medialib/Dialogs.h"
#include "gui/medialib/Images.h"
#include "gui/medialib/UiFont.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"
#include "tasks/MediaInfo.h"

namespace {

constexpr int kDesignWidth = 486;
constexpr int kDesignHeight = 116;

// False for an empty string, a missing path or a plain file; a link to a folder counts as a
// folder.
bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

TCtrlPanelFrm::TCtrlPanelFrm(TPfDataAdapter& adapter, QWidget* parent) : QWidget(parent), FAdapter(adapter) {
  setObjectName("CtrlPanelFrm");
  resize(kDesignWidth, kDesignHeight);
  const QFont font = UiFont(kSansFamily, 12);
  setFont(font);

  auto* frame = new QFrame(this);
  frame->setObjectName("panelCPMain");
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panelCPMain = frame;

  lblProfileTitle = new QLabel(tr("选择转换方案:"), panelCPMain);
  lblProfileTitle->setObjectName("lblProfileTitle");
  lblProfileTitle->move(12, 14);
  lblProfileTitle->adjustSize();

  edtProfileName = new QLineEdit(panelCPMain);
  edtProfileName->setObjectName("edtProfileName");
  edtProfileName->setReadOnly(true);
  edtProfileName->setCursor(Qt::PointingHandCursor);
  edtProfileName->installEventFilter(this);

  btnOpenCvtWnd = new QToolButton(panelCPMain);
  btnOpenCvtWnd->setObjectName("btnOpenCvtWnd");
  btnOpenCvtWnd->setIcon(ListIcon(TImageList::Small16, 0));
  btnOpenCvtWnd->setToolTip(tr("选择转换方案"));
  connect(btnOpenCvtWnd, &QToolButton::clicked, this, [this] { btnOpenCvtWndClick(); });

  lblOutputTitle = new QLabel(tr("输出文件目录:"), panelCPMain);
  lblOutputTitle->setObjectName("lblOutputTitle");
  lblOutputTitle->move(12, 45);
  lblOutputTitle->adjustSize();

  edtOutputBro = new QLineEdit(panelCPMain);
  edtOutputBro->setObjectName("edtOutputBro");
  edtOutputBro->setMaxLength(255);
  QAction* browse = edtOutputBro->addAction(ListIcon(TImageList::Small16, 1), QLineEdit::TrailingPosition);
  browse->setObjectName("actBrowseOutput");
  browse->setToolTip(tr("选择输出文件目录"));
  connect(browse, &QAction::triggered, this, [this] { BrowseOutputFolder(); });

  btnOutputOpen = new QPushButton(ListIcon(TImageList::Small16, 1), tr("打开"), panelCPMain);
  btnOutputOpen->setObjectName("btnOutputOpen");
  btnOutputOpen->setToolTip(tr("打开输出文件目录"));
  connect(btnOutputOpen, &QPushButton::clicked, this, [this] { btnOutputOpenClick(); });

  mmoLog = new TOperationLog(panelCPMain);
  mmoLog->SetText(tr(kLogTitle));
  // Places the children before the first show. The handler ignores its argument, so null will do,
  // but it uses every child pointer and must run after mmoLog is created.
  resizeEvent(nullptr);

  // A failure to create the folder is not reported: the edit then holds a missing folder.
  std::error_code ec;
  if (!std::filesystem::is_directory(adapter.OutputDir(), ec))
    std::filesystem::create_directories(adapter.OutputDir(), ec);
  edtOutputBro->setText(QString::fromStdString(adapter.OutputDir()));
  // Connected after the setText above, so showing the initial folder neither runs the check nor
  // raises its message box.
  connect(edtOutputBro, &QLineEdit::textChanged, this, [this] { edtOutputBroChange(); });

  // The callbacks write to edtProfileName and mmoLog, so they are registered only once those
  // widgets exist.
  adapter.SetProfileObserver(TObserverSlot::ProfileCtrlPanel,
                             [this](const TProfile& profile) { ShowProfileName(profile); });
  adapter.SetItemObserver(TObserverSlot::ItemCtrlPanel, [this](TMediaInfo* item) { ShowItemProfile(item); });
  adapter.SetLogWriter([this](const std::string& text, bool replace) { WriteLog(text, replace); });
}

void TCtrlPanelFrm::resizeEvent(QResizeEvent*) {
  // Edits and the log stretch with the frame, the buttons keep to its right edge.
  const int dx = width() - kDesignWidth;
  const int dy = height() - kDesignHeight;
  panelCPMain->setGeometry(0, 4, kDesignWidth + dx, 112 + dy);
  edtProfileName->setGeometry(96, 13, 348 + dx, 21);
  btnOpenCvtWnd->setGeometry(446 + dx, 12, 25, 22);
  edtOutputBro->setGeometry(96, 44, 297 + dx, 22);
  btnOutputOpen->setGeometry(398 + dx, 43, 74, 24);
  // The log takes all extra height but never drops below 18 pixels: with dy at -10 the sum is 14,
  // so 18 is used.
  mmoLog->setGeometry(12, 74, 461 + dx, std::max(18, 24 + dy));
}

// Makes the read-only profile box act as a button: a press of any mouse button asks for the
// chooser, and returning true keeps the press from the edit itself.
bool TCtrlPanelFrm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edtProfileName && event->type() == QEvent::MouseButtonPress) {
    btnOpenCvtWndClick();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TCtrlPanelFrm::ShowProfileName(const TProfile& profile) {
  edtProfileName->setText(QString::fromStdString(profile.ShownFullName()));
}

void TCtrlPanelFrm::ShowItemProfile(TMediaInfo* item) {
  if (item == nullptr)
    edtProfileName->clear();
  else if (item->Profile != nullptr)
    edtProfileName->setText(QString::fromStdString(item->Profile->ShownFullName()));
  else
    edtProfileName->setText(tr(kItemWithoutProfile));
}

void TCtrlPanelFrm::WriteLog(const std::string& text, bool replace) {
  if (replace)
    mmoLog->SetText(QString::fromStdString(text));
  else
    mmoLog->AppendLine(QString::fromStdString(text));
}

void TCtrlPanelFrm::btnOpenCvtWndClick() { emit ChooserRequested(); }

void TCtrlPanelFrm::btnOutputOpenClick() {
  const QString folder = edtOutputBro->text();
  if (!IsFolder(folder)) {
    ShowMessage(this, tr(kBadFolder).toStdString());
    return;
  }
  // The desktop may have nothing that opens folders: say so rather than nothing.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
    ShowWarningBox(this, tr(kCannotOpenFolder).arg(folder).toStdString());
}

// Runs on every textChanged, whether the text was typed, pasted or set by BrowseOutputFolder.
void TCtrlPanelFrm::edtOutputBroChange() {
  if (FRestoring) return;
  const QString folder = edtOutputBro->text();
  if (IsFolder(folder)) {
    // Written only after the check, because a later rejected text is replaced by what OutputDir
    // returns.
    FAdapter.SetOutputDir(folder.toStdString());
    RememberOutputDir(folder);
    return;
  }
  ShowMessage(this, tr(kBadFolder).toStdString());
  // Setting the text back must not start the check again, also when the output folder itself
  // is missing.
  FRestoring = true;
  {
    const QSignalBlocker blocker(edtOutputBro);
    edtOutputBro->setText(QString::fromStdString(FAdapter.OutputDir()));
  }
  FRestoring = false;
}

void TCtrlPanelFrm::BrowseOutputFolder() {
  QString folder;
  // Setting the text is enough: textChanged leads to edtOutputBroChange, which checks, stores and
  // remembers the folder. A cancelled picker changes nothing.
  if (BrowseFolder(this, tr("选择输出文件目录"), QDir::rootPath(), folder)) edtOutputBro->setText(folder);
}
