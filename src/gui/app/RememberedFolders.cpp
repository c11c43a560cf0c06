/*
 * Each function opens its own short-lived settings object on the same user-scope file, so no
 * folder is cached here between calls.
 */
#include "gui/app/RememberedFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

constexpr const char* kOutputKey = "Folders/Output";
constexpr const char* kAddDialogKey = "Folders/LastAdd";

// Named explicitly: the window program and the test programs share one file.
QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, "mtsconverter", "mtsconverter");
}

// A key never written reads as an empty string and counts as no folder, as does a path that has
// been removed or names a file.
bool IsFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

QString RememberedOutputDir() { return Settings().value(kOutputKey).toString(); }

// Stored as an absolute path, so that it names the same folder when a later run starts in another
// working directory.
void RememberOutputDir(const QString& folder) { Settings().setValue(kOutputKey, QDir(folder).absolutePath()); }

QString AddDialogFolder() {
  const QString last = Settings().value(kAddDialogKey).toString();
  if (IsFolder(last)) return last;
  const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
  return IsFolder(videos) ? videos : QDir::homePath();
}

void RememberAddDialogFolder(const QString& folder) { Settings().setValue(kAddDialogKey, QDir(folder).absolutePath()); }

void ForgetRememberedFolders() {
  QSettings settings = Settings();
  settings.remove(kOutputKey);
  settings.remove(kAddDialogKey);
}

QString RememberedFoldersFile() { return Settings().fileName(); }
