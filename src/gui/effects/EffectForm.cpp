/*
 * Builds the effect window and passes work between the player, its transport and the three effect
 * pages. When first shown it takes the adapter's current item, hands it to the pages, opens its
 * source and loads the effects it already has. Player positions go to the transport, and a change
 * of the position bar updates FCurrentPos, which the trim marks use when the player has no shown
 * picture to offer. Changes to the crop box or the watermark end in UpdatePreviewWatermark, which
 * works from the crop edits whether or not they were applied.
 */
#include "gui/effects/EffectForm.h"

#include <cmath>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QToolButton>

#include "gui/medialib/UiFont.h"
#include "player/FFPlayer.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"

using namespace effect_ui;

namespace {

constexpr int kW = kEffectAreaWidth;
constexpr int kH = kEffectAreaHeight;

}  // namespace

// The order of the Create calls is fixed: the transport collects controls made by the two calls
// before it, the pages need the position bar and both areas, and AttachPlayer needs the transport.
TEffectForm::TEffectForm(TPfDataAdapter& adapter, QWidget* parent)
    : QDialog(parent), FAdapter(adapter), FFPlayer(std::make_unique<TFFPlayer>()) {
  setObjectName("EffectForm");
  setWindowTitle(tr("编辑影片效果"));
  // Only a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The controls are placed at fixed coordinates, so the window cannot be resized.
  setFixedSize(732, 542);
  setFont(UiFont(kSansFamily, 12));
  CreateAreas();
  CreatePlayerRow();
  CreateTransport();
  CreatePages();

  // Create handler: the watermark check box starts checked.
  FInitialPage = 0;
  // chkAlowWM is the watermark page's check box and is set only once CreatePages has run
  // NamePageControls.
  chkAlowWM->setChecked(true);
  AttachPlayer();
}

TEffectForm::~TEffectForm() {
  // The player goes before the panel it draws into.
  FFPlayer->OnPosition = nullptr;
  // Position reports are cut off first, so none reaches the window while the player is stopping.
  FFPlayer->Stop(true);
  // The transport and the panel were given a plain pointer to the player and live on until the
  // base class deletes its children, so the pointer is taken from them before the player is freed.
  FTransport->SetPlayer(nullptr);
  spnlOriginalVdo->SetPlayer(nullptr);
  FFPlayer.reset();
}

// ---- layout -----------------------------------------------------------------------------------

void TEffectForm::CreateAreas() {
  lblOVdo = MakeLabel(this, tr("视频预览区"), 8, 8);
  lblOVdo->setObjectName("lblOVdo");

  spnlOriginalVdo = new TEffectPreviewPanel(this);
  spnlOriginalVdo->setObjectName("spnlOriginalVdo");
  spnlOriginalVdo->setGeometry(10, 32, kW, kH);
  QPalette black = spnlOriginalVdo->palette();
  black.setColor(QPalette::Window, Qt::black);
  spnlOriginalVdo->setPalette(black);

  // The button is a child of the preview panel, so 137, 101 counts from the panel's corner and not
  // from the window's.
  sbtbtnCanPlay = TPlayerTransport::MakeStartButton(spnlOriginalVdo, 137, 101);
  sbtbtnCanPlay->setStyleSheet("QToolButton { border: none; background: transparent; }");
  connect(sbtbtnCanPlay, &QToolButton::clicked, this, [this] { sbtbtnCanPlayClick(); });

  lblEVdo = MakeLabel(this, tr("视频编辑区"), 368, 8);
  lblEVdo->setObjectName("lblEVdo");

  spnlOpparea = new QWidget(this);
  spnlOpparea->setObjectName("spnlOpparea");
  // Has the same size as the preview, so a crop box here and the masks over there share
  // coordinates without any scaling.
  spnlOpparea->setGeometry(368, 32, kW, kH);
  spnlOpparea->setAttribute(Qt::WA_StyledBackground);
  spnlOpparea->setStyleSheet("QWidget#spnlOpparea { background: black; }");
}

