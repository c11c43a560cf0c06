// The helper widgets of the effect editor: the position bar with its trim selection, the crop box
// with its handles, the rubber band of a crop drag and the preview panel with the watermark layer;
// and the few control makers its pages share for their pixel layout.
//
// Ownership: each widget belongs to its parent widget.
// Threads: main thread only.
#pragma once

#include <array>
#include <string>

#include <QImage>
#include <QRect>
#include <QSlider>

#include "gui/player/PlayerPanel.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The preview and editing areas of the editor, each the whole picture for the crop box and masks.
inline constexpr int kEffectAreaWidth = 345;
inline constexpr int kEffectAreaHeight = 260;

// A position bar with a selection range (the trim marks), drawn as a band over the groove.
class TSelectionSlider : public QSlider {
 public:
  explicit TSelectionSlider(QWidget* parent);
  int SelStart() const { return FSelStart; }
  int SelEnd() const { return FSelEnd; }
  void SetSelStart(int value);
  void SetSelEnd(int value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int FSelStart = 0;
  int FSelEnd = 0;
};

// The crop box: a frame with eight handles; its mouse events are handled by the crop page.
class TCropBox : public QWidget {
 public:
  explicit TCropBox(QWidget* parent);
  // The frame's rectangle: the client rectangle inset by 2 pixels (right and bottom exclusive).
  QRect Inset() const;
  // The eight 4 x 4 handle squares: corners (top-left, top-right, bottom-right, bottom-left),
  // then the midpoints of the top, bottom, left and right edges.
  std::array<QRect, 8> Handles() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The rubber band shown while the crop box is moved or resized: a red dotted outline, no fill.
class TRubberBand : public QWidget {
 public:
  explicit TRubberBand(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The editor's preview: the player's pictures, and over them the watermark layer (a picture of
// the output's size holding only the text) scaled into the part of the source the output shows.
class TEffectPreviewPanel : public TPlayerPanel {
 public:
  explicit TEffectPreviewPanel(QWidget* parent);
  // `layer` is drawn over the source rectangle `sourceRect` of a `sourceSize` picture; a null
  // layer draws nothing.
  void SetOverlay(const QImage& layer, const QRect& sourceRect, const QSize& sourceSize);
  const QImage& OverlayLayer() const { return FLayer; }
  // Where the layer lands in the panel for the picture's current place (empty without picture).
  QRectF OverlayTarget() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FLayer;
  QRect FSourceRect;
  QSize FSourceSize;
  QImage FScaled;  // FLayer at the size it was last drawn
};

// Controls at the pixel places of the editor's layout (names and the edit's text in UTF-8; captions as
// shown, translated by the caller).
namespace effect_ui {

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                        int height);
// A label sized to its text.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top);
QLineEdit* MakeReadOnlyEdit(QWidget* parent, const char* name, const char* text, int left, int top, int width);
// A grey tip text over the width of a page.
void MakeTip(QWidget* page, const QString& text);
// The note a page shows, at `place`, when the row copies its video and the page's effect cannot
// apply (hidden until then).
QLabel* MakeCopyNote(QWidget* page, const QRect& place);
// A page whose effect cannot apply: every control of it disabled but `note`, which shows `text`
// (a settings note, translated here).
void DisablePage(QWidget* page, QLabel* note, const std::string& text);

}  // namespace effect_ui
