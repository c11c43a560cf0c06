// The profile chooser and both parameter panels in the main window: a row's profile icon opens
// the chooser beside it, the chosen profile fills both panels, a change in one panel shows in the
// other and on the row, and the task list's resets reach the panels.
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QtTest>

#include "../GuiTestSupport.h"
#include "PanelHarness.h"
#include "gui/profiles/AllParamsFrm.h"
#include "gui/profiles/FloatConvertForm.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "medialib/MainThread.h"
#include "tasks/TaskList.h"

namespace {

void Hover(QListWidget* list, int row) {
  const QPoint pos = list->visualItemRect(list->item(row)).center();
  QMouseEvent move(QEvent::MouseMove, pos, list->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
}

}  // namespace

class PanelsInMainAppTest : public QObject {
  Q_OBJECT

 private slots:
  void ChooserAndPanelsFollowTheRow() {
    const std::string clip = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts");
    if (clip.empty()) QSKIP("the shared recordings are not there");
    QTemporaryDir out;
    auto app = NewMainApp(out.path());
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    QVERIFY(AddAndWait(*app, Strings({clip})));
    QCOMPARE(Rows(*app).size(), size_t(1));
    TVidoeItemFrm* row = Rows(*app).front();
    TMediaInfo& item = row->Row()->MediaInfo();

    // The row's icon selects the row and opens the chooser beside the icon.
    QTest::mouseClick(row->imgProfile, Qt::LeftButton);
    TFloatConvertForm* chooser = app->FloatConvertForm;
    QVERIFY(chooser != nullptr);
    QVERIFY(chooser->isVisible());
    const QPoint icon = row->imgProfile->mapToGlobal(QPoint(0, 0));
    QCOMPARE(chooser->pos(), QPoint(icon.x() + row->imgProfile->width(), icon.y() - 18));

    Hover(chooser->lstCatelog, 0);
    Hover(chooser->lstProfiles, 0);
    const TProfile* chosen = chooser->ProfileAt(0);
    QVERIFY(chosen != nullptr && !chosen->VideoCodecs.empty());
    QTest::mouseClick(chooser->lstProfiles->viewport(), Qt::LeftButton, {},
                      chooser->lstProfiles->visualItemRect(chooser->lstProfiles->item(0)).center());
    QVERIFY(!chooser->isVisible());
    QCOMPARE(item.Profile, chosen);
    QVERIFY(app->QuickParamsFrm->mmoProDescrip->toPlainText().startsWith(Q(chosen->FullName)));
    QCOMPARE(app->AllParamsFrm->CommenFrm->cbbExtName->currentText(), Q(item.ExtName));
    QVERIFY(app->AllParamsFrm->VideoFrm->cbbFrmSize->isEnabled());

    // A quick panel change shows in the detailed panel and on the row's estimate.
    const QString sizeBefore = row->lblSize_C->text();
    QVERIFY(Choose(app->QuickParamsFrm->cbbVQuality, 2));
    QCOMPARE(app->AllParamsFrm->VideoFrm->cbbBitrate->currentText(), Q(item.VideoBitrate));
    QVERIFY(row->lblSize_C->text() != sizeBefore);
    // And the other way round.
    QVERIFY(Choose(app->AllParamsFrm->VideoFrm->cbbFrmSize, 1));
    QCOMPARE(app->QuickParamsFrm->cbbFrmSize->currentIndex(), 1);

    // A conversion disables both panels, which keep their content.
    app->actConvert->trigger();
    QVERIFY(app->Converting());
    QVERIFY(!app->QuickParamsFrm->cbbVQuality->isEnabled());
    QVERIFY(!app->AllParamsFrm->VideoFrm->cbbFrmSize->isEnabled());
    QCOMPARE(app->AllParamsFrm->VideoFrm->cbbFrmSize->currentIndex(), 1);
    QVERIFY(
        WaitWhilePumping([&] { return !app->Converting(); }, std::chrono::milliseconds(5), std::chrono::minutes(5)));

    // Clearing the selection resets the quick panel.
    app->VideoListFrm->List().ClearSelection();
    QCOMPARE(app->QuickParamsFrm->mmoProDescrip->toPlainText(), QString("未选择方案"));
    QVERIFY(!app->QuickParamsFrm->cbbFrmSize->isEnabled());
  }
};

QTEST_MAIN(PanelsInMainAppTest)
#include "tst_PanelsInMainApp.moc"
