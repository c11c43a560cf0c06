// The encoder's preview windows through the engine's previewer: one window per task shown from
// the tasks' threads, each titled with its own frame time, sized to the picture, closed by the
// user without stopping the others, and moved by dragging its picture.
#include <QtTest>

#include <QMouseEvent>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/preview/FFPreview.h"
#include "gui/app/QtMainThread.h"
#include "gui/engine/PreviewWindow.h"
#include "medialib/Bitmap.h"

namespace {

TBitmap Picture(int width, int height, std::uint8_t grey) {
  TBitmap bitmap;
  bitmap.SetSize(width, height, TBitmapFormat::pf24bit);
  std::fill(bitmap.Pixels.begin(), bitmap.Pixels.end(), grey);
  return bitmap;
}

std::vector<TPreviewWindow*> Windows() {
  std::vector<TPreviewWindow*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<TPreviewWindow*>(w); window != nullptr && window->isVisible())
      windows.push_back(window);
  return windows;
}

TPreviewWindow* WindowTitled(const QString& title) {
  for (TPreviewWindow* w : Windows())
    if (w->windowTitle() == title) return w;
  return nullptr;
}

}  // namespace

class TestPreviewWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    InstallQtMainThreadDispatcher();
    InstallPreviewWindowFactory();
  }
  void cleanupTestCase() {
    RemovePreviewWindowFactory();
    RemoveQtMainThreadDispatcher();
  }

  void threeTasksThreeWindows();
  void fullHdPictureGetsItsClientArea();
  void draggedByItsPicture();
};

void TestPreviewWindow::threeTasksThreeWindows() {
  std::vector<std::unique_ptr<TPreviewer>> previewers;
  for (int i = 0; i < 3; ++i) previewers.push_back(std::make_unique<TPreviewer>());
  // Each task's thread shows its frame and waits for the main thread to have shown it.
  auto showAll = [&](int64_t base, std::vector<int>& results) {
    std::vector<std::thread> threads;
    results.assign(3, -1);
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&, i] {
        const TBitmap bitmap = Picture(64, 48, static_cast<std::uint8_t>(60 * (i + 1)));
        results[static_cast<size_t>(i)] =
            previewers[static_cast<size_t>(i)]->Show(bitmap, 2, base + i * 1000000) ? 1 : 0;
      });
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (auto& t : threads) t.join();
      joined = true;
    });
    QTRY_VERIFY(joined.load());
    joiner.join();
  };
  std::vector<int> results;
  showAll(1000000, results);
  QCOMPARE(results, (std::vector<int>{1, 1, 1}));
  QCOMPARE(Windows().size(), size_t(3));
  for (const char* title : {"00:00:01.000", "00:00:02.000", "00:00:03.000"}) {
    TPreviewWindow* window = WindowTitled(title);
    QVERIFY2(window != nullptr, title);
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(window->size(), QSize(64, 48));
  }
  // The window of the second task shows its own picture.
  QCOMPARE(qGray(WindowTitled("00:00:02.000")->grab().toImage().pixel(10, 10)), 120);

  // The user closes the second window: its task's next frame reports the preview closed, the
  // others keep updating with their new times.
  QVERIFY(WindowTitled("00:00:02.000")->close());
  showAll(61500000, results);
  QCOMPARE(results, (std::vector<int>{1, 0, 1}));
  QVERIFY(previewers[1]->Closed());
  QVERIFY(WindowTitled("00:01:01.500") != nullptr);
  QVERIFY(WindowTitled("00:01:03.500") != nullptr);
  QCOMPARE(Windows().size(), size_t(2));

  previewers.clear();
  QCOMPARE(Windows().size(), size_t(0));
}

void TestPreviewWindow::fullHdPictureGetsItsClientArea() {
  TPreviewer previewer;
  QVERIFY(previewer.Show(Picture(1920, 1080, 200), 1, INT64_MIN));
  TPreviewWindow* window = WindowTitled("N/A");
  QVERIFY(window != nullptr);
  QCOMPARE(window->size(), QSize(1920, 1080));
}

void TestPreviewWindow::draggedByItsPicture() {
  TPreviewer previewer;
  QVERIFY(previewer.Show(Picture(160, 120, 90), 1, 0));
  TPreviewWindow* window = WindowTitled("00:00:00.000");
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  const QPoint before = window->pos();
  const QPoint at(40, 30);
  auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, window->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
  };
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, at + QPoint(50, 20), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, at + QPoint(50, 20), Qt::LeftButton, Qt::NoButton);
  QTRY_COMPARE(window->pos(), before + QPoint(50, 20));
}

QTEST_MAIN(TestPreviewWindow)
#include "tst_PreviewWindow.moc"
