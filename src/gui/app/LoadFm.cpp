/*
 * Frameless, topmost splash window that gets itself painted without waiting for the main event
 * loop and later fades out inside a nested one.
 */
#include "gui/app/LoadFm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include "gui/medialib/Images.h"

TLoadFm::TLoadFm() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("LoadFm");
  setFixedSize(400, 260);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TLoadFm::ShowNow() {
  show();
  repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TLoadFm::FadeOut() {
  QPropertyAnimation fade(this, "windowOpacity");
  fade.setDuration(kFadeMilliseconds);
  fade.setStartValue(1.0);
  fade.setEndValue(0.0);
  QEventLoop loop;
  QObject::connect(&fade, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
  fade.start();
  // Runs the animation and blocks until its finished signal quits the loop, so both objects can
  // live on the stack. User input is not processed meanwhile.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  hide();
}

void TLoadFm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, SplashPicture());
}
