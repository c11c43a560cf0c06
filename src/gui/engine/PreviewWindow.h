// The encoder's preview window of one task: an always-on-top tool window that shows the frames
// the task is about to encode, titled with the frame time, and that the user moves by dragging
// its picture. Closing it tells the task (Show returns false), which then stops previewing.
//
// Ownership: made by the factory InstallPreviewWindowFactory installs and owned by the task's
// TPreviewer (engine/preview/FFPreview.h), which frees it on the main thread; it has no Qt parent.
// Threads: main thread only.
#pragma once

#include <cstdint>

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "engine/preview/FFPreview.h"

class TPreviewWindow : public QWidget, public IPreviewWindow {
 public:
  TPreviewWindow();

  bool Show(const TBitmap& bitmap, int frameNumber, int64_t pts) override;
  bool Closed() const { return FClosed; }
  const QImage& Picture() const { return FPicture; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QImage FPicture;  // a copy of the last bitmap shown
  bool FCreated = false;
  bool FClosed = false;
  bool FDragging = false;  // moved by the program itself (no window manager move)
  QPoint FDragOffset;      // pointer position within the window at the press
};

// Installs the factory of preview windows into the encoder (start-up); RemovePreviewWindowFactory
// takes it out again before the application object goes.
void InstallPreviewWindowFactory();
void RemovePreviewWindowFactory();
