// One task row of the list (728 x 50): thumbnail, source name, extension, duration, profile
// icon and title, estimated size, state text and progress gauge, the effect button and the
// hover buttons (up, down, remove); under the duration a short marker when a trimmed copy starts
// at a key frame (the whole note in its hint, the duration's and the profile icon's). It shows what its row model
// (TTaskRow) holds and passes the mouse to the task list model: a press selects (before any click is reported), the
// hover buttons move and remove the row; clicks on the effect button and the pictures are reported as signals, which
// the list frame passes on to the shell.
//
// Ownership: a child of the list's scroll box; it shares the row model with the task list, which outlives it.
// Threads: main thread only.
#pragma once

#include <string>

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "tasks/TaskList.h"

class QFrame;
class QLabel;
class QProgressBar;
class QToolButton;

// The thumbnail: the row's first picture stretched into the canvas, fitted and centred.
class TThumbnailView : public QWidget {
 public:
  using QWidget::QWidget;
  void SetImage(const QImage& image);
  const QImage& Image() const { return FImage; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FImage;
  QImage FScaled;  // FImage at the size last painted
};

class TVidoeItemFrm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDesignWidth = 728;
  static constexpr int kDesignHeight = 50;
  // Shown translated (tr()).
  static constexpr const char* kEditEffects = QT_TRANSLATE_NOOP("TVidoeItemFrm", "编辑特效");
  static constexpr const char* kViewEffects = QT_TRANSLATE_NOOP("TVidoeItemFrm", "查看特效");
  static constexpr const char* kUnselectedSection = "COLHEADER";
  static constexpr const char* kSelectedSection = "DRAGBAR";
  // The marker of a row whose trim starts at a key frame (TVideoItemModel::TrimNoteText).
  static constexpr const char* kTrimMarker = QT_TRANSLATE_NOOP("TVidoeItemFrm", "关键帧剪切");

  // `appDir`: the program folder, whose "Resource/mp4.png" is the profile picture.
  TVidoeItemFrm(TTaskList& list, TTaskList::PRow row, const std::string& appDir, QWidget* parent);

  const TTaskList::PRow& Row() const { return FRow; }
  // Shows what the row model holds now.
  void Refresh();
  void SetSelectedLook(bool selected);

  QFrame* spnlVideoItem;
  QToolButton* btnPopupEffect;
  QFrame* spnlImgBorder;
  TThumbnailView* imgSlit;
  QLabel* lblSourceName;
  QProgressBar* sprgrsbrCvt;
  QLabel* lblExt;
  QLabel* lblLength;
  QLabel* lblTrimNote;
  QLabel* imgProfile;
  QLabel* lblProfileName;
  QLabel* lblSize_C;
  QLabel* lblStatu;
  QToolButton* btnUp;
  QToolButton* btnDown;
  QToolButton* btnDel;

 signals:
  // A press on the row, before the row is selected.
  void Pressed();
  void EffectsClicked();
  // `infoText`: the row's media information report.
  void ThumbnailClicked(const QString& infoText);
  // `at`: just right of the profile icon and a little above it, in screen coordinates.
  void ProfileIconClicked(const QPoint& at);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MouseDown(Qt::KeyboardModifiers modifiers);
  void imgSlitClick();
  void imgProfileClick();

  TTaskList& FList;
  TTaskList::PRow FRow;
  QObject* FPressed = nullptr;  // the picture a press went to, for its click
  bool FThumbnailShown = false;
};
