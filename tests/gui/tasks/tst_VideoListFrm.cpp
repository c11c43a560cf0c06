// The task list frame and its rows on their own, over the real selection service, task list and
// media: selection by mouse, the order of added rows, moving and removing, what the rows and the
// frame report to the shell (effect button, thumbnail, profile icon, drops, the Delete key), a
// batch with its progress and states, a stopped batch, and the shared camcorder recordings. The
// view stands in for the shell: it records the model's boxes and action states.
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <map>
#include <set>

#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "gui/app/QtMainThread.h"
#include "gui/tasks/VideoListFrm.h"
#include "gui/tasks/VidoeItemFrm.h"
#include "tasks/MediaInfo.h"
#include "tasks/TaskList.h"

namespace fs = std::filesystem;

namespace {

TMediaInfo& ItemOf(TVidoeItemFrm* row) { return row->Row()->MediaInfo(); }

QString Section(TVidoeItemFrm* row) { return row->spnlVideoItem->property("skinSection").toString(); }

// What the shell is to the task list model, recorded: the boxes ("information: text", "warning:
// text", "error: text") and the last state of each action; the row calls go to the frame.
class TRecordingView : public TTaskListView {
 public:
  TVideoListFrm* Frame = nullptr;
  QStringList Boxes;
  std::map<TListAction, bool> Actions;

  void ShowInformation(const std::string& text) override { Boxes << "information: " + QString::fromStdString(text); }
  void ShowWarning(const std::string& text) override { Boxes << "warning: " + QString::fromStdString(text); }
  void ShowTaskError(const std::string& text) override { Boxes << "error: " + QString::fromStdString(text); }
  void SetActionEnabled(TListAction action, bool enabled) override { Actions[action] = enabled; }
  void RowsChanged() override {
    if (Frame != nullptr) Frame->RowsChanged();
  }
  void RowChanged(const TTaskRow& row) override {
    if (Frame != nullptr) Frame->RowChanged(row);
  }
  // "on", "off", or "unset" for an action the model never switched.
  QString State(TListAction action) const {
    const auto it = Actions.find(action);
    return it == Actions.end() ? "unset" : it->second ? "on" : "off";
  }
};

// The frame as the main window places it (735 x 474, the left panel's width), over a selection
// service whose output folder is `outputDir`.
class TListFixture {
 public:
  explicit TListFixture(const QString& outputDir) : Adapter(std::make_unique<TPfDataAdapter>()) {
    Adapter->SetOutputDir(outputDir.toStdString());
    Adapter->SetLogWriter([this](const std::string& text, bool replace) {
      if (replace) Log.clear();
      Log << QString::fromStdString(text);
    });
    Frame = std::make_unique<TVideoListFrm>(*Adapter, View, nullptr);
    View.Frame = Frame.get();
    Frame->resize(735, 474);
    Frame->show();
  }
  ~TListFixture() {
    Frame.reset();
    Adapter.reset();
  }

  TTaskList& List() { return Frame->List(); }
  std::vector<TVidoeItemFrm*> Rows() const { return Frame->RowWidgets(); }
  TVidoeItemFrm* Row(int position) const { return Rows().at(static_cast<size_t>(position)); }
  void Add(const QStringList& files) {
    std::vector<std::string> paths;
    for (const QString& f : files) paths.push_back(f.toStdString());
    List().AddFiles(paths);
  }
  void Choose(const char* profileName) {
    const TProfile* profile = FindProfile(*Adapter, profileName);
    QVERIFY2(profile != nullptr, profileName);
    Adapter->SetCurrentProfile(*profile);
  }
  // The positions of the selected rows, and of the current item's row (-1: none).
  std::set<int> SelectedPositions() {
    std::set<int> positions;
    const auto rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (List().IsSelected(ItemOf(rows[i]).ItemKey)) positions.insert(static_cast<int>(i));
    return positions;
  }
  int CurrentPosition() const {
    const auto rows = Rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (&ItemOf(rows[i]) == Adapter->CurrentItem()) return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<TPfDataAdapter> Adapter;
  QStringList Log;  // the operation log's lines
  TRecordingView View;
  std::unique_ptr<TVideoListFrm> Frame;
};

}  // namespace

class TestVideoListFrm : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FOut;

  std::unique_ptr<TListFixture> NewList() {
    auto list = std::make_unique<TListFixture>(FOut.path());
    if (!list->Adapter->Loaded()) qFatal("catalogue: %s", list->Adapter->LoadError().c_str());
    return list;
  }

