// The profile chooser and both parameter panels under the English interface, with every profile
// of the shipped catalogue on a row: no Chinese text in a visible control, and every caption fits
// its control at the windows' font and fixed sizes.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyleOptionComboBox>
#include <QtTest>

#include "../EnglishTexts.h"
#include "PanelHarness.h"
#include "gui/medialib/UiFont.h"
#include "gui/lang/UiLanguage.h"
#include "gui/profiles/AllParamsFrm.h"
#include "gui/profiles/FloatConvertForm.h"
#include "gui/profiles/QuickParamsFrm.h"
#include "tasks/MediaInfo.h"

class EnglishPanelsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TPanelHarness> H;
  std::unique_ptr<QWidget> Host;
  TQuickParamsFrm* Quick = nullptr;
  TAllParamsFrm* All = nullptr;

 private slots:
  void initTestCase() {
    InstallUiLanguage(TUiLanguage::English);
    // The main window's font and skin.
    QFile skin(QStringLiteral("Skin/Aluminium.qss"));
    if (skin.open(QIODevice::ReadOnly)) qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
    H = std::make_unique<TPanelHarness>();
    Host = std::make_unique<QWidget>();
    Host->setFont(UiFont(kSansFamily, 13));
    Quick = new TQuickParamsFrm(Host.get(), *H->Adapter, *H->List);
    All = new TAllParamsFrm(Host.get(), *H->Adapter, *H->List);
    All->move(TQuickParamsFrm::DesignWidth + 4, 0);
    Host->resize(TQuickParamsFrm::DesignWidth + 4 + TAllParamsFrm::DesignWidth, 700);
    Host->show();
    QVERIFY(QTest::qWaitForWindowExposed(Host.get()));
    QCOMPARE(H->Add({fixtures::Path("hd_720p50.mts")}), 1);
    H->Click(0);
  }
  void cleanupTestCase() {
    Host.reset();
    H.reset();
  }

  void PanelsWithoutAProfile() {
    const QStringList faults = TextFaults(Host.get());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
  }

  void PanelsWithEveryProfile() {
    for (const auto& category : H->Adapter->Service().General().Categories) {
      for (const auto& profile : category.Category->Profiles) {
        H->Adapter->SetCurrentProfile(*profile);
        QCOMPARE(H->Item(0).Profile, profile.get());
        QVERIFY(Quick->mmoProDescrip->toPlainText().startsWith(Q(profile->FullNameEn)));
        const QStringList faults = TextFaults(Host.get());
        QVERIFY2(faults.isEmpty(), qPrintable(Q(profile->Name) + ":\n" + faults.join('\n')));
      }
    }
  }

  // The chooser's captions, and every category's and profile's title and description in its
  // owner-drawn lines, whole.
  void ChooserShowsEnglishTitlesThatFit() {
    TFloatConvertForm chooser(*H->Adapter, Host.get());
    chooser.setFont(UiFont(kSansFamily, 13));
    chooser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&chooser));
    const QStringList faults = TextFaults(&chooser);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
    const QFontMetrics fm = chooser.fontMetrics();
    // A line's text starts right of its picture (category: 16 + 14 px; profile: 32 + 10 px, and
    // 3 px are kept free on the right), in a list that may show its scroll bar.
    const int categoryRoom = chooser.lstCatelog->viewport()->width() - 30;
    const int scrollBar = chooser.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, chooser.lstProfiles);
    const int profileRoom = chooser.lstProfiles->width() - scrollBar - 46;
    QStringList tooLong;
    for (const auto& entry : H->Adapter->Service().General().Categories) {
      const TProfileAdp& category = *entry.Category;
      QCOMPARE(category.ShownViewName(), category.ViewNameEn);
      if (fm.horizontalAdvance(Q(category.ViewNameEn)) > categoryRoom) tooLong << Q(category.ViewNameEn);
      chooser.FillProfiles(category.Name);
      for (int row = 0; row < chooser.lstProfiles->count(); ++row) {
        const TProfile* profile = chooser.ProfileAt(row);
        const QString title = Q(profile->ShownFullName() + "(." + profile->ExtName + ")");
        const QString desc = Q(profile->ShownDesc());
        QVERIFY(!HasChinese(title) && !HasChinese(desc));
        for (const QString& line : {title, desc})
          if (chooser.FitLineText(chooser.ProfileDescText(line), profileRoom) != line) tooLong << line;
      }
    }
    QVERIFY2(tooLong.isEmpty(), qPrintable(tooLong.join('\n')));
  }
};

QTEST_MAIN(EnglishPanelsTest)
#include "tst_EnglishPanels.moc"
