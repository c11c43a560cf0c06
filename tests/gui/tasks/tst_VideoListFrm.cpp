// The task list frame and its rows over the real core and real media: selection by mouse, the
// order of added rows, moving and removing, a batch with its progress and states, a stopped
// batch, the media information window, drops, and the shared camcorder recordings.
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <set>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "gui/tasks/ItmDetailFM.h"
#include "tasks/MediaInfo.h"
#include "tasks/TaskList.h"

namespace fs = std::filesystem;

namespace {

TMediaInfo& ItemOf(TVidoeItemFrm* row) { return row->Row()->MediaInfo(); }

QString Section(TVidoeItemFrm* row) { return row->spnlVideoItem->property("skinSection").toString(); }

// The positions of the selected rows, and of the current item's row (-1: none).
std::set<int> SelectedPositions(TMainApp& app) {
  std::set<int> positions;
  const auto rows = Rows(app);
  for (size_t i = 0; i < rows.size(); ++i)
    if (app.VideoListFrm->List().IsSelected(ItemOf(rows[i]).ItemKey)) positions.insert(static_cast<int>(i));
  return positions;
}

int CurrentPosition(TMainApp& app) {
  const auto rows = Rows(app);
  for (size_t i = 0; i < rows.size(); ++i)
    if (&ItemOf(rows[i]) == app.DataAdapter().CurrentItem()) return static_cast<int>(i);
  return -1;
}

}  // namespace

