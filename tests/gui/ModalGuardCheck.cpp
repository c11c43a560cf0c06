// The harness of the window tests itself, run from a folder other than the staged one: the main
// window still finds its catalogue, a box no test expects fails the test it opened in (with the
// box's text) instead of waiting, and a box a test expects is left to the test. The test of the
// unexpected box fails by design; CMake checks the program's report (tests/CMakeLists.txt).
#include <QMessageBox>
#include <QtTest>

#include "GuiTestSupport.h"

class TestModalGuard : public QObject {
  Q_OBJECT

 private slots:
  void mainWindowFindsItsCatalogue() {
    auto app = NewMainApp("");
    QVERIFY(app->DataAdapter().Loaded());
    QCOMPARE(QDir::currentPath(), QDir(MTS_STAGE_DIR).absolutePath());
  }

  void unexpectedBoxFailsTheTest() { QMessageBox::warning(nullptr, "check", "Nobody answers this box"); }

  void expectedBoxIsLeftToTheTest() {
    TModalWatcher watcher;
    QMessageBox::information(nullptr, "check", "Answered by the test");
    QCOMPARE(watcher.Texts, QStringList{"Answered by the test"});
  }
};

QTEST_MAIN(TestModalGuard)
#include "ModalGuardCheck.moc"
