#include "gui/player/PlayControlFrm.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include "gui/app/Dialogs.h"
#include "gui/app/Images.h"
#include "gui/app/UiFont.h"
#include "gui/player/PositionBar.h"
#include "gui/player/PlayerPanel.h"
#include "gui/player/Snapshot.h"
#include "player/FFPlayer.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

namespace {

const char* const kScreenItems[] = {"原始比例", "适应屏幕", "4:3 视图", "16:9 视图", "1.85:1 视图", "2.35:1 视图"};

}  // namespace

TPlayControlFrm::TPlayControlFrm(TPfDataAdapter& adapter, QWidget* parent) : QWidget(parent), FAdapter(adapter) {
  setObjectName("PlayControlFrm");
  setAttribute(Qt::WA_StyledBackground);
  setFixedSize(kWidth, kHeight);
  CreateControls();

  FPlayers.push_back(std::make_unique<TFFPlayer>());
  FFPlayer = FPlayers.back().get();
  AttachPlayer();

  FAdapter.SetItemObserver(kItemSlot, [this](TMediaInfo* item) { ItemChanged(item); });
  if (!FFPlayer->LibrariesLoaded()) LoadPlayerLibraries();
}

TPlayControlFrm::~TPlayControlFrm() {
  FAdapter.SetItemObserver(kItemSlot, nullptr);
  // The players go before their display.
  for (auto& player : FPlayers) player->Stop(true);
  FPlayers.clear();
}

void TPlayControlFrm::CreateControls() {
  setFont(UiFont(kSansFamily, 12));

  lblPreview = new QLabel("视频预览", this);
  lblPreview->setObjectName("lblPreview");
  lblPreview->move(10, 9);
  lblPreview->adjustSize();

  cbbScreen = new QComboBox(this);
  cbbScreen->setObjectName("cbbScreen");
  cbbScreen->setGeometry(142, 6, 86, 21);
  for (const char* text : kScreenItems) cbbScreen->addItem(QString::fromUtf8(text));
  cbbScreen->setCurrentIndex(0);
  cbbScreen->setEnabled(false);
  connect(cbbScreen, &QComboBox::currentIndexChanged, this, [this] { cbbScreenChange(); });

  spnlPlay = new TPlayerPanel(this);
  spnlPlay->setObjectName("spnlPlay");
  spnlPlay->setGeometry(7, 32, 220, 157);
  lblCaption = new QLabel(spnlPlay);
  lblCaption->setObjectName("lblCaption");
  lblCaption->setGeometry(spnlPlay->rect());
  lblCaption->setAlignment(Qt::AlignCenter);
  lblCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
  SetCaption(QString::fromUtf8(kNoVideo));

  sbtbtnCanPlay = new QToolButton(spnlPlay);
  sbtbtnCanPlay->setObjectName("sbtbtnCanPlay");
  sbtbtnCanPlay->setGeometry(81, 45, 70, 70);
  sbtbtnCanPlay->setIcon(ListIcon(TImageList::Large64, 0));
  sbtbtnCanPlay->setIconSize(QSize(64, 64));
  sbtbtnCanPlay->setToolTip("开始播放");
  sbtbtnCanPlay->setCursor(Qt::PointingHandCursor);
  sbtbtnCanPlay->setAutoRaise(true);
  sbtbtnCanPlay->hide();
  connect(sbtbtnCanPlay, &QToolButton::clicked, this, [this] { sbtbtnCanPlayClick(); });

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
  strckbrProcess->installEventFilter(this);
  connect(strckbrProcess, &QSlider::valueChanged, this, [this] { strckbrProcessChange(); });

  auto makeButton = [this](const char* name, int left, int top, int width, int height, int image) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setGeometry(left, top, width, height);
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setEnabled(false);
    SetImage(button, image);
    return button;
  };
  btnPlayPause = makeButton("btnPlayPause", 6, 242, 20, 20, imgPlay);
  btnStop = makeButton("btnStop", 26, 242, 20, 20, imgStop);
  btnSilent = makeButton("btnSilent", 52, 242, 20, 20, imgSound);
  btnSnap = makeButton("btnSnap", 188, 241, 36, 22, imgSnap);
  btnSnap->setToolTip("视频截图");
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
  strckbrVolumn->setValue(64);
  strckbrVolumn->setEnabled(false);
  connect(strckbrVolumn, &QSlider::valueChanged, this, [this] { strckbrVolumnChange(); });
}

