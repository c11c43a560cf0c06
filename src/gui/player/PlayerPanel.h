// The panel a preview player draws into: it takes each picture the player presents (planar YUV
// 4:2:0 with its placement), converts it to RGB at the placement's size and paints it; the rest
// of the panel shows its background and, without a picture, its caption. It keeps the last
// picture, so a paused or covered panel repaints on its own. Size changes go to the player.
//
// Ownership: a widget owned by its parent; it does not own the player (SetPlayer) and the player
// must stop drawing (Stop) before the panel goes.
// Threads: Present runs on the player's play thread; everything else on the main thread. The
// picture handed from Present to paintEvent is guarded by FPictureMutex.
#pragma once

#include <mutex>

#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>

#include "medialib/BitmapConverter.h"
#include "player/FFPlayer.h"

class TPlayerPanel : public QWidget, public IPlayerDisplay {
  Q_OBJECT

 public:
  explicit TPlayerPanel(QWidget* parent = nullptr);
  ~TPlayerPanel() override;

  // The player that gets the size changes and exposures (null: none).
  void SetPlayer(TCustomPlayer* player) { FPlayer = player; }
  void SetCaption(const QString& caption);
  const QString& Caption() const { return FCaption; }
  // Forgets the last picture and repaints the background (after the player stopped).
  void Clear();
  // The last picture painted and where (an empty image before the first one).
  QImage Picture(QRect* placement = nullptr) const;

  void Present(const TDisplayPicture& picture) override;
  void ClientSize(int& width, int& height) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  TCustomPlayer* FPlayer = nullptr;
  QString FCaption;
  TBitmapConverter FConverter{32};  // play thread only
  int FClientWidth = 0, FClientHeight = 0;  // for ClientSize from any thread
  mutable std::mutex FPictureMutex;
  QImage FPicture;
  QRect FPlacement;
};
