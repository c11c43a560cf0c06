// mtsconverter [FILE...]: the converter's window program; files named on its command line are
// added to the task list. Its folders (Profile, Resource, Skin, LibAV) are found below the program
// folder (TPFTools::ProgramDir: the working directory when it holds the catalogue, else beside the
// executable or in the installation's data folder).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "BuildConfig.h"
#include "gui/app/LoadFm.h"
#include "gui/app/MainApp.h"
#include "gui/app/QtMainThread.h"
#include "gui/engine/PreviewWindow.h"
#include "profiles/PFTools.h"
#include "gui/lang/UiLanguage.h"

namespace {

bool DisplayAvailable() {
  // A platform chosen explicitly (offscreen, xcb, wayland, ...) is the user's decision.
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return true;
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The skin: the style sheet "Aluminium" in the folder "Skin" below the program folder.
void ActivateSkin(QApplication& app) {
  QFile sheet(QString::fromStdString(TPFTools::ProgramDir()) + "Skin/Aluminium.qss");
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
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("mtsconverter %s\n", MTS_VERSION);
    return 0;
  }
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
    // Files named on the command line (the menu entry's "Open with" passes them so) are added once
    // the window is up, as add files adds them.
    const QStringList files = app.arguments().mid(1);
    QTimer::singleShot(0, &mainApp, [&mainApp, files] { mainApp.AddCommandLineFiles(files); });
    result = app.exec();
  }
  RemovePreviewWindowFactory();
  RemoveQtMainThreadDispatcher();
  return result;
}
