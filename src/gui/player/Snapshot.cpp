#include "gui/player/Snapshot.h"

#include <QImage>
#include <QString>

#include "gui/effects/Watermark.h"
#include "medialib/Bitmap.h"
#include "player/FFPlayer.h"

TSnapshotResult SaveSnapshot(TCustomPlayer& player, const std::string& path) {
  const TBitmap& shown = player.GetSnapshotBitmap();
  if (shown.Empty()) return TSnapshotResult::NoPicture;
  // A view of the player's bitmap; saving reads it before the player changes it again.
  const QImage image(shown.Pixels.data(), shown.Width, shown.Height, shown.Stride, QtFormatOf(shown.PixelFormat));
  return image.save(QString::fromStdString(path), "JPG") ? TSnapshotResult::Saved : TSnapshotResult::NotWritten;
}
