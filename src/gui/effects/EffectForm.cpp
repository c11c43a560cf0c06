#include "gui/effects/EffectForm.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <QCheckBox>
#include <QColorDialog>
#include <QEvent>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QToolButton>

#include "effects/Effects.h"
#include "gui/app/Images.h"
#include "gui/app/UiFont.h"
#include "gui/effects/Watermark.h"
#include "gui/player/PositionBar.h"
#include "player/FFPlayer.h"
#include "profiles/PFTools.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/MediaInfo.h"
#include "tasks/OptionsBuilder.h"

namespace {

constexpr int kW = TEffectForm::kAreaWidth;
constexpr int kH = TEffectForm::kAreaHeight;
const QColor kHandleColour(127, 193, 255);

std::string Trimmed(const QString& text) { return text.trimmed().toStdString(); }

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(name);
  button->setGeometry(left, top, width, height);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->move(left, top);
  label->adjustSize();
  return label;
}

QLineEdit* MakeReadOnlyEdit(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
  auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setGeometry(left, top, width, 22);
  return edit;
}

// A tip text over the width of a page.
void MakeTip(QWidget* page, const char* text) {
  auto* tip = new QLabel(QString::fromUtf8(text), page);
  tip->setGeometry(10, 6, 690, 30);
  tip->setWordWrap(true);
  tip->setStyleSheet("color: #505050;");
}

}  // namespace

// ---- helper widgets ----------------------------------------------------------------------------

TSelectionSlider::TSelectionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void TSelectionSlider::SetSelStart(int value) {
  FSelStart = value;
  update();
}

void TSelectionSlider::SetSelEnd(int value) {
  FSelEnd = value;
  update();
}

void TSelectionSlider::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  if (FSelEnd <= FSelStart || maximum() <= minimum()) return;
  // The selected stretch as a band over the groove, between the thumb centres of its ends.
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const int span = width() - handle.width();
  auto xOf = [&](int value) {
    return handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
  };
  QPainter painter(this);
  painter.fillRect(QRect(QPoint(xOf(FSelStart), height() / 2 - 2), QPoint(xOf(FSelEnd), height() / 2 + 2)),
                   QColor(51, 119, 221, 170));
}

TCropBox::TCropBox(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeAllCursor); }

QRect TCropBox::Inset() const { return QRect(QPoint(2, 2), QPoint(width() - 2, height() - 2)); }

std::array<QRect, 8> TCropBox::Handles() const {
  // Right and bottom of the inset rectangle are exclusive, as its corner points.
  const int l = 2, t = 2, r = width() - 2, b = height() - 2;
  const int mx = l + (r - l) / 2, my = t + (b - t) / 2;
  auto square = [](int x, int y) { return QRect(x - 2, y - 2, 4, 4); };
  return {square(l, t),  square(r, t),  square(r, b),  square(l, b),
          square(mx, t), square(mx, b), square(l, my), square(r, my)};
}

void TCropBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(kHandleColour);
  const int l = 2, t = 2, r = width() - 2, b = height() - 2;
  painter.drawRect(QRect(QPoint(l, t), QPoint(r - 1, b - 1)));
  for (const QRect& handle : Handles()) painter.fillRect(handle, kHandleColour);
}

TRubberBand::TRubberBand(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TRubberBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::red, 1, Qt::DotLine));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

TEffectPreviewPanel::TEffectPreviewPanel(QWidget* parent) : TPlayerPanel(parent) {}

void TEffectPreviewPanel::SetOverlay(const QImage& layer, const QRect& sourceRect, const QSize& sourceSize) {
  FLayer = layer;
  FSourceRect = sourceRect;
  FSourceSize = sourceSize;
  FScaled = QImage();
  update();
}

QRectF TEffectPreviewPanel::OverlayTarget() const {
  const QRect place = CurrentPlace();
  if (FLayer.isNull() || place.isEmpty() || FSourceSize.isEmpty()) return {};
  const double sx = static_cast<double>(place.width()) / FSourceSize.width();
  const double sy = static_cast<double>(place.height()) / FSourceSize.height();
  return QRectF(place.x() + FSourceRect.x() * sx, place.y() + FSourceRect.y() * sy, FSourceRect.width() * sx,
                FSourceRect.height() * sy);
}

void TEffectPreviewPanel::paintEvent(QPaintEvent* event) {
  TPlayerPanel::paintEvent(event);
  const QRectF target = OverlayTarget();
  if (target.isEmpty()) return;
  // The layer is scaled once per size: pictures arrive many times a second.
  const QSize size = target.size().toSize();
  if (FScaled.size() != size) FScaled = FLayer.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPainter painter(this);
  painter.drawImage(target.topLeft(), FScaled);
}

// ---- the form ----------------------------------------------------------------------------------

