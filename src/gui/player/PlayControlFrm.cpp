/*
 * Builds the preview panel and connects three parties: the selection service that names the item,
 * the player that decodes it, and the transport that runs the controls. A selected item is only
 * remembered; the start button opens it in the player, which then reports the open file and its
 * positions through callbacks that are passed on to the transport. Most control signals go
 * straight to the transport, while the shape choice and the snapshot are handled here. FFPlayer is
 * null between release and recreation, so code that uses it outside the attach and load steps
 * tests it first.
 */
#include "gui/player/PlayControlFrm.h"

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include "gui/medialib/Dialogs.h"
#include "gui/medialib/UiFont.h"
#include "gui/player/PlayerPanel.h"
#include "gui/player/PositionBar.h"
#include "gui/player/Snapshot.h"
#include "player/FFPlayer.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

namespace {

// Shown translated (tr()).
const char* const kScreenItems[] = {
    QT_TRANSLATE_NOOP("TPlayControlFrm", "原始比例"),    QT_TRANSLATE_NOOP("TPlayControlFrm", "适应屏幕"),
    QT_TRANSLATE_NOOP("TPlayControlFrm", "4:3 视图"),    QT_TRANSLATE_NOOP("TPlayControlFrm", "16:9 视图"),
    QT_TRANSLATE_NOOP("TPlayControlFrm", "1.85:1 视图"), QT_TRANSLATE_NOOP("TPlayControlFrm", "2.35:1 视图")};

}  // namespace

// The order matters: the transport copies pointers to the controls, so both rows are built before
// it, and AttachPlayer needs the transport and the picture panel. The observer is registered after
// that, so an item reported from then on finds a complete panel with a player.
TPlayControlFrm::TPlayControlFrm(TPfDataAdapter& adapter, QWidget* parent) : QWidget(parent), FAdapter(adapter) {
  setObjectName("PlayControlFrm");
  setAttribute(Qt::WA_StyledBackground);
  setFixedSize(kWidth, kHeight);
  CreatePicture();
  CreatePlayerRow();
  CreateTransport();

  FPlayers.push_back(std::make_unique<TFFPlayer>());
  FFPlayer = FPlayers.back().get();
  AttachPlayer();

  FAdapter.SetItemObserver(TObserverSlot::ItemPlayControl, [this](TMediaInfo* item) { ItemChanged(item); });
  if (!FFPlayer->LibrariesLoaded()) LoadPlayerLibraries();
}

// The observer is removed first, because its lambda holds `this` and must not be called while the
// panel is being taken apart. The loop covers every player ever made here, including those given
// up by ReleasePlayer.
TPlayControlFrm::~TPlayControlFrm() {
  FAdapter.SetItemObserver(TObserverSlot::ItemPlayControl, nullptr);
  // The players go before their display.
  for (auto& player : FPlayers) player->Stop(true);
  FPlayers.clear();
}

void TPlayControlFrm::CreatePicture() {
  setFont(UiFont(kSansFamily, 12));

  lblPreview = new QLabel(tr("视频预览"), this);
  lblPreview->setObjectName("lblPreview");
  lblPreview->move(10, 9);
  lblPreview->adjustSize();

  cbbScreen = new QComboBox(this);
  cbbScreen->setObjectName("cbbScreen");
  cbbScreen->setGeometry(142, 6, 86, 21);
  for (const char* text : kScreenItems) cbbScreen->addItem(tr(text));
  cbbScreen->setCurrentIndex(0);
  cbbScreen->setEnabled(false);
  // Connected only after the list is filled: the first addItem moves the index from -1 to 0 and
  // would otherwise already call cbbScreenChange.
  connect(cbbScreen, &QComboBox::currentIndexChanged, this, [this] { cbbScreenChange(); });

  spnlPlay = new TPlayerPanel(this);
  spnlPlay->setObjectName("spnlPlay");
  spnlPlay->setGeometry(7, 32, 220, 157);
  lblCaption = new QLabel(spnlPlay);
  lblCaption->setObjectName("lblCaption");
  lblCaption->setGeometry(spnlPlay->rect());
  lblCaption->setAlignment(Qt::AlignCenter);
  // The label covers the whole panel, so mouse events have to pass through it to reach what lies
  // beneath.
  lblCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetCaption(tr(kNoVideo));

  sbtbtnCanPlay = TPlayerTransport::MakeStartButton(spnlPlay, 81, 45);
  connect(sbtbtnCanPlay, &QToolButton::clicked, this, [this] { sbtbtnCanPlayClick(); });
}

