// The player's host panel over the real player: a real picture painted at its placement, painted
// again while paused, close requests swallowed, focus on a click, size changes passed on.
#include <QApplication>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "gui/player/PlayerPanel.h"
#include "medialib/MainThread.h"
#include "player/FFPlayer.h"

namespace {

// Mean colour of a region of an image, as r, g, b.
QColor MeanColour(const QImage& image, const QRect& area) {
  double r = 0, g = 0, b = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb c = image.pixel(x, y);
      r += qRed(c);
      g += qGreen(c);
      b += qBlue(c);
    }
  const double n = static_cast<double>(area.width()) * area.height();
  return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

QColor MeanColour(const TBitmap& bitmap) {
  double r = 0, g = 0, b = 0;
  for (int y = 0; y < bitmap.Height; ++y)
    for (int x = 0; x < bitmap.Width; ++x) {
      const std::uint8_t* p = bitmap.ScanLine(y) + 3 * x;  // B, G, R
      b += p[0];
      g += p[1];
      r += p[2];
    }
  const double n = static_cast<double>(bitmap.Width) * bitmap.Height;
  return QColor(static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n));
}

}  // namespace

class TestPlayerPanel : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    EnsureMediaLibraries(true);
    // The main thread runs the player's deliveries from Qt's event loop and from its own waits.
    SetMainThread();
    SetMainThreadWakeup([] {
      QMetaObject::invokeMethod(
          qApp, [] { ProcessMainThreadCalls(); }, Qt::QueuedConnection);
    });
    SetMessagePump([] { QCoreApplication::processEvents(); });
  }

  void cleanupTestCase() {
    SetMessagePump({});
    SetMainThreadWakeup({});
  }

  void paintsTheRealPictureAtItsPlace() {
    QWidget window;
    window.resize(236, 270);
    auto* panel = new TPlayerPanel(&window);
    panel->setGeometry(7, 32, 220, 157);
    panel->setStyleSheet("background: #202020;");
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    TFFPlayer player;
    panel->SetPlayer(&player);
    std::int64_t duration = -2;
    player.OnFileOpen = [&](TCustomPlayer*, std::int64_t d, int, int, int& w, int& h) {
      duration = d;
      w = panel->width();
      h = panel->height();
    };
    QVERIFY2(player.Open(fixtures::Path("small_240p.mts"), panel), player.LastErrorMessage().c_str());
    QVERIFY(duration > 1900000);
    QTRY_VERIFY_WITH_TIMEOUT(panel->PresentedCount() > 10, 20000);

    // Paused: a redraw request paints the same picture, which is the player's snapshot.
    player.TogglePause();
    for (int i = 0; i < 2; ++i) {
      QSignalSpy presented(panel, &TPlayerPanel::PicturePresented);
      player.DisplayExposed();
      QVERIFY(presented.wait(10000));
    }
    // A 4:3 picture in the 220 x 157 panel: full height, bars left and right.
    QCOMPARE(panel->CurrentPlace(), QRect(6, 0, 208, 157));
    const QImage shown = panel->grab().toImage();
    const QColor bar = MeanColour(shown, QRect(0, 0, 6, 157));
    QCOMPARE(bar, QColor(0x20, 0x20, 0x20));
    int distinct = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < 157; y += 3)
      for (int x = 6; x < 214; x += 3) colours.insert(shown.pixel(x, y));
    distinct = colours.size();
    QVERIFY2(distinct > 30, "the test picture's many colours are painted");
    const QColor painted = MeanColour(shown, QRect(6, 0, 208, 157));
    const QColor snapshot = MeanColour(player.GetCurrentBitmap());
    QVERIFY(std::abs(painted.red() - snapshot.red()) < 6);
    QVERIFY(std::abs(painted.green() - snapshot.green()) < 6);
    QVERIFY(std::abs(painted.blue() - snapshot.blue()) < 6);
    if (const char* dir = std::getenv("MTS_SHOT_DIR")) window.grab().save(QString(dir) + "/player_panel.png");

    // An expose from the window system repaints the kept picture while paused.
    panel->repaint();
    QCOMPARE(panel->grab().toImage(), shown);

    // Size changes reach the player, which lays the picture out again.
    QSignalSpy presented(panel, &TPlayerPanel::PicturePresented);
    panel->resize(300, 157);
    QCOMPARE(player.ScreenWidth.load(), 300);
    QVERIFY(presented.wait(10000));
    QTRY_COMPARE_WITH_TIMEOUT(panel->CurrentPlace(), QRect(46, 0, 208, 157), 10000);

    player.Stop(true);
    panel->ClearPicture();
  }

  void swallowsCloseAndTakesFocusOnClick() {
    QWidget window;
    QLineEdit* edit = nullptr;
    auto* panel = new TPlayerPanel(&window);
    panel->setGeometry(0, 0, 220, 157);
    edit = new QLineEdit(&window);
    edit->setGeometry(0, 160, 100, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window's focus widget (the one with the focus while the window is active).
    edit->setFocus();
    QCOMPARE(window.focusWidget(), edit);
    QTest::mouseClick(panel, Qt::LeftButton);
    QCOMPARE(window.focusWidget(), panel);
    edit->setFocus();
    QTest::mouseClick(panel, Qt::RightButton);
    QCOMPARE(window.focusWidget(), panel);

    TPlayerPanel topLevel;
    topLevel.resize(220, 157);
    topLevel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&topLevel));
    QVERIFY(!topLevel.close());
    QVERIFY(topLevel.isVisible());
  }
};

QTEST_MAIN(TestPlayerPanel)
#include "tst_PlayerPanel.moc"
