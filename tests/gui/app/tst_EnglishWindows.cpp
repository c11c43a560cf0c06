// Every window under the English interface, with rows on the list: the main window (menus, list,
// control panel, both parameter panels, the player), the profile chooser, the media information
// window, the effect editor's three pages and a message box. No Chinese text is left in a visible
// control (file names are the test's own, all in ASCII), and every caption fits its control at the
// windows' fixed sizes. The same walk under the Chinese interface shows Chinese menus, as before.
// With MTS_SHOT_DIR set, every window walked is also saved there as <language>_<window>.png.
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QTabWidget>
#include <QtTest>

#include "../EnglishTexts.h"
#include "../GuiTestSupport.h"
#include "Fixtures.h"
#include "gui/effects/EffectForm.h"
#include "gui/lang/UiLanguage.h"
#include "gui/profiles/FloatConvertForm.h"
#include "gui/tasks/ItmDetailFM.h"
#include "tasks/MediaInfo.h"
#include "tasks/VideoItemModel.h"

Q_DECLARE_METATYPE(TUiLanguage)

namespace {

// The texts of the menu bar's menus and of their items.
QStringList MenuFaults(QMenuBar* bar) {
  QStringList faults;
  for (QAction* menu : bar->actions()) {
    if (HasChinese(menu->text())) faults << "menu: " + menu->text();
    for (QAction* item : menu->menu()->actions())
      if (HasChinese(item->text()) || HasChinese(item->toolTip()))
        faults << "menu item: " + item->text() + " / " + item->toolTip();
  }
  return faults;
}

// The row's state and size texts, each of them in the room the row gives it.
QStringList StateFaults(const TVidoeItemFrm& row) {
  QStringList faults;
  const char* const states[] = {"未转换", "转换完成", "转换中...", "暂停中", "已终止", "正在终止...", "等待中..."};
  for (const char* state : states) {
    const QString text = QCoreApplication::translate("TVideoItemModel", state);
    if (row.lblStatu->fontMetrics().horizontalAdvance(text) > row.lblStatu->contentsRect().width())
      faults << "row state does not fit: " + text;
  }
  for (const char* size : {TVideoItemModel::kUnknown, TVideoItemModel::kNoEstimate}) {
    const QString text = QCoreApplication::translate("TVideoItemModel", size);
    if (row.lblSize_C->fontMetrics().horizontalAdvance(text) > row.lblSize_C->contentsRect().width())
      faults << "row size does not fit: " + text;
  }
  return faults;
}

}  // namespace

class TestEnglishWindows : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir FOut;
  QString FLanguage;

  void Shot(QWidget* window, const QString& name) {
    const QString dir = qEnvironmentVariable("MTS_SHOT_DIR");
    if (!dir.isEmpty()) window->grab().save(dir + "/" + FLanguage + "_" + name + ".png");
  }

  // The faults of a window, after saving its picture; under Chinese, the system's own texts, only
  // a caption wider than its control counts.
  QStringList Walk(QWidget* window, const QString& name, bool english) {
    Shot(window, name);
    QStringList faults;
    for (const QString& fault : TextFaults(window))
      if (english || fault.contains(": does not fit ")) faults << name + ": " + fault;
    return faults;
  }

 private slots:
  void initTestCase() {
    QVERIFY(FOut.isValid());
    // The window program's skin.
    QFile skin(QStringLiteral("Skin/Aluminium.qss"));
    if (skin.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
  }
  void cleanupTestCase() { InstallUiLanguage(TUiLanguage::Chinese); }

  void everyWindow_data() {
    QTest::addColumn<TUiLanguage>("language");
    QTest::newRow("en") << TUiLanguage::English;
    QTest::newRow("zh") << TUiLanguage::Chinese;
  }
  void everyWindow() {
    QFETCH(TUiLanguage, language);
    const bool english = language == TUiLanguage::English;
    FLanguage = english ? "en" : "zh";
    InstallUiLanguage(language);
    auto app = NewMainApp(FOut.path());
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QVERIFY(AddAndWait(*app, {QString::fromStdString(fixtures::Path("hd_720p50.mts")),
                              QString::fromStdString(fixtures::Path("small_240p.mts"))}));
    QCOMPARE(Rows(*app).size(), size_t(2));
    ClickRow(Rows(*app)[0]);
    const TProfile* mp4 = FindProfile(app->DataAdapter(), "MP4");
    QVERIFY(mp4 != nullptr);
    app->DataAdapter().SetCurrentProfile(*mp4);
    QTRY_COMPARE(app->CtrlPanelFrm->edtProfileName->text(), QString::fromStdString(mp4->ShownFullName()));

    // A row's profile name is the catalogue's and cut to the room it has, in both languages.
    QStringList faults =
        Walk(app.get(), "main", english)
            .filter(QRegularExpression(
                "^(?!.*lblProfileName: cut off: " +
                QRegularExpression::escape(QString::fromStdString(mp4->ShownFullName()).left(8)) + ")"));
    faults << StateFaults(*Rows(*app)[0]);
    if (english)
      faults << MenuFaults(app->menuBar());
    else
      QCOMPARE(app->menuBar()->actions().front()->text(), QString("   文件(&F)   "));

    app->actPopupCvtWnd->trigger();
    QVERIFY(app->FloatConvertForm != nullptr && QTest::qWaitForWindowExposed(app->FloatConvertForm));
    faults << Walk(app->FloatConvertForm, "chooser", english);
    app->FloatConvertForm->hide();

    app->actItemProperty->trigger();
    QVERIFY(app->ItmDetailFM != nullptr && QTest::qWaitForWindowExposed(app->ItmDetailFM));
    faults << Walk(app->ItmDetailFM, "information", english);
    app->ItmDetailFM->hide();

    {
      TEffectForm editor(app->DataAdapter(), app.get());
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      for (int page = 0; page < editor.lTSPageEffect->count(); ++page) {
        editor.lTSPageEffect->setCurrentIndex(page);
        faults << Walk(&editor, QStringLiteral("editor%1").arg(page), english);
      }
    }

    // A message box: the control panel refuses a folder that does not exist.
    {
      TModalWatcher watcher;
      app->CtrlPanelFrm->edtOutputBro->setText(FOut.path() + "/missing");
      QTRY_COMPARE(watcher.Texts.size(), 1);
      if (english && HasChinese(watcher.Texts.front())) faults << "message box: " + watcher.Texts.front();
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }
};

QTEST_MAIN(TestEnglishWindows)
#include "tst_EnglishWindows.moc"
