// The main window over the real core and real media: layout, the enabling of the actions event
// by event, the pause toggle, the close guard, exit, the add commands, files from the command
// line, the keyboard shortcuts, the output folder rule, the folders remembered between runs and
// the operation log.
#include <QClipboard>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStyleOptionMenuItem>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "../GuiTestSupport.h"
#include "gui/app/OperationLog.h"
#include "Fixtures.h"
#include "gui/app/SplitterBar.h"
#include "gui/app/ToolBarFrm.h"
#include "gui/medialib/Dialogs.h"
#include "gui/medialib/Images.h"
#include "gui/player/PlayControlFrm.h"
#include "gui/player/PlayerPanel.h"
#include "gui/profiles/FloatConvertForm.h"
#include "medialib/MainThread.h"
#include "tasks/MediaInfo.h"
#include "tasks/TaskList.h"

namespace fs = std::filesystem;

class TestMainApp : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FOut;

  std::unique_ptr<TMainApp> App() { return NewMainApp(FOut.path()); }

  // Every action's enabled state as a string of 0 and 1 in this order:
  // AddFile AddDic RmvItem ClearAll ItemProperty SelectAll UnSelect Convert CvtPause CvtStop Clip
  // PopupCvtWnd Exit HelpOnline ContactUs AboutUs
  static QString States(const TMainApp& a) {
    QString s;
    for (const QAction* act : {a.actAddFile, a.actAddDic, a.actRmvItem, a.actClearAll, a.actItemProperty,
                               a.actSelectAll, a.actUnSelect, a.actConvert, a.actCvtPause, a.actCvtStop, a.actClip,
                               a.actPopupCvtWnd, a.actExit, a.actHelpOnline, a.actContactUs, a.actAboutUs})
      s += act->isEnabled() ? '1' : '0';
    return s;
  }

  static TMediaInfo& ItemOf(TVidoeItemFrm* row) { return row->Row()->MediaInfo(); }

  // The text a menu draws for one of its items, the shortcut after a tab (QMenu's own
  // initStyleOption, reached through a member pointer named in a derived class).
  struct TMenuText : QMenu {
    static QString Of(QMenu* menu, QAction* action) {
      QStyleOptionMenuItem option;
      (menu->*(&TMenuText::initStyleOption))(&option, action);
      return option.text;
    }
  };

  static void ActivateWindow(TMainApp& app) {
    app.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&app));
  }

 private slots:
  void initTestCase() {
    QVERIFY(FOut.isValid());
    // The settings are this test program's own (tests/gui/FreshSettings.cpp), not the user's.
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(home.contains("mts-test-config-"));
    QVERIFY2(RememberedFoldersFile().startsWith(home + "/"), qPrintable(RememberedFoldersFile()));
  }
  // Every test starts as on a first run.
  void init() { ForgetRememberedFolders(); }

  void layoutAndTexts() {
    auto app = App();
    QCOMPARE(app->windowTitle(), QString("TravikMTS/M2TS视频转换器 2.0.1"));
    QCOMPARE(app->centralWidget()->size(), QSize(1199, 650));
    QCOMPARE(app->minimumSize(), app->maximumSize());  // fixed border
    QCOMPARE(app->ToolBarFrm->geometry(), QRect(0, 0, 1199, 60));
    QCOMPARE(app->panelContent->geometry(), QRect(0, 62, 1199, 588));
    QCOMPARE(app->panelPlay->width(), 236);
    QCOMPARE(app->panelParams->width(), 224);
    QCOMPARE(app->spltr1->width(), 2);
    QCOMPARE(app->spltr2->width(), 2);
    QCOMPARE(app->panelLeft->width(), 1199 - 236 - 224 - 4);
    QCOMPARE(app->panelParams->geometry().right(), 1198);
    QCOMPARE(app->VideoListFrm->geometry(), QRect(0, 0, app->panelLeft->width(), 474));
    QCOMPARE(app->CtrlPanelFrm->geometry(), QRect(0, 474, app->panelLeft->width(), 588 - 474));
    // Control panel: the buttons keep to the right edge, the edits stretch.
    const int dx = app->CtrlPanelFrm->width() - 486;
    QCOMPARE(app->CtrlPanelFrm->btnOpenCvtWnd->geometry(), QRect(446 + dx, 12, 25, 22));
    QCOMPARE(app->CtrlPanelFrm->btnOutputOpen->geometry(), QRect(398 + dx, 43, 74, 24));
    QCOMPARE(app->CtrlPanelFrm->edtOutputBro->geometry(), QRect(96, 44, 297 + dx, 22));
    QCOMPARE(app->CtrlPanelFrm->mmoLog->toPlainText().split('\n').front(), QString("系统操作日志"));

    QStringList menus;
    for (QAction* m : app->menuBar()->actions()) menus << m->text();
    QCOMPARE(menus, QStringList({"   文件(&F)   ", "   编辑(&E)   ", "   转换(&C)   ", "   帮助(&H)   "}));
    QStringList edit;
    for (QAction* a : app->menuBar()->actions()[1]->menu()->actions()) edit << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(edit, QStringList({"移除所选项", "清空列表", "-", "选择所有项目", "取消全部选择", "-", "媒体剪辑"}));

    // Toolbar buttons run the actions and show their images and hints.
    TToolBarFrm* tb = app->ToolBarFrm;
    QCOMPARE(tb->tbtnAddFile->defaultAction(), app->actAddFile);
    QCOMPARE(tb->tbtnAddFile->menu(), app->pmMainFile);
    QCOMPARE(tb->tbtnRmvFile->menu(), app->pmMainRmv);
    QCOMPARE(tb->tbtnStop->defaultAction(), app->actCvtStop);
    QCOMPARE(tb->tbtnConvert->toolTip(), QString("开始转换所选项"));
    QCOMPARE(tb->lblTipInfo->text(), QString("非常感谢您使用Travik系列视频转换软件!"));
    QCOMPARE(TMainApp::ImageIndex(app->actCvtStop), 0);
    QCOMPARE(TMainApp::ImageIndex(app->actAddFile), 1);
    QCOMPARE(TMainApp::ImageIndex(app->actConvert), 8);
    QVERIFY(ListImage(TImageList::Action43, 10).size() == QSize(43, 43));
    QVERIFY(ListImage(TImageList::Action43, 11).isNull());

    // The header: seven sections; narrower than 800 pixels the name section is 150 wide.
    QHeaderView* header = app->VideoListFrm->shdrcntrlHeader;
    QCOMPARE(header->count(), 7);
    QCOMPARE(header->model()->headerData(0, Qt::Horizontal).toString(), QString(" 预览"));
    QCOMPARE(header->sectionSize(1), 150);
    app->VideoListFrm->scrlbxVLContent->resize(1000, 456);
    QCOMPARE(header->sectionSize(1), static_cast<int>(app->VideoListFrm->scrlbxVLContent->width() * 0.28) + 2);
  }

  void splitterResizesThePanelToItsRight() {
    auto app = App();
    const QPoint start = app->spltr2->mapToGlobal(QPoint(1, 100));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 100), QPointF(start), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(app->spltr2, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(-29, 100), QPointF(start - QPoint(30, 0)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(app->spltr2, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-29, 100), QPointF(start - QPoint(30, 0)), Qt::LeftButton,
                        {}, {});
    QApplication::sendEvent(app->spltr2, &release);
    QCOMPARE(app->panelParams->width(), 254);
    QCOMPARE(app->panelPlay->width(), 236);
    QTRY_COMPARE(app->panelLeft->width(), 1199 - 236 - 254 - 4);
  }

  // The enabling rules, event by event, over a real batch.
  void enablingTable() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(mp4 != nullptr);
    QTemporaryDir folder;
    fs::copy_file(fixtures::Path("small_240p.mts"), folder.filePath("in_folder.mts").toStdString());
    const std::string longClip = fixtures::Path("long_240p.mts");
    auto row = [&](int i) { return Rows(*app)[static_cast<size_t>(i)]; };

    struct TStep {
      const char* Event;
      std::function<void()> Do;
      const char* Expected;  // see States()
    };
    const TStep steps[] = {
        {"start-up", [] {}, "1100011000011111"},
        {"add folder",
         [&] {
           app->AddFolderPath(folder.path());
           QVERIFY(WaitForAdding(*app));
         },
         "1100011000011111"},
        {"add files",
         [&] {
           QVERIFY(AddAndWait(*app, Strings({longClip, longClip, longClip})));
         },
         "1101011000011111"},
        {"plain click, item without profile", [&] { ClickRow(row(0)); }, "1111111000111111"},
        {"profile chosen for the selection", [&] { app->DataAdapter().SetCurrentProfile(*mp4); }, "1111111100111111"},
        {"ctrl-click a second row without profile", [&] { ClickRow(row(1), Qt::ControlModifier); }, "1111111000111111"},
        {"profile chosen: both selected rows get it", [&] { app->DataAdapter().SetCurrentProfile(*mp4); },
         "1111111100111111"},
        // The current row is in the batch from its start: it cannot be edited.
        {"convert", [&] { app->actConvert->trigger(); }, "1100111011011111"},
        {"first progress: rows converting",
         [&] { QTRY_VERIFY_WITH_TIMEOUT(ItemOf(row(0)).Converting && ItemOf(row(1)).Converting, 120000); },
         "1100111011011111"},
        {"plain click a converting row", [&] { ClickRow(row(0)); }, "1100010011011111"},
        {"plain click a row that is not converting", [&] { ClickRow(row(2)); }, "1110111011111111"},
        {"the batch has ended", [&] { QTRY_VERIFY_WITH_TIMEOUT(!app->Converting(), 300000); }, "1111111000111111"},
        {"the selection is empty: click the row again", [&] { ClickRow(row(2)); }, "1111111000111111"},
        {"profile chosen for it", [&] { app->DataAdapter().SetCurrentProfile(*mp4); }, "1111111100111111"},
        {"convert again", [&] { app->actConvert->trigger(); }, "1100111011011111"},
        {"stop confirmed",
         [&] {
           TModalWatcher watcher;
           watcher.Answer = QMessageBox::Yes;
           app->actCvtStop->trigger();
           QCOMPARE(watcher.Texts, QStringList({"确定要停止所有转换中的任务吗"}));
           QCOMPARE(watcher.Icons, QStringList({"question"}));
         },
         "1101010000011111"},
    };
    for (const TStep& step : steps) {
      step.Do();
      if (QTest::currentTestFailed()) QFAIL(step.Event);
      QVERIFY2(States(*app) == step.Expected,
               qPrintable(QString("%1: %2, expected %3").arg(step.Event, States(*app), step.Expected)));
    }
    // The stopped batch leaves the list idle with nothing selected.
    QVERIFY(app->VideoListFrm->List().SelectedKeys().empty());
    QCOMPARE(Rows(*app)[2]->lblStatu->text(), QString("已终止"));
  }

  void stopAnsweredNoChangesNothing() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(AddAndWait(*app, Strings({fixtures::Path("long_240p.mts")})));
    ClickRow(Rows(*app)[0]);
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->actConvert->trigger();
    const QString before = States(*app);
    {
      TModalWatcher watcher;
      watcher.Answer = QMessageBox::No;
      app->actCvtStop->trigger();
      QCOMPARE(watcher.Texts.size(), 1);
    }
    QCOMPARE(States(*app), before);
    QVERIFY(app->Converting());
    TModalWatcher yes;
    app->actCvtStop->trigger();
    QVERIFY(!app->Converting());
  }

  // After a batch stopped while paused the action keeps the resume image: the next batch's first
  // press resumes (image 6), the second pauses (image 10).
  void pauseImageToggle() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(AddAndWait(*app, Strings({fixtures::Path("long_240p.mts")})));
    TVidoeItemFrm* r = Rows(*app)[0];
    ClickRow(r);
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->actConvert->trigger();
    QCOMPARE(TMainApp::ImageIndex(app->actCvtPause), 6);
    app->actCvtPause->trigger();
    QCOMPARE(TMainApp::ImageIndex(app->actCvtPause), 10);
    QCOMPARE(r->lblStatu->text(), QString("暂停中"));
    QCOMPARE(app->actCvtPause->toolTip(), QString("暂停转换"));
    {
      TModalWatcher watcher;
      app->actCvtStop->trigger();
    }
    QCOMPARE(r->lblStatu->text(), QString("已终止"));
    QCOMPARE(TMainApp::ImageIndex(app->actCvtPause), 10);

    ClickRow(r);
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->actConvert->trigger();
    QVERIFY(app->Converting());
    app->actCvtPause->trigger();  // resumes: nothing was paused
    QCOMPARE(TMainApp::ImageIndex(app->actCvtPause), 6);
    QCOMPARE(r->lblStatu->text(), QString("转换中..."));
    app->actCvtPause->trigger();
    QCOMPARE(TMainApp::ImageIndex(app->actCvtPause), 10);
    QCOMPARE(r->lblStatu->text(), QString("暂停中"));
    TModalWatcher watcher;
    app->actCvtStop->trigger();
  }

  void closeGuardRefusesWhileConverting() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(AddAndWait(*app, Strings({fixtures::Path("long_240p.mts")})));
    ClickRow(Rows(*app)[0]);
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->actConvert->trigger();
    {
      TModalWatcher watcher;
      QVERIFY(!app->close());
      QCOMPARE(watcher.Texts, QStringList({"确认所有转换停止后关闭窗体!\n请停止所有转换中的任务然后重试."}));
    }
    QVERIFY(app->isVisible());
    QVERIFY(app->VideoListFrm != nullptr);
    QVERIFY(app->HasDataAdapter());
    // Idle again, the close goes through and frees the task list and the selection service.
    TModalWatcher watcher;
    app->actCvtStop->trigger();
    QVERIFY(app->close());
    QVERIFY(app->VideoListFrm == nullptr);
    QVERIFY(!app->HasDataAdapter());
  }

  void addCommandsThroughTheirDialogs() {
    auto app = App();
    QTemporaryDir tree;
    fs::create_directories(tree.filePath("sub/deeper").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), tree.filePath("a.MTS").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), tree.filePath("e.m2ts").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), tree.filePath("sub/deeper/b.ts").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), tree.filePath("sub/c.xyz").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), tree.filePath("sub/noext").toStdString());
    {
      // Cancelling does nothing.
      TModalWatcher watcher;
      app->actAddDic->trigger();
      app->actAddFile->trigger();
      QCOMPARE(watcher.FileDialogs, 2);
    }
    QCOMPARE(Rows(*app).size(), size_t(0));
    QVERIFY(app->VideoListFrm->imgGuideInfo->isVisibleTo(app->VideoListFrm));
    {
      TModalWatcher watcher;
      watcher.Choose = QStringList{tree.path()};
      app->actAddDic->trigger();
    }
    QVERIFY(WaitForAdding(*app));
    // Only the extensions of the filter, in every sub-folder; nothing enabled.
    QCOMPARE(Rows(*app).size(), size_t(3));
    QVERIFY(!app->actClearAll->isEnabled());
    QVERIFY(!app->VideoListFrm->imgGuideInfo->isVisibleTo(app->VideoListFrm));
    QVERIFY(!app->VideoListFrm->imgIdxpic->isVisibleTo(app->VideoListFrm));
    {
      TModalWatcher watcher;
      watcher.Choose = QStringList{tree.filePath("a.MTS"), tree.filePath("e.m2ts")};
      app->actAddFile->trigger();
    }
    QVERIFY(WaitForAdding(*app));
    QCOMPARE(Rows(*app).size(), size_t(5));
    QVERIFY(app->actClearAll->isEnabled());
    QVERIFY(app->actSelectAll->isEnabled());
    app->actClearAll->trigger();
    QCOMPARE(Rows(*app).size(), size_t(0));
  }

  // A worker waiting in RunOnMain is served while a modal message box runs its loop: the box is
  // answered only once the worker's call has run on the main thread.
  void workerServedDuringAModalBox() {
    auto app = App();
    std::atomic<bool> served = false;
    std::thread worker;
    const TExpectModal answeredHere;
    QTimer answer;
    answer.setInterval(10);
    QElapsedTimer guard;
    guard.start();
    connect(&answer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      if (!worker.joinable()) worker = std::thread([&] { RunOnMain([&] { served = IsMainThread(); }); });
      if (served || guard.elapsed() > 20000) box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    ShowMessage(app.get(), "等待");
    answer.stop();
    const bool servedDuringBox = served;
    WaitWhilePumping([&] { return served.load(); });  // a call still queued runs now
    if (worker.joinable()) worker.join();
    QVERIFY(servedDuringBox);
  }

  void outputFolderRule() {
    auto app = App();
    TCtrlPanelFrm* cp = app->CtrlPanelFrm;
    QTemporaryDir other;
    cp->edtOutputBro->setText(other.path());
    QCOMPARE(app->DataAdapter().OutputDir(), other.path().toStdString());
    {
      TModalWatcher watcher;
      cp->edtOutputBro->setText(other.path() + "/missing");
      QCOMPARE(watcher.Texts, QStringList({"路径不存在或发生错误!"}));
      QCOMPARE(watcher.Icons, QStringList({"none"}));
    }
    QCOMPARE(cp->edtOutputBro->text(), other.path());
    QCOMPARE(app->DataAdapter().OutputDir(), other.path().toStdString());
    // Typing into the edit: each text that names no folder is answered and undone.
    {
      TModalWatcher watcher;
      cp->edtOutputBro->setFocus();
      cp->edtOutputBro->end(false);
      QTest::keyClicks(cp->edtOutputBro, "zz");
      QCOMPARE(watcher.Texts.size(), 2);
      QCOMPARE(cp->edtOutputBro->text(), other.path());
    }
    // A missing output folder: the message once, no loop.
    app->DataAdapter().SetOutputDir((other.path() + "/gone").toStdString());
    {
      TModalWatcher watcher;
      cp->edtOutputBro->setText("/no/such/folder");
      QCOMPARE(watcher.Texts.size(), 1);
      QCOMPARE(cp->edtOutputBro->text(), other.path() + "/gone");
      // The open button on a missing folder shows the message and opens nothing.
      cp->btnOutputOpen->click();
      QCOMPARE(watcher.Texts.size(), 2);
      QCOMPARE(watcher.Texts.back(), QString("路径不存在或发生错误!"));
    }
    // The folder picker's choice goes through the same rule.
    {
      TModalWatcher watcher;
      QTemporaryDir picked;
      watcher.Choose = QStringList{picked.path()};
      cp->BrowseOutputFolder();
      QCOMPARE(watcher.FileDialogs, 1);
      QCOMPARE(app->DataAdapter().OutputDir(), QDir(picked.path()).absolutePath().toStdString());
    }
  }

  void shortcutsOnActionsAndInMenus() {
    auto app = App();
    const struct {
      QAction* Action;
      const char* Keys;
      int Menu;  // index in the menu bar
    } table[] = {
        {app->actAddFile, "Ctrl+O", 0}, {app->actAddDic, "Ctrl+Shift+O", 0}, {app->actExit, "Ctrl+Q", 0},
        {app->actRmvItem, "Delete", 1}, {app->actSelectAll, "Ctrl+A", 1},    {app->actConvert, "Ctrl+Return", 2},
        {app->actHelpOnline, "F1", 3},
    };
    ActivateWindow(*app);
    for (const auto& row : table) {
      const QKeySequence keys(QString::fromLatin1(row.Keys));
      QCOMPARE(row.Action->shortcut(), keys);
      QMenu* menu = app->menuBar()->actions()[row.Menu]->menu();
      QVERIFY(menu->actions().contains(row.Action));
      QCOMPARE(TMenuText::Of(menu, row.Action), row.Action->text() + '\t' + keys.toString(QKeySequence::NativeText));
      // The key runs the action from the window (its command taken away: only the binding is checked).
      row.Action->disconnect(app.get());
      row.Action->setEnabled(true);
      QSignalSpy triggered(row.Action, &QAction::triggered);
      app->VideoListFrm->setFocus();
      QTest::keySequence(app->VideoListFrm, keys);
      QVERIFY2(triggered.count() == 1, row.Keys);
    }
    // The other items keep their bare captions.
    QCOMPARE(TMenuText::Of(app->menuBar()->actions()[1]->menu(), app->actClearAll), QString("清空列表"));
    QCOMPARE(app->actPlayPause->shortcut(), QKeySequence(Qt::Key_Space));
  }

  // Delete in the list removes the selection once; while remove is disabled the key reaches the
  // list, whose report then does nothing.
  void deleteInTheListRemovesOnce() {
    auto app = App();
    const std::string clip = fixtures::Path("small_240p.mts");
    app->AddFilePaths(Strings({clip, clip, clip}));
    QTRY_COMPARE(Rows(*app).size(), size_t(3));
    ActivateWindow(*app);
    ClickRow(Rows(*app)[0]);
    ClickRow(Rows(*app)[1], Qt::ControlModifier);
    app->VideoListFrm->setFocus();
    QSignalSpy removes(app->actRmvItem, &QAction::triggered);
    QSignalSpy reported(app->VideoListFrm, &TVideoListFrm::DeletePressed);
    QTest::keyClick(app->VideoListFrm, Qt::Key_Delete);
    QCOMPARE(removes.count(), 1);
    QCOMPARE(reported.count(), 0);
    QCOMPARE(Rows(*app).size(), size_t(1));
    QVERIFY(!app->actRmvItem->isEnabled());
    QTest::keyClick(app->VideoListFrm, Qt::Key_Delete);
    QCOMPARE(removes.count(), 1);
    QCOMPARE(reported.count(), 1);
    QCOMPARE(Rows(*app).size(), size_t(1));
    // Ctrl+A selects every row.
    QTest::keyClick(app->VideoListFrm, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(app->VideoListFrm->List().SelectedKeys().size(), size_t(1));
  }

  // Space plays and pauses the preview while the play control frame has the focus, and only then.
  void spacePlaysAndPausesInThePlayPanel() {
    auto app = App();
    app->AddFilePaths(Strings({fixtures::Path("long_240p.mts")}));
    QTRY_COMPARE(Rows(*app).size(), size_t(1));
    ActivateWindow(*app);
    ClickRow(Rows(*app)[0]);
    TPlayControlFrm* play = app->PlayControlFrm;
    QVERIFY(play->sbtbtnCanPlay->isVisible());
    app->VideoListFrm->setFocus();
    QTest::keyClick(app->VideoListFrm, Qt::Key_Space);  // the list has the focus: nothing plays
    QVERIFY(play->sbtbtnCanPlay->isVisible());
    play->spnlPlay->setFocus();
    QTest::keyClick(play->spnlPlay, Qt::Key_Space);
    QVERIFY(!play->sbtbtnCanPlay->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(play->btnStop->isEnabled(), 20000);  // the file is open and playing
    QCOMPARE(TPlayControlFrm::ImageIndex(play->btnPlayPause), int(TPlayControlFrm::imgPause));
    play->strckbrVolumn->setFocus();  // a control of the frame has the focus
    QTest::keyClick(play->strckbrVolumn, Qt::Key_Space);
    QCOMPARE(TPlayControlFrm::ImageIndex(play->btnPlayPause), int(TPlayControlFrm::imgPlay));
    play->btnStop->click();
  }

  // Files named on the command line are added as add files adds them: relative to the working
  // directory or as file URLs, a file that is no transport stream refused with its message.
  void commandLineFilesBecomeRows() {
    auto app = App();
    QTemporaryDir media;
    fs::copy_file(fixtures::Path("small_240p.mts"), media.filePath("one.mts").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), media.filePath("two 二.MTS").toStdString());
    fs::copy_file(fixtures::Path("tagged.mkv"), media.filePath("other.mkv").toStdString());
    TModalWatcher watcher;
    app->AddCommandLineFiles({QDir::current().relativeFilePath(media.filePath("one.mts")),
                              QUrl::fromLocalFile(media.filePath("two 二.MTS")).toString(),
                              media.filePath("other.mkv")});
    QTRY_COMPARE(Rows(*app).size(), size_t(2));
    QStringList names;
    for (TVidoeItemFrm* row : Rows(*app)) names << row->lblSourceName->toolTip();
    names.sort();
    QCOMPARE(names, QStringList({"one.mts", "two 二.MTS"}));
    QTRY_COMPARE(watcher.Texts.size(), 1);
    QVERIFY2(watcher.Texts[0].contains("other.mkv") && watcher.Texts[0].contains("不是本产品所支持的输入视频格式"),
             qPrintable(watcher.Texts[0]));
    QVERIFY(app->actClearAll->isEnabled());
    // Nothing named, nothing added.
    app->AddCommandLineFiles({});
    QCOMPARE(Rows(*app).size(), size_t(2));
  }

  // The output folder and the folder of the last add dialog come back in the next window; the
  // first time the add dialogs open in the desktop's videos folder, else in the home folder.
  void foldersRememberedAcrossRuns() {
    const QString userDirs = qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs";
    QTemporaryDir desk;
    const struct {
      const char* Case;
      bool VideosExist;
    } firstRuns[] = {{"videos folder", true}, {"no videos folder", false}};
    for (const auto& run : firstRuns) {
      const QString videos = desk.filePath(QString("Videos-%1").arg(run.VideosExist));
      if (run.VideosExist) QVERIFY(QDir().mkpath(videos));
      QFile dirs(userDirs);
      QVERIFY(dirs.open(QIODevice::WriteOnly));
      dirs.write(("XDG_VIDEOS_DIR=\"" + videos + "\"\n").toUtf8());
      dirs.close();
      auto app = App();
      TModalWatcher watcher;
      app->actAddFile->trigger();
      app->actAddDic->trigger();
      const QString expected = run.VideosExist ? videos : QDir::homePath();
      QVERIFY2(watcher.Directories == QStringList({expected, expected}),
               qPrintable(QString("%1: %2").arg(run.Case, watcher.Directories.join(", "))));
    }
    QFile::remove(userDirs);

    QTemporaryDir out, media;
    fs::create_directories(media.filePath("card/STREAM").toStdString());
    fs::copy_file(fixtures::Path("small_240p.mts"), media.filePath("card/STREAM/00000.MTS").toStdString());
    {
      auto first = App();  // nothing remembered
      first->CtrlPanelFrm->edtOutputBro->setText(out.path());
      TModalWatcher watcher;
      watcher.Choose = QStringList{media.filePath("card/STREAM/00000.MTS")};
      first->actAddFile->trigger();
      QTRY_COMPARE(Rows(*first).size(), size_t(1));
    }
    {
      auto second = std::make_unique<TMainApp>();
      second->show();
      QCOMPARE(second->CtrlPanelFrm->edtOutputBro->text(), out.path());
      QCOMPARE(second->DataAdapter().OutputDir(), out.path().toStdString());
      TModalWatcher watcher;
      second->actAddFile->trigger();  // cancelled: nothing changes
      watcher.Choose = QStringList{media.filePath("card")};
      second->actAddDic->trigger();
      QCOMPARE(watcher.Directories, QStringList({media.filePath("card/STREAM"), media.filePath("card/STREAM")}));
    }
    // The chosen folder is where the next add dialog opens.
    auto third = std::make_unique<TMainApp>();
    third->show();
    TModalWatcher watcher;
    third->actAddFile->trigger();
    QCOMPARE(watcher.Directories, QStringList({media.filePath("card")}));
  }

  // A remembered output folder that has gone since: the default folder, and the log says why.
  void goneOutputFolderFallsBackToTheDefault() {
    QTemporaryDir home;
    const QString docs = home.filePath("Documents");
    QVERIFY(QDir().mkpath(docs));
    QString gone;
    {
      QTemporaryDir folder;
      gone = folder.path();
      auto first = App();
      first->CtrlPanelFrm->edtOutputBro->setText(gone);
      QCOMPARE(RememberedOutputDir(), gone);
    }
    QVERIFY(!QFileInfo::exists(gone));
    qputenv("XDG_DOCUMENTS_DIR", docs.toUtf8());
    auto second = std::make_unique<TMainApp>();
    second->show();
    qunsetenv("XDG_DOCUMENTS_DIR");
    const QString fallback = docs + "/Video Converter";
    QCOMPARE(second->CtrlPanelFrm->edtOutputBro->text(), fallback);
    QVERIFY(QFileInfo(fallback).isDir());
    const QStringList log = second->CtrlPanelFrm->mmoLog->toPlainText().split('\n');
    QVERIFY2(log.contains("***上次的输出文件目录已不存在: " + gone + ", 使用默认目录: " + fallback),
             qPrintable(log.join('\n')));
  }

  // What an interrupted run left in the remembered output folder is named in the log at start,
  // and stays.
  void leftoversInTheRememberedFolderAreNamedAtStart() {
    QTemporaryDir out;
    ForgetRememberedFolders();
    RememberOutputDir(out.path());
    const QString leftover = out.filePath("clip_(new)_abcd.partial.mp4");
    {
      QFile file(leftover);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("x");
    }
    auto app = std::make_unique<TMainApp>();
    app->show();
    QCOMPARE(app->DataAdapter().OutputDir(), out.path().toStdString());
    const QStringList log = app->CtrlPanelFrm->mmoLog->toPlainText().split('\n');
    QVERIFY2(log.contains("***输出文件夹里有上次中断的转换留下的未完成文件 (未删除): clip_(new)_abcd.partial.mp4"),
             qPrintable(log.join('\n')));
    QVERIFY(QFileInfo::exists(leftover));
  }

  void outputFolderIsCreatedWhenMissing() {
    QTemporaryDir home;
    const QString docs = home.filePath("Documents");
    QDir().mkpath(docs);
    qputenv("XDG_DOCUMENTS_DIR", docs.toUtf8());
    auto app = NewMainApp("");
    qunsetenv("XDG_DOCUMENTS_DIR");
    QCOMPARE(app->CtrlPanelFrm->edtOutputBro->text(), docs + "/Video Converter");
    QVERIFY(QFileInfo(docs + "/Video Converter").isDir());
  }

  void logKeepsLinesWrittenBeforeThePanel() {
    auto app = std::make_unique<TMainApp>();
    // Lines written between the selection service's creation and the first show.
    app->DataAdapter().AddLog("erste Zeile");
    app->DataAdapter().AddLog("");
    app->DataAdapter().AddLog("***第三行");
    app->show();
    TOperationLog* log = app->CtrlPanelFrm->mmoLog;
    QStringList lines = log->toPlainText().split('\n');
    QVERIFY2(lines.size() >= 4, qPrintable(log->toPlainText()));
    QCOMPARE(lines[0], QString("系统操作日志"));
    const int at = lines.indexOf("erste Zeile");
    QVERIFY(at > 0);
    QCOMPARE(lines[at + 1], QString(""));
    QCOMPARE(lines[at + 2], QString("***第三行"));
    app->DataAdapter().SetLog("截图成功: x.jpg");
    QCOMPARE(log->toPlainText(), QString("截图成功: x.jpg"));
    app->DataAdapter().AddLog("");
    QCOMPARE(log->toPlainText(), QString("截图成功: x.jpg\n"));
  }

  void profileBoxFollowsTheItem() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(AddAndWait(*app, Strings({fixtures::Path("small_240p.mts")})));
    QLineEdit* box = app->CtrlPanelFrm->edtProfileName;
    ClickRow(Rows(*app)[0]);
    QCOMPARE(box->text(), QString("请为媒体文件选择转换方案"));
    app->DataAdapter().SetCurrentProfile(*mp4);
    QCOMPARE(box->text(), QString::fromStdString(mp4->FullName));
    app->actUnSelect->trigger();
    QCOMPARE(box->text(), QString());
    // A profile picked with no item current still shows at once.
    app->DataAdapter().SetCurrentProfile(*mp4);
    QCOMPARE(box->text(), QString::fromStdString(mp4->FullName));
    // Box and button open the chooser from the control panel.
    app->PopupCvtWnd(true, QPoint(1, 2));
    QVERIFY(app->PopupFromItem());
    app->FloatConvertForm->hide();
    QTest::mouseClick(box, Qt::LeftButton);
    QVERIFY(!app->PopupFromItem());
  }

  void helpPagesNeedAnAddress() {
    auto app = App();
    qunsetenv(TMainApp::kHelpUrlVariable);
    app->actHelpOnline->trigger();
    qputenv(TMainApp::kContactUrlVariable, "file:///etc/passwd");
    app->actContactUs->trigger();
    qunsetenv(TMainApp::kContactUrlVariable);
    const QString log = app->CtrlPanelFrm->mmoLog->toPlainText();
    QVERIFY2(log.contains("MTS_HELP_URL") && log.contains("MTS_CONTACT_URL"), qPrintable(log));
  }

  // The log box shows its newest line that says something, from its start: a longer line is cut
  // with "…" and is whole in the tooltip; a double click opens the whole log to read and copy.
  void logShowsTheNewestLine() {
    auto app = App();
    TOperationLog* log = app->CtrlPanelFrm->mmoLog;
    QCOMPARE(log->VisibleText(), QString("系统操作日志"));
    // A command that says something only in the log: its line is what the box shows.
    qunsetenv(TMainApp::kHelpUrlVariable);
    app->actHelpOnline->trigger();
    QVERIFY2(log->VisibleText().contains("MTS_HELP_URL"), qPrintable(log->VisibleText()));
    QCOMPARE(log->VisibleText(), log->toPlainText().split('\n').back());
    // A line wider than the box, then an empty separator line.
    const QString longLine = "***" + QString("很长的一行日志文字").repeated(20);
    app->DataAdapter().AddLog(longLine.toStdString());
    app->DataAdapter().AddLog("");
    const QString shown = log->VisibleText();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && longLine.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(log->fontMetrics().horizontalAdvance(shown) <= log->contentsRect().width());
    QCOMPARE(log->toolTip(), longLine);
    app->DataAdapter().AddLog("短行");
    QCOMPARE(log->VisibleText(), QString("短行"));
    QCOMPARE(log->toolTip(), QString(TOperationLog::kOpenHint));

    QTest::mouseDClick(log, Qt::LeftButton);
    QPlainTextEdit* full = log->FullView();
    QVERIFY(full != nullptr);
    QTRY_VERIFY(full->isVisible());
    QVERIFY(full->isReadOnly());
    QCOMPARE(full->toPlainText(), log->toPlainText());
    QVERIFY(full->toPlainText().contains("\n" + longLine + "\n\n短行"));
    app->DataAdapter().AddLog("之后的一行");
    QVERIFY(full->toPlainText().endsWith("\n之后的一行"));
    full->selectAll();
    full->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), log->toPlainText());
  }

  // "打开" says which folder it could not open (the offscreen platform opens none).
  void openButtonSaysWhenItCannotOpen() {
    auto app = App();
    TModalWatcher watcher;
    app->CtrlPanelFrm->btnOutputOpen->click();
    QCOMPARE(watcher.Texts, QStringList({"无法打开文件夹: " + FOut.path()}));
    QCOMPARE(watcher.Icons, QStringList({"warning"}));
  }

  // Last: it runs the application's loop, which a later test must not need.
  void exitWhileConvertingSkipsTheGuard() {
    auto app = App();
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(AddAndWait(*app, Strings({fixtures::Path("long_240p.mts")})));
    ClickRow(Rows(*app)[0]);
    app->DataAdapter().SetCurrentProfile(*mp4);
    app->actConvert->trigger();
    QVERIFY(app->Converting());
    TModalWatcher watcher;
    QTimer::singleShot(0, app->actExit, &QAction::trigger);
    QCOMPARE(QCoreApplication::exec(), 0);  // the loop ended
    QVERIFY(watcher.Texts.isEmpty());       // no refusal
    QVERIFY(app->isVisible());              // the close handler did not run
    QVERIFY(app->HasDataAdapter());
    app.reset();  // the running batch ends with the window
  }
};

QTEST_MAIN(TestMainApp)
#include "tst_MainApp.moc"
