// The folders the window remembers between runs: the output folder and the folder of the last add
// dialog. They are kept with Qt's settings in the user's configuration folder
// ($XDG_CONFIG_HOME/mtsconverter/mtsconverter.conf, ~/.config by default), under the same names
// whatever the program's application name is.
//
// Threads: main thread only.
#pragma once

#include <QString>

// The output folder the user set last, or empty when none was remembered. Whether it still
// exists is the caller's to check.
QString RememberedOutputDir();
void RememberOutputDir(const QString& folder);

// Where the add dialogs open: the folder of the last add dialog while it exists, else the
// desktop's videos folder when it exists, else the home folder.
QString AddDialogFolder();
void RememberAddDialogFolder(const QString& folder);

// Forgets both folders (the next start behaves like the first one).
void ForgetRememberedFolders();
// The file the settings are kept in.
QString RememberedFoldersFile();
