// The interface's language: the choice from the user's environment, and what installing it does to
// the program's texts, the core's messages and Qt's own dialogs.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QtTest>

#include <map>
#include <string>

#include "gui/lang/UiLanguage.h"
#include "medialib/UiText.h"

// Feeds ChooseUiLanguage made-up environments through a lookup callback, then installs English and
// Chinese in the running application and reads back what translate, UiFormat and Qt's dialogs
// return. The installed language is shared by the whole process, so each installing test starts
// with its own InstallUiLanguage call, and the clean-up puts Chinese back. The metatype
// declaration lets the enum travel through the data table's column and QFETCH.
Q_DECLARE_METATYPE(TUiLanguage)

namespace {

// One character in the range is enough, so a label that mixes Chinese with a Latin shortcut letter
// still counts.
bool HasChinese(const QString& text) {
  static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
  return text.contains(han);
}

}  // namespace

class UiLanguageTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanupTestCase() { InstallUiLanguage(TUiLanguage::Chinese); }

  // The rows fix the order MTS_LANG, LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The first variable that
  // decides ends the search, and Chinese is the answer whenever it names neither language:
  // LC_ALL=C gives Chinese although LC_MESSAGES asks for English.
  void ChoiceFromTheEnvironment_data() {
    QTest::addColumn<QString>("environment");  // NAME=value pairs separated by blanks
    QTest::addColumn<TUiLanguage>("expected");
    const auto en = TUiLanguage::English, zh = TUiLanguage::Chinese;
    QTest::newRow("nothing set") << "" << zh;
    QTest::newRow("LANG English") << "LANG=en_US.UTF-8" << en;
    QTest::newRow("LANG Chinese") << "LANG=zh_CN.UTF-8" << zh;
    QTest::newRow("LANG C") << "LANG=C" << zh;
    QTest::newRow("LANG POSIX") << "LANG=POSIX" << zh;
    QTest::newRow("LANG C.UTF-8") << "LANG=C.UTF-8" << zh;
    QTest::newRow("LANG German") << "LANG=de_DE.UTF-8" << zh;
    QTest::newRow("LANG plain en") << "LANG=en" << en;
    QTest::newRow("LANG British with modifier") << "LANG=en_GB@euro" << en;
    QTest::newRow("LANG not a language code") << "LANG=english" << zh;
    QTest::newRow("LC_MESSAGES before LANG") << "LC_MESSAGES=en_US.UTF-8 LANG=zh_CN.UTF-8" << en;
    QTest::newRow("LC_ALL before LC_MESSAGES") << "LC_ALL=C LC_MESSAGES=en_US.UTF-8" << zh;
    // The pair "LC_ALL=" is stored as an empty string, so the lookup returns "" and not null; both
    // have to count as unset.
    QTest::newRow("empty LC_ALL is skipped") << "LC_ALL= LANG=en_US.UTF-8" << en;
    QTest::newRow("LANGUAGE before LC_ALL") << "LANGUAGE=en_US LC_ALL=zh_CN.UTF-8" << en;
    QTest::newRow("LANGUAGE list, first known entry") << "LANGUAGE=de:en_GB:zh LANG=zh_CN.UTF-8" << en;
    QTest::newRow("LANGUAGE list, Chinese first") << "LANGUAGE=zh_CN:en LANG=en_US.UTF-8" << zh;
    // A LANGUAGE list with no known entry still decides, so LANG is not asked; an unknown
    // MTS_LANG, in the last row, does pass the choice on.
    QTest::newRow("LANGUAGE list without a known entry") << "LANGUAGE=de:fr LANG=en_US.UTF-8" << zh;
    QTest::newRow("MTS_LANG en wins") << "MTS_LANG=en LANGUAGE=zh LANG=zh_CN.UTF-8" << en;
    QTest::newRow("MTS_LANG zh wins") << "MTS_LANG=zh LANG=en_US.UTF-8" << zh;
    QTest::newRow("unknown MTS_LANG is ignored") << "MTS_LANG=fr LANG=en_US.UTF-8" << en;
  }
  void ChoiceFromTheEnvironment() {
    QFETCH(QString, environment);
    QFETCH(TUiLanguage, expected);
    std::map<std::string, std::string> vars;
    // The empty environment yields no pairs, so every lookup in that row returns null.
    for (const QString& pair : environment.split(' ', Qt::SkipEmptyParts)) {
      const qsizetype eq = pair.indexOf('=');
      vars[pair.left(eq).toStdString()] = pair.mid(eq + 1).toStdString();
    }
    // The returned pointer belongs to a string in vars, which outlives the call and is not changed
    // during it.
    const TUiLanguage chosen = ChooseUiLanguage([&vars](const char* name) -> const char* {
      const auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    });
    QCOMPARE(chosen, expected);
  }

  // English: the program's texts and the core's messages are English, Qt's are its own English.
  void EnglishTranslatesTheProgramAndTheCore() {
    InstallUiLanguage(TUiLanguage::English);
    QCOMPARE(UiLanguage(), TUiLanguage::English);
    QCOMPARE(QCoreApplication::translate("TFloatConvertForm", "转换分类"), QStringLiteral("Categories"));
    QCOMPARE(UiFormat(MTS_TR("TTaskList", "合并为一个任务: %1"), {"a.MTS + b.MTS"}),
             std::string("Joined into one task: a.MTS + b.MTS"));
    // Built after the installation, so that its button texts come from the new language; the
    // ampersand marks the shortcut key and is part of text().
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
  }

  // Chinese: the program's texts stay as written and Qt's own dialogs are Chinese too.
  void ChineseMakesQtsDialogsChinese() {
    // English goes in first so that the switch itself is tested: a translation left behind would
    // still turn the text into "Categories".
    InstallUiLanguage(TUiLanguage::English);
    InstallUiLanguage(TUiLanguage::Chinese);  // replaces the English translation
    QCOMPARE(UiLanguage(), TUiLanguage::Chinese);
    QCOMPARE(QCoreApplication::translate("TFloatConvertForm", "转换分类"), QStringLiteral("转换分类"));
    QCOMPARE(UiFormat(MTS_TR("TTaskList", "合并为一个任务: %1"), {"x"}), std::string("合并为一个任务: x"));
    // An untranslated "OK" shows that Qt's catalogue is absent. The checks above have run by then;
    // only the dialog checks are skipped.
    if (QCoreApplication::translate("QPlatformTheme", "OK") == QStringLiteral("OK"))
      QSKIP("Qt's Chinese translations are not installed (qt6-translations-l10n)");

    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    for (QAbstractButton* button : box.buttons()) QVERIFY2(HasChinese(button->text()), qPrintable(button->text()));
    QMessageBox ok(QMessageBox::Warning, QString(), QString(), QMessageBox::Ok);
    QVERIFY(HasChinese(ok.buttons().value(0)->text()));

    QFileDialog dialog(nullptr, QString(), QDir::tempPath());
    // Qt's own dialog has its labels as child widgets that findChild can reach by object name; a
    // native dialog would not offer them.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
      const auto* label = dialog.findChild<QLabel*>(name);
      QVERIFY2(label != nullptr, name);
      QVERIFY2(HasChinese(label->text()), qPrintable(label->text()));
    }
  }
};

QTEST_MAIN(UiLanguageTest)
#include "tst_UiLanguage.moc"
