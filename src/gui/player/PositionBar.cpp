/*
 * Formats play times and moves the position bar along with the player's reports, handing the
 * suppress flag back and forth with the bar's change handler.
 */
#include "gui/player/PositionBar.h"

#include <QLabel>
#include <QSlider>
#include <QStyle>

#include "profiles/PFTools.h"

QString PlayTimeText(std::int64_t microseconds) {
  return QString::fromStdString(TPFTools::FormatTime(microseconds).substr(0, 8));
}

void SetSliderVisible(QSlider* bar, bool visible) {
  bar->setProperty("sliderVisible", visible);
  bar->style()->unpolish(bar);
  bar->style()->polish(bar);
  bar->update();
}

bool FollowPlayPosition(QLabel* time, const QLabel* duration, QSlider* bar, std::int64_t durationUs, std::int64_t pts,
                        bool& suppress) {
  constexpr std::int64_t kOneSecond = 1000000;
  time->setText(PlayTimeText(pts));
  time->adjustSize();
  if (pts >= 0 && durationUs > 0) {
    // A suppressed report only clears the flag. Otherwise the flag is raised before setValue,
    // because the change handler runs inside that call. With a maximum of 200, pts 2500000 of
    // 10000000 gives 50.
    if (suppress) {
      suppress = false;
    } else {
      suppress = true;
      bar->setValue(static_cast<int>(bar->maximum() * pts / durationUs));
    }
  }
  return time->text() == duration->text() && durationUs >= kOneSecond;
}