class TestVideoListFrm : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FOut;

  std::unique_ptr<TMainApp> App() { return NewMainApp(FOut.path()); }

  // A copy of a fixture under another name, in a folder that lives as long as the test program.
  QString Copy(const std::string& fixture, const QString& name) {
    const QString path = FOut.filePath("src/" + name);
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    if (!fs::exists(path.toStdString())) fs::copy_file(fixtures::Path(fixture), path.toStdString());
    return path;
  }

  static void StartBatch(TMainApp& app) {
    const TProfile* mp4 = FindProfile(app.DataAdapter(), "MP4");
    QVERIFY(mp4 != nullptr);
    app.DataAdapter().SetCurrentProfile(*mp4);
    QVERIFY(app.actConvert->isEnabled());
    app.actConvert->trigger();
    QVERIFY(app.Converting());
  }

 private slots:
  void initTestCase() { QVERIFY(FOut.isValid()); }

  // Plain, Ctrl and Shift clicks on real rows.
  void selectionByClicks() {
    auto app = App();
    QStringList files;
    for (int i = 0; i < 6; ++i) files << Copy("small_240p.mts", QString("sel%1.mts").arg(i));
    app->AddFilePaths(files);
    QCOMPARE(Rows(*app).size(), size_t(6));

    struct TClick {
      int Row;
      Qt::KeyboardModifiers Keys;
    };
    const Qt::KeyboardModifiers plain = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
    struct TCase {
      const char* Name;
      std::vector<TClick> Clicks;
      std::set<int> Selected;
      int Current;
    };
    const TCase cases[] = {
        {"plain click", {{2, plain}}, {2}, 2},
        {"plain click on the only selected row changes nothing", {{2, plain}, {2, plain}}, {2}, 2},
        {"plain click moves the selection", {{2, plain}, {4, plain}}, {4}, 4},
        {"ctrl-click on the only selected row deselects it", {{2, plain}, {2, ctrl}}, {}, -1},
        {"ctrl-clicks add rows", {{1, plain}, {3, ctrl}, {5, ctrl}}, {1, 3, 5}, 5},
        {"ctrl is tested before shift", {{1, plain}, {3, ctrl | shift}}, {1, 3}, 3},
        {"shift from the last selected row up", {{5, plain}, {2, shift}}, {2, 3, 4, 5}, 2},
        {"shift from the last selected row down", {{1, plain}, {4, ctrl}, {5, shift}}, {4, 5}, 5},
        {"shift without a selection selects the clicked row", {{3, shift}}, {3}, 3},
    };
    for (const TCase& c : cases) {
      app->actUnSelect->trigger();
      for (const TClick& click : c.Clicks) ClickRow(Rows(*app)[static_cast<size_t>(click.Row)], click.Keys);
      QVERIFY2(SelectedPositions(*app) == c.Selected, c.Name);
      QVERIFY2(CurrentPosition(*app) == c.Current, c.Name);
      for (size_t i = 0; i < 6; ++i)
        QVERIFY2(Section(Rows(*app)[i]) == (c.Selected.count(static_cast<int>(i)) ? "DRAGBAR" : "COLHEADER"), c.Name);
    }
    // Select all: the topmost row that was not selected becomes current.
    app->actUnSelect->trigger();
    ClickRow(Rows(*app)[0]);
    app->actSelectAll->trigger();
    QCOMPARE(SelectedPositions(*app), std::set<int>({0, 1, 2, 3, 4, 5}));
    QCOMPARE(CurrentPosition(*app), 1);
    // Unselect all with some rows selected: none selected, no current item.
    ClickRow(Rows(*app)[2]);
    ClickRow(Rows(*app)[3], ctrl);
    app->actUnSelect->trigger();
    QVERIFY(SelectedPositions(*app).empty());
    QCOMPARE(CurrentPosition(*app), -1);
    // A press on a label or the thumbnail selects as the panel does.
    QTest::mouseClick(Rows(*app)[4]->lblStatu, Qt::LeftButton);
    QCOMPARE(SelectedPositions(*app), std::set<int>({4}));
    QTest::mouseClick(Rows(*app)[1]->lblSourceName, Qt::LeftButton, ctrl);
    QCOMPARE(SelectedPositions(*app), std::set<int>({1, 4}));
  }

  // Three files are processed from the last to the first; the row texts come from the source.
  void rowsAfterAddingThreeFiles() {
    auto app = App();
    const QString a = Copy("small_240p.mts", "00001.MTS");
    const QString b = Copy("small_240p.mts", "a.b.mts");
    const QString c = Copy("small_240p.mts", "c.m2ts");
    app->AddFilePaths({a, b, c});
    const auto rows = Rows(*app);
    QCOMPARE(rows.size(), size_t(3));
    QCOMPARE(rows[0]->lblSourceName->toolTip(), QString("c.m2ts"));
    QCOMPARE(rows[1]->lblSourceName->toolTip(), QString("a.b.mts"));
    QCOMPARE(rows[2]->lblSourceName->toolTip(), QString("00001.MTS"));
    QVERIFY(QString::fromStdString(ItemOf(rows[0]).ItemKey).endsWith('2'));
    QVERIFY(QString::fromStdString(ItemOf(rows[2]).ItemKey).endsWith('0'));
    QCOMPARE(QString::fromStdString(ItemOf(rows[0]).ItemKey).size(), 17);
    QCOMPARE(rows[0]->lblExt->text(), QString("m2ts"));
    QCOMPARE(rows[1]->lblExt->text(), QString("mts"));
    QCOMPARE(rows[2]->lblExt->text(), QString("MTS"));
    for (TVidoeItemFrm* r : rows) {
      QCOMPARE(r->lblLength->text(), QString("00:00:02"));
      QCOMPARE(r->lblStatu->text(), QString("未转换"));
      QCOMPARE(r->lblProfileName->text(), QString("请选择转换方案"));
      QCOMPARE(r->size().height(), 50);
      QVERIFY(!r->imgSlit->Image().isNull());
      QCOMPARE(r->imgSlit->Image().size(), QSize(320, 240));
      QVERIFY(!r->sprgrsbrCvt->isVisible());
    }
    // Stacked from the top without gaps, stretched to the box's width.
    QTRY_COMPARE(rows[1]->y(), 50);
    QCOMPARE(rows[2]->y(), 100);
    QCOMPARE(rows[0]->width(), app->VideoListFrm->scrlbxVLContent->viewport()->width());
    // Right-anchored controls keep their distance to the right edge.
    QCOMPARE(rows[0]->width() - rows[0]->btnDel->geometry().left(), 728 - 708);
    // A file that is not a transport stream is refused with the system's text.
    TModalWatcher watcher;
    app->AddFilePaths({Copy("program_stream.mts", "ps.mts"), QString::fromStdString(fixtures::Path("tagged.mkv"))});
    QCOMPARE(watcher.Texts.size(), 2);
    for (const QString& t : watcher.Texts)
      QVERIFY2(t.endsWith("不是本产品所支持的输入视频格式,无法添加到列表."), qPrintable(t));
    QCOMPARE(watcher.Icons, QStringList({"information", "information"}));
    QCOMPARE(Rows(*app).size(), size_t(3));
  }

  void hoverButtonsMoveAndRemove() {
    auto app = App();
    app->AddFilePaths(
        {Copy("small_240p.mts", "m0.mts"), Copy("small_240p.mts", "m1.mts"), Copy("small_240p.mts", "m2.mts")});
    auto names = [&] {
      QStringList n;
      for (TVidoeItemFrm* r : Rows(*app)) n << r->lblSourceName->toolTip();
      return n;
    };
    QCOMPARE(names(), QStringList({"m2.mts", "m1.mts", "m0.mts"}));
    TVidoeItemFrm* first = Rows(*app)[0];
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(first, &enter);
    QVERIFY(first->btnUp->isVisibleTo(first) && first->btnDown->isVisibleTo(first) &&
            first->btnDel->isVisibleTo(first));
    QCOMPARE(first->btnDel->toolTip(), QString("移除"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(first, &leave);
    QVERIFY(!first->btnUp->isVisibleTo(first) && !first->btnDel->isVisibleTo(first));

    QApplication::sendEvent(first, &enter);
    first->btnUp->click();  // the first row stays first
    QCOMPARE(names(), QStringList({"m2.mts", "m1.mts", "m0.mts"}));
    first->btnDown->click();
    QCOMPARE(names(), QStringList({"m1.mts", "m2.mts", "m0.mts"}));
    QTRY_COMPARE(first->y(), 50);
    Rows(*app)[2]->btnDown->click();  // the last row stays last
    QCOMPARE(names(), QStringList({"m1.mts", "m2.mts", "m0.mts"}));
    Rows(*app)[2]->btnUp->click();
    QCOMPARE(names(), QStringList({"m1.mts", "m0.mts", "m2.mts"}));
    ClickRow(first);
    QCOMPARE(CurrentPosition(*app), 2);
    first->btnDel->click();
    QCOMPARE(names(), QStringList({"m1.mts", "m0.mts"}));
    QCOMPARE(CurrentPosition(*app), -1);
    QVERIFY(!app->actRmvItem->isEnabled());
  }

  void effectButtonFollowsTheEffects() {
    auto app = App();
    TEditorCloser closer;
    app->AddFilePaths({Copy("small_240p.mts", "fx.mts")});
    TVidoeItemFrm* r = Rows(*app)[0];
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("编辑特效"));
    // The effect button's press selects the row before its click runs the clip command.
    QVERIFY(!app->actClip->isEnabled());
    QTest::mouseClick(r->btnPopupEffect, Qt::LeftButton);
    QCOMPARE(CurrentPosition(*app), 0);
    QVERIFY(app->actClip->isEnabled());
    ItemOf(r).CropEft = std::make_unique<TCropEft>();
    app->actClip->trigger();
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("查看特效"));
    ItemOf(r).CropEft.reset();
    QTest::mouseClick(r->btnPopupEffect, Qt::LeftButton);
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("编辑特效"));
    QCOMPARE(closer.Closed, 3);
  }

  // A trimmed row whose video is copied marks under its duration that the cut starts at a key
  // frame, with the whole note in the hints; it goes with the trim or the copy.
  void trimNoteOfACopiedVideo() {
    auto app = App();
    app->AddFilePaths({Copy("small_240p.mts", "trim.mts")});
    TVidoeItemFrm* r = Rows(*app)[0];
    ClickRow(r);
    TTaskList& list = app->VideoListFrm->List();
    const auto choose = [&](const char* name) {
      const TProfile* profile = FindProfile(app->DataAdapter(), name);
      QVERIFY(profile != nullptr);
      app->DataAdapter().SetCurrentProfile(*profile);
    };
    const QString note = QString::fromUtf8(TVideoItemModel::kKeyFrameTrimNote);
    const auto marked = [&] { return r->lblTrimNote->isVisibleTo(r) && r->lblLength->toolTip() == note; };

    choose("Remux-MP4");
    QVERIFY(!r->lblTrimNote->isVisibleTo(r));
    QCOMPARE(r->lblLength->toolTip(), QString());
    auto trim = std::make_unique<TDurationEft>();
    trim->Enabled = true;
    trim->StartTime = 500'000;
    trim->Duration = 1'000'000;
    ItemOf(r).DurationEft = std::move(trim);
    list.RefreshEstimates();
    QVERIFY(marked());
    QCOMPARE(r->lblTrimNote->text(), QString::fromUtf8(TVidoeItemFrm::kTrimMarker));
    QCOMPARE(r->lblTrimNote->toolTip(), note);
    QVERIFY(r->imgProfile->toolTip().endsWith("\n" + note));
    // The marker is whole and clear of its neighbours.
    QVERIFY(r->lblTrimNote->fontMetrics().horizontalAdvance(r->lblTrimNote->text()) <= r->lblTrimNote->width());
    QVERIFY(!r->lblTrimNote->geometry().intersects(r->lblLength->geometry()));
    QVERIFY(!r->lblTrimNote->geometry().intersects(r->imgProfile->geometry()));
    QVERIFY(r->rect().contains(r->lblTrimNote->geometry()));

    choose("MP4");  // encoded: the trim is exact
    QVERIFY(!r->lblTrimNote->isVisibleTo(r));
    QCOMPARE(r->lblLength->toolTip(), QString());
    QVERIFY(!r->imgProfile->toolTip().contains(note));
    choose("Remux-MKV");
    QVERIFY(marked());
    ItemOf(r).DurationEft->Enabled = false;  // the trim undone in the editor
    list.RefreshEstimates();
    QVERIFY(!r->lblTrimNote->isVisibleTo(r));
  }

  void mediaInformationWindow() {
    auto app = App();
    {
      TItmDetailFM fresh(app.get());
      QCOMPARE(fresh.mmoMdInfo->toPlainText(), QString("暂无信息"));
      QVERIFY(!fresh.mmoMdInfo->isEnabled());
      fresh.ShowInfo("");
      QCOMPARE(fresh.mmoMdInfo->toPlainText(), QString("No Datas"));
    }
    app->AddFilePaths({Copy("small_240p.mts", "info0.mts"), Copy("hd_720p50.mts", "info1.mts")});
    const auto rows = Rows(*app);
    QTest::mouseClick(rows[0]->imgSlit, Qt::LeftButton);
    TItmDetailFM* info = app->ItmDetailFM;
    QVERIFY(info != nullptr);
    QVERIFY(info->isVisible());
    QCOMPARE(info->windowTitle(), QString("媒体文件信息"));
    QCOMPARE(info->size(), QSize(464, 262));
    QVERIFY(info->windowFlags().testFlag(Qt::Tool));
    QCOMPARE(info->mmoMdInfo->palette().color(QPalette::Disabled, QPalette::Text), QColor(0x80, 0, 0));
    const QString report0 = QString::fromStdString(ItemOf(rows[0]).InfoText).replace("\r\n", "\n");
    QVERIFY(report0.contains("info1.mts"));
    QCOMPARE(info->mmoMdInfo->toPlainText(), report0);
    QCOMPARE(CurrentPosition(*app), 0);  // the press selected the row first
    QVERIFY((info->geometry().center() - app->geometry().center()).manhattanLength() <= 4);
    // Open but not active: another row's thumbnail refills it.
    app->activateWindow();
    QTRY_VERIFY(!info->isActiveWindow());
    QTest::mouseClick(rows[1]->imgSlit, Qt::LeftButton);
    QCOMPARE(info->mmoMdInfo->toPlainText(), QString::fromStdString(ItemOf(rows[1]).InfoText).replace("\r\n", "\n"));
    // Active already: nothing happens.
    QTRY_VERIFY(info->isActiveWindow());
    app->SetDetailText("");
    app->actItemProperty->trigger();
    QVERIFY(info->mmoMdInfo->toPlainText() != QString("No Datas"));
    app->activateWindow();
    QTRY_VERIFY(!info->isActiveWindow());
    app->actItemProperty->trigger();
    QCOMPARE(info->mmoMdInfo->toPlainText(), QString("No Datas"));
  }

  void dropOfFilesAndAFolder() {
    auto app = App();
    QTemporaryDir folder;
    fs::create_directories(folder.filePath("inner").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), folder.filePath("inner/d.mts").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), folder.filePath("skip.txt").toStdString());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Copy("small_240p.mts", "drop0.mts")),
                  QUrl::fromLocalFile(Copy("small_240p.mts", "drop1.mts")), QUrl::fromLocalFile(folder.path())});
    QWidget* target = app->VideoListFrm->scrlbxVLContent->viewport();
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QStringList names;
    for (TVidoeItemFrm* r : Rows(*app)) names << r->lblSourceName->toolTip();
    QCOMPARE(names, QStringList({"d.mts", "drop1.mts", "drop0.mts"}));
    QVERIFY(app->actClearAll->isEnabled());
  }

  // Four selected rows with a profile convert at once; two without stay out and stay selected
  // until the batch has ended. Progress reports show on the gauge.
  void batchOfFour() {
    auto app = App();
    QStringList files;
    for (int i = 0; i < 4; ++i) files << Copy("long_240p.mts", QString("four%1.mts").arg(i));
    app->AddFilePaths(files);
    app->actSelectAll->trigger();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->AddFilePaths({Copy("small_240p.mts", "noprofile0.mts"), Copy("small_240p.mts", "noprofile1.mts")});
    const auto rows = Rows(*app);
    ClickRow(rows[4], Qt::ControlModifier);
    ClickRow(rows[5], Qt::ControlModifier);
    ClickRow(rows[0], Qt::ControlModifier);
    ClickRow(rows[0], Qt::ControlModifier);  // current again an item with a profile
    QVERIFY(app->actConvert->isEnabled());
    app->actConvert->trigger();
    QCOMPARE(app->VideoListFrm->List().RunningTasks().size(), size_t(4));

    // Progress of 30 s of 120 s shows 25%; an unknown total changes nothing.
    const auto running = app->VideoListFrm->List().RunningTasks();
    TVidoeItemFrm* first = app->VideoListFrm->RowWidget(running.begin()->second.get());
    TProgressInfo progress;
    progress.TaskIndex = running.begin()->first;
    progress.CurrentDuration = 30'000'000;
    progress.TotalDuration = 120'000'000;
    app->VideoListFrm->List().FFEncoderProgress(nullptr, &progress);
    QCOMPARE(first->sprgrsbrCvt->text(), QString("25%"));
    QVERIFY(first->sprgrsbrCvt->isVisibleTo(first));
    QCOMPARE(first->lblStatu->text(), QString("转换中..."));
    progress.TotalDuration = 0;
    progress.CurrentDuration = 90'000'000;
    app->VideoListFrm->List().FFEncoderProgress(nullptr, &progress);
    QCOMPARE(first->sprgrsbrCvt->text(), QString("25%"));

    std::map<TVidoeItemFrm*, QStringList> seen;
    auto record = [&] {
      for (int i = 0; i < 4; ++i) {
        QStringList& s = seen[rows[static_cast<size_t>(i)]];
        const QString t = rows[static_cast<size_t>(i)]->lblStatu->text();
        if (s.isEmpty() || s.back() != t) s << t;
      }
      return !app->Converting();
    };
    QTRY_VERIFY_WITH_TIMEOUT(record(), 300000);
    for (int i = 0; i < 4; ++i) {
      TVidoeItemFrm* r = rows[static_cast<size_t>(i)];
      QCOMPARE(r->lblStatu->text(), QString("转换完成"));
      QVERIFY2(seen[r].contains("转换中..."), qPrintable(seen[r].join(',')));
      QVERIFY(!r->sprgrsbrCvt->isVisibleTo(r));
      QCOMPARE(Section(r), QString("COLHEADER"));
      const std::string out = r->Row()->OutputFile;
      QVERIFY2(fs::exists(out), out.c_str());
      QCOMPARE(fixtures::ProbeEntry(out, "v:0", "codec_name"), std::string("h264"));
    }
    QCOMPARE(rows[4]->lblStatu->text(), QString("未转换"));
    QVERIFY(app->VideoListFrm->List().SelectedKeys().empty());
    QVERIFY(app->actClearAll->isEnabled());
    QVERIFY(!app->actConvert->isEnabled() && !app->actCvtPause->isEnabled() && !app->actCvtStop->isEnabled());
  }

  // Removing during a batch, with the Delete key: only rows that are not converting go.
  void removeDuringABatch() {
    auto app = App();
    // Rows: rm2, rm1 (long clips, converted), rm0 (short, not in the batch).
    app->AddFilePaths(
        {Copy("small_240p.mts", "rm0.mts"), Copy("long_240p.mts", "rm1.mts"), Copy("long_240p.mts", "rm2.mts")});
    auto rows = Rows(*app);
    ClickRow(rows[0]);
    ClickRow(rows[1], Qt::ControlModifier);
    StartBatch(*app);
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->lblStatu->text() == "转换中..." && rows[1]->lblStatu->text() == "转换中...",
                             120000);
    ClickRow(rows[1], Qt::ControlModifier);  // deselect a converting row: no current item
    ClickRow(rows[2], Qt::ControlModifier);  // a row that is not converting becomes current
    ClickRow(rows[0], Qt::ControlModifier);  // deselect, then select the converting row again
    ClickRow(rows[0], Qt::ControlModifier);
    ClickRow(rows[2], Qt::ControlModifier);
    ClickRow(rows[2], Qt::ControlModifier);
    QCOMPARE(SelectedPositions(*app), std::set<int>({0, 2}));
    QVERIFY(app->actRmvItem->isEnabled());
    app->VideoListFrm->setFocus();
    QTest::keyClick(app->VideoListFrm, Qt::Key_Delete);
    QCOMPARE(Rows(*app).size(), size_t(2));
    QCOMPARE(Rows(*app)[0]->lblSourceName->toolTip(), QString("rm2.mts"));
    QCOMPARE(Rows(*app)[1]->lblSourceName->toolTip(), QString("rm1.mts"));
    // Delete does nothing while remove is disabled.
    ClickRow(Rows(*app)[1]);
    QVERIFY(!app->actRmvItem->isEnabled());
    QTest::keyClick(app->VideoListFrm, Qt::Key_Delete);
    QCOMPARE(Rows(*app).size(), size_t(2));
    TModalWatcher watcher;
    app->actCvtStop->trigger();
  }

  void stoppedBatch() {
    auto app = App();
    app->AddFilePaths({Copy("long_240p.mts", "st0.mts"), Copy("long_240p.mts", "st1.mts")});
    app->actSelectAll->trigger();
    StartBatch(*app);
    const auto rows = Rows(*app);
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->sprgrsbrCvt->isVisibleTo(rows[0]), 120000);
    TModalWatcher watcher;
    app->actCvtStop->trigger();
    QCOMPARE(watcher.Texts, QStringList({"确定要停止所有转换中的任务吗"}));
    for (TVidoeItemFrm* r : rows) {
      QCOMPARE(r->lblStatu->text(), QString("已终止"));
      QVERIFY(!r->sprgrsbrCvt->isVisibleTo(r));
      QVERIFY(r->imgProfile->isEnabled());
      QCOMPARE(Section(r), QString("COLHEADER"));
    }
    QVERIFY(!app->Converting());
    QVERIFY(app->VideoListFrm->List().SelectedKeys().empty());
    QVERIFY(app->actClearAll->isEnabled());
    QVERIFY(!app->actConvert->isEnabled() && !app->actCvtPause->isEnabled() && !app->actCvtStop->isEnabled());
  }

  // The skin's two sections give a row visibly different looks.
  void skinSectionsShowTheSelection() {
    QFile sheet(QDir::currentPath() + "/Skin/Aluminium.qss");
    QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(sheet.fileName()));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    auto app = App();
    app->AddFilePaths({Copy("small_240p.mts", "skin.mts")});
    TVidoeItemFrm* r = Rows(*app)[0];
    const QPoint free(500, 44);  // no control there
    const QColor plain = r->grab().toImage().pixelColor(free);
    ClickRow(r);
    const QColor selected = r->grab().toImage().pixelColor(free);
    qApp->setStyleSheet(QString());
    QVERIFY2(plain != selected, qPrintable(plain.name() + " " + selected.name()));
    QVERIFY(selected.blue() > selected.red());  // the blue band
  }

  // The shared recordings: the playable two become rows with pictures and durations, the
  // excerpts become rows (with whatever picture their few packets give) or are refused; never a
  // crash or a hang.
  void realRecordings() {
    const std::string sony = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
    const std::string pana = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts");
    const std::string head42 = fixtures::RealMedia("panasonic_ag-hmc151_head_42pkt.mts");
    const std::string head7 = fixtures::RealMedia("canon_avchd_head_7pkt.mts");
    if (sony.empty() || pana.empty()) QSKIP("the shared camcorder recordings are not here");
    auto app = App();
    app->AddFilePaths(Strings({sony, pana}));
    const auto rows = Rows(*app);
    QCOMPARE(rows.size(), size_t(2));
    for (TVidoeItemFrm* r : rows) {
      QCOMPARE(r->imgSlit->Image().size(), QSize(1920, 1080));
      QVERIFY(r->lblLength->text().startsWith("00:00:0"));
      QCOMPARE(r->lblExt->text(), QString("mts"));
    }
    if (head42.empty() || head7.empty()) return;
    TModalWatcher watcher;
    app->AddFilePaths(Strings({head42, head7}));
    const size_t added = Rows(*app).size() - 2;
    QCOMPARE(added + static_cast<size_t>(watcher.Texts.size()) <= 2, true);
    for (const QString& t : watcher.Texts) QVERIFY2(t.contains("不是本产品所支持的输入视频格式"), qPrintable(t));
    for (size_t i = 2; i < 2 + added; ++i) QCOMPARE(Rows(*app)[i]->lblStatu->text(), QString("未转换"));
  }
};

QTEST_MAIN(TestVideoListFrm)
#include "tst_VideoListFrm.moc"
