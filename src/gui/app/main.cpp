// mtsconverter: the converter's window program. Folders (Profile, Resource, Skin, LibAV) are
// found below the current working directory.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "gui/app/LoadFm.h"
#include "gui/app/MainApp.h"
#include "gui/app/QtMainThread.h"
#include "gui/engine/PreviewWindow.h"
#include "gui/lang/UiLanguage.h"

namespace {

bool DisplayAvailable() {
  // A platform chosen explicitly (offscreen, xcb, wayland, ...) is the user's decision.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The skin: the style sheet "Aluminium" in the folder "Skin" below the working directory.
void ActivateSkin(QApplication& app) {
  QFile sheet(QDir::currentPath() + "/Skin/Aluminium.qss");
  if (!sheet.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "mtsconverter: no skin: %s\n", qPrintable(sheet.fileName()));
    return;
  }
  app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

void Wait(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

int main(int argc, char** argv) {
  if (!DisplayAvailable()) {
    std::fprintf(stderr,
                 "mtsconverter: no display available (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                 "Start it from a desktop session, or convert on the command line with mtsconverter-cli\n"
                 "(for example: mtsconverter-cli convert --profile MP4 clip.mts; see README.md).\n");
    return 2;
  }
  QApplication app(argc, argv);
  app.setApplicationName("mtsconverter");
  InstallUiLanguage(ChooseUiLanguage());
  int result = 0;
  // Tasks that preview their frames show them in windows of their own.
  InstallPreviewWindowFactory();
  {
    TLoadFm splash;
    splash.ShowNow();
    TMainApp mainApp;
    ActivateSkin(app);
    // The splash stays a second, then fades out over another.
    Wait(1000);
    splash.FadeOut();
    mainApp.show();
    result = app.exec();
  }
  RemovePreviewWindowFactory();
  RemoveQtMainThreadDispatcher();
  return result;
}