void TEffectForm::CreatePlayerRow() {
  strckbrProcess = new TSelectionSlider(this);
  strckbrProcess->setObjectName("strckbrProcess");
  strckbrProcess->setGeometry(4, 298, 717, 34);
  strckbrProcess->setTickPosition(QSlider::TicksAbove);
  // Stays disabled, like most of this row, until the transport's EnableControls is called after a
  // source was opened.
  strckbrProcess->setEnabled(false);
  connect(strckbrProcess, &QSlider::valueChanged, this, [this] { strckbrProcessChange(); });

  // Makes one 32 x 32 button of the player row at the given left edge. The hint comes in marked
  // with QT_TR_NOOP and is translated here.
  auto makeTool = [this](const char* name, int left, const char* hint, int image) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setGeometry(left, 336, 32, 32);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tr(hint));
    TPlayerTransport::SetImage(button, image);
    return button;
  };
  btnPlayPause = makeTool("btnPlayPause", 18, QT_TR_NOOP("暂停/恢复"), imgPause);
  btnStop = makeTool("btnStop", 58, QT_TR_NOOP("停止播放"), imgStop);
  btnStop->setEnabled(false);
  btnSilent = makeTool("btnSilent", 335, QT_TR_NOOP("静音"), imgSound);
  btnSilent->setEnabled(false);
  connect(btnPlayPause, &QToolButton::clicked, this, [this] { btnPlayPauseClick(); });
  connect(btnStop, &QToolButton::clicked, this, [this] { btnStopClick(); });
  connect(btnSilent, &QToolButton::clicked, this, [this] { btnSilentClick(); });

  btnSetBegin = MakeButton(this, "btnSetBegin", tr("设置起始时间点"), 98, 336, 103, 32);
  btnSetBegin->setEnabled(false);
  btnSetEnd = MakeButton(this, "btnSetEnd", tr("设置结束时间点"), 210, 336, 103, 32);
  btnSetEnd->setEnabled(false);
  connect(btnSetBegin, &QPushButton::clicked, this, [this] { btnSetBeginClick(); });
  connect(btnSetEnd, &QPushButton::clicked, this, [this] { btnSetEndClick(); });

  strckbrVolumn = new QSlider(Qt::Horizontal, this);
  strckbrVolumn->setObjectName("strckbrVolumn");
  strckbrVolumn->setGeometry(369, 340, 120, 25);
  strckbrVolumn->setRange(0, 128);
  // The start value is set before the signal is connected. strckbrVolumnChange uses FTransport,
  // which is still null at this point.
  strckbrVolumn->setValue(64);
  strckbrVolumn->setEnabled(false);
  connect(strckbrVolumn, &QSlider::valueChanged, this, [this] { strckbrVolumnChange(); });

  lblTime = MakeLabel(this, "00:00:00", 498, 346);
  lblTime->setObjectName("lblTime");
  lblSep = MakeLabel(this, "/", 549, 346);
  lblDuration = MakeLabel(this, "00:00:00", 557, 346);
  lblDuration->setObjectName("lblDuration");

  btnAllEffect = MakeButton(this, "btnAllEffect", tr("完成"), 513, 508, 80, 26);
  btnClearall = MakeButton(this, "btnClearall", tr("清除所有特效"), 599, 508, 118, 26);
  connect(btnAllEffect, &QPushButton::clicked, this, [this] { btnAllEffectClick(); });
  connect(btnClearall, &QPushButton::clicked, this, [this] { btnClearallClick(); });
  // In a dialog the Enter key presses an auto-default button, so Enter in a text field could
  // otherwise apply or clear the effects.
  btnAllEffect->setAutoDefault(false);
  btnClearall->setAutoDefault(false);
}

