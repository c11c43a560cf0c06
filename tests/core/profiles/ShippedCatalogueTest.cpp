// Integrity of the catalogue shipped in Profile/ (staged into the tests' working folder).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include "medialib/UiText.h"
#include "profiles/PfDataAdapter.h"

namespace {

// Encoder names the installed ffmpeg offers.
std::set<std::string> InstalledEncoders() {
  std::set<std::string> names;
  // The deleter runs pclose on every way out. If the shell can't be started the set stays empty,
  // and the check for libx264 and aac at the start of the first test stops there.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen("ffmpeg -hide_banner -encoders 2>/dev/null", "r"), pclose);
  if (!pipe) return names;
  char line[512];
  // ffmpeg prints a legend above the list, with rows such as "V..... = Video". Without this flag
  // the second word of such a row, "=", would go in as an encoder name.
  bool table = false;
  while (fgets(line, sizeof line, pipe.get())) {
    std::istringstream in(line);
    std::string flags, name;
    in >> flags >> name;
    // rfind with position 0 is a prefix test. The dashed line ends the legend; from the next line
    // on, the second word is an encoder name, and the description after it is not read.
    if (flags.rfind("---", 0) == 0)
      table = true;
    else if (table && !name.empty())
      names.insert(name);
  }
  return names;
}

// An absent list contains nothing, so a profile without ExtNameItems fails the ExtName check
// instead of passing unnoticed.
bool Contains(const TChoiceList& list, const std::string& value) {
  return list && std::find(list->begin(), list->end(), value) != list->end();
}

void ExpectPair(const TChoiceList& items, const TChoiceList& data, const std::string& what) {
  // Both lists must be present or both absent. The sizes are compared only when both exist,
  // because an absent list can't be dereferenced.
  EXPECT_EQ(items.has_value(), data.has_value()) << what;
  if (items && data) {
    EXPECT_EQ(items->size(), data->size()) << what;
  }
}

// A default must be one of the offered values (a bitrate may also be "default").
void ExpectMember(const TChoiceList& list, const std::string& value, const std::string& what) {
  // An absent list offers no choice, so its default is not held against anything.
  if (!list) return;
  // The exemption looks for "bitrate" in the label, so callers must keep that word in the text
  // they pass.
  if (value == "default" && what.find("bitrate") != std::string::npos) return;
  EXPECT_TRUE(Contains(list, value)) << what << " default \"" << value << "\" is not offered";
}

}  // namespace

TEST(ShippedCatalogue, LoadsFromTheWorkingFolderAndIsConsistent) {
  const std::set<std::string> encoders = InstalledEncoders();
  // Without this stop, a missing ffmpeg would show up as one "not installed" failure for each
  // codec that isn't a stream copy.
  ASSERT_TRUE(encoders.count("libx264") && encoders.count("aac")) << "ffmpeg -encoders gave no usable list";

  TPfDataAdapter adapter;  // the working folder's Profile/general.xml, as at start-up
  ASSERT_TRUE(adapter.Loaded()) << adapter.LoadError();
  const TGeneral& general = adapter.Service().General();
  ASSERT_GE(general.Categories.size(), 6u);

  // These sets live outside the loops, so a profile name or unique_id may not repeat even in two
  // different categories.
  std::set<std::string> categoryNames, uniqueIds, profileNames;
  for (const auto& entry : general.Categories) {
    const TProfileAdp& category = *entry.Category;
    // The three texts travel joined by commas and are split by the comma-text rules.
    const std::string joined = category.Name + "," + category.Icon + "," + category.ViewName;
    // A comma inside one of the texts would come back as an extra part, and the comparison with
    // the three originals would fail.
    EXPECT_EQ(ParseCommaText(joined), (std::vector<std::string>{category.Name, category.Icon, category.ViewName}));
    EXPECT_TRUE(categoryNames.insert(category.Name).second) << "duplicate category " << category.Name;
    // The icon is stored as text. stoi throws on text that doesn't start with a number, which
    // fails the whole test rather than this one category.
    const int icon = std::stoi(category.Icon);
    EXPECT_TRUE(icon >= 0 && icon <= 8) << category.Name;
    EXPECT_FALSE(category.Profiles.empty()) << category.Name;

    for (const auto& p : category.Profiles) {
      const std::string where = category.Name + "/" + p->Name + ": ";
      EXPECT_TRUE(uniqueIds.insert(p->UniqueId).second) << where << "duplicate unique_id";
      EXPECT_TRUE(profileNames.insert(p->Name).second) << where << "duplicate profile name";
      EXPECT_TRUE(Contains(p->ExtNameItems, p->ExtName)) << where << "ExtName not offered";
      EXPECT_TRUE(!p->VideoCodecs.empty() || !p->AudioCodecs.empty()) << where;
      if (!p->VideoCodecs.empty()) {
        // The lookup is made only for a list that has entries, so an audio-only profile needs no
        // default video codec.
        EXPECT_NE(p->FindVideoCodec(p->DefaultVCodec), nullptr) << where << "DefaultVCodec " << p->DefaultVCodec;
      }
      if (!p->AudioCodecs.empty()) {
        EXPECT_NE(p->FindAudioCodec(p->DefaultACodec), nullptr) << where << "DefaultACodec " << p->DefaultACodec;
      }

      for (const auto& v : p->VideoCodecs) {
        const std::string w = where + v->Name + " ";
        EXPECT_TRUE(v->IsStreamCopy() || encoders.count(v->Codec))
            << w << "encoder " << v->Codec << " is not installed";
        ExpectPair(v->SizeItems, v->SizeItemData, w + "size");
        ExpectPair(v->FrameRateItems, v->FrameRateItemData, w + "frame rate");
        ExpectPair(v->ZoomItems, v->ZoomItemData, w + "zoom");
        ExpectPair(v->AspectItems, v->AspectItemData, w + "aspect");
        // Defaults are held against the data lists, not the item lists paired with them. Bitrate
        // and sample rate have no data list here, so their items are used.
        ExpectMember(v->SizeItemData, v->Size, w + "size");
        ExpectMember(v->BitrateItems, v->Bitrate, w + "bitrate");
        ExpectMember(v->FrameRateItemData, v->FrameRate, w + "frame rate");
        ExpectMember(v->AspectItemData, v->Aspect, w + "aspect");
        ExpectMember(v->ZoomItemData, v->Zoom, w + "zoom");
        // Copies and encoders that work to a quality (editing intermediates) have no bitrates.
        const bool qualityDriven = v->Codec == "prores_ks" || v->Codec == "dnxhd";
        EXPECT_TRUE(v->IsStreamCopy() || qualityDriven || (v->BitrateItems && !v->BitrateItems->empty()))
            << w << "bitrates";
      }
      for (const auto& a : p->AudioCodecs) {
        const std::string w = where + a->Name + " ";
        EXPECT_TRUE(a->IsStreamCopy() || encoders.count(a->Codec))
            << w << "encoder " << a->Codec << " is not installed";
        ExpectPair(a->ChannelsItems, a->ChannelsItemData, w + "channels");
        ExpectMember(a->BitrateItems, a->Bitrate, w + "bitrate");
        ExpectMember(a->SampleRateItems, a->SampleRate, w + "sample rate");
        ExpectMember(a->ChannelsItemData, a->Channels, w + "channels");
      }
    }
  }

  // What the options builder looks for by name.
  bool divx = false, mpeg2 = false, pal = false, ntsc = false;
  for (const auto& entry : general.Categories)
    for (const auto& p : entry.Category->Profiles) {
      // The builder's rules go by these exact names: "DivX" sets a video tag, "PAL" and "NTSC"
      // entries set the norm. Renaming one in the catalogue would switch its rule off without any
      // error.
      divx |= p->Name == "DivX";
      mpeg2 |= p->Name == "MPEG-2";
      pal |= p->FindVideoCodec("PAL") != nullptr;
      ntsc |= p->FindVideoCodec("NTSC") != nullptr;
    }
  EXPECT_TRUE(divx && mpeg2 && pal && ntsc);
}