TEffectForm::TEffectForm(TPfDataAdapter& adapter, QWidget* parent)
    : QDialog(parent), FAdapter(adapter), FFPlayer(std::make_unique<TFFPlayer>()) {
  setObjectName("EffectForm");
  setWindowTitle("编辑影片效果");
  // Only a close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setFixedSize(732, 542);
  setFont(UiFont(kSansFamily, 12));
  CreateControls();
  CreatePages();

  // Create handler: the watermark check box starts checked.
  FInitialPage = 0;
  chkAlowWM->setChecked(true);

  spnlOriginalVdo->SetPlayer(FFPlayer.get());
  // The panel is the whole picture for the crop box and the masks: the picture fills it.
  FFPlayer->SetAspectRatio(-1);
  FFPlayer->OnFileOpen = [this](TCustomPlayer* sender, std::int64_t duration, int width, int height, int& screenWidth,
                                int& screenHeight) {
    FFPlayerFileOpen(sender, duration, width, height, screenWidth, screenHeight);
  };
  FFPlayer->OnPosition = [this](TCustomPlayer* sender, std::int64_t pts) { FFPlayerPosition(sender, pts); };
  if (!FFPlayer->LibrariesLoaded() && !FFPlayer->LoadLibraries(FAdapter.AppDir() + FAdapter.LibDirName()))
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

TEffectForm::~TEffectForm() {
  // The player goes before the panel it draws into.
  FFPlayer->OnPosition = nullptr;
  FFPlayer->Stop(true);
  spnlOriginalVdo->SetPlayer(nullptr);
  FFPlayer.reset();
}

void TEffectForm::CreateControls() {
  lblOVdo = MakeLabel(this, "视频预览区", 8, 8);
  lblOVdo->setObjectName("lblOVdo");

  spnlOriginalVdo = new TEffectPreviewPanel(this);
  spnlOriginalVdo->setObjectName("spnlOriginalVdo");
  spnlOriginalVdo->setGeometry(10, 32, kW, kH);
  QPalette black = spnlOriginalVdo->palette();
  black.setColor(QPalette::Window, Qt::black);
  spnlOriginalVdo->setPalette(black);

  auto makeMask = [this](const char* name) {
    auto* mask = new QWidget(spnlOriginalVdo);
    mask->setObjectName(name);
    mask->setAttribute(Qt::WA_StyledBackground);
    mask->setStyleSheet(QString("QWidget#%1 { background: #3a6ea5; }").arg(name));
    mask->setGeometry(0, 0, 0, 0);
    return mask;
  };
  spnlhideTop = makeMask("spnlhideTop");
  spnlhideLeft = makeMask("spnlhideLeft");
  spnlhideRight = makeMask("spnlhideRight");
  spnlhideBtm = makeMask("spnlhideBtm");

  sbtbtnCanPlay = new QToolButton(spnlOriginalVdo);
  sbtbtnCanPlay->setObjectName("sbtbtnCanPlay");
  sbtbtnCanPlay->setGeometry(137, 101, 70, 70);
  sbtbtnCanPlay->setIcon(ListIcon(TImageList::Large64, 0));
  sbtbtnCanPlay->setIconSize(QSize(64, 64));
  sbtbtnCanPlay->setToolTip("开始播放");
  sbtbtnCanPlay->setCursor(Qt::PointingHandCursor);
  sbtbtnCanPlay->setAutoRaise(true);
  sbtbtnCanPlay->setStyleSheet("QToolButton { border: none; background: transparent; }");
  sbtbtnCanPlay->hide();
  connect(sbtbtnCanPlay, &QToolButton::clicked, this, [this] { sbtbtnCanPlayClick(); });

  lblEVdo = MakeLabel(this, "视频编辑区", 368, 8);
  lblEVdo->setObjectName("lblEVdo");

  spnlOpparea = new QWidget(this);
  spnlOpparea->setObjectName("spnlOpparea");
  spnlOpparea->setGeometry(368, 32, kW, kH);
  spnlOpparea->setAttribute(Qt::WA_StyledBackground);
  spnlOpparea->setStyleSheet("QWidget#spnlOpparea { background: black; }");
  lblOppCaption = new QLabel("实际影片效果根据不同分辨率而定", spnlOpparea);
  lblOppCaption->setObjectName("lblOppCaption");
  lblOppCaption->setGeometry(0, 0, kW, kH);
  lblOppCaption->setAlignment(Qt::AlignCenter);
  lblOppCaption->setStyleSheet("color: silver;");

  lblWMInfo = new QLabel(QString::fromUtf8(kSampleText), spnlOpparea);
  lblWMInfo->setObjectName("lblWMInfo");
  lblWMInfo->move(0, 0);
  lblWMInfo->setAutoFillBackground(true);
  SetLabelFont(UiFont(kSansFamily, 12), Qt::black);
  lblWMInfo->hide();

  Shape1 = new TRubberBand(spnlOpparea);
  Shape1->setObjectName("Shape1");
  Shape1->hide();

  pbPreview = new TCropBox(spnlOpparea);
  pbPreview->setObjectName("pbPreview");
  pbPreview->setGeometry(0, 0, kW, kH);
  pbPreview->setMouseTracking(true);
  pbPreview->installEventFilter(this);
  Shape1->raise();

  strckbrProcess = new TSelectionSlider(this);
  strckbrProcess->setObjectName("strckbrProcess");
  strckbrProcess->setGeometry(4, 298, 717, 34);
  strckbrProcess->setTickPosition(QSlider::TicksAbove);
  strckbrProcess->setEnabled(false);
  strckbrProcess->installEventFilter(this);
  connect(strckbrProcess, &QSlider::valueChanged, this, [this] { strckbrProcessChange(); });

  auto makeTool = [this](const char* name, int left, const char* hint, int image) {
    auto* button = new QToolButton(this);
    button->setObjectName(name);
    button->setGeometry(left, 336, 32, 32);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(QString::fromUtf8(hint));
    SetImage(button, image);
    return button;
  };
  btnPlayPause = makeTool("btnPlayPause", 18, "暂停/恢复", imgPause);
  btnStop = makeTool("btnStop", 58, "停止播放", imgStop);
  btnStop->setEnabled(false);
  btnSilent = makeTool("btnSilent", 335, "静音", imgSound);
  btnSilent->setEnabled(false);
  connect(btnPlayPause, &QToolButton::clicked, this, [this] { btnPlayPauseClick(); });
  connect(btnStop, &QToolButton::clicked, this, [this] { btnStopClick(); });
  connect(btnSilent, &QToolButton::clicked, this, [this] { btnSilentClick(); });

  btnSetBegin = MakeButton(this, "btnSetBegin", "设置起始时间点", 98, 336, 103, 32);
  btnSetBegin->setEnabled(false);
  btnSetEnd = MakeButton(this, "btnSetEnd", "设置结束时间点", 210, 336, 103, 32);
  btnSetEnd->setEnabled(false);
  connect(btnSetBegin, &QPushButton::clicked, this, [this] { btnSetBeginClick(); });
  connect(btnSetEnd, &QPushButton::clicked, this, [this] { btnSetEndClick(); });

  strckbrVolumn = new QSlider(Qt::Horizontal, this);
  strckbrVolumn->setObjectName("strckbrVolumn");
  strckbrVolumn->setGeometry(369, 340, 120, 25);
  strckbrVolumn->setRange(0, 128);
  strckbrVolumn->setValue(64);
  strckbrVolumn->setEnabled(false);
  connect(strckbrVolumn, &QSlider::valueChanged, this, [this] { strckbrVolumnChange(); });

  lblTime = MakeLabel(this, "00:00:00", 498, 346);
  lblTime->setObjectName("lblTime");
  lblSep = MakeLabel(this, "/", 549, 346);
  lblDuration = MakeLabel(this, "00:00:00", 557, 346);
  lblDuration->setObjectName("lblDuration");

  btnAllEffect = MakeButton(this, "btnAllEffect", "完成", 513, 508, 80, 26);
  btnClearall = MakeButton(this, "btnClearall", "清除所有特效", 599, 508, 118, 26);
  connect(btnAllEffect, &QPushButton::clicked, this, [this] { btnAllEffectClick(); });
  connect(btnClearall, &QPushButton::clicked, this, [this] { btnClearallClick(); });
  btnAllEffect->setAutoDefault(false);
  btnClearall->setAutoDefault(false);
}

void TEffectForm::CreatePages() {
  lTSPageEffect = new QTabWidget(this);
  lTSPageEffect->setObjectName("lTSPageEffect");
  lTSPageEffect->setGeometry(7, 381, 710, 121);

  tsDuration = new QWidget;
  tsDuration->setObjectName("tsDuration");
  MakeTip(tsDuration, "提示: 您可以在影片的播放进度中点击 [设置开时间点] 和 [结束时间点] 来设定影片时长.");
  MakeLabel(tsDuration, "开始时间点：", 10, 44);
  sTimePickerStart = MakeReadOnlyEdit(tsDuration, "sTimePickerStart", "00:00:00", 90, 40, 90);
  MakeLabel(tsDuration, "结束时间点：", 210, 44);
  sTimePickerEnd = MakeReadOnlyEdit(tsDuration, "sTimePickerEnd", "00:00:00", 290, 40, 90);
  sbtbtnDuraOK = MakeButton(tsDuration, "sbtbtnDuraOK", "应用", 522, 62, 75, 25);
  sbtbtnDuraOK->setEnabled(false);
  sbtbtnDuraCancel = MakeButton(tsDuration, "sbtbtnDuraCancel", "重置时长", 605, 62, 75, 25);
  connect(sbtbtnDuraOK, &QPushButton::clicked, this, [this] { sbtbtnDuraOKClick(); });
  connect(sbtbtnDuraCancel, &QPushButton::clicked, this, [this] { sbtbtnDuraCancelClick(); });
  lTSPageEffect->addTab(tsDuration, "  时长编辑  ");

  tsMargin = new QWidget;
  tsMargin->setObjectName("tsMargin");
  MakeTip(tsMargin,
          "提示: 您可以拖动和缩放 [视频编辑区] 的蓝色框体以此来更改视频图像的大小和边距, "
          "在视频预览区可以看到更改后的效果.");
  struct TEditDef {
    QLineEdit** Edit;
    const char* Name;
    const char* Label;
    int Left;
  };
  const TEditDef edits[] = {{&editTop, "editTop", "上边距(%)：", 10},
                            {&editLeft, "editLeft", "左边距(%)：", 135},
                            {&editRight, "editRight", "右边距(%)：", 260},
                            {&editBtm, "editBtm", "下边距(%)：", 385}};
  for (const TEditDef& d : edits) {
    MakeLabel(tsMargin, d.Label, d.Left, 44);
    *d.Edit = MakeReadOnlyEdit(tsMargin, d.Name, "0", d.Left + 70, 40, 45);
    QLineEdit* edit = *d.Edit;
    connect(edit, &QLineEdit::textChanged, this, [this, edit] { editTopChange(edit); });
  }
  sbtbtnMarOK = MakeButton(tsMargin, "sbtbtnMarOK", "应用", 522, 62, 75, 25);
  sbtbtnMarOK->setEnabled(false);
  sbtbtnMarCancel = MakeButton(tsMargin, "sbtbtnMarCancel", "重置图像", 605, 62, 75, 25);
  connect(sbtbtnMarOK, &QPushButton::clicked, this, [this] { sbtbtnMarOKClick(); });
  connect(sbtbtnMarCancel, &QPushButton::clicked, this, [this] { sbtbtnMarCancelClick(); });
  lTSPageEffect->addTab(tsMargin, "  图像剪辑  ");

  tsWarterM = new QWidget;
  tsWarterM->setObjectName("tsWarterM");
  chkAlowWM = new QCheckBox("在输出视频中使用水印效果 (当前版本暂不支持颜色预览和 [视频预览区] 预览)", tsWarterM);
  chkAlowWM->setObjectName("chkAlowWM");
  chkAlowWM->setGeometry(10, 6, 690, 22);
  connect(chkAlowWM, &QCheckBox::toggled, this, [this] { chkAlowWMClick(); });
  editWMContent = new QLineEdit(tsWarterM);
  editWMContent->setObjectName("editWMContent");
  editWMContent->setGeometry(10, 36, 300, 22);
  editWMContent->setEnabled(false);
  connect(editWMContent, &QLineEdit::textChanged, this, [this] { editWMContentChange(); });
  btnWMFont = MakeButton(tsWarterM, "btnWMFont", "字体", 318, 35, 60, 24);
  btnWMFont->setToolTip("设置文字样式");
  btnWMFont->setEnabled(false);
  connect(btnWMFont, &QPushButton::clicked, this, [this] { btnWMFontClick(); });
  auto makeSpin = [this](const char* name, const char* label, int left) {
    MakeLabel(tsWarterM, label, left, 68);
    auto* spin = new QSpinBox(tsWarterM);
    spin->setObjectName(name);
    spin->setGeometry(left + 50, 64, 56, 22);
    spin->setRange(0, 100);
    spin->setSingleStep(1);
    spin->setValue(0);
    spin->setEnabled(false);
    MakeLabel(tsWarterM, "%", left + 110, 68);
    return spin;
  };
  editWRTop = makeSpin("editWRTop", "上边距：", 10);
  editWRLeft = makeSpin("editWRLeft", "左边距：", 150);
  connect(editWRTop, &QSpinBox::textChanged, this, [this] { editWRTopChange(); });
  connect(editWRLeft, &QSpinBox::textChanged, this, [this] { editWRLeftChange(); });
  sbtbtnWMOK = MakeButton(tsWarterM, "sbtbtnWMOK", "应用", 522, 62, 75, 25);
  sbtbtnWMOK->setEnabled(false);
  sbtbtnWMCancel = MakeButton(tsWarterM, "sbtbtnWMCancel", "重置水印", 605, 62, 75, 25);
  connect(sbtbtnWMOK, &QPushButton::clicked, this, [this] { sbtbtnWMOKClick(); });
  connect(sbtbtnWMCancel, &QPushButton::clicked, this, [this] { sbtbtnWMCancelClick(); });
  lTSPageEffect->addTab(tsWarterM, "  水印效果  ");

  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
}

// ---- showing and closing ----------------------------------------------------------------------

void TEffectForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShown) return;
  FShown = true;
  // Centred on the main window.
  if (parentWidget() != nullptr) {
    const QRect owner = parentWidget()->window()->frameGeometry();
    move(owner.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
  FormShow();
}

void TEffectForm::FormShow() {
  if (TMediaInfo* item = FAdapter.CurrentItem()) {
    FItem = item;
    OpenSource();
  }
  LoadEffects();
  UpdatePreviewWatermark();
}

void TEffectForm::done(int result) {
  // Close query: the player stops, waiting, and the close is allowed.
  FFPlayer->Stop(true);
  QDialog::done(result);
}

// ---- playback ---------------------------------------------------------------------------------

void TEffectForm::OpenSource() {
  if (FItem == nullptr) return;
  if (FFPlayer->Open(FItem->SourcePath, spnlOriginalVdo, false, FItem->SpannedPaths))
    EnablePlayerControls(true);
  else
    FAdapter.AddLog(FFPlayer->LastErrorMessage());
}

void TEffectForm::EnablePlayerControls(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{strckbrProcess, btnPlayPause, btnStop, strckbrVolumn,
                                                          btnSilent, btnSetEnd, btnSetBegin})
    control->setEnabled(enabled);
}

