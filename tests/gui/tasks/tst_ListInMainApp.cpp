// The task list frame placed in the main window: the signals of its rows and of the frame run the
// main window's actions (the clip command with the effect mark, the media information window, the
// remove command on the Delete key) and a drop adds files and folders as the add commands do; a
// batch's rows that wait their turn (the editor closed to them), and what the window says of a batch and
// of a failed task.
#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <set>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "gui/app/OperationLog.h"
#include "gui/tasks/ItmDetailFM.h"
#include "tasks/MediaInfo.h"
#include "tasks/TaskList.h"

namespace fs = std::filesystem;

namespace {

TMediaInfo& ItemOf(TVidoeItemFrm* row) { return row->Row()->MediaInfo(); }

// The positions of the selected rows, and of the current item's row (-1: none).
std::set<int> SelectedPositions(TMainApp& app) {
  std::set<int> positions;
  const auto rows = Rows(app);
  for (size_t i = 0; i < rows.size(); ++i)
    if (app.VideoListFrm->List().IsSelected(ItemOf(rows[i]).ItemKey)) positions.insert(static_cast<int>(i));
  return positions;
}

// The log box shows `line` (cut with "…" when it is wider than the box).
bool VisibleIs(const TOperationLog& log, const QString& line) {
  const QString shown = log.VisibleText();
  return shown == line || (shown.endsWith(QChar(0x2026)) && line.startsWith(shown.chopped(1)));
}

int CurrentPosition(TMainApp& app) {
  const auto rows = Rows(app);
  for (size_t i = 0; i < rows.size(); ++i)
    if (&ItemOf(rows[i]) == app.DataAdapter().CurrentItem()) return static_cast<int>(i);
  return -1;
}

}  // namespace

class TestListInMainApp : public QObject {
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

  // The model's boxes are message boxes of the frame; removing the current row disables the
  // remove command.
  void boxesAndTheRemoveCommand() {
    auto app = App();
    {
      TModalWatcher watcher;
      QVERIFY(AddAndWait(*app, {Copy("program_stream.mts", "ps.mts"), Copy("small_240p.mts", "keep.mts")}));
      QCOMPARE(watcher.Texts.size(), 1);
      QVERIFY2(watcher.Texts[0].endsWith("不是本产品所支持的输入视频格式,无法添加到列表."),
               qPrintable(watcher.Texts[0]));
      QCOMPARE(watcher.Icons, QStringList({"information"}));
    }
    TVidoeItemFrm* r = Rows(*app)[0];
    ClickRow(r);
    QVERIFY(app->actRmvItem->isEnabled());
    r->btnDel->click();
    QVERIFY(Rows(*app).empty());
    QCOMPARE(CurrentPosition(*app), -1);
    QVERIFY(!app->actRmvItem->isEnabled());
  }

  void effectButtonFollowsTheEffects() {
    auto app = App();
    TEditorCloser closer;
    QVERIFY(AddAndWait(*app, {Copy("small_240p.mts", "fx.mts")}));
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

  // From the moment the batch starts, the clip command is off for the current row, whether its
  // task runs or waits its turn; the row's effect button then opens no editor.
  void editorClosedToARowInABatch() {
    auto app = App();
    QVERIFY(AddAndWait(*app, {Copy("long_240p.mts", "fx1.mts"), Copy("long_240p.mts", "fx2.mts")}));
    app->VideoListFrm->List().Encoder().SetMaxRunningTasks(1);
    const auto rows = Rows(*app);
    ClickRow(rows[1]);
    ClickRow(rows[0], Qt::ControlModifier);
    QVERIFY(app->actClip->isEnabled());
    StartBatch(*app);
    QVERIFY(!app->actClip->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->lblStatu->text() == "转换中..." || rows[1]->lblStatu->text() == "转换中...",
                             120000);
    QVERIFY(rows[0]->lblStatu->text() == "等待中..." || rows[1]->lblStatu->text() == "等待中...");
    for (TVidoeItemFrm* row : rows) {
      QTest::mouseClick(row->btnPopupEffect, Qt::LeftButton);
      QVERIFY(!app->actClip->isEnabled());
    }
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    app->VideoListFrm->List().StopAll();
    QTRY_VERIFY_WITH_TIMEOUT(!app->Converting(), 60000);
    ClickRow(rows[0]);
    QVERIFY(app->actClip->isEnabled());
  }

  void mediaInformationWindow() {
    auto app = App();
    {
      TItmDetailFM fresh(app.get());
      QCOMPARE(fresh.mmoMdInfo->toPlainText(), QString("暂无信息"));
      QVERIFY(fresh.mmoMdInfo->isEnabled());
      QVERIFY(fresh.mmoMdInfo->isReadOnly());
      fresh.ShowInfo("");
      QCOMPARE(fresh.mmoMdInfo->toPlainText(), QString("No Datas"));
    }
    QVERIFY(AddAndWait(*app, {Copy("small_240p.mts", "info0.mts"), Copy("hd_720p50.mts", "info1.mts")}));
    const auto rows = Rows(*app);
    QTest::mouseClick(rows[0]->imgSlit, Qt::LeftButton);
    TItmDetailFM* info = app->ItmDetailFM;
    QVERIFY(info != nullptr);
    QVERIFY(info->isVisible());
    QCOMPARE(info->windowTitle(), QString("媒体文件信息"));
    QCOMPARE(info->size(), QSize(464, 262));
    QVERIFY(info->windowFlags().testFlag(Qt::Tool));
    QCOMPARE(info->mmoMdInfo->palette().color(QPalette::Active, QPalette::Text), QColor(0x80, 0, 0));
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

  // A camcorder's report is longer than the window: it scrolls to its last line, and its text
  // can be selected and copied, but not changed.
  void informationWindowScrollsAndCopies() {
    const std::string sony = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
    if (sony.empty()) QSKIP("the shared camcorder recordings are not here");
    auto app = App();
    QVERIFY(AddAndWait(*app, {QString::fromStdString(sony)}));
    QTest::mouseClick(Rows(*app)[0]->imgSlit, Qt::LeftButton);
    QPlainTextEdit* memo = app->ItmDetailFM->mmoMdInfo;
    QVERIFY(QTest::qWaitForWindowExposed(app->ItmDetailFM));
    QScrollBar* bar = memo->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    QVERIFY(memo->toPlainText().contains("Subtitle: hdmv_pgs_subtitle"));
    // Delete and Ctrl+A belong to the report here, not to the task list's commands.
    QTest::keyClick(memo, Qt::Key_Delete);
    QCOMPARE(Rows(*app).size(), size_t(1));
    QTest::keyClicks(memo, "x");
    QCOMPARE(memo->toPlainText(), QString::fromStdString(ItemOf(Rows(*app)[0]).InfoText).replace("\r\n", "\n"));
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), memo->toPlainText());
  }

