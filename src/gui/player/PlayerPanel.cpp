/*
 * Takes decoded pictures on one thread and paints them on another: Present scales and converts
 * each picture under FMutex, then a queued ShowPresented call asks for a repaint, and paintEvent
 * draws the stored image under the same lock. The widget's size travels the other way, copied into
 * atomics on each resize, so ClientSize can answer without touching the widget or waiting for a
 * paint.
 */
#include "gui/player/PlayerPanel.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

#include "medialib/FFApi.h"

TPlayerPanel::TPlayerPanel(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  FWidth = width();
  FHeight = height();
}

TPlayerPanel::~TPlayerPanel() {
  std::lock_guard lock(FMutex);
  // The function is itself a pointer that may be unset, so it is tested along with the context.
  if (FScaler && ff::sws_freeContext) ff::sws_freeContext(FScaler);
}

void TPlayerPanel::SetPlayer(TCustomPlayer* player) { FPlayer = player; }

void TPlayerPanel::ClearPicture() {
  {
    std::lock_guard lock(FMutex);
    FImage = QImage();
    FPlace = QRect();
  }
  update();
}

void TPlayerPanel::ClientSize(int& width, int& height) const {
  width = FWidth;
  height = FHeight;
}

void TPlayerPanel::Present(const TDisplayPicture& picture) {
  const TPlacement& place = picture.Place;
  // An empty picture or placement is dropped before anything changes: the previous image and the
  // count stay.
  if (place.Width <= 0 || place.Height <= 0 || picture.Width <= 0 || picture.Height <= 0) return;
  {
    std::lock_guard lock(FMutex);
    // Reuses the context while sizes and formats stay the same; otherwise the old one is freed and
    // a new one returned, so the result must replace FScaler even when it is null.
    FScaler = ff::sws_getCachedContext(FScaler, picture.Width, picture.Height, AV_PIX_FMT_YUV420P, place.Width,
                                       place.Height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!FScaler) return;
    // Rows of 32-bit pixels in memory order B, G, R, A: QImage's RGB32 on little-endian machines.
    QImage image(place.Width, place.Height, QImage::Format_RGB32);
    std::uint8_t* destination[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int destinationLines[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    ff::sws_scale(FScaler, picture.Data, picture.LineSize, 0, picture.Height, destination, destinationLines);
    FImage = std::move(image);
    FPlace = QRect(place.X, place.Y, place.Width, place.Height);
    ++FPresented;
  }
  // One queued call at a time: pictures that arrive meanwhile are painted by it.
  if (!FShowPending.exchange(true)) QMetaObject::invokeMethod(this, "ShowPresented", Qt::QueuedConnection);
}

void TPlayerPanel::ShowPresented() {
  // Cleared before the signal goes out, so a picture arriving from here on queues a call of its
  // own.
  FShowPending = false;
  update();
  emit PicturePresented();
}

QImage TPlayerPanel::CurrentImage() const {
  std::lock_guard lock(FMutex);
  return FImage;
}

QRect TPlayerPanel::CurrentPlace() const {
  std::lock_guard lock(FMutex);
  return FPlace;
}

int TPlayerPanel::PresentedCount() const {
  std::lock_guard lock(FMutex);
  return FPresented;
}

void TPlayerPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  std::lock_guard lock(FMutex);
  if (!FImage.isNull()) painter.drawImage(FPlace.topLeft(), FImage);
}

void TPlayerPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The stored size is renewed before the player is told, so a ClientSize call it makes in
  // response reads the new values.
  FWidth = width();
  FHeight = height();
  if (FPlayer) FPlayer->DisplayResized(width(), height());
}

void TPlayerPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (FPlayer) FPlayer->DisplayExposed();
}

void TPlayerPanel::closeEvent(QCloseEvent* event) { event->ignore(); }

void TPlayerPanel::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mousePressEvent(event);
}

void TPlayerPanel::mouseReleaseEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  QWidget::mouseReleaseEvent(event);
}
