/*
 * Keeps its own copy of the last frame: Show stores the copy and asks for a repaint, and
 * paintEvent draws it later, so painting never reads the encoder's buffer. The window stays hidden
 * until the first Show call sizes, centres and shows it. Closing sets FClosed for good, and Show
 * then returns false before it looks at the bitmap.
 */
#include "gui/engine/PreviewWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "gui/effects/Watermark.h"
#include "medialib/Bitmap.h"

TPreviewWindow::TPreviewWindow() : QWidget(nullptr) {
  setObjectName("PreviewWindow");
  // Always on top, a tool window's border, only the close box.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool TPreviewWindow::Show(const TBitmap& bitmap, int, int64_t pts) {
  if (FClosed) return false;
  const QImage::Format format = QtFormatOf(bitmap.PixelFormat);
  // The QImage constructor wraps the bitmap's memory without copying, so copy() is what makes the
  // picture outlive it. An empty or 8-bit bitmap leaves the previous picture in place.
  if (!bitmap.Empty() && format != QImage::Format_Invalid)
    FPicture = QImage(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, bitmap.Stride, format).copy();
  if (!FCreated) {
    FCreated = true;
    // The client area is exactly the picture, centred on the screen.
    setFixedSize(FPicture.size().expandedTo(QSize(1, 1)));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
    show();
  }
  setWindowTitle(QString::fromStdString(PreviewCaption(pts)));
  update();
  return true;
}

void TPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (FPicture.isNull())
    painter.fillRect(rect(), Qt::black);
  else
    painter.drawImage(QPoint(0, 0), FPicture);
}

void TPreviewWindow::closeEvent(QCloseEvent* event) {
  FClosed = true;
  event->accept();
}

void TPreviewWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // A press on the picture drags the window, as a press on its caption would.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
  // Reached when the platform cannot run the move itself. A press at (500, 300) on a window at
  // (420, 250) stores the offset (80, 50); a pointer at (510, 300) then moves the window to (430,
  // 250).
  FDragging = true;
  FDragOffset = event->globalPosition().toPoint() - pos();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  if (FDragging && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - FDragOffset);
  else
    QWidget::mouseMoveEvent(event);
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  FDragging = false;
  QWidget::mouseReleaseEvent(event);
}

void InstallPreviewWindowFactory() {
  SetPreviewWindowFactory([] { return std::make_unique<TPreviewWindow>(); });
}

void RemovePreviewWindowFactory() { SetPreviewWindowFactory(nullptr); }
