// Adding a folder of recordings in the main window, as "添加文件目录..." does: the time from the
// command to the first row and to the last row, when the command has ended (the search for split
// recordings included), and how long the window went without a repaint meanwhile. A timer scrolls
// the list and asks for a repaint every 10 ms, as a user watching the rows would.
// Usage: add_bench <folder> <output folder> [rows expected]
// Prints one line of figures ("first_row_ms=... last_row_ms=... done_ms=... max_paint_gap_ms=...
// paints=... rows=... peak_rss_mb=...").
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "gui/app/CtrlPanelFrm.h"
#include "gui/app/MainApp.h"
#include "gui/tasks/VideoListFrm.h"
#include "tasks/TaskList.h"

namespace {

// Times of the events the figures come from, in ms since the command.
class TWatcher : public QObject {
 public:
  QElapsedTimer Clock;
  QWidget* RowParent = nullptr;
  QWidget* Painted = nullptr;
  int Rows = 0;
  qint64 FirstRow = -1, LastRow = -1, LastPaint = -1, MaxPaintGap = 0;
  int Paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!Clock.isValid()) return false;
    if (watched == RowParent && event->type() == QEvent::ChildAdded) {
      const qint64 now = Clock.elapsed();
      if (FirstRow < 0) FirstRow = now;
      LastRow = now;
      ++Rows;
    } else if (watched == Painted && event->type() == QEvent::Paint) {
      const qint64 now = Clock.elapsed();
      if (LastPaint >= 0) MaxPaintGap = std::max(MaxPaintGap, now - LastPaint);
      LastPaint = now;
      ++Paints;
    }
    return false;
  }
};

long PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <output folder> [rows expected]\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  // The window's skin, as the program applies it (the rows' style costs are part of adding them).
  QFile sheet("Skin/Aluminium.qss");
  if (sheet.open(QIODevice::ReadOnly)) application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString output = QString::fromLocal8Bit(argv[2]);
  const int expected = argc > 3 ? std::atoi(argv[3]) : -1;

  TMainApp app;
  app.show();
  app.CtrlPanelFrm->edtOutputBro->setText(output);
  // Let the window settle (first show, first paints) before the command.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

  TWatcher watcher;
  QScrollArea* box = app.VideoListFrm->scrlbxVLContent;
  watcher.RowParent = app.VideoListFrm->scrlbxContent;
  // A small widget above the list, asked for a repaint at every tick: its paint events are the
  // window's repaints (the rows cover the list's own background).
  auto* probe = new QWidget(app.centralWidget());
  probe->setGeometry(2, 64, 6, 6);
  probe->raise();
  probe->show();
  watcher.Painted = probe;
  watcher.RowParent->installEventFilter(&watcher);
  watcher.Painted->installEventFilter(&watcher);
  QTimer ticker;
  int tick = 0;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // Down a little each time and back to the top now and then.
    QScrollBar* bar = box->verticalScrollBar();
    bar->setValue(++tick % 50 == 0 ? 0 : bar->value() + 7);
    probe->update();
  });
  ticker.start(10);

  watcher.Clock.start();
  app.AddFolderPath(folder);
  const qint64 returned = watcher.Clock.elapsed();
  while (app.VideoListFrm->List().Adding()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  const qint64 done = watcher.Clock.elapsed();
  // The repaints right after the end count too.
  const qint64 until = done + 200;
  while (watcher.Clock.elapsed() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ticker.stop();

  const int rows = static_cast<int>(app.VideoListFrm->List().Rows().size());
  std::printf(
      "command_returned_ms=%lld first_row_ms=%lld last_row_ms=%lld done_ms=%lld max_paint_gap_ms=%lld paints=%d "
      "rows=%d peak_rss_mb=%ld\n",
      static_cast<long long>(returned), static_cast<long long>(watcher.FirstRow),
      static_cast<long long>(watcher.LastRow), static_cast<long long>(done),
      static_cast<long long>(watcher.MaxPaintGap), watcher.Paints, rows, PeakRssMb());
  app.VideoListFrm->List().ClearAll();
  return expected >= 0 && rows != expected ? 1 : 0;
}