// ---- the player -------------------------------------------------------------------------------

std::string TPlayControlFrm::LibraryFolder() const { return FAdapter.AppDir() + FAdapter.LibDirName(); }

void TPlayControlFrm::AttachPlayer() {
  spnlPlay->SetPlayer(FFPlayer);
  FFPlayer->OnFileOpen = [this](TCustomPlayer* sender, std::int64_t duration, int width, int height, int& screenWidth,
                                int& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = PositionHandler();
}

TPositionEvent TPlayControlFrm::PositionHandler() {
  return [this](TCustomPlayer* sender, std::int64_t pts) { FFPlayerPosition(sender, pts); };
}

void TPlayControlFrm::LoadPlayerLibraries() {
  if (!FFPlayer->LoadLibraries(LibraryFolder())) FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

void TPlayControlFrm::ReleasePlayer() {
  if (FFPlayer != nullptr) FFPlayer->Stop(true);
  FFPlayer = nullptr;
  spnlPlay->SetPlayer(nullptr);
  RepaintPanel();
  sbtbtnCanPlay->show();
  ResetControlPanelState(false);
}

void TPlayControlFrm::RecreatePlayer() {
  FPlayers.push_back(std::make_unique<TFFPlayer>());
  FFPlayer = FPlayers.back().get();
  AttachPlayer();
  LoadPlayerLibraries();
}

// ---- the selected item -----------------------------------------------------------------------

void TPlayControlFrm::ResetControlPanelState(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{strckbrProcess, cbbScreen, btnPlayPause, btnStop,
                                                          strckbrVolumn, btnSnap, btnSilent})
    control->setEnabled(enabled);
}

void TPlayControlFrm::ItemChanged(TMediaInfo* item) {
  if (item != nullptr) {
    if (FFPlayer != nullptr) {
      const TPlayState state = FFPlayer->PlayState();
      // A file that played to its end (psEnd) is still open and is stopped as well.
      if (state == psPlay || state == psPause || state == psResume || state == psStop || state == psEnd) {
        FFPlayer->Stop(true);
        RepaintPanel();
        ResetControlPanelState(false);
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
    SetCaption(QString::fromUtf8(kNoVideo));
    ResetControlPanelState(false);
    if (FFPlayer != nullptr) {
      FFPlayer->OnPosition = nullptr;
      FFPlayer->OnState = nullptr;
      FFPlayer->OnVideoHook = nullptr;
      FFPlayer->OnAudioHook = nullptr;
    }
  }
}

// ---- playing ---------------------------------------------------------------------------------

void TPlayControlFrm::StartPlayback() {
  if (FFPlayer != nullptr && FCurrentItem != nullptr &&
      !FFPlayer->Open(FCurrentItem->SourcePath, spnlPlay, false, FCurrentItem->SpannedPaths))
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
  SetImage(btnPlayPause, imgPause);
  sbtbtnCanPlay->hide();
}

void TPlayControlFrm::sbtbtnCanPlayClick() { StartPlayback(); }

void TPlayControlFrm::btnPlayPauseClick() {
  if (strckbrProcess->value() == 0 && !btnStop->isEnabled()) {
    StartPlayback();
    return;
  }
  if (FFPlayer != nullptr) FFPlayer->TogglePause();
  SetImage(btnPlayPause, ImageIndex(btnPlayPause) == imgPause ? imgPlay : imgPause);
}

void TPlayControlFrm::StopPlayback() {
  if (FFPlayer != nullptr) FFPlayer->Stop(true);
  RepaintPanel();
  sbtbtnCanPlay->show();
  strckbrProcess->setValue(0);
  SetImage(btnPlayPause, imgPlay);
  ResetControlPanelState(false);
  btnPlayPause->setEnabled(true);
}

void TPlayControlFrm::btnStopClick() { StopPlayback(); }

void TPlayControlFrm::btnSilentClick() {
  if (FFPlayer == nullptr) return;
  if (FFPlayer->Mute) {
    SetImage(btnSilent, imgSound);
    strckbrVolumn->setEnabled(true);
    FFPlayer->Mute = false;
  } else {
    SetImage(btnSilent, imgMuted);
    strckbrVolumn->setEnabled(false);
    FFPlayer->Mute = true;
  }
}

void TPlayControlFrm::strckbrVolumnChange() {
  if (FFPlayer != nullptr) FFPlayer->AudioVolume = strckbrVolumn->value();
}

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

bool TPlayControlFrm::eventFilter(QObject* watched, QEvent* event) {
  // Pressing the bar pauses the playback and releasing it resumes, so a drag seeks on a still picture.
  if (watched == strckbrProcess && strckbrProcess->isEnabled() &&
      (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease))
    strckbrProcessMouseDown();
  return QWidget::eventFilter(watched, event);
}

void TPlayControlFrm::strckbrProcessMouseDown() {
  if (FFPlayer != nullptr) FFPlayer->TogglePause();
}

void TPlayControlFrm::strckbrProcessChange() {
  if (FSuppress) {
    FSuppress = false;
    return;
  }
  FSuppress = true;
  const int maximum = strckbrProcess->maximum();
  if (FFPlayer != nullptr && maximum > 0)
    FFPlayer->Seek(0, false, FDuration * static_cast<std::int64_t>(strckbrProcess->value()) / maximum);
}

void TPlayControlFrm::FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                                       int& AScreenWidth, int& AScreenHeight) {
  const QString duration = PlayTimeText(ADuration);
  FAdapter.AddLog(Sender->Decoder().GetFileInfoText());
  FAdapter.AddLog(QString::asprintf("Duration: %s, Resolution: %dx%d", qPrintable(duration), AFrameWidth, AFrameHeight)
                      .toStdString());
  AScreenWidth = spnlPlay->width();
  AScreenHeight = spnlPlay->height();

  FDuration = ADuration;
  lblDuration->setText(duration);
  lblDuration->adjustSize();
  lblTime->setText("00:00:00");
  lblTime->adjustSize();
  ResetControlPanelState(true);

  strckbrProcess->setTickInterval(5);
  strckbrProcess->setTickPosition(QSlider::TicksBelow);
  strckbrProcess->setMaximum(strckbrProcess->width());
  SetSliderVisible(strckbrProcess, ADuration > 0);
  strckbrProcess->setValue(0);
  FSuppress = true;
}

void TPlayControlFrm::FFPlayerPosition(TCustomPlayer*, std::int64_t APTS) {
  if (FollowPlayPosition(lblTime, lblDuration, strckbrProcess, FDuration, APTS, FSuppress)) StopPlayback();
}

// ---- the snapshot ----------------------------------------------------------------------------

void TPlayControlFrm::btnSnapClick() {
  if (FFPlayer == nullptr) return;
  const std::string path = FAdapter.OutputDir() + "/" + TPFTools::RandomName() + ".jpg";
  const TSnapshotResult result = SaveSnapshot(*FFPlayer, path);
  if (result == TSnapshotResult::NoPicture) return;
  // A file that cannot be written leaves the log as it is; the error goes to a message box.
  if (result == TSnapshotResult::NotWritten) {
    ShowWarningBox(this, "Cannot create file \"" + path + "\"");
    return;
  }
  FAdapter.SetLog(kSnapDone + path);
}

// ---- helpers ---------------------------------------------------------------------------------

void TPlayControlFrm::SetCaption(const QString& caption) {
  lblCaption->setText(caption);
  lblCaption->setVisible(!caption.isEmpty());
}

QString TPlayControlFrm::Caption() const { return lblCaption->text(); }

void TPlayControlFrm::RepaintPanel() { spnlPlay->ClearPicture(); }

void TPlayControlFrm::SetImage(QToolButton* button, int index) {
  button->setProperty("imageIndex", index);
  button->setIcon(ListIcon(TImageList::Player16, index));
}

int TPlayControlFrm::ImageIndex(const QToolButton* button) {
  const QVariant v = button->property("imageIndex");
  return v.isValid() ? v.toInt() : -1;
}
