// The effect editor "编辑影片效果": the modal window in which the user gives the current task item
// a trim (start and end marks set on a played preview), a crop (a box dragged and resized over the
// editing area, the cut margins covered by masks on the preview) and a text watermark (text, font,
// position). Each effect has a page with an apply and a reset button; "完成" applies what is
// pending and closes. The preview plays the item's source with the editor's own player; the
// pending watermark is drawn over the picture by the conversion's own drawing code, at the place
// and size it takes in the output picture.
//
// The window lays out the preview, the editing area and the player row, and joins the parts:
// the player transport (gui/player/PlayerTransport.h) and the three pages (EffectTrimPage.h,
// EffectCropPage.h, EffectWatermarkPage.h), each holding its own controls and state.
//
// Ownership: created by the main window for one use and freed when it closes; owns its controls,
// its pages and its player. The selection service and its current item (the item edited) are not
// owned and outlive the window; effects are written only into that item.
// Threads: main thread only (the player raises its events on the main thread).
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>

#include "gui/effects/EffectCropPage.h"
#include "gui/effects/EffectTrimPage.h"
#include "gui/effects/EffectWatermarkPage.h"
#include "gui/effects/EffectWidgets.h"
#include "gui/player/PlayerTransport.h"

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

class TEffectForm : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kAreaWidth = kEffectAreaWidth;  // the preview and editing areas: the whole picture
  static constexpr int kAreaHeight = kEffectAreaHeight;
  // Images of the 16-pixel player list on the player buttons.
  enum {
    imgStop = TPlayerTransport::imgStop,
    imgPause = TPlayerTransport::imgPause,
    imgPlay = TPlayerTransport::imgPlay,
    imgMuted = TPlayerTransport::imgMuted,
    imgSound = TPlayerTransport::imgSound
  };

  TEffectForm(TPfDataAdapter& adapter, QWidget* parent = nullptr);
  ~TEffectForm() override;

  // The page shown when the window opens (0 = the duration page).
  void SetInitialPage(int page) { FInitialPage = page; }
  TFFPlayer& Player() const { return *FFPlayer; }
  TMediaInfo* Item() const { return FItem; }
  std::int64_t Duration() const { return FTransport->Duration(); }
  std::int64_t CurrentPos() const { return FCurrentPos; }
  std::int64_t TrimStart() const { return tsDuration->TrimStart(); }
  std::int64_t TrimEnd() const { return tsDuration->TrimEnd(); }
  static int ImageIndex(const QToolButton* button) { return TPlayerTransport::ImageIndex(button); }

  // Handlers of the window's own controls and the player.
  void FormShow();
  void FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
  void FFPlayerPosition(TCustomPlayer* Sender, std::int64_t APTS);
  void strckbrProcessChange();
  void btnPlayPauseClick();
  void sbtbtnCanPlayClick();
  void btnStopClick();
  void btnSilentClick();
  void strckbrVolumnChange();
  void btnSetBeginClick();
  void btnSetEndClick();
  void btnClearallClick();
  void btnAllEffectClick();

  QLabel* lblOVdo;
  TEffectPreviewPanel* spnlOriginalVdo;
  QToolButton* sbtbtnCanPlay;
  QLabel* lblEVdo;
  QWidget* spnlOpparea;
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
  TTrimPage* tsDuration;
  TCropPage* tsMargin;
  TWatermarkPage* tsWarterM;
  QPushButton* btnAllEffect;
  QPushButton* btnClearall;

  // The pages' controls under the window's names for them.
  QLineEdit* sTimePickerStart;
  QLineEdit* sTimePickerEnd;
  QPushButton* sbtbtnDuraOK;
  QPushButton* sbtbtnDuraCancel;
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
  QLabel* lblWMInfo;
  QCheckBox* chkAlowWM;
  QLineEdit* editWMContent;
  QPushButton* btnWMFont;
  QSpinBox* editWRTop;
  QSpinBox* editWRLeft;
  QPushButton* sbtbtnWMOK;
  QPushButton* sbtbtnWMCancel;

 public slots:
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void CreateAreas();
  void CreatePlayerRow();
  void CreateTransport();
  void CreatePages();
  void NamePageControls();
  void AttachPlayer();
  void OpenSource();
  void StartPlayback();
  // The trim marks take the position of the picture on screen.
  void UseShownPosition();
  void LoadEffects();
  // Draws the pending watermark over the preview as the conversion will write it.
  void UpdatePreviewWatermark();

  TPfDataAdapter& FAdapter;
  std::unique_ptr<TFFPlayer> FFPlayer;
  TPlayerTransport* FTransport = nullptr;  // play, pause, stop, mute, volume and the position bar
  TMediaInfo* FItem = nullptr;
  int FInitialPage = 0;
  std::int64_t FCurrentPos = 0;  // the position that corresponds to the position bar
  bool FShown = false;
};
