// The transport of a player window: play/pause, stop, mute, volume and the position bar over one
// player, with the big start button and the time labels. The play control panel and the effect
// editor's preview both drive their player through it; each window lays out its own controls,
// opens the file itself (the start callback) and keeps its own extra controls in the group that
// is enabled and disabled with the transport's.
//
// Ownership: a child object of the window whose controls it drives; it owns none of them. The
// player is not owned and may be absent (null) or exchanged; without one the controls do nothing
// to a player.
// Threads: main thread only (widgets; the player raises its events on the main thread).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QObject>

class QLabel;
class QSlider;
class QToolButton;
class QWidget;
class TFFPlayer;
class TPlayerPanel;

class TPlayerTransport : public QObject {
  Q_OBJECT

 public:
  // Images of the 16-pixel player list on the buttons.
  enum { imgStop = 0, imgPause = 1, imgPlay = 2, imgSnap = 3, imgMuted = 4, imgSound = 5 };

  struct TControls {
    TPlayerPanel* Panel = nullptr;   // where the pictures are drawn
    QToolButton* CanPlay = nullptr;  // the big start button over the panel
    QSlider* Position = nullptr;     // the position bar
    QLabel* Time = nullptr;          // position text
    QLabel* Duration = nullptr;      // duration text
    QToolButton* PlayPause = nullptr;
    QToolButton* Stop = nullptr;
    QToolButton* Silent = nullptr;
    QSlider* Volume = nullptr;
    std::vector<QWidget*> Group;  // every control enabled and disabled together
  };

  // `start` opens the file when play is pressed with nothing open. Watches the position bar's
  // mouse buttons: pressing it pauses and releasing it resumes, so a drag seeks on a still picture.
  TPlayerTransport(TControls controls, std::function<void()> start, QObject* parent);

  void SetPlayer(TFFPlayer* player) { FPlayer = player; }
  TFFPlayer* Player() const { return FPlayer; }
  // The duration of the open file (microseconds) as its opening reported it.
  std::int64_t Duration() const { return FDuration; }

  void EnableControls(bool enabled);
  // After a start: the pause image on the play button, the big start button hidden.
  void ShowStarted();
  // Play/pause: with the bar at 0 and Stop disabled (nothing open) the start callback runs;
  // otherwise the player pauses or resumes and the button's image swaps. Pausing enables Stop.
  void PlayPause();
  // Stops the player (waiting), clears the picture, shows the big start button, puts the bar at 0
  // and disables the controls except the play button.
  void Stop();
  void ToggleMute();
  // The player's volume follows the volume bar.
  void VolumeChanged();
  // A change of the position bar: one change the program made is skipped (the seek guard),
  // any other seeks the player to that share of the duration.
  void PositionChanged();
  // A file opened: the duration and time texts, and the bar with the given tick interval, a
  // maximum of its width in pixels and its handle shown only for a known duration, at 0.
  void FileOpened(std::int64_t duration, int tickInterval);
  // A position report: the time text and the bar follow it; in the last second of a file of at
  // least a second playback stops.
  void PositionReported(std::int64_t pts);

  // The big start button "sbtbtnCanPlay" over a player panel: 70 x 70 at (left, top), the
  // 64-pixel play picture, hidden.
  static QToolButton* MakeStartButton(QWidget* panel, int left, int top);
  static void SetImage(QToolButton* button, int index);
  // The image index a button shows (-1 before one was set).
  static int ImageIndex(const QToolButton* button);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TControls FControls;
  std::function<void()> FStart;
  TFFPlayer* FPlayer = nullptr;
  std::int64_t FDuration = 0;
  bool FPositionGuard = false;  // the next change of the position bar was made by the program
};
