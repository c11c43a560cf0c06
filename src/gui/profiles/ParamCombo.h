// Helpers the parameter panels share: filling a fixed drop-down list from a catalogue choice
// list without it counting as a user change, and the text conversions between the core's
// UTF-8 strings and Qt.
//
// Threads: main thread (widgets).
#pragma once

#include <string>

#include <QComboBox>
#include <QString>

#include "profiles/Profile.h"

inline QString ToQ(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQ(const QString& text) { return text.toStdString(); }

// Replaces the entries of `box` with the texts of `items` (none for an absent list) and
// selects `selected` (-1 or out of range: no selection). Emits no change signal.
void FillCombo(QComboBox* box, const TChoiceList& items, int selected);
// Removes every entry of `box` without emitting a change signal.
void ClearCombo(QComboBox* box);
// Selects `position` (-1: none) without emitting a change signal.
void SelectCombo(QComboBox* box, int position);
// A fixed drop-down list as the panels use it: disabled, no entries.
QComboBox* NewParamCombo(QWidget* parent, const char* objectName);
