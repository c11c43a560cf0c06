// The message boxes and the folder picker of the windows. Message boxes are captioned with the
// program's caption (also the main window's title); texts with CR LF line breaks show as separate
// lines.
//
// Threads: main thread only (they run a modal loop, in which the main-thread dispatcher keeps
// serving workers).
#pragma once

#include <string>

#include <QString>

#include "BuildConfig.h"

class QWidget;

// The program's caption: its name in the interface's language and its version.
QString AppCaption();

// A plain message with an OK button and no icon.
void ShowMessage(QWidget* owner, const std::string& text);
// Information icon, OK button.
void ShowInformationBox(QWidget* owner, const std::string& text);
// Warning icon, OK button.
void ShowWarningBox(QWidget* owner, const std::string& text);
// Question icon, Yes and No buttons; true for Yes.
bool AskYesNo(QWidget* owner, const std::string& text);

// The folder picker: true and the chosen folder, or false when cancelled. A root that names no
// folder (such as a single blank) starts at the top of the file system.
bool BrowseFolder(QWidget* owner, const QString& title, const QString& root, QString& folder);
