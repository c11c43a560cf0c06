// The watermark page "  水印效果  " of the effect editor: the text, its font and its place in
// percent of the picture, the sample label over the editing area, and the overlay the preview
// shows: the pending watermark drawn by the conversion's own drawing code at the place and size
// it takes in the output picture.
//
// Ownership: a page of the editor's page control. The sample label is a child of the editing
// area; the crop box it is placed in and the item are not owned.
// Threads: main thread only.
#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TCropEft;
class TMediaInfo;
struct TWatermarkFont;

// What the preview draws over the picture: `Layer` (the output's size, only the text) over the
// rectangle `SourceRect` of a `SourceSize` picture. A null layer draws nothing.
struct TWatermarkOverlay {
  QImage Layer;
  QRect SourceRect;
  QSize SourceSize;
};

class TWatermarkPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kSampleText = QT_TRANSLATE_NOOP("TWatermarkPage", "示例水印文字");

  // The sample label goes into `editArea`, at the place percentages of `cropBox`.
  TWatermarkPage(QWidget* editArea, const QWidget* cropBox, QWidget* parent = nullptr);

  // The item edited; null before the editor was shown with one.
  void SetItem(TMediaInfo* item) { FItem = item; }
  // Shows the item's watermark: the one the conversion draws.
  void LoadWatermark();
  // The row copies its video: no watermark can apply; the page is disabled, the sample hidden and
  // `note` says why.
  void ShowVideoCopied(const std::string& note);
  // After the crop box was let go: the sample label follows it while a text is to be drawn.
  void FollowCropBox();
  // The pending watermark over the picture of the output `crop` and the item's settings make
  // (its frame size found with `outputDir` as the output folder).
  TWatermarkOverlay PreviewOverlay(const TCropEft& crop, const std::string& outputDir) const;

  void chkAlowWMClick();
  void editWMContentChange();
  void editWRTopChange();
  void editWRLeftChange();
  void btnWMFontClick();
  void sbtbtnWMOKClick();
  void sbtbtnWMCancelClick();

  QCheckBox* chkAlowWM;
  QLineEdit* editWMContent;
  QPushButton* btnWMFont;
  QSpinBox* editWRTop;
  QSpinBox* editWRLeft;
  QPushButton* sbtbtnWMOK;
  QPushButton* sbtbtnWMCancel;
  QLabel* lblWMInfo;    // the sample label over the editing area
  QLabel* lblCopyNote;  // shown for a row that copies its video

 signals:
  // The watermark the preview shows may have changed.
  void WatermarkChanged();

 private:
  // A font picked in the font dialog, with the colour picked after it.
  struct TChosenFont {
    QFont Font;
    QColor Color;
  };

  void CreateControls();
  void SetLabelFont(const QFont& font, const QColor& color);
  void PlaceSampleLabel();
  bool HasText() const;
  // The font the pending watermark is drawn in.
  TWatermarkFont PendingFont() const;
  // The watermark font record of a dialog choice.
  static TWatermarkFont FontRecordOf(const TChosenFont& chosen);

  const QWidget* FCropBox;
  TMediaInfo* FItem = nullptr;
  std::optional<TChosenFont> FChosenFont;  // picked since the editor opened
};
