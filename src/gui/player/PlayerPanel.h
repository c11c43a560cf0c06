// The host panel of the preview player: a widget that implements the player's display. Each
// picture the player presents (planar YUV 4:2:0 with its placement) is converted on the player's
// thread into an image of the placement's size and painted by the widget in that rectangle; the
// rest of the panel shows its background. The last picture stays, so the panel paints it again
// while playback is paused and whenever the window system asks (expose). A close request is
// swallowed, a mouse button gives the panel the focus, and size changes go to the player.
//
// Owned by its parent widget. The player opened into it must be stopped before the panel goes.
// Threads: Present runs on the player's play thread; everything else on the main thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "player/FFPlayer.h"

struct SwsContext;

class TPlayerPanel : public QWidget, public IPlayerDisplay {
  Q_OBJECT

 public:
  explicit TPlayerPanel(QWidget* parent = nullptr);
  ~TPlayerPanel() override;

  // The player whose display this is (size changes and exposes are passed to it); nullptr detaches.
  void SetPlayer(TCustomPlayer* player);
  // Forgets the picture (after the player stopped); the panel shows its background again.
  void ClearPicture();

  void Present(const TDisplayPicture& picture) override;
  void ClientSize(int& width, int& height) const override;

  // The last converted picture and where it is painted.
  QImage CurrentImage() const;
  QRect CurrentPlace() const;
  int PresentedCount() const;

 signals:
  // Main thread, after a new picture arrived and was scheduled for painting.
  void PicturePresented();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private slots:
  // Main thread: schedules the paint of the picture that arrived.
  void ShowPresented();

 private:
  TCustomPlayer* FPlayer = nullptr;
  std::atomic<int> FWidth{0}, FHeight{0};  // size as the play thread may ask for it
  std::atomic<bool> FShowPending{false};   // a ShowPresented call is queued

  // Guarded by FMutex: the converted picture, its place and the scaler (play thread).
  mutable std::mutex FMutex;
  QImage FImage;
  QRect FPlace;
  SwsContext* FScaler = nullptr;
  int FPresented = 0;
};
