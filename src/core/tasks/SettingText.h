// How the panels and the option builder read and write an item's setting texts: bitrate and
// number texts, positions in a codec entry's choice lists, the quick panel's quality levels, and
// the deinterlacing choices a row offers.
// Threads: any; pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "profiles/Profile.h"

// One choice of a setting: the caption a panel shows and the value the item keeps.
struct TSettingChoice {
  const char* Caption;
  const char* Value;
};
// The deinterlacing choices, in the order a panel lists them; the first is the default.
// "auto": deinterlace an interlaced source, one picture per picture; "double": one picture per
// field (50p from 50i); "keep": code it interlaced where the codec (MPEG-2, H.264), the container
// and the output height (the source's, 1080, 576 or 480 lines) allow, else as "auto"; "off".
const std::vector<TSettingChoice>& DeinterlaceChoices();

// The number text of a bitrate: what comes before its first "K" ("" when there is no "K").
std::string BitrateNumberText(const std::string& bitrate);
// A whole decimal number (optional sign, no other characters); nullopt otherwise or out of range.
std::optional<int> ParseDecimal(const std::string& text);

// Quality levels of the quick parameter panel, by their position in its quality boxes.
enum TQualityLevel : int {
  qlHigh = 0,    // the last (highest) entry of the bitrate list
  qlNormal = 1,  // the codec entry's own default, written as "default"
  qlLow = 2,     // the first (lowest) entry
  qlCustom = 3,  // a bitrate set elsewhere; choosing it changes nothing
};

// The level a bitrate value shows for an entry's bitrate list and its default bitrate: the
// first entry is low, an empty list or the last entry high, the default normal, anything else
// custom. nullopt for an absent list (no level to show).
std::optional<TQualityLevel> QualityLevelOf(const TChoiceList& bitrates, const std::string& value,
                                            const std::string& defaultBitrate);

// Position of value in a choice list, or -1 (absent list or not listed).
int PositionIn(const TChoiceList& list, const std::string& value);
