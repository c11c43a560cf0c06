/*
 * Checks the installed families on each call, so the replacement for an absent family is chosen
 * here and not left to Qt's own substitution.
 */
#include "gui/medialib/UiFont.h"

#include <QFontDatabase>
#include <QStringList>

QFont UiFont(const QString& family, int pixelHeight, bool bold) {
  const QStringList installed = QFontDatabase::families();
  QFont font;
  if (installed.contains(family))
    font.setFamily(family);
  else if (installed.contains(kFallbackFamily))
    font.setFamily(kFallbackFamily);
  else
    font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  return font;
}
