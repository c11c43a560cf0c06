// The play control panel: the preview area of the main window. It previews the selected task
// item with the preview player, shows position and duration, and offers play/pause, stop, mute,
// volume, a position bar, a display-shape choice and a snapshot button that saves the picture on
// screen as a JPEG file in the output folder. It follows the selected item through item slot 1 of
// the selection service and writes its messages into the operation log through that service.
//
// Ownership: a child of the main window's preview panel; it owns its controls and the preview
// player. A player released for the effect editor stays owned by the panel until the panel goes.
// The selection service and the item it passes are not owned; the service must outlive the panel.
// Threads: main thread only (the player raises OnFileOpen and OnPosition on the main thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "gui/player/PlayerTransport.h"
#include "player/FFPlayer.h"

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;
class TMediaInfo;
class TPfDataAdapter;
class TPlayerPanel;

class TPlayControlFrm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 236;
  static constexpr int kHeight = 270;
  // Shown translated (tr()).
  static constexpr const char* kNoVideo = QT_TRANSLATE_NOOP("TPlayControlFrm", "无视频");
  // The log line of a saved snapshot; %1 is its file.
  static constexpr const char* kSnapDone = QT_TRANSLATE_NOOP("TPlayControlFrm", "截图成功: %1");
  // Images of the 16-pixel player list.
  enum {
    imgStop = TPlayerTransport::imgStop,
    imgPause = TPlayerTransport::imgPause,
    imgPlay = TPlayerTransport::imgPlay,
    imgSnap = TPlayerTransport::imgSnap,
    imgMuted = TPlayerTransport::imgMuted,
    imgSound = TPlayerTransport::imgSound
  };

  // Registers the item observer in slot 1 and loads the player's libraries from the service's
  // library folder (a failure goes to the operation log).
  explicit TPlayControlFrm(TPfDataAdapter& adapter, QWidget* parent = nullptr);
  // Clears slot 1 and stops the player.
  ~TPlayControlFrm() override;

  // Before the effect editor opens and when the main window closes: stops the player and gives
  // it up. RecreatePlayer (after the editor closed) makes a new one.
  void ReleasePlayer();
  void RecreatePlayer();
  // The player in use, or null between ReleasePlayer and RecreatePlayer.
  TFFPlayer* Player() const { return FFPlayer; }
  TMediaInfo* CurrentItem() const { return FCurrentItem; }
  QString Caption() const;

  // The item observer (slot 1): stops any preview and offers the item, or shows "无视频".
  void ItemChanged(TMediaInfo* item);
  void ResetControlPanelState(bool enabled);

  // Event handlers of the controls and the player.
  void sbtbtnCanPlayClick();
  void btnPlayPauseClick();
  void btnStopClick();
  void btnSilentClick();
  void strckbrVolumnChange();
  void strckbrProcessChange();
  void cbbScreenChange();
  void btnSnapClick();
  void FFPlayerFileOpen(TCustomPlayer* Sender, std::int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int& AScreenWidth, int& AScreenHeight);
  void FFPlayerPosition(TCustomPlayer* Sender, std::int64_t APTS);

  // The display-shape choice: AspectRatio of an item of cbbScreen (0 for any other index).
  static float ScreenAspectRatio(int index);
  // The image index a player button shows.
  static int ImageIndex(const QToolButton* button) { return TPlayerTransport::ImageIndex(button); }

  QLabel* lblPreview;
  QComboBox* cbbScreen;
  TPlayerPanel* spnlPlay;  // the player draws its pictures into this panel
  QLabel* lblCaption;      // spnlPlay's caption, under its pictures
  QToolButton* sbtbtnCanPlay;
  QLabel* lblTime;
  QLabel* lblSp1;
  QLabel* lblDuration;
  QSlider* strckbrProcess;
  QToolButton* btnPlayPause;
  QToolButton* btnStop;
  QToolButton* btnSilent;
  QSlider* strckbrVolumn;
  QToolButton* btnSnap;

 private:
  void CreatePicture();
  void CreatePlayerRow();
  void CreateTransport();
  void AttachPlayer();
  TPositionEvent PositionHandler();
  void LoadPlayerLibraries();
  void StartPlayback();
  void SetCaption(const QString& caption);
  // Repaints spnlPlay without the last picture of a stopped player.
  void RepaintPanel();
  std::string LibraryFolder() const;

  TPfDataAdapter& FAdapter;
  TFFPlayer* FFPlayer = nullptr;                     // the player in use (one of FPlayers)
  std::vector<std::unique_ptr<TFFPlayer>> FPlayers;  // every player the panel made
  TMediaInfo* FCurrentItem = nullptr;
  TPlayerTransport* FTransport = nullptr;  // play, pause, stop, mute, volume and the position bar
};