void TPlayControlFrm::CreatePlayerRow() {
  auto makeLabel = [this](const char* name, const char* text, int left) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setObjectName(name);
    label->move(left, 193);
    label->adjustSize();
    return label;
  };
  lblTime = makeLabel("lblTime", "00:00:00", 55);
  lblSp1 = makeLabel("lblSp1", "/", 113);
  lblDuration = makeLabel("lblDuration", "00:00:00", 122);

  strckbrProcess = new QSlider(Qt::Horizontal, this);
  strckbrProcess->setObjectName("strckbrProcess");
  strckbrProcess->setGeometry(4, 207, 224, 28);
  strckbrProcess->setEnabled(false);
  strckbrProcess->setProperty("sliderVisible", true);
  connect(strckbrProcess, &QSlider::valueChanged, this, [this] { strckbrProcessChange(); });

  // Each button starts disabled, since there is nothing to control before a file is open;
  // FFPlayerFileOpen enables the group.
  auto makeButton = [this](const char* name, int left, int top, int width, int height, int image) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setGeometry(left, top, width, height);
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setEnabled(false);
    TPlayerTransport::SetImage(button, image);
    return button;
  };
  btnPlayPause = makeButton("btnPlayPause", 6, 242, 20, 20, imgPlay);
  btnStop = makeButton("btnStop", 26, 242, 20, 20, imgStop);
  btnSilent = makeButton("btnSilent", 52, 242, 20, 20, imgSound);
  btnSnap = makeButton("btnSnap", 188, 241, 36, 22, imgSnap);
  btnSnap->setToolTip(tr("视频截图"));
  connect(btnPlayPause, &QToolButton::clicked, this, [this] { btnPlayPauseClick(); });
  connect(btnStop, &QToolButton::clicked, this, [this] { btnStopClick(); });
  connect(btnSilent, &QToolButton::clicked, this, [this] { btnSilentClick(); });
  connect(btnSnap, &QToolButton::clicked, this, [this] { btnSnapClick(); });

  strckbrVolumn = new QSlider(Qt::Horizontal, this);
  strckbrVolumn->setObjectName("strckbrVolumn");
  strckbrVolumn->setGeometry(71, 238, 114, 28);
  strckbrVolumn->setRange(0, 128);
  strckbrVolumn->setPageStep(10);
  strckbrVolumn->setTickInterval(20);
  strckbrVolumn->setTickPosition(QSlider::TicksBelow);
  // 64 is the middle of the range 0 to 128. The value is set before valueChanged is connected
  // because strckbrVolumnChange uses FTransport, which is still null until CreateTransport has
  // run.
  strckbrVolumn->setValue(64);
  strckbrVolumn->setEnabled(false);
  connect(strckbrVolumn, &QSlider::valueChanged, this, [this] { strckbrVolumnChange(); });
}

void TPlayControlFrm::CreateTransport() {
  // The transport also watches the position bar's mouse buttons: pressing pauses, releasing resumes.
  TPlayerTransport::TControls transport;
  transport.Panel = spnlPlay;
  transport.CanPlay = sbtbtnCanPlay;
  transport.Position = strckbrProcess;
  transport.Time = lblTime;
  transport.Duration = lblDuration;
  transport.PlayPause = btnPlayPause;
  transport.Stop = btnStop;
  transport.Silent = btnSilent;
  transport.Volume = strckbrVolumn;
  // The group holds the seven controls that are created disabled. The start button is not among
  // them, as it has to work while no file is open.
  transport.Group = {strckbrProcess, cbbScreen, btnPlayPause, btnStop, strckbrVolumn, btnSnap, btnSilent};
  // The transport receives no item, only a callback for starting one, so opening a file stays in
  // StartPlayback. As a child of the panel it is deleted by Qt together with the panel.
  FTransport = new TPlayerTransport(
      std::move(transport), [this] { StartPlayback(); }, this);
}