// Hands the finished controls to the transport, so it must run after CreateAreas and
// CreatePlayerRow. The controls remain children of this window or its panel.
void TEffectForm::CreateTransport() {
  // The player controls are enabled and disabled together; the transport also watches the
  // position bar's mouse buttons (playback pauses while the thumb is dragged).
  TPlayerTransport::TControls transport;
  transport.Panel = spnlOriginalVdo;
  transport.CanPlay = sbtbtnCanPlay;
  transport.Position = strckbrProcess;
  transport.Time = lblTime;
  transport.Duration = lblDuration;
  transport.PlayPause = btnPlayPause;
  transport.Stop = btnStop;
  transport.Silent = btnSilent;
  transport.Volume = strckbrVolumn;
  // The group includes the two trim mark buttons, so a mark can be set only while the player
  // controls are enabled.
  transport.Group = {strckbrProcess, btnPlayPause, btnStop, strckbrVolumn, btnSilent, btnSetEnd, btnSetBegin};
  // The callback lets the transport start playback through this window, which knows the item and
  // its source.
  FTransport = new TPlayerTransport(
      std::move(transport), [this] { StartPlayback(); }, this);
}

void TEffectForm::CreatePages() {
  lTSPageEffect = new QTabWidget(this);
  lTSPageEffect->setObjectName("lTSPageEffect");
  lTSPageEffect->setGeometry(7, 381, 710, 121);
  // The trim page is given the position bar. The pages are created without a parent and get one
  // from addTab.
  tsDuration = new TTrimPage(strckbrProcess);
  tsMargin = new TCropPage(spnlOpparea, spnlOriginalVdo);
  // Needs the crop box, so the crop page must be created first.
  tsWarterM = new TWatermarkPage(spnlOpparea, tsMargin->pbPreview);
  lTSPageEffect->addTab(tsDuration, tr("  时长编辑  "));
  lTSPageEffect->addTab(tsMargin, tr("  图像剪辑  "));
  lTSPageEffect->addTab(tsWarterM, tr("  水印效果  "));
  // Stacking: the big play button over the masks; the sample label under the (transparent) crop
  // box, and the rubber band over both.
  sbtbtnCanPlay->raise();
  tsWarterM->lblWMInfo->stackUnder(tsMargin->pbPreview);
  tsMargin->Shape1->raise();

  // The crop page has already written the new margins into its edits when this signal comes. The
  // watermark page follows the box first, and only then is it asked for the overlay.
  connect(tsMargin, &TCropPage::BoxReleased, this, [this] {
    tsWarterM->FollowCropBox();
    UpdatePreviewWatermark();
  });
  // After a reset PendingCrop returns four zeros, so the overlay is worked out for the uncropped
  // picture.
  connect(tsMargin, &TCropPage::CropReset, this, [this] { UpdatePreviewWatermark(); });
  connect(tsWarterM, &TWatermarkPage::WatermarkChanged, this, [this] { UpdatePreviewWatermark(); });
  // This also reaches the buttons inside the pages, because addTab has made them descendants of
  // the window by now.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  NamePageControls();
}

// Copies the pages' pointers into the window's own members. The pages still own the controls, and
// a control that a page replaced later would leave a stale pointer here.
void TEffectForm::NamePageControls() {
  sTimePickerStart = tsDuration->sTimePickerStart;
  sTimePickerEnd = tsDuration->sTimePickerEnd;
  sbtbtnDuraOK = tsDuration->sbtbtnDuraOK;
  sbtbtnDuraCancel = tsDuration->sbtbtnDuraCancel;
  pbPreview = tsMargin->pbPreview;
  Shape1 = tsMargin->Shape1;
  spnlhideTop = tsMargin->spnlhideTop;
  spnlhideLeft = tsMargin->spnlhideLeft;
  spnlhideRight = tsMargin->spnlhideRight;
  spnlhideBtm = tsMargin->spnlhideBtm;
  editTop = tsMargin->editTop;
  editLeft = tsMargin->editLeft;
  editRight = tsMargin->editRight;
  editBtm = tsMargin->editBtm;
  sbtbtnMarOK = tsMargin->sbtbtnMarOK;
  sbtbtnMarCancel = tsMargin->sbtbtnMarCancel;
  lblWMInfo = tsWarterM->lblWMInfo;
  chkAlowWM = tsWarterM->chkAlowWM;
  editWMContent = tsWarterM->editWMContent;
  btnWMFont = tsWarterM->btnWMFont;
  editWRTop = tsWarterM->editWRTop;
  editWRLeft = tsWarterM->editWRLeft;
  sbtbtnWMOK = tsWarterM->sbtbtnWMOK;
  sbtbtnWMCancel = tsWarterM->sbtbtnWMCancel;
}

