#include "gui/tasks/VidoeItemFrm.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>

#include "gui/effects/Watermark.h"
#include "gui/medialib/Images.h"
#include "gui/medialib/UiFont.h"

namespace {

// The row model's picture without a copy of it: the model lives as long as the row widget and
// never changes its thumbnail once loaded.
QImage ImageOf(const TBitmap& bitmap) {
  const QImage::Format format = QtFormatOf(bitmap.PixelFormat);
  if (bitmap.Empty() || format == QImage::Format_Invalid) return {};
  const uchar* pixels = bitmap.Pixels.data();
  return QImage(pixels, bitmap.Width, bitmap.Height, bitmap.Stride, format);
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A text of the row model: its fixed texts (unknown, no profile, the states, ...) are marked in
// the core and translated here; names, lengths and sizes have no translation and stay as they are.
QString Shown(const std::string& s) { return QCoreApplication::translate("TVideoItemModel", s.c_str()); }

void SetElided(QLabel* label, const QString& text) {
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
}

}  // namespace

void TThumbnailView::SetImage(const QImage& image) {
  FImage = image;
  FScaled = QImage();
  update();
}

void TThumbnailView::paintEvent(QPaintEvent*) {
  const TRect canvas{0, 0, width(), height()};
  const auto target = FittedRect(canvas, FImage.width(), FImage.height());
  if (!target) return;
  const QRect rect(target->Left, target->Top, target->Width(), target->Height());
  // Scaled once for the size it is shown at: a list of many rows repaints without resampling
  // full-size pictures.
  const QSize pixels = rect.size() * devicePixelRatioF();
  if (FScaled.size() != pixels) {
    FScaled = FImage.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    FScaled.setDevicePixelRatio(devicePixelRatioF());
  }
  QPainter p(this);
  p.drawImage(rect, FScaled);
}

TVidoeItemFrm::TVidoeItemFrm(TTaskList& list, TTaskList::PRow row, const std::string& appDir, QWidget* parent)
    : QWidget(parent), FList(list), FRow(std::move(row)) {
  setObjectName(Q(FRow->MediaInfo().ItemKey));
  setFixedHeight(kDesignHeight);
  setMinimumWidth(300);
  resize(kDesignWidth, kDesignHeight);
  setFont(UiFont(kSansFamily, 11));

  spnlVideoItem = new QFrame(this);
  spnlVideoItem->setObjectName("spnlVideoItem");
  spnlVideoItem->setAttribute(Qt::WA_StyledBackground);
  spnlVideoItem->setProperty("skinSection", kUnselectedSection);

  btnPopupEffect = new QToolButton(spnlVideoItem);
  btnPopupEffect->setObjectName("btnPopupEffect");
  btnPopupEffect->setAutoRaise(true);
  btnPopupEffect->setIcon(ListIcon(TImageList::Small16, 7));
  btnPopupEffect->setToolTip(tr(kEditEffects));
  connect(btnPopupEffect, &QToolButton::clicked, this, &TVidoeItemFrm::EffectsClicked);

  spnlImgBorder = new QFrame(spnlVideoItem);
  spnlImgBorder->setObjectName("spnlImgBorder");
  spnlImgBorder->setFrameStyle(QFrame::Box | QFrame::Plain);
  imgSlit = new TThumbnailView(spnlVideoItem);
  imgSlit->setObjectName("imgSlit");
  imgSlit->setToolTip(tr("点击查看媒体信息"));
  imgSlit->setCursor(Qt::PointingHandCursor);

  auto label = [this](const char* name, const QString& text) {
    auto* l = new QLabel(text, spnlVideoItem);
    l->setObjectName(name);
    return l;
  };
  lblSourceName = label("lblSourceName", TVideoItemModel::kUnknown);
  sprgrsbrCvt = new QProgressBar(spnlVideoItem);
  sprgrsbrCvt->setObjectName("sprgrsbrCvt");
  sprgrsbrCvt->setRange(0, 100);
  sprgrsbrCvt->setValue(0);
  sprgrsbrCvt->setFormat("%p%");
  sprgrsbrCvt->setAlignment(Qt::AlignCenter);
  sprgrsbrCvt->hide();
  lblExt = label("lblExt", Shown(TVideoItemModel::kUnknown));
  lblLength = label("lblLength", Shown(TVideoItemModel::kUnknownLength));
  lblTrimNote = label("lblTrimNote", tr(kTrimMarker));
  lblTrimNote->setFont(UiFont(kSansFamily, 10));
  lblTrimNote->hide();
  imgProfile = new QLabel(spnlVideoItem);
  imgProfile->setObjectName("imgProfile");
  QPixmap picture(Q(appDir) + "Resource/mp4.png");
  imgProfile->setPixmap(picture.isNull() ? ProfilePicture(42) : picture);
  imgProfile->setToolTip(Shown(TVideoItemModel::kProfileHint));
  imgProfile->setCursor(Qt::PointingHandCursor);
  lblProfileName = label("lblProfileName", Shown(TVideoItemModel::kNoProfile));
  lblSize_C = label("lblSize_C", Shown(TVideoItemModel::kUnknown));
  lblStatu = label("lblStatu", Shown(TVideoItemModel::kNotConverted));

  auto hover = [this](const char* name, int image, const char* hint) {
    auto* b = new QToolButton(spnlVideoItem);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(ListIcon(TImageList::Small16, image));
    b->setIconSize(QSize(12, 12));
    b->setToolTip(tr(hint));
    b->hide();
    return b;
  };
  btnUp = hover("btnUp", 5, QT_TR_NOOP("上移"));
  btnDown = hover("btnDown", 4, QT_TR_NOOP("下移"));
  btnDel = hover("btnDel", 2, QT_TR_NOOP("移除"));
  // The row may go while its button's click is being handled: the list removes its widget
  // later, and the model is kept alive by this widget until then.
  connect(btnUp, &QToolButton::clicked, this, [this] { FList.MoveItemUp(FRow.get()); });
  connect(btnDown, &QToolButton::clicked, this, [this] { FList.MoveItemDown(FRow.get()); });
  connect(btnDel, &QToolButton::clicked, this, [this] { FList.RemoveItem(FRow.get()); });

  // A press on the panel, its labels, pictures or the effect button selects the row.
  for (QWidget* w : std::initializer_list<QWidget*>{spnlVideoItem, btnPopupEffect, spnlImgBorder, imgSlit,
                                                    lblSourceName, sprgrsbrCvt, lblExt, lblLength, lblTrimNote,
                                                    imgProfile, lblProfileName, lblSize_C, lblStatu})
    w->installEventFilter(this);

  resizeEvent(nullptr);
  Refresh();
}

void TVidoeItemFrm::resizeEvent(QResizeEvent*) {
  // The source name and the gauge stretch with the row; everything right of them keeps its
  // distance to the right edge.
  const int dx = width() - kDesignWidth;
  spnlVideoItem->setGeometry(0, 0, width(), kDesignHeight);
  btnPopupEffect->setGeometry(6, 12, 20, 20);
  spnlImgBorder->setGeometry(31, 2, 66, 45);
  imgSlit->setGeometry(33, 4, 62, 41);
  lblSourceName->setGeometry(109, 16, std::max(20, 156 + dx), 18);
  sprgrsbrCvt->setGeometry(109, 32, std::max(20, 146 + dx), 14);
  lblExt->setGeometry(275 + dx, 16, 48, 18);
  lblLength->setGeometry(326 + dx, 18, 60, 13);
  lblTrimNote->setGeometry(326 + dx, 33, 72, 13);
  imgProfile->setGeometry(401 + dx, 4, 42, 42);
  lblProfileName->setGeometry(441 + dx + 4, 18, 117 - 4, 13);
  // Wider than designed, up to the state text: the fallback font needs the room for "532.00KB".
  lblSize_C->setGeometry(567 + dx, 18, 72, 13);
  lblStatu->setGeometry(640 + dx, 18, 78, 17);
  btnUp->setGeometry(674 + dx, 1, 16, 16);
  btnDown->setGeometry(691 + dx, 1, 16, 16);
  btnDel->setGeometry(708 + dx, 1, 16, 16);
  Refresh();
}

void TVidoeItemFrm::Refresh() {
  const TVideoItemModel& m = FRow->Item;
  SetElided(lblSourceName, Shown(m.SourceNameText));
  lblSourceName->setToolTip(Shown(m.SourceNameText));
  lblExt->setText(Shown(m.ExtText));
  lblLength->setText(Shown(m.LengthText));
  const QString trimNote = Shown(m.TrimNoteText);
  lblTrimNote->setVisible(!trimNote.isEmpty());
  lblTrimNote->setToolTip(trimNote);
  lblLength->setToolTip(trimNote);
  SetElided(lblProfileName, Shown(m.ProfileNameText));
  QString profileHint = Shown(m.ProfileHint).replace("\r\n", "\n");
  if (!trimNote.isEmpty()) profileHint += "\n" + trimNote;
  imgProfile->setToolTip(profileHint);
  imgProfile->setEnabled(m.ProfileIconEnabled);
  lblSize_C->setText(Shown(m.SizeText));
  lblStatu->setText(Shown(m.StateText));
  // A task's error stays in the state text's hint until the row's next batch.
  lblStatu->setToolTip(Q(FRow->ErrorText));
  sprgrsbrCvt->setValue(m.GaugeProgress);
  sprgrsbrCvt->setVisible(m.GaugeVisible);
  if (m.GaugeVisible) btnDel->hide();
  btnPopupEffect->setIcon(ListIcon(TImageList::Small16, FRow->EffectMark ? 6 : 7));
  btnPopupEffect->setToolTip(tr(FRow->EffectMark ? kViewEffects : kEditEffects));
  if (!FThumbnailShown && !m.Thumbnail().Empty()) {
    imgSlit->SetImage(ImageOf(m.Thumbnail()));
    FThumbnailShown = true;
  }
  SetSelectedLook(FRow->Selected);
}

void TVidoeItemFrm::SetSelectedLook(bool selected) {
  const char* section = selected ? kSelectedSection : kUnselectedSection;
  if (spnlVideoItem->property("skinSection").toString() == section) return;
  spnlVideoItem->setProperty("skinSection", section);
  // The style sheet selects on the property: polish the panel and its labels again.
  for (QWidget* w : spnlVideoItem->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    w->style()->unpolish(w);
    w->style()->polish(w);
  }
  spnlVideoItem->style()->unpolish(spnlVideoItem);
  spnlVideoItem->style()->polish(spnlVideoItem);
  spnlVideoItem->update();
}

void TVidoeItemFrm::enterEvent(QEnterEvent*) {
  if (!sprgrsbrCvt->isVisible()) btnDel->show();
  btnUp->show();
  btnDown->show();
}

void TVidoeItemFrm::leaveEvent(QEvent*) {
  btnDel->hide();
  btnUp->hide();
  btnDown->hide();
}

bool TVidoeItemFrm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* w = static_cast<QWidget*>(watched);
    // A disabled picture passes its press on to the panel, which handles it.
    if (!w->isEnabled()) return false;
    FPressed = watched;
    MouseDown(static_cast<QMouseEvent*>(event)->modifiers());
    // Labels and pictures would pass the press on to the panel: it is handled here once. The
    // effect button goes on to its click.
    return watched != btnPopupEffect;
  }
  if (event->type() == QEvent::MouseButtonRelease && watched == FPressed) {
    FPressed = nullptr;
    auto* me = static_cast<QMouseEvent*>(event);
    auto* w = static_cast<QWidget*>(watched);
    if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) {
      if (watched == imgSlit)
        imgSlitClick();
      else if (watched == imgProfile)
        imgProfileClick();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TVidoeItemFrm::MouseDown(Qt::KeyboardModifiers modifiers) {
  emit Pressed();
  TShiftState shift;
  shift.Ctrl = modifiers.testFlag(Qt::ControlModifier);
  shift.Shift = modifiers.testFlag(Qt::ShiftModifier);
  TMediaInfo& item = FRow->MediaInfo();
  // The model gives the row its look (through the list's RowChanged).
  FList.SelectItem(item.ItemKey, shift, &item);
}

void TVidoeItemFrm::imgSlitClick() { emit ThumbnailClicked(Q(FRow->MediaInfo().InfoText)); }

void TVidoeItemFrm::imgProfileClick() {
  const QPoint topLeft = imgProfile->mapToGlobal(QPoint(0, 0));
  emit ProfileIconClicked(QPoint(topLeft.x() + imgProfile->width(), topLeft.y() - 18));
}
