/*
 * Picks the interface language from environment variables and installs the matching Qt translator.
 * Both ChooseUiLanguage overloads end in the same decision, which reads variables only through the
 * lookup it is given. InstallUiLanguage needs the application object, the parent of every
 * translator Load makes.
 */
#include "gui/lang/UiLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

// The language code a locale name starts with: "en" of "en_US.UTF-8", "zh" of "zh_CN@x".
std::string_view LanguageCode(std::string_view locale) { return locale.substr(0, locale.find_first_of("_.@-")); }

std::optional<TUiLanguage> LanguageOf(std::string_view locale) {
  const std::string_view code = LanguageCode(locale);
  if (code == "en") return TUiLanguage::English;
  if (code == "zh") return TUiLanguage::Chinese;
  return std::nullopt;
}

std::string QtTranslate(const char* context, const char* text) {
  return QCoreApplication::translate(context, text).toStdString();
}

// The translators installed by the last call, owned by the application.
QPointer<QTranslator> gProgramTranslator;
QPointer<QTranslator> gQtTranslator;

// A translator that cannot be loaded or installed is freed at once instead of staying behind as a
// child of the application.
QTranslator* Load(const QString& file, const QString& folder) {
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(file, folder) && QCoreApplication::installTranslator(translator)) return translator;
  delete translator;
  return nullptr;
}

}  // namespace

TUiLanguage ChooseUiLanguage(const TEnvLookup& env) {
  auto value = [&env](const char* name) -> std::string_view {
    const char* v = env(name);
    return v ? v : "";
  };
  const std::string_view chosen = value("MTS_LANG");
  if (chosen == "en") return TUiLanguage::English;
  if (chosen == "zh") return TUiLanguage::Chinese;

  // "fr:en_GB:zh" gives English: "fr" matches nothing, then "en_GB" is cut to "en". A list without
  // a match ends in Chinese and LC_ALL is not read.
  std::string_view list = value("LANGUAGE");
  if (!list.empty()) {
    while (!list.empty()) {
      const size_t colon = list.find(':');
      if (const auto language = LanguageOf(list.substr(0, colon))) return *language;
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return TUiLanguage::Chinese;
  }
  // The first non-empty variable settles it even if its language is unknown: LC_ALL=C gives
  // Chinese although LANG is en_US.UTF-8.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string_view locale = value(name);
    if (!locale.empty()) return LanguageOf(locale).value_or(TUiLanguage::Chinese);
  }
  return TUiLanguage::Chinese;
}

TUiLanguage ChooseUiLanguage() {
  return ChooseUiLanguage([](const char* name) { return std::getenv(name); });
}

void InstallUiLanguage(TUiLanguage language) {
  // Deleting a QTranslator also removes it from the application. The QPointers are null if the
  // application already destroyed them, which makes the delete do nothing.
  delete gProgramTranslator.data();
  delete gQtTranslator.data();
  if (language == TUiLanguage::English)
    gProgramTranslator = Load(QStringLiteral("mtsconverter_en"), QStringLiteral(":/i18n"));
  else
    gQtTranslator = Load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  SetUiLanguage(language);
  SetUiTranslator(QtTranslate);
}