// ---- the player -------------------------------------------------------------------------------

std::string TPlayControlFrm::LibraryFolder() const { return FAdapter.AppDir() + FAdapter.LibDirName(); }

// Needs a non-null FFPlayer. Transport, panel and callbacks must all refer to the same player, so
// a new player has to pass through here before it is used.
void TPlayControlFrm::AttachPlayer() {
  FTransport->SetPlayer(FFPlayer);
  spnlPlay->SetPlayer(FFPlayer);
  // The two references at the end are results: the handler writes the size of the display area
  // into them for the player.
  FFPlayer->OnFileOpen = [this](TCustomPlayer* sender, std::int64_t duration, int width, int height, int& screenWidth,
                                int& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = PositionHandler();
}

// Builds the handler in one place because it is set twice: when a player is attached, and again in
// ItemChanged after a deselection has removed it.
TPositionEvent TPlayControlFrm::PositionHandler() {
  return [this](TCustomPlayer* sender, std::int64_t pts) { FFPlayerPosition(sender, pts); };
}

void TPlayControlFrm::LoadPlayerLibraries() {
  // LibraryFolder joins the two names without adding a separator, so one of them has to bring it.
  // A failed load is logged and the panel stays usable without a preview.
  if (!FFPlayer->LoadLibraries(LibraryFolder())) FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

// Stops the player before the pointers to it are cleared. The object itself stays in FPlayers, so
// a pointer obtained earlier from Player() remains valid until the panel is destroyed.
void TPlayControlFrm::ReleasePlayer() {
  if (FFPlayer != nullptr) FFPlayer->Stop(true);
  FFPlayer = nullptr;
  FTransport->SetPlayer(nullptr);
  spnlPlay->SetPlayer(nullptr);
  RepaintPanel();
  sbtbtnCanPlay->show();
  ResetControlPanelState(false);
}

// Adds a player and leaves the earlier ones in the list: after two rounds of release and
// recreation FPlayers holds three. Growth of the vector moves the unique_ptrs, not the players, so
// raw pointers to them stay valid.
void TPlayControlFrm::RecreatePlayer() {
  FPlayers.push_back(std::make_unique<TFFPlayer>());
  FFPlayer = FPlayers.back().get();
  AttachPlayer();
  LoadPlayerLibraries();
}

// ---- the selected item -----------------------------------------------------------------------

void TPlayControlFrm::ResetControlPanelState(bool enabled) { FTransport->EnableControls(enabled); }

// A selection ends a running preview and offers the start button without opening the file. A null
// item stops the player in whatever state it is and hides the button, so nothing can be started
// from the picture area.
void TPlayControlFrm::ItemChanged(TMediaInfo* item) {
  if (item != nullptr) {
    if (FFPlayer != nullptr) {
      const TPlayState state = FFPlayer->PlayState();
      // A file that played to its end (psEnd) is still open and is stopped as well.
      if (state == psPlay || state == psPause || state == psResume || state == psStop || state == psEnd) {
        FFPlayer->Stop(true);
        RepaintPanel();
        ResetControlPanelState(false);
        // Unless the bar is already at 0, this emits valueChanged and so reaches the transport
        // through strckbrProcessChange, by then with the player stopped.
        strckbrProcess->setValue(0);
      }
      // A deselection took the position handler away; without it the position display and the
      // automatic stop would stay idle for every later item. No file is open at that point.
      if (!FFPlayer->OnPosition) FFPlayer->OnPosition = PositionHandler();
    }
    sbtbtnCanPlay->show();
    SetCaption(QString());
    FCurrentItem = item;
  } else {
    if (FFPlayer != nullptr) FFPlayer->Stop(true);
    RepaintPanel();
    sbtbtnCanPlay->hide();
    SetCaption(tr(kNoVideo));
    ResetControlPanelState(false);
    if (FFPlayer != nullptr) {
      // OnFileOpen is left in place, because the next selection puts back OnPosition alone.
      FFPlayer->OnPosition = nullptr;
      FFPlayer->OnState = nullptr;
      FFPlayer->OnVideoHook = nullptr;
      FFPlayer->OnAudioHook = nullptr;
    }
  }
}

// ---- playing ---------------------------------------------------------------------------------

void TPlayControlFrm::StartPlayback() {
  // Without a player or an item, Open is not called and nothing is logged. The error text is read
  // only after a failed Open, so the pointer is known to be valid there.
  if (FFPlayer != nullptr && FCurrentItem != nullptr &&
      !FFPlayer->Open(FCurrentItem->SourcePath, spnlPlay, false, FCurrentItem->SpannedPaths))
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
  FTransport->ShowStarted();
}

void TPlayControlFrm::sbtbtnCanPlayClick() { StartPlayback(); }

void TPlayControlFrm::btnPlayPauseClick() { FTransport->PlayPause(); }

void TPlayControlFrm::btnStopClick() { FTransport->Stop(); }

void TPlayControlFrm::btnSilentClick() { FTransport->ToggleMute(); }

void TPlayControlFrm::strckbrVolumnChange() { FTransport->VolumeChanged(); }

// The cases follow the order of kScreenItems: index 2 is the 4:3 entry and gives about 1.33, index
// 4 gives 1.85. Index 0, the original shape, takes the default 0.0, and index 1, fit to screen,
// the marker -1.0. An entry inserted in the list shifts the cases after it.
float TPlayControlFrm::ScreenAspectRatio(int index) {
  switch (index) {
    case 1:
      return -1.0f;
    case 2:
      return 4.0f / 3.0f;
    case 3:
      return 16.0f / 9.0f;
    case 4:
      return 1.85f;
    case 5:
      return 2.35f;
    default:
      return 0.0f;
  }
}

void TPlayControlFrm::cbbScreenChange() {
  if (FFPlayer != nullptr) FFPlayer->SetAspectRatio(ScreenAspectRatio(cbbScreen->currentIndex()));
}

// ---- the position bar ------------------------------------------------------------------------

void TPlayControlFrm::strckbrProcessChange() { FTransport->PositionChanged(); }

void TPlayControlFrm::FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                       int& AScreenWidth, int& AScreenHeight) {
  const QString duration = PlayTimeText(ADuration);
  FAdapter.AddLog(Sender->Decoder().GetFileInfoText());
  FAdapter.AddLog(QString::asprintf("Duration: %s, Resolution: %dx%d", qPrintable(duration), AFrameWidth, AFrameHeight)
                      .toStdString());
  // The display area is the whole panel, 220 x 157 as laid out in CreatePicture, whatever the size
  // of the video frame.
  AScreenWidth = spnlPlay->width();
  AScreenHeight = spnlPlay->height();
  ResetControlPanelState(true);
  strckbrProcess->setTickPosition(QSlider::TicksBelow);
  FTransport->FileOpened(ADuration, 5);
}

void TPlayControlFrm::FFPlayerPosition(TCustomPlayer*, std::int64_t APTS) { FTransport->PositionReported(APTS); }

// ---- the snapshot ----------------------------------------------------------------------------

void TPlayControlFrm::btnSnapClick() {
  if (FFPlayer == nullptr) return;
  // A random name lets snapshots be taken one after another without asking for a file name.
  const std::string path = FAdapter.OutputDir() + "/" + TPFTools::RandomName() + ".jpg";
  const TSnapshotResult result = SaveSnapshot(*FFPlayer, path);
  // With no picture to save there is no file, so neither a message nor a log line is produced.
  if (result == TSnapshotResult::NoPicture) return;
  // A file that cannot be written leaves the log as it is; the error goes to a message box.
  if (result == TSnapshotResult::NotWritten) {
    ShowWarningBox(this, "Cannot create file \"" + path + "\"");
    return;
  }
  FAdapter.SetLog(tr(kSnapDone).arg(QString::fromStdString(path)).toStdString());
}

// ---- helpers ---------------------------------------------------------------------------------

void TPlayControlFrm::SetCaption(const QString& caption) {
  // An empty caption also hides the label, which is how ItemChanged clears the "no video" text
  // once an item is selected.
  lblCaption->setText(caption);
  lblCaption->setVisible(!caption.isEmpty());
}

QString TPlayControlFrm::Caption() const { return lblCaption->text(); }

// Callers stop the player first, since a running one would draw its next picture over the cleared
// panel.
void TPlayControlFrm::RepaintPanel() { spnlPlay->ClearPicture(); }
