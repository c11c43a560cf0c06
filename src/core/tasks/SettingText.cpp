/*
 * Turns setting texts into numbers, list positions and quality levels; text that does not fit
 * yields an empty string, nullopt or -1 rather than an error.
 */
#include "tasks/SettingText.h"

#include <charconv>

#include "medialib/UiText.h"

const std::vector<TSettingChoice>& DeinterlaceChoices() {
  static const std::vector<TSettingChoice> choices = {{MTS_TR_NOOP("TMediaInfo", "自动"), "auto"},
                                                      {MTS_TR_NOOP("TMediaInfo", "双倍帧率"), "double"},
                                                      {MTS_TR_NOOP("TMediaInfo", "保持隔行"), "keep"},
                                                      {MTS_TR_NOOP("TMediaInfo", "关闭"), "off"}};
  return choices;
}

// "1200K" gives "1200"; "default" has no capital K and gives "", which ParseDecimal then turns
// into nullopt, so callers use their own fallback.
std::string BitrateNumberText(const std::string& bitrate) {
  const auto k = bitrate.find('K');
  return k == std::string::npos ? std::string() : bitrate.substr(0, k);
}

std::optional<int> ParseDecimal(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes a minus sign but no plus, so a leading plus is skipped here.
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // Stopping before the end rejects "25fps"; a value too large for int arrives as an error code.
  if (ec != std::errc() || ptr != last || first == last) return std::nullopt;
  return value;
}

std::optional<TQualityLevel> QualityLevelOf(const TChoiceList& bitrates, const std::string& value,
                                            const std::string& defaultBitrate) {
  if (!bitrates) return std::nullopt;
  // The order decides ties: the only entry of a list is low, and a default that is also the last
  // entry shows as high.
  if (!bitrates->empty() && value == bitrates->front()) return qlLow;
  if (bitrates->empty() || value == bitrates->back()) return qlHigh;
  if (value == defaultBitrate) return qlNormal;
  return qlCustom;
}

int PositionIn(const TChoiceList& list, const std::string& value) {
  if (!list) return -1;
  for (size_t i = 0; i < list->size(); ++i)
    if ((*list)[i] == value) return static_cast<int>(i);
  return -1;
}
