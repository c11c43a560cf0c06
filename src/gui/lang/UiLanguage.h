// The interface's language: chosen at start from the user's environment, then the program's own
// translation and Qt's (file and font dialogs, message box buttons) installed for it, so that the
// windows, the command-line converter and the core's messages all speak it.
// The window program and the command-line converter each call InstallUiLanguage once, right after
// creating their application object and before any window or task exists.
// Threads: main thread.
#pragma once

#include <functional>

#include "medialib/UiText.h"

// An environment variable's value, or nullptr when it is not set.
using TEnvLookup = std::function<const char*(const char* name)>;

// MTS_LANG "en" or "zh" decides. Otherwise the first non-empty one of LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG does: English when it names English ("en", "en_US.UTF-8", ...); for LANGUAGE, a colon
// list, its first entry that names English or Chinese. Anything else (C and POSIX included) and
// nothing at all give Chinese, the interface's own language.
TUiLanguage ChooseUiLanguage(const TEnvLookup& env);
// The same over the process environment.
TUiLanguage ChooseUiLanguage();

// Makes `language` the language of the running application and of the core (SetUiLanguage,
// SetUiTranslator). English: the program's English translation (built into the program). Chinese:
// Qt's own Chinese texts, from Qt's translations folder; without them Qt's texts stay English.
// Another call replaces the translators of the one before.
void InstallUiLanguage(TUiLanguage language);
