// What the play control panel and the effect editor's preview share about their time labels and
// position bar: the time text, the bar's handle shown only for a known duration, and following
// the player's position reports with the one-change suppress flag.
//
// Threads: main thread only (widgets).
#pragma once

#include <cstdint>

#include <QString>

class QLabel;
class QSlider;

// Hours, minutes and seconds ("00:00:00") of a time in microseconds.
QString PlayTimeText(std::int64_t microseconds);

// Shows or hides the bar's handle (the skin selects on the "sliderVisible" property).
void SetSliderVisible(QSlider* bar, bool visible);

// A position report: the time label shows `pts`; the bar moves to it unless `suppress` asks to
// skip this report (the flag toggles as the bar's change handler expects). True when the last
// second of a file of at least one second has begun, so the caller stops playback; a shorter
// file is in its last second from the start and plays to its end instead.
bool FollowPlayPosition(QLabel* time, const QLabel* duration, QSlider* bar, std::int64_t durationUs, std::int64_t pts,
                        bool& suppress);
