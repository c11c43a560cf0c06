// The effect editor "编辑影片效果": the modal window in which the user gives the current task item
// a trim (start and end marks set on a played preview), a crop (a box dragged and resized over the
// editing area, the cut margins covered by masks on the preview) and a text watermark (text, font,
// position). Each effect has a page with an apply and a reset button; "完成" applies what is
// pending and closes. The preview plays the item's source with the editor's own player; the
// pending watermark is drawn over the picture by the conversion's own drawing code, at the place
// and size it takes in the output picture.
//
// Ownership: created by the main window for one use and freed when it closes; owns its controls
// and its player. The selection service and its current item (the item edited) are not owned and
// outlive the window; effects are written only into that item.
// Threads: main thread only (the player raises its events on the main thread).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QSlider>

#include "gui/player/PlayerPanel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TCustomPlayer;
class TFFPlayer;
class TMediaInfo;
class TPfDataAdapter;
class TWarterMarkEft;
struct TWatermarkFont;

// A position bar with a selection range (the trim marks), drawn as a band over the groove.
class TSelectionSlider : public QSlider {
 public:
  explicit TSelectionSlider(QWidget* parent);
  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  void SetSelStart(int value);
  void SetSelEnd(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int FSelStart = 0;
  int FSelEnd = 0;
};

// The crop box: a frame with eight handles; its mouse events are handled by the form.
class TCropBox : public QWidget {
 public:
  explicit TCropBox(QWidget* parent);
  // The frame's rectangle: the client rectangle inset by 2 pixels (right and bottom exclusive).
  QRect Inset() const;
  // The eight 4 x 4 handle squares: corners (top-left, top-right, bottom-right, bottom-left),
  // then the midpoints of the top, bottom, left and right edges.
  std::array<QRect, 8> Handles() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The rubber band shown while the crop box is moved or resized: a red dotted outline, no fill.
class TRubberBand : public QWidget {
 public:
  explicit TRubberBand(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The editor's preview: the player's pictures, and over them the watermark layer (a picture of
// the output's size holding only the text) scaled into the part of the source the output shows.
class TEffectPreviewPanel : public TPlayerPanel {
 public:
  explicit TEffectPreviewPanel(QWidget* parent);
  // `layer` is drawn over the source rectangle `sourceRect` of a `sourceSize` picture; a null
  // layer draws nothing.
  void SetOverlay(const QImage& layer, const QRect& sourceRect, const QSize& sourceSize);
  const QImage& OverlayLayer() const { return FLayer; }
  // Where the layer lands in the panel for the picture's current place (empty without picture).
  QRectF OverlayTarget() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FLayer;
  QRect FSourceRect;
  QSize FSourceSize;
  QImage FScaled;  // FLayer at the size it was last drawn
};

class TEffectForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kAreaWidth = 345;  // the preview and editing areas: the whole picture
  static constexpr int kAreaHeight = 260;
  static constexpr const char* kSampleText = "示例水印文字";
  // Images of the 16-pixel player list on the player buttons.
  enum { imgStop = 0, imgPause = 1, imgPlay = 2, imgMuted = 4, imgSound = 5 };

  TEffectForm(TPfDataAdapter& adapter, QWidget* parent = nullptr);
  ~TEffectForm() override;

  // The page shown when the window opens (0 = the duration page).
  void SetInitialPage(int page) { FInitialPage = page; }
  TFFPlayer& Player() const { return *FFPlayer; }
  TMediaInfo* Item() const { return FItem; }
  std::int64_t Duration() const { return FDuration; }
  std::int64_t CurrentPos() const { return FCurrentPos; }
  std::int64_t TrimStart() const { return FTrimStart; }
  std::int64_t TrimEnd() const { return FTrimEnd; }
  // The text of a real number in the default formatting (up to 15 significant digits).
  static QString RealText(long double value);
  static int ImageIndex(const QToolButton* button);

  // Handlers of the controls and the player.
  void FormShow();
  void FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
  void FFPlayerPosition(TCustomPlayer* Sender, std::int64_t APTS);
  void strckbrProcessChange();
  void strckbrProcessMouse();
  void btnPlayPauseClick();
  void sbtbtnCanPlayClick();
  void btnStopClick();
  void btnSilentClick();
  void strckbrVolumnChange();
  void btnSetBeginClick();
  void btnSetEndClick();
  void sbtbtnDuraOKClick();
  void sbtbtnDuraCancelClick();
  void pbPreviewMouseDown(Qt::MouseButton button, QPoint at);
  void pbPreviewMouseMove(Qt::MouseButtons buttons, QPoint at);
  void pbPreviewMouseUp();
  void editTopChange(QLineEdit* edit);
  void sbtbtnMarOKClick();
  void sbtbtnMarCancelClick();
  void chkAlowWMClick();
  void editWMContentChange();
  void editWRTopChange();
  void editWRLeftChange();
  void btnWMFontClick();
  void sbtbtnWMOKClick();
  void sbtbtnWMCancelClick();
  void btnClearallClick();
  void btnAllEffectClick();

  QLabel* lblOVdo;
  TEffectPreviewPanel* spnlOriginalVdo;
  QWidget* spnlhideTop;
  QWidget* spnlhideLeft;
  QWidget* spnlhideRight;
  QWidget* spnlhideBtm;
  QToolButton* sbtbtnCanPlay;
  QLabel* lblEVdo;
  QWidget* spnlOpparea;
  QLabel* lblOppCaption;
  QLabel* lblWMInfo;
  TRubberBand* Shape1;
  TCropBox* pbPreview;
  TSelectionSlider* strckbrProcess;
  QToolButton* btnPlayPause;
  QToolButton* btnStop;
  QPushButton* btnSetBegin;
  QPushButton* btnSetEnd;
  QToolButton* btnSilent;
  QSlider* strckbrVolumn;
  QLabel* lblTime;
  QLabel* lblSep;
  QLabel* lblDuration;
  QTabWidget* lTSPageEffect;
  QWidget* tsDuration;
  QWidget* tsMargin;
  QWidget* tsWarterM;
  QLineEdit* sTimePickerStart;
  QLineEdit* sTimePickerEnd;
  QPushButton* sbtbtnDuraOK;
  QPushButton* sbtbtnDuraCancel;
  QLineEdit* editTop;
  QLineEdit* editLeft;
  QLineEdit* editRight;
  QLineEdit* editBtm;
  QPushButton* sbtbtnMarOK;
  QPushButton* sbtbtnMarCancel;
  QCheckBox* chkAlowWM;
  QLineEdit* editWMContent;
  QPushButton* btnWMFont;
  QSpinBox* editWRTop;
  QSpinBox* editWRLeft;
  QPushButton* sbtbtnWMOK;
  QPushButton* sbtbtnWMCancel;
  QPushButton* btnAllEffect;
  QPushButton* btnClearall;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A font picked in the font dialog, with the colour picked after it.
  struct TChosenFont {
    QFont Font;
    QColor Color;
  };

  // The watermark font record of a dialog choice.
  static TWatermarkFont FontRecordOf(const TChosenFont& chosen);
  void CreateControls();
  void CreatePages();
  void OpenSource();
  // The trim marks take the position of the picture on screen.
  void UseShownPosition();
  void EnablePlayerControls(bool enabled);
  void SetImage(QToolButton* button, int index);
  void LoadEffects();
  void SizeMasks();
  void PlaceSampleLabel();
  // Cursor of the handle under `at` (size-all off the handles); true when a handle was hit.
  bool HandleTest(QPoint at);
  void AdjustVertical(int y, QRect& band) const;
  void AdjustHorizontal(int x, QRect& band) const;
  void SetLabelFont(const QFont& font, const QColor& color);
  // The crop percentage an edit shows (0 after a reset).
  static long double EditPercent(const QLineEdit* edit);
  // Draws the pending watermark over the preview as the conversion will write it.
  void UpdatePreviewWatermark();

  TPfDataAdapter& FAdapter;
  std::unique_ptr<TFFPlayer> FFPlayer;
  TMediaInfo* FItem = nullptr;
  int FInitialPage = 0;
  std::int64_t FDuration = 0;
  std::int64_t FCurrentPos = 0;
  bool FPositionGuard = false;
  std::int64_t FTrimStart = 0;
  std::int64_t FTrimEnd = 0;
  bool FMouseDown = false;
  bool FResizing = false;
  int FDownX = 0;
  int FDownY = 0;
  std::optional<Qt::CursorShape> FResizeCursor;
  std::optional<TChosenFont> FChosenFont;
  bool FShown = false;
};
