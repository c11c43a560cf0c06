/*
 * Each move is measured from the pointer position and widths saved at the press, so clamping one
 * move does not distort the next.
 */
#include "gui/app/SplitterBar.h"

#include <algorithm>

#include <QMouseEvent>

TSplitterBar::TSplitterBar(QWidget* target, QWidget* fill, QWidget* parent, int minSize)
    : QWidget(parent), FTarget(target), FFill(fill), FMinSize(minSize) {
  setFixedWidth(2);
  setCursor(Qt::SplitHCursor);
  setAttribute(Qt::WA_StyledBackground);
}

void TSplitterBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  FDragging = true;
  // Global coordinates, because the bar itself moves during the drag.
  FPressX = qRound(event->globalPosition().x());
  FPressTargetWidth = FTarget->width();
  FPressFillWidth = FFill->width();
}

void TSplitterBar::mouseMoveEvent(QMouseEvent* event) {
  if (!FDragging) return;
  // Moving the bar left widens the target by as much as the fill panel can give.
  const int wanted = FPressTargetWidth + (FPressX - qRound(event->globalPosition().x()));
  // With widths 300 and 500 and a minimum of 30, the limit is 770. The max keeps the clamp bounds
  // in order when both panels are very narrow.
  const int widest = std::max(FMinSize, FPressTargetWidth + FPressFillWidth - FMinSize);
  FTarget->setFixedWidth(std::clamp(wanted, FMinSize, widest));
}

void TSplitterBar::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }
