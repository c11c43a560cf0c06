/*
 * Runs the modal message boxes and the folder dialog. The message functions differ in icon and
 * buttons and share Box, which adds the caption, converts the line breaks and blocks until the
 * user answers.
 */
#include "gui/medialib/Dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

namespace {}  // namespace

QString AppCaption() {
  return QCoreApplication::translate("Dialogs", "TravikMTS/M2TS视频转换器") + QStringLiteral(" " MTS_VERSION);
}

namespace {

QString DisplayText(const std::string& text) { return QString::fromStdString(text).replace("\r\n", "\n"); }

QMessageBox::StandardButton Box(QWidget* owner, QMessageBox::Icon icon, const std::string& text,
                                QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, AppCaption(), DisplayText(text), buttons, owner);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void ShowMessage(QWidget* owner, const std::string& text) { Box(owner, QMessageBox::NoIcon, text, QMessageBox::Ok); }

void ShowInformationBox(QWidget* owner, const std::string& text) {
  Box(owner, QMessageBox::Information, text, QMessageBox::Ok);
}

void ShowWarningBox(QWidget* owner, const std::string& text) {
  Box(owner, QMessageBox::Warning, text, QMessageBox::Ok);
}

bool AskYesNo(QWidget* owner, const std::string& text) {
  // Closing the box without choosing gives a result other than Yes and so counts as No.
  return Box(owner, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool BrowseFolder(QWidget* owner, const QString& title, const QString& root, QString& folder) {
  QFileDialog dialog(owner, title);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // The isEmpty test is needed because QDir takes an empty path as the current directory, which
  // would pass exists().
  dialog.setDirectory(QDir(root.trimmed()).exists() && !root.trimmed().isEmpty() ? root.trimmed() : QDir::rootPath());
  // Cleared before the dialog runs, so after a false return the caller finds an empty string and
  // not its old value.
  folder.clear();
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || !QFileInfo(chosen.front()).isDir()) return false;
  folder = chosen.front();
  return true;
}
