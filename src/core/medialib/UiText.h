// The texts the core makes for the user, and the language the user reads them in.
//
// The interface's own language is Chinese: each such text is written in Chinese and marked where
// it is written, so that the translation tools collect it under a context (as for
// QCoreApplication::translate; scripts/check-translations.sh knows both marks):
//  - MTS_TR_NOOP(context, text) marks a fixed text that code also keeps or compares as a value
//    (a row's state, a settings note, a choice caption). It stays Chinese in the core; a window
//    translates it where it shows it, with the same context.
//  - MTS_TR(context, text) marks a message that nothing compares (a log line, a box's text, an
//    error) and translates it at once. %1, %2 ... in it are filled in by UiFormat.
// Until a front end installs its translator (the core on its own, its tests) texts stay as written.
// Threads: SetUiLanguage and SetUiTranslator on the main thread at start, before any task runs;
// the rest from any thread.
#pragma once

#include <initializer_list>
#include <string>

#define MTS_TR_NOOP(context, text) text
#define MTS_TR(context, text) UiTranslate(context, text)

enum class TUiLanguage { Chinese, English };

// The language of the interface (Chinese until set); the catalogue shows its titles in it.
void SetUiLanguage(TUiLanguage language);
TUiLanguage UiLanguage();

// Translates a marked text of a context; returns the text itself when it has no translation.
using TUiTranslator = std::string (*)(const char* context, const char* text);
// nullptr removes the translator.
void SetUiTranslator(TUiTranslator translator);

// The translation of a text marked with MTS_TR_NOOP or MTS_TR under `context`.
std::string UiTranslate(const char* context, const char* text);

// `format` with %1 .. %9 replaced by the arguments in order; one pass, so an argument that holds
// "%2" stays as it is. A number without an argument and a lone % stay as written.
std::string UiFormat(const std::string& format, std::initializer_list<std::string> args);

// UiFormat over the translation of a text marked with MTS_TR_NOOP (a message kept in a constant).
std::string UiTranslated(const char* context, const char* text, std::initializer_list<std::string> args = {});
