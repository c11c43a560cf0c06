// The splash window shown while the main window is built: borderless, 400 x 260, centred on the
// desktop, one picture. Closing it fades it out over one second before it hides.
//
// Threads: main thread only.
#pragma once

#include <QWidget>

class TLoadFm : public QWidget {
 public:
  static constexpr int kFadeMilliseconds = 1000;

  TLoadFm();
  // Shows the window and paints it at once.
  void ShowNow();
  // Fades the window out and hides it; returns when it is hidden.
  void FadeOut();

 protected:
  void paintEvent(QPaintEvent* event) override;
};
