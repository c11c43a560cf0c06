// What the effect editor's window tests share: mouse drags on the crop box and the bright pixels
// of a picture (the watermark on the dark fixtures).
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QRect>
#include <QWidget>

#include "gui/effects/EffectForm.h"

// The bounding box of bright pixels (grey above 128) of an image inside `area`.
inline QRect BrightBox(const QImage& image, const QRect& area) {
  QRect box;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (qGray(image.pixel(x, y)) > 128) box |= QRect(x, y, 1, 1);
  return box;
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &event);
}

// A left-button drag on the crop box from `from` to `to` (box coordinates), released at `to`.
inline void DragBox(TEffectForm& form, QPoint from, QPoint to) {
  SendMouse(form.pbPreview, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  SendMouse(form.pbPreview, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  SendMouse(form.pbPreview, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}
