// Helpers the parameter panels share: filling a fixed drop-down list from a catalogue choice
// list without it counting as a user change, the note that says why settings do not apply, the
// catalogue's captions in the interface's language, and the text conversions between the core's
// UTF-8 strings and Qt.
//
// Threads: main thread (widgets).
#pragma once

#include <initializer_list>
#include <string>

#include <QComboBox>
#include <QLabel>
#include <QString>

#include "profiles/Profile.h"

inline QString ToQ(const std::string& text) { return QString::fromStdString(text); }
inline std::string FromQ(const QString& text) { return text.toStdString(); }

// A display caption of the catalogue's choice lists or a codec entry's name in the interface's
// language. The catalogue's files share a few Chinese captions ("保持原始", "立体声", "原声", ...):
// they are translated under the context "Catalogue"; any other text (numbers, sizes, codec names)
// is shown as it is.
QString CatalogueCaption(const std::string& text);

// Replaces the entries of `box` with the texts of `items` (none for an absent list) and
// selects `selected` (-1 or out of range: no selection). Emits no change signal.
void FillCombo(QComboBox* box, const TChoiceList& items, int selected);
// The same for a list of captions chosen by position (the value is the matching item data), shown
// through CatalogueCaption.
void FillCaptionCombo(QComboBox* box, const TChoiceList& captions, int selected);
// Removes every entry of `box` without emitting a change signal.
void ClearCombo(QComboBox* box);
// Selects `position` (-1: none) without emitting a change signal.
void SelectCombo(QComboBox* box, int position);
// A fixed drop-down list as the panels use it: disabled, no entries.
QComboBox* NewParamCombo(QWidget* parent, const char* objectName);

// A hidden word-wrapped label for a note such as TSettingsInUse::Note.
QLabel* NewSettingsNote(QWidget* parent, const char* objectName);
// Shows `note` (a TSettingsInUse text, translated) in the label at `width` pixels and the height
// its lines need (hidden when the note is empty); returns that height (0 when hidden).
int ShowSettingsNote(QLabel* label, const std::string& note, int width);
// Enables the boxes when `enabled`; `note` (translated as above) becomes their hint (empty: none).
void EnableSettings(std::initializer_list<QComboBox*> boxes, bool enabled, const std::string& note);
