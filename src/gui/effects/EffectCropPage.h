// The crop page "  图像剪辑  " of the effect editor, with the crop box it works on: the box is
// dragged and resized by its handles over the editing area, the cut margins are covered by masks
// on the preview, and the four edits show the margins in percent of the picture. The arithmetic
// of the drags is the core's (effects/CropGeometry.h); this page applies it to the widgets.
//
// Ownership: a page of the editor's page control. The crop box and its rubber band are children
// of the editing area, the masks children of the preview (both given at construction, both the
// whole picture of kEffectAreaWidth x kEffectAreaHeight). The item is not owned.
// Threads: main thread only.
#pragma once

#include <optional>

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class TCropBox;
class TCropEft;
class TMediaInfo;
class TRubberBand;

class TCropPage : public QWidget {
  Q_OBJECT

 public:
  TCropPage(QWidget* editArea, QWidget* preview, QWidget* parent = nullptr);

  // The item edited; null before the editor was shown with one.
  void SetItem(TMediaInfo* item) { FItem = item; }
  // Places the box of the item's crop: the one the conversion cuts.
  void LoadCrop();
  // The row copies its video: no crop can apply; the page and the box are disabled and `note` says why.
  void ShowVideoCopied(const std::string& note);
  // The crop the four edits show, as apply stores it (0 for an edit reset to "0%").
  TCropEft PendingCrop() const;
  // The text of a real number in the default formatting (up to 15 significant digits).
  static QString RealText(long double value);

  void pbPreviewMouseDown(Qt::MouseButton button, QPoint at);
  void pbPreviewMouseMove(Qt::MouseButtons buttons, QPoint at);
  void pbPreviewMouseUp();
  void editTopChange(QLineEdit* edit);
  void sbtbtnMarOKClick();
  void sbtbtnMarCancelClick();

  TCropBox* pbPreview;
  TRubberBand* Shape1;
  QWidget* spnlhideTop;
  QWidget* spnlhideLeft;
  QWidget* spnlhideRight;
  QWidget* spnlhideBtm;
  QLineEdit* editTop;
  QLineEdit* editLeft;
  QLineEdit* editRight;
  QLineEdit* editBtm;
  QPushButton* sbtbtnMarOK;
  QPushButton* sbtbtnMarCancel;
  QLabel* lblCopyNote;  // shown for a row that copies its video

 signals:
  // The box was let go after a press (moved, resized or only pressed); the edits show its margins.
  void BoxReleased();
  // The crop was reset: the box is the whole picture again.
  void CropReset();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateBox(QWidget* editArea, QWidget* preview);
  void CreateEdits();
  void SizeMasks();
  void ShowMargins();
  // Sets the box's cursor for the handle under `at` (size-all off the handles); true on a handle.
  bool HandleTest(QPoint at);
  // The rubber band's rectangle while a handle with the cursor `handle` is dragged to `at`.
  QRect ResizedBand(Qt::CursorShape handle, QPoint at, QRect band) const;
  static long double EditPercent(const QLineEdit* edit);

  TMediaInfo* FItem = nullptr;
  bool FMouseDown = false;  // the box was pressed at least once (hover feedback follows)
  bool FResizing = false;   // a handle is being dragged
  int FDownX = 0;           // where the box was pressed, in its own coordinates
  int FDownY = 0;
  std::optional<Qt::CursorShape> FResizeCursor;  // the handle's cursor at the press
};
