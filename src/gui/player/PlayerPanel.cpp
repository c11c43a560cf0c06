#include "gui/player/PlayerPanel.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "gui/effects/Watermark.h"

TPlayerPanel::TPlayerPanel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_StyledBackground);
  setFocusPolicy(Qt::ClickFocus);
}

TPlayerPanel::~TPlayerPanel() = default;

void TPlayerPanel::SetCaption(const QString& caption) {
  FCaption = caption;
  update();
}

void TPlayerPanel::Clear() {
  {
    std::lock_guard lock(FPictureMutex);
    FPicture = QImage();
    FPlacement = QRect();
  }
  update();
}

QImage TPlayerPanel::Picture(QRect* placement) const {
  std::lock_guard lock(FPictureMutex);
  if (placement != nullptr) *placement = FPlacement;
  return FPicture;
}

void TPlayerPanel::Present(const TDisplayPicture& picture) {
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Place.Width <= 0 || picture.Place.Height <= 0) return;
  std::uint8_t* data[4] = {const_cast<std::uint8_t*>(picture.Data[0]), const_cast<std::uint8_t*>(picture.Data[1]),
                           const_cast<std::uint8_t*>(picture.Data[2]), nullptr};
  const int lineSize[4] = {picture.LineSize[0], picture.LineSize[1], picture.LineSize[2], 0};
  if (!PictureToBitmap(FConverter, data, lineSize, AV_PIX_FMT_YUV420P, false, picture.Height, picture.Width)) return;
  const TBitmap& bitmap = *FConverter.Bitmap;
  const QImage view(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Stride, QtFormatOf(bitmap.PixelFormat));
  QImage scaled = view.scaled(picture.Place.Width, picture.Place.Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  {
    std::lock_guard lock(FPictureMutex);
    FPicture = std::move(scaled);
    FPlacement = QRect(picture.Place.X, picture.Place.Y, picture.Place.Width, picture.Place.Height);
  }
  QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void TPlayerPanel::ClientSize(int& width, int& height) const {
  width = this->width();
  height = this->height();
}

void TPlayerPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  QImage picture;
  QRect placement;
  {
    std::lock_guard lock(FPictureMutex);
    picture = FPicture;
    placement = FPlacement;
  }
  if (!picture.isNull()) {
    painter.drawImage(placement.topLeft(), picture);
  } else if (!FCaption.isEmpty()) {
    painter.setPen(palette().windowText().color());
    painter.drawText(rect(), Qt::AlignCenter, FCaption);
  }
}

void TPlayerPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FPlayer != nullptr) FPlayer->DisplayResized(width(), height());
}

void TPlayerPanel::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}