  // A copy of a fixture under another name, in a folder that lives as long as the test program.
  QString Copy(const std::string& fixture, const QString& name) {
    const QString path = FOut.filePath("src/" + name);
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    if (!fs::exists(path.toStdString())) fs::copy_file(fixtures::Path(fixture), path.toStdString());
    return path;
  }

  static void StartBatch(TListFixture& f) {
    f.Choose("MP4");
    QVERIFY(f.List().StartConversion());
    QVERIFY(f.List().Converting());
  }

 private slots:
  void initTestCase() {
    QVERIFY(FOut.isValid());
    InstallQtMainThreadDispatcher();
  }
  void cleanupTestCase() { RemoveQtMainThreadDispatcher(); }

  // Plain, Ctrl and Shift clicks on real rows.
  void selectionByClicks() {
    auto f = NewList();
    QStringList files;
    for (int i = 0; i < 6; ++i) files << Copy("small_240p.mts", QString("sel%1.mts").arg(i));
    f->Add(files);
    QCOMPARE(f->Rows().size(), size_t(6));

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
      f->List().UnselectAll();
      for (const TClick& click : c.Clicks) ClickRow(f->Rows()[static_cast<size_t>(click.Row)], click.Keys);
      QVERIFY2(f->SelectedPositions() == c.Selected, c.Name);
      QVERIFY2(f->CurrentPosition() == c.Current, c.Name);
      for (size_t i = 0; i < 6; ++i)
        QVERIFY2(Section(f->Rows()[i]) == (c.Selected.count(static_cast<int>(i)) ? "DRAGBAR" : "COLHEADER"), c.Name);
    }
    // Select all: the topmost row that was not selected becomes current.
    f->List().UnselectAll();
    ClickRow(f->Rows()[0]);
    f->List().SelectAll();
    QCOMPARE(f->SelectedPositions(), std::set<int>({0, 1, 2, 3, 4, 5}));
    QCOMPARE(f->CurrentPosition(), 1);
    // Unselect all with some rows selected: none selected, no current item.
    ClickRow(f->Rows()[2]);
    ClickRow(f->Rows()[3], ctrl);
    f->List().UnselectAll();
    QVERIFY(f->SelectedPositions().empty());
    QCOMPARE(f->CurrentPosition(), -1);
    // A press on a label or the thumbnail selects as the panel does.
    QTest::mouseClick(f->Rows()[4]->lblStatu, Qt::LeftButton);
    QCOMPARE(f->SelectedPositions(), std::set<int>({4}));
    QTest::mouseClick(f->Rows()[1]->lblSourceName, Qt::LeftButton, ctrl);
    QCOMPARE(f->SelectedPositions(), std::set<int>({1, 4}));
  }

  // Three files are processed from the last to the first; the row texts come from the source.
  void rowsAfterAddingThreeFiles() {
    auto f = NewList();
    const QString a = Copy("small_240p.mts", "00001.MTS");
    const QString b = Copy("small_240p.mts", "a.b.mts");
    const QString c = Copy("small_240p.mts", "c.m2ts");
    f->Add({a, b, c});
    const auto rows = f->Rows();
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
    QCOMPARE(rows[0]->width(), f->Frame->scrlbxVLContent->viewport()->width());
    // Right-anchored controls keep their distance to the right edge.
    QCOMPARE(rows[0]->width() - rows[0]->btnDel->geometry().left(), 728 - 708);
    // Files that are not transport streams are refused with the system's text, as information,
    // in one box.
    f->Add({Copy("program_stream.mts", "ps.mts"), QString::fromStdString(fixtures::Path("tagged.mkv"))});
    QCOMPARE(f->View.Boxes,
             QStringList({"information: 以下2个文件不是本产品所支持的输入视频格式,无法添加到列表.\r\n\r\nps.mts\r\n"
                          "tagged.mkv"}));
    QCOMPARE(f->Rows().size(), size_t(3));
  }

  // A folder of many refused files among transport streams: one box names the first twenty, in
  // the order given, each once (also a file given twice), and counts the others.
  void refusedFilesInOneBox() {
    auto f = NewList();
    QStringList files;
    QStringList refused;
    for (int i = 0; i < 23; ++i) {
      refused << QString("r%1.mts").arg(i, 2, 10, QChar('0'));
      files << Copy("program_stream.mts", refused.back());
      if (i == 3) {
        const QString again = files.back();  // a refused file given twice
        files << again << Copy("small_240p.mts", "ok0.mts");
      }
      if (i == 12) files << Copy("small_240p.mts", "ok1.mts");
    }
    f->Add(files);
    QCOMPARE(f->Rows().size(), size_t(2));
    QCOMPARE(f->View.Boxes.size(), 1);
    QStringList lines = f->View.Boxes.front().split("\r\n");
    QCOMPARE(lines.takeFirst(), QString("information: 以下23个文件不是本产品所支持的输入视频格式,无法添加到列表."));
    QCOMPARE(lines.takeFirst(), QString());
    QCOMPARE(lines.takeLast(), QString("……另有3个文件"));
    QCOMPARE(lines, refused.mid(0, 20));
  }

  // A batch of a good, a failing and a stopped row: the failing row's box and log line name its
  // file and its state text's hint holds the error; the batch ends with one line counting them.
  void batchReportsErrorsAndASummary() {
    auto f = NewList();
    // The head of a recording, cut before its first whole picture: it probes, but converts to nothing.
    const QString cut = FOut.filePath("src/cut.mts");
    {
      QFile whole(Copy("small_240p.mts", "uncut.mts"));
      QVERIFY(whole.open(QIODevice::ReadOnly));
      QFile head(cut);
      QVERIFY(head.open(QIODevice::WriteOnly));
      head.write(whole.read(188 * 5));
    }
    f->Add({Copy("small_240p.mts", "good.mts"), cut, Copy("long_240p.mts", "stopped.mts")});
    const auto rows = f->Rows();  // stopped, cut, good
    QCOMPARE(rows[1]->lblSourceName->toolTip(), QString("cut.mts"));
    f->List().SelectAll();
    StartBatch(*f);
    QTRY_VERIFY_WITH_TIMEOUT(rows[2]->lblStatu->text() == "转换完成" && rows[1]->lblStatu->text() == "已终止", 120000);
    QVERIFY(f->List().Converting());
    f->List().StopAll();
    QCOMPARE(rows[0]->lblStatu->text(), QString("已终止"));

    QCOMPARE(f->View.Boxes.size(), 1);
    QVERIFY2(f->View.Boxes[0].startsWith("error: cut.mts: "), qPrintable(f->View.Boxes[0]));
    const QString error = f->View.Boxes[0].mid(QString("error: cut.mts: ").size());
    QVERIFY(!error.isEmpty());
    QCOMPARE(rows[1]->lblStatu->toolTip(), error);
    QCOMPARE(rows[0]->lblStatu->toolTip(), QString());
    QCOMPARE(rows[2]->lblStatu->toolTip(), QString());
    QVERIFY2(f->Log.contains("***cut.mts: " + error), qPrintable(f->Log.join('\n')));
    const QString summary = "转换结束: 转换完成1个, 转换失败1个, 已终止1个; 输出文件目录: " + FOut.path();
    QCOMPARE(f->Log.filter("转换结束: "), QStringList({summary}));
  }

  void hoverButtonsMoveAndRemove() {
    auto f = NewList();
    f->Add({Copy("small_240p.mts", "m0.mts"), Copy("small_240p.mts", "m1.mts"), Copy("small_240p.mts", "m2.mts")});
    auto names = [&] {
      QStringList n;
      for (TVidoeItemFrm* r : f->Rows()) n << r->lblSourceName->toolTip();
      return n;
    };
    QCOMPARE(names(), QStringList({"m2.mts", "m1.mts", "m0.mts"}));
    TVidoeItemFrm* first = f->Rows()[0];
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
    f->Rows()[2]->btnDown->click();  // the last row stays last
    QCOMPARE(names(), QStringList({"m1.mts", "m2.mts", "m0.mts"}));
    f->Rows()[2]->btnUp->click();
    QCOMPARE(names(), QStringList({"m1.mts", "m0.mts", "m2.mts"}));
    ClickRow(first);
    QCOMPARE(f->CurrentPosition(), 2);
    first->btnDel->click();
    QCOMPARE(names(), QStringList({"m1.mts", "m0.mts"}));
    QCOMPARE(f->CurrentPosition(), -1);
    // The Delete key asks the shell to remove the selection; the frame removes nothing itself.
    QSignalSpy deletes(f->Frame.get(), &TVideoListFrm::DeletePressed);
    f->Frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f->Frame.get()));
    ClickRow(f->Row(0));
    QTest::keyClick(f->Frame.get(), Qt::Key_Delete);
    QCOMPARE(deletes.count(), 1);
    QCOMPARE(names(), QStringList({"m1.mts", "m0.mts"}));
  }

  // The effect button, the thumbnail and the profile icon report their clicks to the shell, each
  // after its press has selected the row; the effect mark shows what the shell reports back.
  void rowClicksAreReported() {
    auto f = NewList();
    f->Add({Copy("small_240p.mts", "fx0.mts"), Copy("small_240p.mts", "fx1.mts")});
    QSignalSpy effects(f->Frame.get(), &TVideoListFrm::EffectsClicked);
    QSignalSpy thumbnails(f->Frame.get(), &TVideoListFrm::ThumbnailClicked);
    QSignalSpy icons(f->Frame.get(), &TVideoListFrm::ProfileIconClicked);
    TVidoeItemFrm* r = f->Row(1);
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("编辑特效"));
    QTest::mouseClick(r->btnPopupEffect, Qt::LeftButton);
    QCOMPARE(effects.count(), 1);
    QCOMPARE(f->CurrentPosition(), 1);
    f->List().ShowEffectMark(true);
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("查看特效"));
    f->List().ShowEffectMark(false);
    QCOMPARE(r->btnPopupEffect->toolTip(), QString("编辑特效"));

    QTest::mouseClick(f->Row(0)->imgSlit, Qt::LeftButton);
    QCOMPARE(thumbnails.count(), 1);
    const QString report = thumbnails[0][0].toString();
    QCOMPARE(report, QString::fromStdString(ItemOf(f->Row(0)).InfoText));
    QVERIFY2(report.contains("fx1.mts"), qPrintable(report));
    QCOMPARE(f->CurrentPosition(), 0);

    TVidoeItemFrm* first = f->Row(0);
    QTest::mouseClick(first->imgProfile, Qt::LeftButton);
    QCOMPARE(icons.count(), 1);
    const QPoint icon = first->imgProfile->mapToGlobal(QPoint(0, 0));
    QCOMPARE(icons[0][0].toPoint(), QPoint(icon.x() + first->imgProfile->width(), icon.y() - 18));
    QCOMPARE(effects.count() + thumbnails.count(), 2);  // each click reported once, by its own signal
  }

  // A trimmed row whose video is copied marks under its duration that the cut starts at a key
  // frame, with the whole note in the hints; it goes with the trim or the copy.
  void trimNoteOfACopiedVideo() {
    auto f = NewList();
    f->Add({Copy("small_240p.mts", "trim.mts")});
    TVidoeItemFrm* r = f->Rows()[0];
    ClickRow(r);
    TTaskList& list = f->Frame->List();
    const auto choose = [&](const char* name) {
      const TProfile* profile = FindProfile(*f->Adapter, name);
      QVERIFY(profile != nullptr);
      f->Adapter->SetCurrentProfile(*profile);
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

  // Dropped local files and folders are reported in the order of the drop (the shell adds them);
  // a drag without local files is not accepted.
  void dropsAreReported() {
    auto f = NewList();
    QSignalSpy drops(f->Frame.get(), &TVideoListFrm::PathsDropped);
    QTemporaryDir folder;
    const QString a = Copy("small_240p.mts", "drop0.mts"), b = Copy("small_240p.mts", "drop1.mts");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(a), QUrl("https://example.org/web.mts"), QUrl::fromLocalFile(b),
                  QUrl::fromLocalFile(folder.path())});
    QWidget* target = f->Frame->scrlbxVLContent->viewport();
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCOMPARE(drops.count(), 1);
    QCOMPARE(drops[0][0].toStringList(), QStringList({a, b, folder.path()}));
    QVERIFY(f->Rows().empty());

    QMimeData web;
    web.setUrls({QUrl("https://example.org/web.mts")});
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &refused);
    QVERIFY(!refused.isAccepted());
  }

  // Four selected rows with a profile convert at once; two without stay out and stay selected
  // until the batch has ended. Progress reports show on the gauge.
  void batchOfFour() {
    auto f = NewList();
    QStringList files;
    for (int i = 0; i < 4; ++i) files << Copy("long_240p.mts", QString("four%1.mts").arg(i));
    f->Add(files);
    f->List().SelectAll();
    const TProfile* mp4 = FindProfile(*f->Adapter, "MP4");
    f->Adapter->SetCurrentProfile(*mp4);
    f->Add({Copy("small_240p.mts", "noprofile0.mts"), Copy("small_240p.mts", "noprofile1.mts")});
    const auto rows = f->Rows();
    ClickRow(rows[4], Qt::ControlModifier);
    ClickRow(rows[5], Qt::ControlModifier);
    ClickRow(rows[0], Qt::ControlModifier);
    ClickRow(rows[0], Qt::ControlModifier);  // current again an item with a profile
    QVERIFY(f->List().StartConversion());
    QCOMPARE(f->Frame->List().RunningTasks().size(), size_t(4));

    // Progress of 30 s of 120 s shows 25%; an unknown total changes nothing.
    const auto running = f->Frame->List().RunningTasks();
    TVidoeItemFrm* first = f->Frame->RowWidget(running.begin()->second.get());
    TProgressInfo progress;
    progress.TaskIndex = running.begin()->first;
    progress.CurrentDuration = 30'000'000;
    progress.TotalDuration = 120'000'000;
    f->Frame->List().FFEncoderProgress(nullptr, &progress);
    QCOMPARE(first->sprgrsbrCvt->text(), QString("25%"));
    QVERIFY(first->sprgrsbrCvt->isVisibleTo(first));
    QCOMPARE(first->lblStatu->text(), QString("转换中..."));
    progress.TotalDuration = 0;
    progress.CurrentDuration = 90'000'000;
    f->Frame->List().FFEncoderProgress(nullptr, &progress);
    QCOMPARE(first->sprgrsbrCvt->text(), QString("25%"));

    std::map<TVidoeItemFrm*, QStringList> seen;
    auto record = [&] {
      for (int i = 0; i < 4; ++i) {
        QStringList& s = seen[rows[static_cast<size_t>(i)]];
        const QString t = rows[static_cast<size_t>(i)]->lblStatu->text();
        if (s.isEmpty() || s.back() != t) s << t;
      }
      return !f->List().Converting();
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
    QVERIFY(f->Frame->List().SelectedKeys().empty());
    QCOMPARE(f->View.State(TListAction::ClearAll), QString("on"));
    for (TListAction a : {TListAction::Convert, TListAction::CvtPause, TListAction::CvtStop})
      QCOMPARE(f->View.State(a), QString("off"));
    QVERIFY(f->View.Boxes.isEmpty());
  }

  void stoppedBatch() {
    auto f = NewList();
    f->Add({Copy("long_240p.mts", "st0.mts"), Copy("long_240p.mts", "st1.mts")});
    f->List().SelectAll();
    StartBatch(*f);
    const auto rows = f->Rows();
    QTRY_VERIFY_WITH_TIMEOUT(rows[0]->sprgrsbrCvt->isVisibleTo(rows[0]), 120000);
    // A converting row's profile icon is disabled: its press only selects, nothing is reported.
    QSignalSpy icons(f->Frame.get(), &TVideoListFrm::ProfileIconClicked);
    QVERIFY(!rows[0]->imgProfile->isEnabled());
    QTest::mouseClick(rows[0]->imgProfile, Qt::LeftButton);
    QCOMPARE(icons.count(), 0);
    f->List().StopAll();
    for (TVidoeItemFrm* r : rows) {
      QCOMPARE(r->lblStatu->text(), QString("已终止"));
      QVERIFY(!r->sprgrsbrCvt->isVisibleTo(r));
      QVERIFY(r->imgProfile->isEnabled());
      QCOMPARE(Section(r), QString("COLHEADER"));
    }
    QVERIFY(!f->List().Converting());
    QVERIFY(f->Frame->List().SelectedKeys().empty());
    QCOMPARE(f->View.State(TListAction::ClearAll), QString("on"));
    for (TListAction a : {TListAction::Convert, TListAction::CvtPause, TListAction::CvtStop})
      QCOMPARE(f->View.State(a), QString("off"));
  }

  // The skin's two sections give a row visibly different looks.
  void skinSectionsShowTheSelection() {
    QFile sheet(QDir::currentPath() + "/Skin/Aluminium.qss");
    QVERIFY2(sheet.open(QIODevice::ReadOnly), qPrintable(sheet.fileName()));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    auto f = NewList();
    f->Add({Copy("small_240p.mts", "skin.mts")});
    TVidoeItemFrm* r = f->Rows()[0];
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
    auto f = NewList();
    f->Add(Strings({sony, pana}));
    const auto rows = f->Rows();
    QCOMPARE(rows.size(), size_t(2));
    for (TVidoeItemFrm* r : rows) {
      QCOMPARE(r->imgSlit->Image().size(), QSize(320, 180));  // a 1920x1080 picture, kept small
      QVERIFY(r->lblLength->text().startsWith("00:00:0"));
      QCOMPARE(r->lblExt->text(), QString("mts"));
    }
    if (head42.empty() || head7.empty()) return;
    f->Add(Strings({head42, head7}));
    const size_t added = f->Rows().size() - 2;
    QCOMPARE(added + static_cast<size_t>(f->View.Boxes.size()) <= 2, true);
    for (const QString& t : f->View.Boxes) QVERIFY2(t.contains("不是本产品所支持的输入视频格式"), qPrintable(t));
    for (size_t i = 2; i < 2 + added; ++i) QCOMPARE(f->Rows()[i]->lblStatu->text(), QString("未转换"));
  }
};

QTEST_MAIN(TestVideoListFrm)
#include "tst_VideoListFrm.moc"
