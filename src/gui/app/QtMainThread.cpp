#include "gui/app/QtMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "medialib/MainThread.h"

void InstallQtMainThreadDispatcher() {
  SetMainThread();
  QCoreApplication* app = QCoreApplication::instance();
  // Called on the queuing worker: a queued functor call on the application object is the one
  // cross-thread post Qt offers; the main loop then drains every pending call at once.
  SetMainThreadWakeup([app] {
    if (app != nullptr)
      QMetaObject::invokeMethod(
          app, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection);
  });
  SetMessagePump([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void RemoveQtMainThreadDispatcher() {
  SetMainThreadWakeup({});
  SetMessagePump({});
}