void TEffectForm::SetImage(QToolButton* button, int index) {
  button->setProperty("imageIndex", index);
  button->setIcon(ListIcon(TImageList::Player16, index));
}

int TEffectForm::ImageIndex(const QToolButton* button) {
  const QVariant v = button->property("imageIndex");
  return v.isValid() ? v.toInt() : -1;
}

void TEffectForm::FFPlayerFileOpen(TCustomPlayer*, std::int64_t ADuration, int, int, int& AScreenWidth,
                                   int& AScreenHeight) {
  lblDuration->setText(PlayTimeText(ADuration));
  lblDuration->adjustSize();
  AScreenWidth = spnlOriginalVdo->width();
  AScreenHeight = spnlOriginalVdo->height();
  FDuration = ADuration;
  lblTime->setText("00:00:00");
  lblTime->adjustSize();
  strckbrProcess->setTickInterval(10);
  strckbrProcess->setMaximum(strckbrProcess->width());
  strckbrProcess->SetSelStart(0);
  strckbrProcess->SetSelEnd(0);
  SetSliderVisible(strckbrProcess, ADuration > 0);
  strckbrProcess->setValue(0);
  FPositionGuard = true;
}

void TEffectForm::FFPlayerPosition(TCustomPlayer*, std::int64_t APTS) {
  if (FollowPlayPosition(lblTime, lblDuration, strckbrProcess, FDuration, APTS, FPositionGuard)) btnStopClick();
}

