// The profile chooser over the real catalogue (and a catalogue made of its profile files with
// categories of 8 and 9 profiles): hover selection without refills, the scroll buttons and their
// timers, the description rule, a click announcing the profile, dismissal, and the main
// window's placement.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>

#include "PanelHarness.h"
#include "gui/app/CtrlPanelFrm.h"
#include "gui/app/MainApp.h"
#include "gui/profiles/FloatConvertForm.h"
#include "profiles/PfDataAdapter.h"

namespace fs = std::filesystem;

namespace {

void MoveMouse(QListWidget* list, const QPoint& pos) {
  QMouseEvent move(QEvent::MouseMove, pos, list->viewport()->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
}
void MoveOnto(QListWidget* list, int row, QPoint offset = {}) {
  MoveMouse(list, list->visualItemRect(list->item(row)).center() + offset);
}
void Enter(QWidget* w) {
  QEnterEvent enter(QPointF(2, 2), w->mapTo(w->window(), QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
  QApplication::sendEvent(w, &enter);
}
void Leave(QWidget* w) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(w, &leave);
}

// A catalogue folder whose categories hold `counts[i]` copies of the catalogue's MP4 profile.
std::string CatalogueWithCounts(const std::vector<int>& counts) {
  const fs::path dir = fs::path(fixtures::Dir()) / "chooser_catalogue";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy("Profile", dir / "Profile", fs::copy_options::recursive);
  std::ofstream index(dir / "Profile" / "general.xml", std::ios::trunc);
  index << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<general><name>test</name><catalog>\n";
  for (size_t i = 0; i < counts.size(); ++i) {
    index << "<category name=\"c" << counts[i] << "\" icon=\"" << i << "\" viewname=\"分类" << counts[i] << "\">\n";
    for (int p = 0; p < counts[i]; ++p) index << "<profile href=\"profiles/mp4.xml\"/>\n";
    index << "</category>\n";
  }
  index << "</catalog></general>\n";
  return dir.string() + "/";
}

}  // namespace

class FloatConvertTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TPfDataAdapter> Adapter;
  std::unique_ptr<TFloatConvertForm> Form;
  std::vector<const TProfile*> Announced;

  void Open(std::unique_ptr<TPfDataAdapter> adapter) {
    Form.reset();
    Adapter = std::move(adapter);
    QVERIFY2(Adapter->Loaded(), Adapter->LoadError().c_str());
    Adapter->SetProfileObserver(4, [this](const TProfile& p) { Announced.push_back(&p); });
    Form = std::make_unique<TFloatConvertForm>(*Adapter, nullptr);
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  }
  int CategoryRow(const std::string& name) const {
    for (int i = 0; i < Form->lstCatelog->count(); ++i)
      if (Form->lstCatelog->item(i)->text().startsWith(Q(name + ","))) return i;
    return -1;
  }

 private slots:
  void init() {
    TFloatConvertForm::LastCategoryText.clear();
    TFloatConvertForm::LastProfileText.clear();
    Announced.clear();
  }
  void cleanup() {
    Form.reset();
    Adapter.reset();
  }

  void ShowsTheCategoriesAndRefillsOnlyForAnotherCategory() {
    Open(std::make_unique<TPfDataAdapter>());
    QCOMPARE(Form->size(), QSize(492, 409));
    const auto& lines = Adapter->GetCategories();
    QCOMPARE(Form->lstCatelog->count(), static_cast<int>(lines.size()));
    QVERIFY(lines.size() >= 2);
    QCOMPARE(Form->lstCatelog->item(0)->text(), Q(lines[0]));
    QCOMPARE(Form->lstProfiles->count(), 0);

    QSignalSpy inserted(Form->lstProfiles->model(), &QAbstractItemModel::rowsInserted);
    MoveOnto(Form->lstCatelog, 0);
    const auto* first = Adapter->GetCategoryProfiles(ParseCommaText(lines[0])[0]);
    QCOMPARE(Form->lstProfiles->count(), static_cast<int>(first->size()));
    QCOMPARE(Form->lstProfiles->item(0)->text(), QString("Profile0"));
    QCOMPARE(Form->ProfileAt(0), first->front().get());
    QCOMPARE(Form->lstCatelog->currentRow(), 0);
    const int fills = inserted.count();

    // Within the same line: no refill, the hover selection of a profile stays.
    MoveOnto(Form->lstProfiles, 1);
    QCOMPARE(Form->lstProfiles->currentRow(), 1);
    MoveOnto(Form->lstCatelog, 0, QPoint(10, 5));
    QCOMPARE(inserted.count(), fills);
    QCOMPARE(Form->lstProfiles->currentRow(), 1);

    // Another line refills at once, without a click.
    MoveOnto(Form->lstCatelog, 1);
    QVERIFY(inserted.count() > fills);
    const auto* second = Adapter->GetCategoryProfiles(ParseCommaText(lines[1])[0]);
    QCOMPARE(Form->lstProfiles->count(), static_cast<int>(second->size()));
    QCOMPARE(Form->ProfileAt(0), second->front().get());
  }

  // Profile0 of one category, then Profile0 of another: both lines have the same text, so the
  // hover does not select the new line.
  void SameLineTextInAnotherCategoryKeepsTheSelection() {
    Open(std::make_unique<TPfDataAdapter>(CatalogueWithCounts({3, 4})));
    MoveOnto(Form->lstCatelog, 0);
    MoveOnto(Form->lstProfiles, 0);
    QCOMPARE(Form->lstProfiles->currentRow(), 0);
    MoveOnto(Form->lstCatelog, 1);
    MoveOnto(Form->lstProfiles, 0);
    QCOMPARE(Form->lstProfiles->currentRow(), -1);
    MoveOnto(Form->lstProfiles, 2);
    QCOMPARE(Form->lstProfiles->currentRow(), 2);
    QVERIFY(Form->scrlbxProList->hasFocus());
  }

  void EightProfilesNeedNoScrollButtonsNineDo() {
    Open(std::make_unique<TPfDataAdapter>(CatalogueWithCounts({8, 9})));
    MoveOnto(Form->lstCatelog, 0);
    QCOMPARE(Form->lstProfiles->count(), 8);
    QVERIFY(!Form->btnScrollUP->isEnabled());
    QVERIFY(!Form->btnScrollDown->isEnabled());
    // All eight lines fit between the buttons.
    const QRect last = Form->lstProfiles->visualItemRect(Form->lstProfiles->item(7));
    QVERIFY(Form->lstProfiles->viewport()->rect().contains(last));
    MoveOnto(Form->lstCatelog, 1);
    QCOMPARE(Form->lstProfiles->count(), 9);
    QVERIFY(Form->btnScrollUP->isEnabled());
    QVERIFY(Form->btnScrollDown->isEnabled());
  }

  // Every category of the shipped catalogue: the buttons follow the count, and resting on the
  // down button reaches the last profile and scrolls it into view.
  void EveryShippedCategoryIsUsable() {
    Open(std::make_unique<TPfDataAdapter>());
    for (int row = 0; row < Form->lstCatelog->count(); ++row) {
      MoveOnto(Form->lstCatelog, row);
      const int count = Form->lstProfiles->count();
      QVERIFY(count > 0);
      QCOMPARE(Form->btnScrollDown->isEnabled(), count >= 9);
      if (count < 9) continue;
      Enter(Form->btnScrollDown);
      QTRY_COMPARE_WITH_TIMEOUT(Form->lstProfiles->currentRow(), count - 1, 60000);
      Leave(Form->btnScrollDown);
      QVERIFY(!Form->tmrSrollDown->isActive());
      const QRect last = Form->lstProfiles->visualItemRect(Form->lstProfiles->item(count - 1));
      QVERIFY(Form->lstProfiles->viewport()->rect().contains(last));
    }
  }

  void ScrollTimers() {
    Open(std::make_unique<TPfDataAdapter>(CatalogueWithCounts({9})));
    MoveOnto(Form->lstCatelog, 0);
    QCOMPARE(Form->lstProfiles->currentRow(), -1);
    QCOMPARE(Form->tmrScrollUP->interval(), 100);
    // Down without a selection selects the first line.
    Enter(Form->btnScrollDown);
    QVERIFY(Form->tmrSrollDown->isActive());
    QTRY_COMPARE(Form->lstProfiles->currentRow(), 0);
    Leave(Form->btnScrollDown);
    QVERIFY(!Form->tmrSrollDown->isActive());
    // Up on the first line does nothing.
    Form->lstProfiles->setCurrentRow(0);
    QSignalSpy ticks(Form->tmrScrollUP, &QTimer::timeout);
    Enter(Form->btnScrollUP);
    QVERIFY(ticks.wait());
    QCOMPARE(Form->lstProfiles->currentRow(), 0);
    Form->lstProfiles->setCurrentRow(3);
    QTRY_COMPARE(Form->lstProfiles->currentRow(), 0);
    Leave(Form->btnScrollUP);
    QVERIFY(!Form->tmrScrollUP->isActive());
  }

  void DescriptionRule() {
    Open(std::make_unique<TPfDataAdapter>());
    const QFontMetrics fm = Form->fontMetrics();
    // A text exactly 450 pixels wide, from wide and narrow characters.
    QString exact;
    for (int n = 30; n <= 34 && exact.isEmpty(); ++n)
      for (int a = 0; a < 6 && exact.isEmpty(); ++a)
        for (int i = 0; i < 6 && exact.isEmpty(); ++i)
          for (int h = 0; h < 6 && exact.isEmpty(); ++h) {
            const QString t = QString("中").repeated(n) + QString("a").repeated(a) + QString("i").repeated(i) +
                              QString(QChar(0x200A)).repeated(h);
            if (fm.horizontalAdvance(t) == 450) exact = t;
          }
    if (fm.horizontalAdvance(exact) != 450) QSKIP("no text of exactly 450 pixels in this font");
    QCOMPARE(Form->ProfileDescText(exact), exact);
    const QString wide = exact + "中";
    QCOMPARE(Form->ProfileDescText(wide), wide.left(48) + "..");
    const QString longText = QString("长").repeated(60);
    QCOMPARE(Form->ProfileDescText(longText), QString("长").repeated(48) + "..");
    // As drawn, a line never runs out of the list: cut to its width and ended with "..".
    const int width = Form->lstProfiles->viewport()->width() - 46;
    const QString drawn = Form->FitLineText(Form->ProfileDescText(exact), width);
    QVERIFY(drawn.endsWith(".."));
    QVERIFY(fm.horizontalAdvance(drawn) <= width);
    QVERIFY(exact.startsWith(drawn.chopped(2)));
    QCOMPARE(Form->FitLineText("MP4", width), QString("MP4"));
  }

  void ClickAnnouncesTheProfileAndHides() {
    Open(std::make_unique<TPfDataAdapter>());
    MoveOnto(Form->lstCatelog, 0);
    MoveOnto(Form->lstProfiles, 1);
    QCOMPARE(TFloatConvertForm::LastProfileText, std::string("Profile1"));
    const TProfile* expected = Form->ProfileAt(1);
    const QRect r = Form->lstProfiles->visualItemRect(Form->lstProfiles->item(1));
    QTest::mouseClick(Form->lstProfiles->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(Announced.size(), size_t(1));
    QCOMPARE(Announced.front(), expected);
    QVERIFY(!Form->isVisible());

    // Shown again: the categories are refilled, the last category's profiles stay, and pointing
    // at that category again does not refill them.
    QSignalSpy inserted(Form->lstProfiles->model(), &QAbstractItemModel::rowsInserted);
    Form->show();
    QCOMPARE(
        Form->lstProfiles->count(),
        static_cast<int>(Adapter->GetCategoryProfiles(ParseCommaText(TFloatConvertForm::LastCategoryText)[0])->size()));
    QCOMPARE(Form->lstCatelog->currentRow(), 0);
    MoveOnto(Form->lstCatelog, 0);
    QCOMPARE(inserted.count(), 0);
  }

  void EscapeDismissesWithoutAChoice() {
    Open(std::make_unique<TPfDataAdapter>());
    MoveOnto(Form->lstCatelog, 0);
    MoveOnto(Form->lstProfiles, 0);
    QTest::keyClick(Form->scrlbxProList, Qt::Key_Escape);
    QVERIFY(!Form->isVisible());
    QVERIFY(Announced.empty());
  }

  // The main window's command: created on first use, opened beside a row's icon or just above
  // the control panel's profile box; the chosen profile reaches the selected row.
  void MainWindowPlacesTheChooser() {
    TMainApp window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.QuickParamsFrm != nullptr && window.AllParamsFrm != nullptr);
    QCOMPARE(window.FloatConvertForm, nullptr);

    window.PopupCvtWnd(true, QPoint(120, 90));
    QVERIFY(window.FloatConvertForm != nullptr);
    QVERIFY(window.FloatConvertForm->isVisible());
    QCOMPARE(window.FloatConvertForm->pos(), QPoint(120, 90));
    TFloatConvertForm* chooser = window.FloatConvertForm;
    chooser->hide();

    window.actPopupCvtWnd->trigger();
    QCOMPARE(window.FloatConvertForm, chooser);
    const QPoint box = window.CtrlPanelFrm->edtProfileName->mapToGlobal(QPoint(0, 0));
    const QPoint expected(box.x() - 4, box.y() - chooser->height() - 4);
    const QRect area = window.screen()->availableGeometry();
    if (area.contains(QRect(expected, chooser->size()))) QCOMPARE(chooser->pos(), expected);
    QVERIFY(area.contains(QRect(chooser->pos(), chooser->size())));
    chooser->hide();
  }
};

QTEST_MAIN(FloatConvertTest)
#include "tst_FloatConvertForm.moc"
