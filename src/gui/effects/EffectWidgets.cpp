/*
 * Draws the effect editor's own widgets and makes the plain controls its pages share. The slider
 * paints its selection over the normal bar, the crop box and rubber band paint outlines, and the
 * preview panel lays a scaled watermark layer over the player's picture. Setters store values and
 * call update(), so the drawing itself happens later in paintEvent. The makers place controls at
 * fixed pixels, with the parent widget as their owner.
 */
#include "gui/effects/EffectWidgets.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>

namespace {

const QColor kHandleColour(127, 193, 255);

}  // namespace

// ---- the position bar with its selection -------------------------------------------------------

TSelectionSlider::TSelectionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

// Neither range nor order is checked, so the two ends may be set one after the other in either
// order; paintEvent draws no band until the end lies after the start.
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
  // The thumb's centre cannot reach the bar's edges: it travels the width less one thumb, starting
  // half a thumb in. With a bar 300 wide, a thumb of 20 and a range of 0 to 100, value 50 lands at
  // 10 + 140 = 150.
  const int span = width() - handle.width();
  auto xOf = [&](int value) {
    return handle.width() / 2 + QStyle::sliderPositionFromValue(minimum(), maximum(), value, span);
  };
  QPainter painter(this);
  // Both corner points belong to the rectangle, so the band is 5 pixels high. Its colour is partly
  // transparent and lets the groove show through.
  painter.fillRect(QRect(QPoint(xOf(FSelStart), height() / 2 - 2), QPoint(xOf(FSelEnd), height() / 2 + 2)),
                   QColor(51, 119, 221, 170));
}

// ---- the crop box and its rubber band ----------------------------------------------------------

TCropBox::TCropBox(QWidget* parent) : QWidget(parent) { setCursor(Qt::SizeAllCursor); }

// A box of 100 x 80 gives the corner points (2, 2) and (98, 78), the same ones the handles are
// centred on.
QRect TCropBox::Inset() const { return QRect(QPoint(2, 2), QPoint(width() - 2, height() - 2)); }

std::array<QRect, 8> TCropBox::Handles() const {
  // Right and bottom of the inset rectangle are exclusive, as its corner points.
  const int l = 2, t = 2, r = width() - 2, b = height() - 2;
  // Whole-number halves: a box 345 wide has l = 2 and r = 343, so mx is 2 + 170 = 172.
  const int mx = l + (r - l) / 2, my = t + (b - t) / 2;
  // Reaches from 2 pixels before the point to 1 after it. With corner points 2 pixels inside the
  // box, the outer handles just touch its edges and are not cut off.
  auto square = [](int x, int y) { return QRect(x - 2, y - 2, 4, 4); };
  return {square(l, t),  square(r, t),  square(r, b),  square(l, b),
          square(mx, t), square(mx, b), square(l, my), square(r, my)};
}

void TCropBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(kHandleColour);
  const int l = 2, t = 2, r = width() - 2, b = height() - 2;
  // An outline drawn with a thin pen ends one pixel beyond the rectangle's last column and row.
  // Stopping at r - 1 and b - 1 therefore puts the lines on r and b, through the middle of the
  // handles.
  painter.drawRect(QRect(QPoint(l, t), QPoint(r - 1, b - 1)));
  for (const QRect& handle : Handles()) painter.fillRect(handle, kHandleColour);
}

// Mouse events pass through the band to what lies under it, so showing it does not interrupt the
// drag.
TRubberBand::TRubberBand(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TRubberBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QPen(Qt::red, 1, Qt::DotLine));
  // One pixel smaller for the same reason as the crop box's frame: otherwise the right and bottom
  // lines would fall outside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- the preview with the watermark layer ------------------------------------------------------

TEffectPreviewPanel::TEffectPreviewPanel(QWidget* parent) : TPlayerPanel(parent) {}

void TEffectPreviewPanel::SetOverlay(const QImage& layer, const QRect& sourceRect, const QSize& sourceSize) {
  FLayer = layer;
  FSourceRect = sourceRect;
  FSourceSize = sourceSize;
  // paintEvent compares sizes only, so without this a new layer of the same target size would
  // still show the old picture.
  FScaled = QImage();
  update();
}

QRectF TEffectPreviewPanel::OverlayTarget() const {
  const QRect place = CurrentPlace();
  // Also keeps the divisions below from dividing by zero.
  if (FLayer.isNull() || place.isEmpty() || FSourceSize.isEmpty()) return {};
  // Width and height are scaled separately. A 1280 x 720 source shown as 320 x 180 at (12, 40)
  // gives 0.25 for both, and the source area (160, 0, 960, 720) lands at (52, 40) with 240 x 180.
  const double sx = static_cast<double>(place.width()) / FSourceSize.width();
  const double sy = static_cast<double>(place.height()) / FSourceSize.height();
  return QRectF(place.x() + FSourceRect.x() * sx, place.y() + FSourceRect.y() * sy, FSourceRect.width() * sx,
                FSourceRect.height() * sy);
}

void TEffectPreviewPanel::paintEvent(QPaintEvent* event) {
  // The picture has to be painted first, as the layer goes on top of it.
  TPlayerPanel::paintEvent(event);
  const QRectF target = OverlayTarget();
  if (target.isEmpty()) return;
  // The layer is scaled once per size: pictures arrive many times a second.
  const QSize size = target.size().toSize();
  // After SetOverlay the scaled picture is null and differs in size from a real target, so it is
  // made anew here; a resized panel has the same effect.
  if (FScaled.size() != size) FScaled = FLayer.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QPainter painter(this);
  painter.drawImage(target.topLeft(), FScaled);
}

// ---- control makers ----------------------------------------------------------------------------

namespace effect_ui {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                        int height) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(left, top, width, height);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->move(left, top);
  // No layout manages these controls, so the label has to take the size of its text itself.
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

void MakeTip(QWidget* page, const QString& text) {
  auto* tip = new QLabel(text, page);
  tip->setGeometry(10, 6, 690, 30);
  tip->setWordWrap(true);
  tip->setStyleSheet("color: #505050;");
}

QLabel* MakeCopyNote(QWidget* page, const QRect& place) {
  auto* note = new QLabel(page);
  note->setObjectName("lblCopyNote");
  note->setGeometry(place);
  note->setWordWrap(true);
  note->setStyleSheet("color: #b04000;");
  note->hide();
  return note;
}

void DisablePage(QWidget* page, QLabel* note, const std::string& text) {
  // Disables the controls one by one because a disabled page would disable the note with it.
  // Direct children are enough: Qt disables the widgets inside them too.
  for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (control != note) control->setEnabled(false);
  note->setText(QCoreApplication::translate("TSettingsInUse", text.c_str()));
  note->show();
  // Brought to the front so that controls sharing its place do not cover it.
  note->raise();
}

}  // namespace effect_ui
