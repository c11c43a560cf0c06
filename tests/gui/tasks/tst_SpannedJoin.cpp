// Files of one recording that the camera split, dropped on the task list: the window asks once
// whether to join them, and the answer decides between one row for the recording and a row per
// file. Files with a gap between them are not offered. A joined row plays as one recording in the
// play control panel and the effect editor, and the information window describes all of it.
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "effects/Effects.h"
#include "gui/effects/EffectForm.h"
#include "gui/player/PlayControlFrm.h"
#include "gui/tasks/ItmDetailFM.h"
#include "player/FFPlayer.h"
#include "tasks/MediaInfo.h"

namespace {

// Moves a position bar to `value` as a user drags it there. The bar passes every other change
// on to the player (the suppress flag it shares with the position reports), so one of the two
// changes seeks: to `value`, or to the next value when the first change was held back.
void DragBarTo(QSlider* bar, int value) {
  bar->setValue(value - 1);
  bar->setValue(value);
}

// The effect editor, once it is the modal window, driven through `steps` (each runs on every
// tick until it returns true), then closed with "完成".
class TEditorScript : public QObject {
 public:
  explicit TEditorScript(std::vector<std::function<bool(TEffectForm&)>> steps) : FSteps(std::move(steps)) {
    FTimer.setInterval(10);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      auto* form = qobject_cast<TEffectForm*>(QApplication::activeModalWidget());
      if (form == nullptr || !form->isVisible() || Done()) return;
      if (FNext < FSteps.size() && FSteps[FNext](*form)) ++FNext;
      if (FNext == FSteps.size()) {
        ++FNext;
        form->btnAllEffect->click();
      }
    });
    FTimer.start();
  }
  bool Done() const { return FNext > FSteps.size(); }

 private:
  std::vector<std::function<bool(TEffectForm&)>> FSteps;
  size_t FNext = 0;
  TExpectModal FExpected;
  QTimer FTimer;
};

// The median distance of the picture and sound clocks, sampled while `player` plays for a second.
double MedianAvOffset(TFFPlayer& player) {
  std::vector<double> offsets;
  QTest::qWaitFor(
      [&] {
        const TPlayerClocks c = player.Clocks();
        if (c.Valid) offsets.push_back(std::fabs(c.Video - c.Audio));
        return offsets.size() >= 100;
      },
      1000);
  if (offsets.empty()) return 1e9;
  std::sort(offsets.begin(), offsets.end());
  return offsets[offsets.size() / 2];
}

}  // namespace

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

  void aJoinedRowPlaysAsOne() {
    const QStringList pair = Cut("play", {0.5});
    const std::int64_t firstFileUs =
        std::llround(std::atof(fixtures::ProbeEntry(pair[0].toStdString(), "", "duration").c_str()) * 1e6);
    auto app = NewMainApp(FOut.path());
    TModalWatcher watcher;
    Drop(*app, pair);
    QCOMPARE(Rows(*app).size(), size_t{1});
    TVidoeItemFrm* row = Rows(*app)[0];
    TMediaInfo& item = row->Row()->MediaInfo();

    // The information window: the whole recording, naming both files.
    QTest::mouseClick(row->imgSlit, Qt::LeftButton);
    QTRY_VERIFY(app->ItmDetailFM != nullptr && app->ItmDetailFM->isVisible());
    const QString info = app->ItmDetailFM->mmoMdInfo->toPlainText();
    QVERIFY2(info.contains("Duration: 00:00:20"), qPrintable(info));
    QVERIFY(info.contains(pair[0]) && info.contains(pair[1]));
    app->ItmDetailFM->close();

    // The play control panel: the whole length, a seek with the bar into the second file, and
    // picture and sound together from there.
    ClickRow(row);
    TPlayControlFrm* panel = app->PlayControlFrm;
    QTRY_VERIFY(panel->sbtbtnCanPlay->isVisible());
    QTest::mouseClick(panel->sbtbtnCanPlay, Qt::LeftButton);
    QTRY_COMPARE(panel->lblDuration->text(), QString("00:00:20"));
    TFFPlayer& player = *panel->Player();
    QTRY_VERIFY(player.ShownPosition() >= 0);
    QVERIFY2(player.Clocks().HasAudio, "the panel's player has sound");
    QSlider* bar = panel->strckbrProcess;
    DragBarTo(bar, bar->maximum() * 3 / 4);
    QVERIFY(player.Seeking());
    QTRY_VERIFY_WITH_TIMEOUT(!player.Seeking(), 10000);
    QVERIFY2(player.ShownPosition() > firstFileUs, qPrintable(QString::number(player.ShownPosition())));
    QTRY_VERIFY(panel->lblTime->text() >= QString("00:00:15"));
    QVERIFY(MedianAvOffset(player) < 0.040);

    // The effect editor: the whole length, and a trim whose marks lie in the second file.
    std::int64_t startShown = -1, endShown = -1;
    bool editorSound = false;
    TEditorScript script({
        [&](TEffectForm& f) {
          if (f.lblDuration->text() != "00:00:20" || f.Player().ShownPosition() < 0) return false;
          editorSound = f.Player().Clocks().HasAudio;
          QTest::mouseClick(f.btnPlayPause, Qt::LeftButton);  // the marks are set on a still picture
          DragBarTo(f.strckbrProcess, f.strckbrProcess->maximum() * 3 / 4);
          return true;
        },
        [&](TEffectForm& f) {
          if (f.Player().Seeking()) return false;
          startShown = f.Player().ShownPosition();
          QTest::mouseClick(f.btnSetBegin, Qt::LeftButton);
          DragBarTo(f.strckbrProcess, f.strckbrProcess->maximum() * 9 / 10);
          return true;
        },
        [&](TEffectForm& f) {
          if (f.Player().Seeking()) return false;
          endShown = f.Player().ShownPosition();
          QTest::mouseClick(f.btnSetEnd, Qt::LeftButton);
          return true;
        },
    });
    app->actClip->trigger();
    QVERIFY(script.Done());
    QVERIFY2(editorSound, "the editor's player has sound");
    QVERIFY2(startShown > firstFileUs, qPrintable(QString::number(startShown)));
    QVERIFY(endShown > startShown);
    QVERIFY(item.DurationEft && item.DurationEft->Enabled);
    QCOMPARE(item.DurationEft->StartTime, startShown);
    QCOMPARE(item.DurationEft->Duration, endShown - startShown);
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
