// A 2-pixel vertical splitter placed left of a panel: dragging it changes the width of that
// panel (the one to its right); the panel that fills the rest of the row gives or takes the
// difference.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

class TSplitterBar : public QWidget {
 public:
  // `target` is the panel right of the bar, `fill` the panel that takes up the rest; neither
  // becomes narrower than `minSize`.
  TSplitterBar(QWidget* target, QWidget* fill, QWidget* parent, int minSize = 30);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QWidget* FTarget;
  QWidget* FFill;
  int FMinSize;
  int FPressX = 0;
  int FPressTargetWidth = 0;
  int FPressFillWidth = 0;
  bool FDragging = false;
};
