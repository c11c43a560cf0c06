/*
 * Turns button clicks, slider changes and player reports into calls on one player, and keeps the
 * buttons in step with them. The play button's image doubles as the playing state: SetImage stores
 * its index as a property and PlayPause reads it back to choose the next one. FileOpened,
 * PositionReported and PositionChanged share FPositionGuard, which separates bar movements that
 * follow playback from those that should seek.
 */
#include "gui/player/PlayerTransport.h"

#include <QEvent>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVariant>

#include "gui/medialib/Images.h"
#include "gui/player/PlayerPanel.h"
#include "gui/player/PositionBar.h"
#include "player/FFPlayer.h"

TPlayerTransport::TPlayerTransport(TControls controls, std::function<void()> start, QObject* parent)
    : QObject(parent), FControls(std::move(controls)), FStart(std::move(start)) {
  FControls.Position->installEventFilter(this);
}

void TPlayerTransport::EnableControls(bool enabled) {
  for (QWidget* control : FControls.Group) control->setEnabled(enabled);
}

void TPlayerTransport::ShowStarted() {
  SetImage(FControls.PlayPause, imgPause);
  FControls.CanPlay->hide();
}

void TPlayerTransport::PlayPause() {
  // Both conditions are needed: a file paused at its very beginning also has the bar at 0, but
  // pausing has enabled Stop.
  if (FControls.Position->value() == 0 && !FControls.Stop->isEnabled()) {
    FStart();
    return;
  }
  if (FPlayer != nullptr) FPlayer->TogglePause();
  if (ImageIndex(FControls.PlayPause) == imgPause) {
    SetImage(FControls.PlayPause, imgPlay);
    FControls.Stop->setEnabled(true);
  } else {
    SetImage(FControls.PlayPause, imgPause);
  }
}

void TPlayerTransport::Stop() {
  // The player goes first, so that no further picture refills the panel after it is cleared.
  if (FPlayer != nullptr) FPlayer->Stop(true);
  FControls.Panel->ClearPicture();
  FControls.CanPlay->show();
  FControls.Position->setValue(0);
  SetImage(FControls.PlayPause, imgPlay);
  EnableControls(false);
  // Enabled after the group, which may contain this button; otherwise nothing could start playback
  // again.
  FControls.PlayPause->setEnabled(true);
}

void TPlayerTransport::ToggleMute() {
  if (FPlayer == nullptr) return;
  const bool mute = !FPlayer->Mute;
  SetImage(FControls.Silent, mute ? imgMuted : imgSound);
  FControls.Volume->setEnabled(!mute);
  FPlayer->Mute = mute;
}

void TPlayerTransport::VolumeChanged() {
  if (FPlayer != nullptr) FPlayer->AudioVolume = FControls.Volume->value();
}

void TPlayerTransport::PositionChanged() {
  // The guard covers a single change: it is used up here, and the next change seeks.
  if (FPositionGuard) {
    FPositionGuard = false;
    return;
  }
  // Makes the next position report leave the bar alone. That report clears the guard, and the one
  // after it moves the bar again.
  FPositionGuard = true;
  const int maximum = FControls.Position->maximum();
  // A maximum of 0 would divide by zero. With a duration of 60000000, a maximum of 300 and the bar
  // at 75, the seek goes to 15000000; the product is formed in 64 bits.
  if (FPlayer != nullptr && maximum > 0)
    FPlayer->Seek(0, false, FDuration * static_cast<std::int64_t>(FControls.Position->value()) / maximum);
}

void TPlayerTransport::FileOpened(std::int64_t duration, int tickInterval) {
  FDuration = duration;
  FControls.Duration->setText(PlayTimeText(duration));
  FControls.Duration->adjustSize();
  FControls.Time->setText("00:00:00");
  FControls.Time->adjustSize();
  QSlider* bar = FControls.Position;
  bar->setTickInterval(tickInterval);
  bar->setMaximum(bar->width());
  SetSliderVisible(bar, duration > 0);
  bar->setValue(0);
  // Set after the bar is reset, so that the first report clears the guard instead of moving the
  // bar.
  FPositionGuard = true;
}

void TPlayerTransport::PositionReported(std::int64_t pts) {
  if (FollowPlayPosition(FControls.Time, FControls.Duration, FControls.Position, FDuration, pts, FPositionGuard))
    Stop();
}

bool TPlayerTransport::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // Press and release each toggle once, so a full click restores the earlier state. The event is
  // passed on, and the slider still handles it.
  if (watched == FControls.Position && FControls.Position->isEnabled() &&
      (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) && FPlayer != nullptr)
    FPlayer->TogglePause();
  return QObject::eventFilter(watched, event);
}

QToolButton* TPlayerTransport::MakeStartButton(QWidget* panel, int left, int top) {
  auto* button = new QToolButton(panel);
  button->setObjectName("sbtbtnCanPlay");
  button->setGeometry(left, top, 70, 70);
  button->setIcon(ListIcon(TImageList::Large64, 0));
  button->setIconSize(QSize(64, 64));
  button->setToolTip(tr("开始播放"));
  button->setCursor(Qt::PointingHandCursor);
  button->setAutoRaise(true);
  button->hide();
  return button;
}

void TPlayerTransport::SetImage(QToolButton* button, int index) {
  button->setProperty("imageIndex", index);
  button->setIcon(ListIcon(TImageList::Player16, index));
}

int TPlayerTransport::ImageIndex(const QToolButton* button) {
  const QVariant v = button->property("imageIndex");
  return v.isValid() ? v.toInt() : -1;
}