  // Adding returns at once; the rows come one by one in the order of the command while the
  // window keeps running its loop, and the window can be closed before they are all there.
  void addingKeepsTheWindowResponsive() {
    auto app = App();
    QStringList files;
    for (int i = 0; i < 24; ++i) files << Copy("hd_720p50.mts", QString("many%1.mts").arg(i, 2, 10, QChar('0')));
    app->AddFilePaths(files);
    QVERIFY(app->VideoListFrm->List().Adding());
    QCOMPARE(Rows(*app).size(), size_t(0));  // nothing waited for the probes
    int ticks = 0;
    std::set<size_t> counts;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
      ++ticks;
      counts.insert(Rows(*app).size());
    });
    timer.start(5);
    QVERIFY(WaitForAdding(*app));
    timer.stop();
    QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
    QVERIFY2(std::any_of(counts.begin(), counts.end(), [](size_t n) { return n > 0 && n < 24; }),
             "no tick saw a part of the rows");
    QStringList names;
    for (TVidoeItemFrm* r : Rows(*app)) names << r->lblSourceName->toolTip();
    QStringList expected;
    for (auto it = files.crbegin(); it != files.crend(); ++it) expected << QFileInfo(*it).fileName();
    QCOMPARE(names, expected);

    // Closing while a second command is being added: the window goes, the probes end with it.
    app->AddFilePaths(files.mid(0, 12));
    QTRY_VERIFY(Rows(*app).size() > 24 || !app->VideoListFrm->List().Adding());
    QVERIFY(app->close());
    QVERIFY(app->VideoListFrm == nullptr);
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
    QVERIFY(WaitForAdding(*app));
    QStringList names;
    for (TVidoeItemFrm* r : Rows(*app)) names << r->lblSourceName->toolTip();
    QCOMPARE(names, QStringList({"d.mts", "drop1.mts", "drop0.mts"}));
    QVERIFY(app->actClearAll->isEnabled());
  }

  // Removing during a batch, with the Delete key: only rows that are not converting go.
  void removeDuringABatch() {
    auto app = App();
    // Rows: rm2, rm1 (long clips, converted), rm0 (short, not in the batch).
    QVERIFY(AddAndWait(
        *app, {Copy("small_240p.mts", "rm0.mts"), Copy("long_240p.mts", "rm1.mts"), Copy("long_240p.mts", "rm2.mts")}));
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

  // A batch larger than what runs at once: the rows that wait their turn say so and count as
  // converting (no removal, no other profile), pause and resume with the batch, start as the
  // running one ends, and a stop ends them with the rest; the batch ends once, its summary line
  // is what the log box shows.
  void queuedRowsWaitTheirTurn() {
    auto app = App();
    QVERIFY(AddAndWait(
        *app, {Copy("long_240p.mts", "q0.mts"), Copy("long_240p.mts", "q1.mts"), Copy("long_240p.mts", "q2.mts")}));
    app->VideoListFrm->List().Encoder().SetMaxRunningTasks(1);
    app->actSelectAll->trigger();  // from the last row up: q0 is the first task, q2 the last
    StartBatch(*app);
    const auto rows = Rows(*app);  // q2, q1, q0
    for (TVidoeItemFrm* r : {rows[0], rows[1]}) QCOMPARE(r->lblStatu->text(), QString("等待中..."));
    for (TVidoeItemFrm* r : rows) {
      QVERIFY(ItemOf(r).Converting);
      QVERIFY(r->sprgrsbrCvt->isVisible());
      QVERIFY(!r->imgProfile->isEnabled());
    }
    // A waiting row stays: its remove button does not show, the commands are off, and neither
    // the button nor the Delete key nor another profile takes it.
    ClickRow(rows[0]);
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(rows[0], &enter);
    QVERIFY(!rows[0]->btnDel->isVisible());
    QVERIFY(!app->actRmvItem->isEnabled());
    QVERIFY(!app->actClip->isEnabled());
    rows[0]->btnDel->click();
    app->VideoListFrm->setFocus();
    QTest::keyClick(app->VideoListFrm, Qt::Key_Delete);
    app->VideoListFrm->List().RemoveSelected();
    QCOMPARE(Rows(*app).size(), size_t(3));
    app->DataAdapter().SetCurrentProfile(*FindProfile(app->DataAdapter(), "DivX"));
    for (TVidoeItemFrm* r : rows) QCOMPARE(QString::fromStdString(ItemOf(r).Profile->Name), QString("MP4"));

    // Paused, the waiting rows too; resumed, they wait again.
    app->actCvtPause->trigger();
    for (TVidoeItemFrm* r : rows) QCOMPARE(r->lblStatu->text(), QString("暂停中"));
    app->actCvtPause->trigger();
    QCOMPARE(rows[2]->lblStatu->text(), QString("转换中..."));
    for (TVidoeItemFrm* r : {rows[0], rows[1]}) QCOMPARE(r->lblStatu->text(), QString("等待中..."));

    // The next starts when the first has converted; the last still waits when the batch stops.
    QTRY_VERIFY_WITH_TIMEOUT(rows[2]->lblStatu->text() == "转换完成" && rows[1]->lblStatu->text() == "转换中...",
                             120000);
    QCOMPARE(rows[0]->lblStatu->text(), QString("等待中..."));
    {
      TModalWatcher watcher;
      app->actCvtStop->trigger();
      QCOMPARE(watcher.Texts, QStringList({"确定要停止所有转换中的任务吗"}));
    }
    QVERIFY(!app->Converting());
    QCOMPARE(rows[1]->lblStatu->text(), QString("已终止"));
    QCOMPARE(rows[0]->lblStatu->text(), QString("已终止"));
    for (TVidoeItemFrm* r : rows) QVERIFY(!ItemOf(r).Converting);
    QVERIFY(fs::is_regular_file(rows[2]->Row()->OutputFile));
    QVERIFY(!fs::exists(rows[0]->Row()->OutputFile));
    for (const auto& e : fs::directory_iterator(FOut.path().toStdString()))
      QVERIFY2(e.path().string().find(".partial") == std::string::npos, e.path().c_str());
    TOperationLog* log = app->CtrlPanelFrm->mmoLog;
    const QString summary = "转换结束: 转换完成1个, 转换失败0个, 已终止2个; 输出文件目录: " + FOut.path();
    QCOMPARE(log->toPlainText().split('\n').filter("转换结束: "), QStringList({summary}));
    QVERIFY2(VisibleIs(*log, summary), qPrintable(log->VisibleText()));
    // After the batch the rows can go.
    QVERIFY(app->actClearAll->isEnabled());
    app->actClearAll->trigger();
    QCOMPARE(Rows(*app).size(), size_t(0));
  }

  // A task that fails: the main window's box names its file, the row's hint holds the error and
  // the log box shows the batch's summary.
  void taskErrorNamesItsFile() {
    auto app = App();
    // The head of a recording, cut before its first whole picture: it probes, but converts to nothing.
    const QString cut = FOut.filePath("src/cut.mts");
    {
      QFile whole(QString::fromStdString(fixtures::Path("small_240p.mts")));
      QVERIFY(whole.open(QIODevice::ReadOnly));
      QFile head(cut);
      QVERIFY(head.open(QIODevice::WriteOnly));
      head.write(whole.read(188 * 5));
    }
    QVERIFY(AddAndWait(*app, {cut}));
    ClickRow(Rows(*app)[0]);
    TModalWatcher watcher;
    StartBatch(*app);
    QTRY_VERIFY_WITH_TIMEOUT(!app->Converting(), 60000);
    QCOMPARE(watcher.Icons, QStringList({"warning"}));
    QVERIFY2(watcher.Texts[0].startsWith("cut.mts: ") && watcher.Texts[0].size() > 9, qPrintable(watcher.Texts[0]));
    QCOMPARE(Rows(*app)[0]->lblStatu->toolTip(), watcher.Texts[0].mid(9));
    TOperationLog* log = app->CtrlPanelFrm->mmoLog;
    QVERIFY(log->toPlainText().split('\n').contains("***" + watcher.Texts[0]));
    const QString summary = "转换结束: 转换完成0个, 转换失败1个, 已终止0个; 输出文件目录: " + FOut.path();
    QVERIFY2(VisibleIs(*log, summary), qPrintable(log->VisibleText()));
  }
};

QTEST_MAIN(TestListInMainApp)
#include "tst_ListInMainApp.moc"