// ---- showing and closing ----------------------------------------------------------------------

void TEffectForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The window can get further show events. Running FormShow again would reopen the source and
  // load the item's stored effects over pending changes.
  if (FShown) return;
  FShown = true;
  // Centred on the main window.
  if (parentWidget() != nullptr) {
    const QRect owner = parentWidget()->window()->frameGeometry();
    // With the owner's centre at (960, 540) and a frame of 740 x 580, the window goes to (590,
    // 250).
    move(owner.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  FormShow();
}

void TEffectForm::FormShow() {
  // Without a current item FItem stays null, no source is opened, and LoadEffects only selects the
  // page.
  if (TMediaInfo* item = FAdapter.CurrentItem()) {
    FItem = item;
    tsDuration->SetItem(item);
    tsMargin->SetItem(item);
    tsWarterM->SetItem(item);
    // The source is opened before the effects are loaded, as FFPlayerFileOpen clears the selection
    // on the bar that the trim page shares.
    OpenSource();
  }
  LoadEffects();
  UpdatePreviewWatermark();
}

void TEffectForm::LoadEffects() {
  lTSPageEffect->setCurrentIndex(FInitialPage);
  if (FItem == nullptr) return;
  // Every effect the conversion will apply, whatever the others are. A copied video is not
  // decoded: neither crop nor watermark can apply to it.
  tsDuration->LoadTrim();
  // The trim is already loaded at this point and stays editable. Both other pages get the
  // settings' note as the reason why they are switched off.
  if (FItem->CopiesVideo()) {
    const std::string note = FItem->SettingsInUse().VideoNote;
    tsMargin->ShowVideoCopied(note);
    tsWarterM->ShowVideoCopied(note);
    return;
  }
  tsMargin->LoadCrop();
  tsWarterM->LoadWatermark();
}

// Closing a visible dialog ends here too, by way of reject(). Pending effects are not written;
// only the apply buttons and btnAllEffectClick do that.
void TEffectForm::done(int result) {
  // Close query: the player stops, waiting, and the close is allowed.
  FFPlayer->Stop(true);
  QDialog::done(result);
}

// ---- playback ---------------------------------------------------------------------------------

void TEffectForm::AttachPlayer() {
  FTransport->SetPlayer(FFPlayer.get());
  spnlOriginalVdo->SetPlayer(FFPlayer.get());
  // The panel is the whole picture for the crop box and the masks: the picture fills it.
  FFPlayer->SetAspectRatio(-1);
  // The last two parameters are references, through which the handler tells the player the size to
  // draw at.
  FFPlayer->OnFileOpen = [this](TCustomPlayer* sender, std::int64_t duration, int width, int height, int& screenWidth,
                                int& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = [this](TCustomPlayer* sender, std::int64_t pts) { FFPlayerPosition(sender, pts); };
  // The libraries are loaded only if they are not loaded yet. A failure is written to the log and
  // the window opens all the same.
  if (!FFPlayer->LibrariesLoaded() && !FFPlayer->LoadLibraries(FAdapter.AppDir() + FAdapter.LibDirName()))
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

void TEffectForm::OpenSource() {
  if (FItem == nullptr) return;
  // A source that spans several files is opened with the list of their paths. If opening fails,
  // the controls keep their state and the player's message goes to the log.
  if (FFPlayer->Open(FItem->SourcePath, spnlOriginalVdo, false, FItem->SpannedPaths))
    FTransport->EnableControls(true);
  else
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

// Opens the source anew instead of resuming it. Used by the large play button and by the
// transport's callback.
void TEffectForm::StartPlayback() {
  OpenSource();
  FTransport->ShowStarted();
  FTransport->EnableControls(true);
}

void TEffectForm::FFPlayerFileOpen(TCustomPlayer*, std::int64_t ADuration, int, int, int& AScreenWidth,
                                   int& AScreenHeight) {
  // The panel's size is returned whatever the frame size is, so the picture fills the area that
  // the crop box and the masks measure against.
  AScreenWidth = spnlOriginalVdo->width();
  AScreenHeight = spnlOriginalVdo->height();
  // A newly opened file starts without a marked range on the bar.
  strckbrProcess->SetSelStart(0);
  strckbrProcess->SetSelEnd(0);
  FTransport->FileOpened(ADuration, 10);
}

void TEffectForm::FFPlayerPosition(TCustomPlayer*, std::int64_t APTS) { FTransport->PositionReported(APTS); }

void TEffectForm::strckbrProcessChange() {
  FTransport->PositionChanged();
  const int maximum = strckbrProcess->maximum();
  // Scales the bar's value to the duration: value 250 of 1000 with a duration of 8000000 gives
  // 2000000. The cast keeps the division from being cut to a whole number, and a maximum of 0
  // gives 0 instead of a division by zero.
  FCurrentPos = maximum > 0 ? static_cast<std::int64_t>(std::nearbyint(
                                  static_cast<long double>(strckbrProcess->value()) / maximum * FTransport->Duration()))
                            : 0;
}

void TEffectForm::btnPlayPauseClick() { FTransport->PlayPause(); }

void TEffectForm::sbtbtnCanPlayClick() { StartPlayback(); }

void TEffectForm::btnStopClick() { FTransport->Stop(); }

void TEffectForm::btnSilentClick() { FTransport->ToggleMute(); }

void TEffectForm::strckbrVolumnChange() { FTransport->VolumeChanged(); }

// ---- the effects --------------------------------------------------------------------------------

void TEffectForm::UseShownPosition() {
  // A mark is the picture on screen; while a seek is on its way, the picture it will show.
  if (!FFPlayer->Seeking() && FFPlayer->ShownPosition() >= 0) FCurrentPos = FFPlayer->ShownPosition();
}

void TEffectForm::btnSetBeginClick() {
  // May replace the position derived from the bar, which is only as fine as the bar's steps, with
  // that of the picture shown. During a seek, or before a picture was shown, FCurrentPos stays as
  // the bar set it.
  UseShownPosition();
  tsDuration->MarkStart(FCurrentPos);
}

void TEffectForm::btnSetEndClick() {
  // Taken the same way as the start, so both marks refer to pictures the user has seen.
  UseShownPosition();
  tsDuration->MarkEnd(FCurrentPos);
}

void TEffectForm::UpdatePreviewWatermark() {
  // PendingCrop reads the edits and not the item, so the preview follows a dragged box before the
  // crop is applied.
  const TWatermarkOverlay overlay = tsWarterM->PreviewOverlay(tsMargin->PendingCrop(), FAdapter.OutputDir());
  spnlOriginalVdo->SetOverlay(overlay.Layer, overlay.SourceRect, overlay.SourceSize);
}

void TEffectForm::btnClearallClick() {
  tsDuration->sbtbtnDuraCancelClick();
  // Takes the crop out of the item at once, and its CropReset signal refreshes the overlay.
  tsMargin->sbtbtnMarCancelClick();
  tsWarterM->sbtbtnWMCancelClick();
}

void TEffectForm::btnAllEffectClick() {
  // An enabled apply button stands for a pending change, and a page whose button is disabled is
  // left alone. The crop button stays enabled after an apply, so the same crop may be written
  // twice, which changes nothing.
  if (sbtbtnDuraOK->isEnabled()) tsDuration->sbtbtnDuraOKClick();
  if (sbtbtnMarOK->isEnabled()) tsMargin->sbtbtnMarOKClick();
  if (sbtbtnWMOK->isEnabled()) tsWarterM->sbtbtnWMOKClick();
  // Comes last, after the item has the effects. Closing leads to done(), which stops the player.
  close();
}
