// Helpers of the window tests: a main window over the real core, the modal dialogs a test
// provokes answered as a user would (these tell the modal guard, ModalGuard.h, that the test
// expects them), and look-ups of profiles and rows.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>

#include "gui/app/CtrlPanelFrm.h"
#include "gui/app/MainApp.h"
#include "gui/app/RememberedFolders.h"
#include "gui/effects/EffectForm.h"
#include "gui/tasks/VideoListFrm.h"
#include "gui/tasks/VidoeItemFrm.h"
#include "ModalGuard.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"

// Answers every modal dialog that opens while it lives: a message box is recorded and answered
// with `Answer` (or its only button); a file dialog is given `Choose` (a folder, or file paths of
// one folder) and accepted, or cancelled when `Choose` is empty.
class TModalWatcher : public QObject {
 public:
  TModalWatcher() {
    FTimer.setInterval(10);
    connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
    FTimer.start();
  }

  QStringList Texts;  // message box texts, in the order they were shown
  QStringList Icons;  // "information", "warning", "question", "none" per box
  QMessageBox::StandardButton Answer = QMessageBox::Yes;
  QStringList Choose;
  int FileDialogs = 0;
  QStringList Directories;  // the folder each file dialog opened in

 private:
  void Poll() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      if (!box->isVisible()) return;
      Texts << box->text();
      const QMessageBox::Icon icon = box->icon();
      Icons << (icon == QMessageBox::Information ? "information"
                : icon == QMessageBox::Warning   ? "warning"
                : icon == QMessageBox::Question  ? "question"
                                                 : "none");
      QAbstractButton* button = box->button(Answer);
      if (button == nullptr) button = box->buttons().value(0);
      if (button != nullptr) button->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      if (!dialog->isVisible()) return;
      ++FileDialogs;
      Directories << dialog->directory().absolutePath();
      if (Choose.isEmpty()) {
        dialog->reject();
        return;
      }
      const QFileInfo first(Choose.front());
      if (dialog->fileMode() == QFileDialog::Directory) {
        // Opened in the folder, with nothing typed: the dialog chooses the folder it shows.
        dialog->setDirectory(first.absoluteFilePath());
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->clear();
      } else {
        dialog->setDirectory(first.absolutePath());
        // Typed into the name box as a user types several names.
        QStringList quoted;
        for (const QString& f : Choose) quoted << "\"" + QFileInfo(f).fileName() + "\"";
        if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit")) edit->setText(quoted.join(' '));
      }
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the choice
    }
  }

  TExpectModal FExpected;
  QTimer FTimer;
};

// Closes the effect editor with "完成" as soon as it is the modal window, for tests that check what
// happens around the clip command rather than in the editor.
class TEditorCloser : public QObject {
 public:
  TEditorCloser() {
    FTimer.setInterval(10);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      auto* form = qobject_cast<TEffectForm*>(QApplication::activeModalWidget());
      if (form == nullptr || !form->isVisible()) return;
      ++Closed;
      form->btnAllEffect->click();
    });
    FTimer.start();
  }

  int Closed = 0;

 private:
  TExpectModal FExpected;
  QTimer FTimer;
};

inline const TProfile* FindProfile(const TPfDataAdapter& adapter, const std::string& name) {
  for (const auto& entry : adapter.Service().General().Categories)
    for (const auto& profile : entry.Category->Profiles)
      if (profile->Name == name) return profile.get();
  return nullptr;
}

// A shown main window whose output folder is `outputDir` (set through the control panel), started
// with no folders remembered from an earlier window.
inline std::unique_ptr<TMainApp> NewMainApp(const QString& outputDir) {
  ForgetRememberedFolders();
  auto app = std::make_unique<TMainApp>();
  app->show();
  if (!outputDir.isEmpty()) app->CtrlPanelFrm->edtOutputBro->setText(outputDir);
  return app;
}

inline QStringList Strings(std::initializer_list<std::string> paths) {
  QStringList list;
  for (const auto& p : paths) list << QString::fromStdString(p);
  return list;
}

// Waits until the main window's list has added every file it was given (the add commands return
// at once and probe on worker threads); false when that took longer than a minute.
inline bool WaitForAdding(TMainApp& app) {
  return QTest::qWaitFor([&app] { return !app.VideoListFrm->List().Adding(); }, 60000);
}

// Adds files as "添加文件" does and waits for their rows.
inline bool AddAndWait(TMainApp& app, const QStringList& files) {
  app.AddFilePaths(files);
  return WaitForAdding(app);
}

// Row widgets of the main window's list, in list order.
inline std::vector<TVidoeItemFrm*> Rows(TMainApp& app) { return app.VideoListFrm->RowWidgets(); }

// A press and release on a row's panel, as a user clicks it (with Ctrl or Shift held).
inline void ClickRow(TVidoeItemFrm* row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::mouseClick(row->spnlVideoItem, Qt::LeftButton, modifiers, QPoint(500, 40));
}