void TEffectForm::strckbrProcessChange() {
  const int maximum = strckbrProcess->maximum();
  if (FPositionGuard) {
    FPositionGuard = false;
  } else {
    FPositionGuard = true;
    if (maximum > 0) FFPlayer->Seek(0, false, FDuration * strckbrProcess->value() / maximum);
  }
  FCurrentPos = maximum > 0 ? static_cast<std::int64_t>(std::nearbyint(
                                  static_cast<long double>(strckbrProcess->value()) / maximum * FDuration))
                            : 0;
}

void TEffectForm::strckbrProcessMouse() { FFPlayer->TogglePause(); }

bool TEffectForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == strckbrProcess) {
    // Playback pauses while the thumb is dragged.
    if (strckbrProcess->isEnabled() && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease))
      strckbrProcessMouse();
  } else if (watched == pbPreview) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonPress) {
      pbPreviewMouseDown(mouse->button(), mouse->position().toPoint());
      return true;
    }
    if (type == QEvent::MouseMove) {
      pbPreviewMouseMove(mouse->buttons(), mouse->position().toPoint());
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      pbPreviewMouseUp();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TEffectForm::btnPlayPauseClick() {
  if (strckbrProcess->value() == 0 && !btnStop->isEnabled()) {
    OpenSource();
    SetImage(btnPlayPause, imgPause);
    sbtbtnCanPlay->hide();
    EnablePlayerControls(true);
    return;
  }
  FFPlayer->TogglePause();
  if (ImageIndex(btnPlayPause) == imgPause) {
    SetImage(btnPlayPause, imgPlay);
    btnStop->setEnabled(true);
  } else {
    SetImage(btnPlayPause, imgPause);
  }
}

void TEffectForm::sbtbtnCanPlayClick() {
  OpenSource();
  SetImage(btnPlayPause, imgPause);
  sbtbtnCanPlay->hide();
  EnablePlayerControls(true);
}

void TEffectForm::btnStopClick() {
  FFPlayer->Stop(true);
  spnlOriginalVdo->ClearPicture();
  sbtbtnCanPlay->show();
  strckbrProcess->setValue(0);
  SetImage(btnPlayPause, imgPlay);
  EnablePlayerControls(false);
  btnPlayPause->setEnabled(true);
}

void TEffectForm::btnSilentClick() {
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

void TEffectForm::strckbrVolumnChange() { FFPlayer->AudioVolume = strckbrVolumn->value(); }

// ---- trim -------------------------------------------------------------------------------------

void TEffectForm::UseShownPosition() {
  // A mark is the picture on screen; while a seek is on its way, the picture it will show.
  if (!FFPlayer->Seeking() && FFPlayer->ShownPosition() >= 0) FCurrentPos = FFPlayer->ShownPosition();
}

void TEffectForm::btnSetBeginClick() {
  UseShownPosition();
  strckbrProcess->SetSelStart(strckbrProcess->value());
  sTimePickerStart->setText(PlayTimeText(FCurrentPos));
  FTrimStart = FCurrentPos;
  sbtbtnDuraOK->setEnabled(FTrimStart < FTrimEnd);
  if (FItem == nullptr) return;
  if (!FItem->DurationEft) FItem->DurationEft = std::make_unique<TDurationEft>();
  FItem->DurationEft->SelStart = strckbrProcess->SelStart();
}

void TEffectForm::btnSetEndClick() {
  UseShownPosition();
  strckbrProcess->SetSelEnd(strckbrProcess->value());
  sTimePickerEnd->setText(PlayTimeText(FCurrentPos));
  FTrimEnd = FCurrentPos;
  sbtbtnDuraOK->setEnabled(FTrimStart < FTrimEnd);
  if (FItem == nullptr) return;
  if (!FItem->DurationEft) FItem->DurationEft = std::make_unique<TDurationEft>();
  FItem->DurationEft->SelEnd = strckbrProcess->SelEnd();
}

void TEffectForm::sbtbtnDuraOKClick() {
  if (FItem == nullptr) return;
  if (!FItem->DurationEft) FItem->DurationEft = std::make_unique<TDurationEft>();
  TDurationEft& trim = *FItem->DurationEft;
  trim.Enabled = true;
  trim.StartTime = FTrimStart;
  trim.Duration = FTrimEnd - FTrimStart;
}

void TEffectForm::sbtbtnDuraCancelClick() {
  sTimePickerStart->setText("00:00:00");
  sTimePickerEnd->setText("00:00:00");
  strckbrProcess->SetSelEnd(0);
  strckbrProcess->SetSelStart(0);
  if (FItem != nullptr) FItem->DurationEft.reset();
  sbtbtnDuraOK->setEnabled(false);
}

// ---- loading the item's effects ---------------------------------------------------------------

QString TEffectForm::RealText(long double value) {
  QString text = QString::number(static_cast<double>(value), 'g', 15);
  if (text.contains('e')) text = text.toUpper();
  return text;
}

void TEffectForm::LoadEffects() {
  lTSPageEffect->setCurrentIndex(FInitialPage);
  if (FItem == nullptr) return;
  if (const TDurationEft* trim = FItem->DurationEft.get()) {
    // A trim that was marked but never applied: nothing of the item's effects is shown.
    if (!trim->Enabled) return;
    strckbrProcess->SetSelStart(trim->SelStart);
    strckbrProcess->SetSelEnd(trim->SelEnd);
    sTimePickerStart->setText(PlayTimeText(trim->StartTime));
    sTimePickerEnd->setText(PlayTimeText(trim->StartTime + trim->Duration));
  }
  if (const TCropEft* crop = FItem->CropEft.get()) {
    if (!crop->Enabled) return;
    const long double w = kW, h = kH;
    const int top = static_cast<int>(h * crop->Top / 100);
    const int left = static_cast<int>(w * crop->Left / 100);
    const int width = static_cast<int>((w - left) - w * crop->Right / 100);
    const int height = static_cast<int>((h - top) - h * crop->Bottom / 100);
    pbPreview->setGeometry(left, top, width, height);
    SizeMasks();
    editTop->setText(RealText(crop->Top));
    editLeft->setText(RealText(crop->Left));
    editRight->setText(RealText(crop->Right));
    editBtm->setText(RealText(crop->Bottom));
  }
  if (const TWarterMarkEft* mark = FItem->WaterMarkEft.get(); mark != nullptr && mark->Enabled) {
    chkAlowWM->setChecked(true);
    editWMContent->setText(QString::fromStdString(mark->Text));
    editWRTop->setValue(static_cast<int>(mark->Top));
    editWRLeft->setValue(static_cast<int>(mark->Left));
    lblWMInfo->setText(QString::fromStdString(mark->Text));
    lblWMInfo->adjustSize();
    if (!mark->FontName.empty() && mark->FontSize != 0) {
      const TWatermarkFont font = WatermarkFontOf(*mark);
      const uint32_t c = font.Color;
      SetLabelFont(WatermarkQFont(font), QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
    }
  }
}

// ---- crop -------------------------------------------------------------------------------------

void TEffectForm::SizeMasks() {
  const QRect box = pbPreview->geometry();
  const int top = box.top();
  const int left = box.left();
  const int right = kW - box.width() - box.left();
  const int bottom = kH - box.height() - box.top();
  // Top and bottom span the width; left and right fill the height between them.
  spnlhideTop->setGeometry(0, 0, kW, std::max(top, 0));
  spnlhideBtm->setGeometry(0, kH - std::max(bottom, 0), kW, std::max(bottom, 0));
  const int middle = std::max(kH - std::max(top, 0) - std::max(bottom, 0), 0);
  spnlhideLeft->setGeometry(0, std::max(top, 0), std::max(left, 0), middle);
  spnlhideRight->setGeometry(kW - std::max(right, 0), std::max(top, 0), std::max(right, 0), middle);
}

bool TEffectForm::HandleTest(QPoint at) {
  static constexpr Qt::CursorShape kCursors[8] = {Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
                                                  Qt::SizeBDiagCursor, Qt::SizeVerCursor,   Qt::SizeVerCursor,
                                                  Qt::SizeHorCursor,   Qt::SizeHorCursor};
  const auto handles = pbPreview->Handles();
  for (size_t i = 0; i < handles.size(); ++i)
    if (handles[i].contains(at)) {
      pbPreview->setCursor(kCursors[i]);
      return true;
    }
  pbPreview->setCursor(Qt::SizeAllCursor);
  return false;
}

void TEffectForm::pbPreviewMouseDown(Qt::MouseButton button, QPoint at) {
  FMouseDown = true;
  pbPreview->update();
  if (button != Qt::LeftButton) return;
  FDownX = at.x();
  FDownY = at.y();
  if (HandleTest(at)) {
    FResizing = true;
    FResizeCursor = pbPreview->cursor().shape();
  }
  Shape1->setGeometry(pbPreview->geometry().adjusted(2, 2, -2, -2));
}

void TEffectForm::AdjustVertical(int y, QRect& band) const {
  const int t = pbPreview->y(), hb = pbPreview->height();
  int top = band.top(), height = band.height();
  if (FDownY >= hb - 4) {  // the bottom edge moves
    if (y > 1 && y < hb - 2) {
      top = t + 2;
      height = y - 2;
    } else if (y >= hb - 2) {
      top = t + 2;
      height = std::min(y, kH) - 2;
    } else {
      top = t + y + 2;
      height = std::abs(y);
    }
  } else {  // the top edge moves
    if (y > 1 && y < hb - 2) {
      top = t + y;
      height = hb - y - 2;
    } else if (y >= hb - 2) {
      top = t + hb - 2;
      height = y - hb + 2;
    } else {
      top = std::max(t + y, 0);
      height = t + hb - 2 - top;
    }
  }
  band.setRect(band.left(), top, band.width(), height);
}

void TEffectForm::AdjustHorizontal(int x, QRect& band) const {
  const int l = pbPreview->x(), wb = pbPreview->width();
  int left = band.left(), width = band.width();
  if (FDownX >= wb - 4) {  // the right edge moves
    if (x > 1 && x < wb - 2) {
      left = l + 2;
      width = x - 2;
    } else if (x >= wb - 2) {
      left = l + 2;
      width = std::min(x, kW) - 2;
    } else {
      left = l + x + 2;
      width = std::abs(x);
    }
  } else {  // the left edge moves
    if (x > 1 && x < wb - 2) {
      left = l + x;
      width = wb - x - 2;
    } else if (x >= wb - 2) {
      left = l + wb - 2;
      width = x - wb + 2;
    } else {
      left = std::max(l + x, 0);
      width = l + wb - 2 - left;
    }
  }
  band.setRect(left, band.top(), width, band.height());
}

void TEffectForm::pbPreviewMouseMove(Qt::MouseButtons buttons, QPoint at) {
  if (!FMouseDown) return;
  HandleTest(at);
  QRect band = Shape1->geometry();
  if (FResizing) {
    Shape1->show();
    switch (*FResizeCursor) {
      case Qt::SizeFDiagCursor:
      case Qt::SizeBDiagCursor:
        AdjustVertical(at.y(), band);
        AdjustHorizontal(at.x(), band);
        break;
      case Qt::SizeVerCursor:
        AdjustVertical(at.y(), band);
        break;
      case Qt::SizeHorCursor:
        AdjustHorizontal(at.x(), band);
        break;
      default:
        break;
    }
    Shape1->setGeometry(band);
  } else if (buttons & Qt::LeftButton) {
    Shape1->show();
    const int left = std::clamp(at.x() + pbPreview->x() - FDownX + 2, 0, std::max(kW - band.width(), 0));
    const int top = std::clamp(at.y() + pbPreview->y() - FDownY + 2, 0, std::max(kH - band.height(), 0));
    band.moveTo(left, top);
    Shape1->setGeometry(band);
  }
}

void TEffectForm::pbPreviewMouseUp() {
  const QRect band = Shape1->geometry();
  if (FResizing) {
    FResizing = false;
    FResizeCursor.reset();
    if (band.size() != pbPreview->size() - QSize(4, 4)) pbPreview->setGeometry(band.adjusted(-2, -2, 2, 2));
  } else if (Shape1->isVisible()) {
    pbPreview->move(band.left() - 2, band.top() - 2);
  }
  Shape1->hide();
  SizeMasks();
  auto percent = [](long double value) { return RealText(std::max<long double>(value, 0)).left(4); };
  const QRect box = pbPreview->geometry();
  editTop->setText(percent(box.top() * 100.0L / kH));
  editLeft->setText(percent(box.left() * 100.0L / kW));
  editRight->setText(percent(spnlhideRight->width() * 100.0L / kW));
  editBtm->setText(percent(spnlhideBtm->height() * 100.0L / kH));
  if (chkAlowWM->isChecked() && !Trimmed(editWMContent->text()).empty()) PlaceSampleLabel();
  UpdatePreviewWatermark();
}

void TEffectForm::editTopChange(QLineEdit* edit) { sbtbtnMarOK->setEnabled(edit->text() != "0%"); }

long double TEffectForm::EditPercent(const QLineEdit* edit) {
  if (edit->text() == "0%") return 0;
  bool ok = false;
  const double value = edit->text().toDouble(&ok);
  return ok ? value : 0;
}

void TEffectForm::sbtbtnMarOKClick() {
  if (FItem == nullptr) return;
  if (!FItem->CropEft) FItem->CropEft = std::make_unique<TCropEft>();
  TCropEft& crop = *FItem->CropEft;
  crop.Enabled = true;
  crop.Left = EditPercent(editLeft);
  crop.Top = EditPercent(editTop);
  crop.Right = EditPercent(editRight);
  crop.Bottom = EditPercent(editBtm);
}

void TEffectForm::sbtbtnMarCancelClick() {
  for (QLineEdit* edit : {editTop, editLeft, editRight, editBtm}) edit->setText("0%");
  pbPreview->setGeometry(0, 0, kW, kH);
  SizeMasks();
  if (FItem != nullptr) FItem->CropEft.reset();
  sbtbtnMarOK->setEnabled(false);
  UpdatePreviewWatermark();
}

// ---- watermark --------------------------------------------------------------------------------

void TEffectForm::SetLabelFont(const QFont& font, const QColor& color) {
  lblWMInfo->setFont(font);
  QPalette palette = lblWMInfo->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Window, Qt::white);
  lblWMInfo->setPalette(palette);
  // The style sheet of the skin would otherwise decide the label's colours.
  lblWMInfo->setStyleSheet(QString("QLabel#lblWMInfo { color: %1; background: white; }").arg(color.name()));
  lblWMInfo->adjustSize();
}

void TEffectForm::PlaceSampleLabel() {
  const QRect box = pbPreview->geometry();
  const int top = static_cast<int>(editWRTop->value() / 100.0 * box.height()) + box.top();
  const int left = static_cast<int>(editWRLeft->value() / 100.0 * box.width()) + box.left();
  lblWMInfo->move(left, top);
}

void TEffectForm::chkAlowWMClick() {
  const bool on = chkAlowWM->isChecked();
  editWMContent->setEnabled(on);
  btnWMFont->setEnabled(on);
  lblWMInfo->setVisible(on);
  UpdatePreviewWatermark();
}

void TEffectForm::editWMContentChange() {
  const bool hasText = !Trimmed(editWMContent->text()).empty();
  if (hasText) {
    lblWMInfo->setText(editWMContent->text());
    lblWMInfo->adjustSize();
  }
  editWRTop->setEnabled(hasText);
  editWRLeft->setEnabled(hasText);
  sbtbtnWMOK->setEnabled(hasText);
  PlaceSampleLabel();
  UpdatePreviewWatermark();
}

void TEffectForm::editWRTopChange() {
  if (editWRTop->text().isEmpty())
    editWRTop->setValue(0);
  else
    PlaceSampleLabel();
  UpdatePreviewWatermark();
}

void TEffectForm::editWRLeftChange() {
  if (editWRLeft->text().isEmpty())
    editWRLeft->setValue(0);
  else
    PlaceSampleLabel();
  UpdatePreviewWatermark();
}

TWatermarkFont TEffectForm::FontRecordOf(const TChosenFont& chosen) {
  TWatermarkFont font;
  font.Name = chosen.Font.family().toStdString();
  font.Size =
      chosen.Font.pointSize() > 0 ? chosen.Font.pointSize() : static_cast<int>(std::lround(chosen.Font.pointSizeF()));
  const QColor& c = chosen.Color;
  font.Color =
      static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 | static_cast<uint32_t>(c.blue()) << 16;
  font.Style = TFontStyles{};
  if (chosen.Font.bold()) font.Style.Include(TFontStyle::Bold);
  if (chosen.Font.italic()) font.Style.Include(TFontStyle::Italic);
  if (chosen.Font.underline()) font.Style.Include(TFontStyle::Underline);
  if (chosen.Font.strikeOut()) font.Style.Include(TFontStyle::StrikeOut);
  return font;
}

void TEffectForm::btnWMFontClick() {
  QFont start = lblWMInfo->font();
  QColor colour = lblWMInfo->palette().color(QPalette::WindowText);
  if (FItem != nullptr && FItem->WaterMarkEft && !FItem->WaterMarkEft->FontName.empty() &&
      FItem->WaterMarkEft->FontSize != 0) {
    const TWatermarkFont font = WatermarkFontOf(*FItem->WaterMarkEft);
    start = WatermarkQFont(font);
    colour = QColor(font.Color & 0xFF, (font.Color >> 8) & 0xFF, (font.Color >> 16) & 0xFF);
  }
  bool ok = false;
  const QFont chosen = QFontDialog::getFont(&ok, start, this, "字体", QFontDialog::DontUseNativeDialog);
  if (!ok) return;
  // The font dialog has no colour: the colour of the text is chosen right after it.
  const QColor picked = QColorDialog::getColor(colour, this, "字体颜色", QColorDialog::DontUseNativeDialog);
  if (picked.isValid()) colour = picked;
  FChosenFont = TChosenFont{chosen, colour};
  SetLabelFont(chosen, colour);
  UpdatePreviewWatermark();
}

void TEffectForm::sbtbtnWMOKClick() {
  chkAlowWM->setChecked(true);
  if (FItem == nullptr) return;
  if (!FItem->WaterMarkEft) FItem->WaterMarkEft = std::make_unique<TWarterMarkEft>();
  TWarterMarkEft& mark = *FItem->WaterMarkEft;
  mark.Enabled = true;
  mark.Text = editWMContent->text().toStdString();
  mark.Left = editWRLeft->value();
  mark.Top = editWRTop->value();
  if (FChosenFont) {
    const TWatermarkFont font = FontRecordOf(*FChosenFont);
    mark.FontName = font.Name;
    mark.FontSize = font.Size;
    mark.FontColor = font.Color;
    mark.FontStyle = font.Style;
  }
}

void TEffectForm::sbtbtnWMCancelClick() {
  editWRTop->setValue(0);
  editWRLeft->setValue(0);
  lblWMInfo->setText(QString::fromUtf8(kSampleText));
  QFont sample = UiFont(kSansFamily, 12);
  sample.setPointSize(9);
  SetLabelFont(sample, Qt::white);
  chkAlowWM->setChecked(false);
  editWMContent->clear();
  if (FItem != nullptr) FItem->WaterMarkEft.reset();
  sbtbtnWMOK->setEnabled(false);
  UpdatePreviewWatermark();
}

void TEffectForm::UpdatePreviewWatermark() {
  const std::string text = editWMContent->text().toStdString();
  int sourceWidth = 0, sourceHeight = 0;
  if (FItem == nullptr || !chkAlowWM->isChecked() || Trimmed(editWMContent->text()).empty() ||
      !SplitFrameSize(FItem->SourceFrameSize, sourceWidth, sourceHeight) || sourceWidth <= 0 || sourceHeight <= 0) {
    spnlOriginalVdo->SetOverlay(QImage(), QRect(), QSize());
    return;
  }
  // The output picture as the conversion makes it: the crop margins, counted in pixels of the
  // output frame size of the item's settings, are cut from the source picture, and what is left
  // is scaled to that frame size.
  int width = sourceWidth, height = sourceHeight;
  TOutputOptions options;
  std::string error;
  if (BuildOutputOptions(*FItem, FAdapter.OutputDir(), "XXXX", options, error)) {
    int w = 0, h = 0;
    if (SplitFrameSize(options.FrameSize, w, h) && w > 0 && h > 0) {
      width = w;
      height = h;
    }
  }
  const int cropTop = EvenCropPixels(height, EditPercent(editTop));
  const int cropBottom = EvenCropPixels(height, EditPercent(editBtm));
  const int cropLeft = EvenCropPixels(width, EditPercent(editLeft));
  const int cropRight = EvenCropPixels(width, EditPercent(editRight));
  const QRect sourceRect(cropLeft, cropTop, sourceWidth - cropLeft - cropRight, sourceHeight - cropTop - cropBottom);
  const QSize outputSize(width, height);
  if (sourceRect.isEmpty() || outputSize.isEmpty()) {
    spnlOriginalVdo->SetOverlay(QImage(), QRect(), QSize());
    return;
  }

  // The watermark as it will be applied, drawn by the conversion's own code on a clear picture of
  // the output's size.
  TWarterMarkEft pending;
  if (FItem->WaterMarkEft) pending = *FItem->WaterMarkEft;
  pending.Text = text;
  pending.Left = editWRLeft->value();
  pending.Top = editWRTop->value();
  TWatermarkFont font = WatermarkFontOf(pending);
  if (FChosenFont) font = FontRecordOf(*FChosenFont);
  int x = 0, y = 0;
  WatermarkOrigin(pending, sourceWidth, sourceHeight, x, y);
  QImage layer(outputSize, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  PaintWatermarkText(layer, font, text, x, y);
  spnlOriginalVdo->SetOverlay(layer, sourceRect, QSize(sourceWidth, sourceHeight));
}

// ---- the whole window -------------------------------------------------------------------------

void TEffectForm::btnClearallClick() {
  sbtbtnDuraCancelClick();
  sbtbtnMarCancelClick();
  sbtbtnWMCancelClick();
}

void TEffectForm::btnAllEffectClick() {
  if (sbtbtnDuraOK->isEnabled()) sbtbtnDuraOKClick();
  if (sbtbtnMarOK->isEnabled()) sbtbtnMarOKClick();
  if (sbtbtnWMOK->isEnabled()) sbtbtnWMOKClick();
  close();
}
