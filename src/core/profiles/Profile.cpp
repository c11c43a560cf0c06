/*
 * Turns comma texts into choice lists and answers lookups on the catalogue tree. The list setters
 * go through one parser, so quoting and empty entries behave alike for each parameter. Lookups
 * scan linearly in stored order and return non-owning pointers. Shown texts are picked at call
 * time from the current interface language, so nothing is cached here.
 */
#include "profiles/Profile.h"

#include "medialib/UiText.h"

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there, count as
// blanks and split multi-byte characters.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The result always holds a list: an empty text gives an empty one, not the absent state, which
// remains only while a setter has not been called.
TChoiceList ListOf(std::string_view text) { return ParseCommaText(text); }

}  // namespace

std::vector<std::string> ParseCommaText(std::string_view text) {
  std::vector<std::string> entries;
  size_t p = 0;
  const size_t n = text.size();
  while (p < n && IsBlank(text[p])) ++p;
  while (p < n) {
    std::string entry;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          // A doubled quote adds one quote and stays inside the entry: "a""b" in the text yields
          // a"b. A missing closing quote lets the entry run to the end of the text.
          if (p + 1 < n && text[p + 1] == '"') {
            entry.push_back('"');
            p += 2;
            continue;
          }
          ++p;  // closing quote
          break;
        }
        entry.push_back(text[p++]);
      }
    } else {
      const size_t start = p;
      while (p < n && text[p] != ',' && !IsBlank(text[p])) ++p;
      // Empty when p already stands on a comma, as at the second comma of a,,b; the separator step
      // below then moves past it, so the loop still advances.
      entry.assign(text.substr(start, p - start));
    }
    entries.push_back(std::move(entry));
    while (p < n && IsBlank(text[p])) ++p;
    if (p < n && text[p] == ',') {
      // A comma as the last byte ends the loop, so its empty entry is added here: "a," gives "a"
      // and "".
      if (p + 1 == n) entries.emplace_back();
      ++p;
      while (p < n && IsBlank(text[p])) ++p;
    }
  }
  return entries;
}

// Both texts are split independently, so pairing by position relies on them having equally many
// entries.
void TVideoCodc::SetSizeItems(std::string_view items, std::string_view itemData) {
  SizeItems = ListOf(items);
  SizeItemData = ListOf(itemData);
}
void TVideoCodc::SetBitrateItems(std::string_view items) { BitrateItems = ListOf(items); }
void TVideoCodc::SetFrameRateItems(std::string_view items, std::string_view itemData) {
  FrameRateItems = ListOf(items);
  FrameRateItemData = ListOf(itemData);
}
void TVideoCodc::SetZoomItems(std::string_view items, std::string_view itemData) {
  ZoomItems = ListOf(items);
  ZoomItemData = ListOf(itemData);
}
void TVideoCodc::SetAspectItems(std::string_view items, std::string_view itemData) {
  AspectItems = ListOf(items);
  AspectItemData = ListOf(itemData);
}
void TVideoCodc::SetLevelItems(std::string_view items) { LevelItems = ListOf(items); }

void TAudioCodc::SetSampleRateItems(std::string_view items) { SampleRateItems = ListOf(items); }
void TAudioCodc::SetBitrateItems(std::string_view items) { BitrateItems = ListOf(items); }
void TAudioCodc::SetChannelsItems(std::string_view items, std::string_view itemData) {
  ChannelsItems = ListOf(items);
  ChannelsItemData = ListOf(itemData);
}
void TAudioCodc::SetCbrOrVbrItems(std::string_view items) { CbrOrVbrItems = ListOf(items); }
void TAudioCodc::SetVbrQualityItems(std::string_view items) { VbrQualityItems = ListOf(items); }

void TProfile::SetExtNameItems(std::string_view items) { ExtNameItems = ListOf(items); }

const TVideoCodc* TProfile::FindVideoCodec(std::string_view name) const {
  for (const auto& codec : VideoCodecs)
    if (codec->Name == name) return codec.get();
  return nullptr;
}

const TAudioCodc* TProfile::FindAudioCodec(std::string_view name) const {
  for (const auto& codec : AudioCodecs)
    if (codec->Name == name) return codec.get();
  return nullptr;
}

namespace {

// Returns a reference to one of its arguments, so callers must pass strings that outlive the call,
// such as members.
const std::string& Shown(const std::string& chinese, const std::string& english) {
  return UiLanguage() == TUiLanguage::English && !english.empty() ? english : chinese;
}

}  // namespace

const std::string& TProfile::ShownFullName() const { return Shown(FullName, FullNameEn); }
const std::string& TProfile::ShownDesc() const { return Shown(Desc, DescEn); }
const std::string& TProfileAdp::ShownViewName() const { return Shown(ViewName, ViewNameEn); }

bool TProfile::IsStreamCopy() const {
  // Without this check a profile with no codec entries would pass both loops and count as a remux.
  if (VideoCodecs.empty() && AudioCodecs.empty()) return false;
  for (const auto& codec : VideoCodecs)
    if (!codec->IsStreamCopy()) return false;
  for (const auto& codec : AudioCodecs)
    if (!codec->IsStreamCopy()) return false;
  return true;
}

void TGeneral::AddCategory(std::string name, std::unique_ptr<TProfileAdp> category) {
  Categories.push_back({std::move(name), std::move(category)});
}

// Compares the name given to AddCategory, not the category's own Name field.
const TProfileAdp* TGeneral::FindCategory(std::string_view name) const {
  for (const auto& entry : Categories)
    if (entry.Name == name) return entry.Category.get();
  return nullptr;
}
