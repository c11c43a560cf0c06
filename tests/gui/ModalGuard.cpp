#include "ModalGuard.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace {

int gExpected = 0;  // TExpectModal objects alive

QString Describe(QWidget* window) {
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    QString text = box->text();
    if (!box->informativeText().isEmpty()) text += "\n" + box->informativeText();
    return QString("message box \"%1\"").arg(text);
  }
  return QString("%1 \"%2\"").arg(window->metaObject()->className(), window->windowTitle());
}

class TModalGuard : public QObject {
 public:
  explicit TModalGuard(QObject* parent) : QObject(parent) {
    FTimer.setInterval(100);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
  }

 private:
  void Poll() {
    if (gExpected > 0) return;
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr || !window->isVisible()) return;
    if (window != FReported) {
      FReported = window;
      const QByteArray message = ("unexpected modal window: " + Describe(window)).toUtf8();
      // Outside a test function there is no test to fail: the program ends with the text.
      if (QTest::currentTestFunction() == nullptr) qFatal("%s", message.constData());
      QTest::qFail(message.constData(), __FILE__, __LINE__);
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
      dialog->reject();
    else
      window->close();
  }

  QTimer FTimer;
  QPointer<QWidget> FReported;  // the window already reported, while it refuses to close
};

// Started with the application object of every Qt Test program this file is linked into.
void StartModalGuard() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    new TModalGuard(QCoreApplication::instance());
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartModalGuard)

TExpectModal::TExpectModal() { ++gExpected; }
TExpectModal::~TExpectModal() { --gExpected; }
