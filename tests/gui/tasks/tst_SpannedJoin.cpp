// Files of one recording that the camera split, dropped on the task list: the window asks once
// whether to join them, and the answer decides between one row for the recording and a row per
// file. Files with a gap between them are not offered.
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "tasks/MediaInfo.h"

namespace fs = std::filesystem;

class TestSpannedJoin : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FOut;

  // long_240p.mts cut at 188-byte packet boundaries at the given fractions of its size, as a
  // camera cuts a long recording into 00000.MTS, 00001.MTS, ...
  QStringList Cut(const QString& folder, const std::vector<double>& fractions) {
    std::ifstream in(fixtures::Path("long_240p.mts"), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<size_t> cuts{0};
    for (double f : fractions) cuts.push_back(static_cast<size_t>(data.size() * f) / 188 * 188);
    cuts.push_back(data.size());
    fs::create_directories(FOut.filePath(folder).toStdString());
    QStringList files;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const QString path = FOut.filePath(folder + QString("/%1.MTS").arg(i, 5, 10, QChar('0')));
      std::ofstream(path.toStdString(), std::ios::binary)
          .write(data.data() + cuts[i], static_cast<std::streamsize>(cuts[i + 1] - cuts[i]));
      files << path;
    }
    return files;
  }

  static void Drop(TMainApp& app, const QStringList& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& f : files) urls << QUrl::fromLocalFile(f);
    mime.setUrls(urls);
    QWidget* target = app.VideoListFrm->scrlbxVLContent->viewport();
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(WaitForAdding(app));
  }

 private slots:
  void initTestCase() { QVERIFY(FOut.isValid()); }

  void yesJoinsTheRecordingIntoOneRow() {
    const QStringList triple = Cut("triple", {0.3, 0.65});
    auto app = NewMainApp(FOut.path());
    TModalWatcher watcher;
    watcher.Answer = QMessageBox::Yes;
    Drop(*app, {triple[2], triple[0], triple[1]});
    QCOMPARE(watcher.Texts.size(), 1);  // one question for the whole drop
    QCOMPARE(watcher.Icons.value(0), QString("question"));
    QVERIFY(watcher.Texts[0].startsWith(QString::fromUtf8("这些文件属于同一段录像, 是否合并为一个任务?")));
    QVERIFY(watcher.Texts[0].contains("00000.MTS + 00001.MTS + 00002.MTS"));
    const auto rows = Rows(*app);
    QCOMPARE(rows.size(), size_t{1});
    QCOMPARE(rows[0]->lblSourceName->toolTip(), QString::fromUtf8("00000.MTS [合并3个文件]"));
    QCOMPARE(rows[0]->lblLength->text(), QString("00:00:20"));
    QCOMPARE(rows[0]->Row()->Item.Thumbnail().Width, 320);  // the first file's first picture
    QCOMPARE(rows[0]->Row()->MediaInfo().SpannedPaths,
             (std::vector<std::string>{triple[1].toStdString(), triple[2].toStdString()}));
  }

  void noKeepsARowPerFile() {
    const QStringList pair = Cut("pair", {0.5});
    auto app = NewMainApp(FOut.path());
    TModalWatcher watcher;
    watcher.Answer = QMessageBox::No;
    Drop(*app, pair);
    QCOMPARE(watcher.Texts.size(), 1);
    QCOMPARE(Rows(*app).size(), size_t{2});
    for (TVidoeItemFrm* row : Rows(*app)) QVERIFY(row->Row()->MediaInfo().SpannedPaths.empty());
  }

  void aGapIsNotOffered() {
    const QStringList thirds = Cut("thirds", {0.33, 0.66});
    auto app = NewMainApp(FOut.path());
    TModalWatcher watcher;
    Drop(*app, {thirds[0], thirds[2]});
    QVERIFY(watcher.Texts.isEmpty());
    QCOMPARE(Rows(*app).size(), size_t{2});
  }
};

QTEST_MAIN(TestSpannedJoin)
#include "tst_SpannedJoin.moc"