// Every category and profile has its English title (and every profile its description), shown
// under the English interface; the Chinese ones stay the default.
TEST(ShippedCatalogue, HasEnglishTitlesShownUnderEnglish) {
  auto hasChinese = [](const std::string& text) {
    // UTF-8 lead bytes of U+3000..U+9FFF and of the full-width forms (0xE3..0xE9, 0xEF 0xBC..0xBF).
    for (size_t i = 0; i < text.size(); ++i) {
      // Plain char may be signed, and then 0xE4 would be negative and miss the range. For example,
      // U+4E2D is E4 B8 AD and matches on its first byte, while a curly quote starts with E2 and
      // passes.
      const auto c = static_cast<unsigned char>(text[i]);
      if ((c >= 0xE3 && c <= 0xE9) || (c == 0xEF && i + 1 < text.size() && (text[i + 1] & 0xFC) == 0xBC)) return true;
    }
    return false;
  };
  TPfDataAdapter adapter;
  ASSERT_TRUE(adapter.Loaded()) << adapter.LoadError();
  // The catalogue is loaded once, before the loop, so the Shown methods have to pick the language
  // when they are called, not when the file is read.
  for (const TUiLanguage language : {TUiLanguage::Chinese, TUiLanguage::English}) {
    SetUiLanguage(language);
    const bool english = language == TUiLanguage::English;
    for (const auto& entry : adapter.Service().General().Categories) {
      const TProfileAdp& c = *entry.Category;
      EXPECT_FALSE(c.ViewNameEn.empty() || hasChinese(c.ViewNameEn)) << c.Name << ": " << c.ViewNameEn;
      EXPECT_EQ(c.ShownViewName(), english ? c.ViewNameEn : c.ViewName);
      for (const auto& p : c.Profiles) {
        EXPECT_FALSE(p->FullNameEn.empty() || hasChinese(p->FullNameEn)) << p->Name << ": " << p->FullNameEn;
        EXPECT_FALSE(p->DescEn.empty() || hasChinese(p->DescEn)) << p->Name << ": " << p->DescEn;
        EXPECT_EQ(p->ShownFullName(), english ? p->FullNameEn : p->FullName);
        EXPECT_EQ(p->ShownDesc(), english ? p->DescEn : p->Desc);
      }
    }
  }
  // The language outlives this test, so it is put back for the tests that follow. The loop uses
  // only EXPECT checks, so a failed one still gets here.
  SetUiLanguage(TUiLanguage::Chinese);
}
