// The conversion profile catalogue in memory: the root, its categories, their profiles and
// each profile's video and audio codec entries with their choice lists and defaults.
// Built once by the catalogue loader (profiles/PfDataService.h), read-only afterwards; task
// items, panels and the selection service only hold pointers into it. Objects live in
// unique_ptrs, so those pointers stay valid for the life of the catalogue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Splits a comma text into its entries: entries are separated by commas and by blanks or
// control characters outside double quotes; a quoted entry keeps its blanks and commas, and a
// doubled quote inside it stands for one quote. Two commas in a row give an empty entry, a
// trailing comma a final empty one. Bytes of multi-byte characters belong to the entry.
std::vector<std::string> ParseCommaText(std::string_view text);

// A choice list: absent (std::nullopt) when the catalogue does not describe the parameter,
// otherwise the ordered texts (possibly none). Panels clear a control for an absent list.
using TChoiceList = std::optional<std::vector<std::string>>;

// The codec value of an entry that copies the source's stream as it is (a remux) instead of
// encoding it; the engine's option vocabulary takes it in place of an encoder name.
inline constexpr const char* kStreamCopyCodec = "copy";

// Marker without data: a profile that has one shows the metadata section of the detailed panel.
struct TMetadata {};

// One video codec entry of a profile. The *Items lists are display texts; the matching
// *ItemData lists (when the parameter has a pair) hold the values, entry i for entry i.
class TVideoCodc {
 public:
  TChoiceList SizeItems;
  TChoiceList SizeItemData;
  TChoiceList BitrateItems;  // lowest first, highest last
  TChoiceList FrameRateItems;
  TChoiceList FrameRateItemData;
  TChoiceList ZoomItems;
  TChoiceList ZoomItemData;
  TChoiceList AspectItems;
  TChoiceList AspectItemData;
  TChoiceList LevelItems;

  std::string Name;       // entry name shown in the detailed panel; "NTSC"/"PAL" matter to the options builder
  std::string Codec;      // encoder name handed to the engine
  std::string Size;       // "<w>x<h>" or "ignore_me"
  std::string Bitrate;    // "<n>K" or "default"
  std::string FrameRate;  // rate text or "ignore_me"
  std::string Zoom;
  std::string Aspect;  // ratio text or "ignore_me"
  std::string Level;
  bool SameQuality = false;
  bool Pass = false;
  std::string Options;  // encoder option lines "name=value", one a line (may be empty)

  bool IsStreamCopy() const { return Codec == kStreamCopyCodec; }

  // Each setter replaces the list (or pair: display texts first, values second) with the
  // entries of the comma text(s).
  void SetSizeItems(std::string_view items, std::string_view itemData);
  void SetBitrateItems(std::string_view items);
  void SetFrameRateItems(std::string_view items, std::string_view itemData);
  void SetZoomItems(std::string_view items, std::string_view itemData);
  void SetAspectItems(std::string_view items, std::string_view itemData);
  void SetLevelItems(std::string_view items);
};

// One audio codec entry of a profile.
class TAudioCodc {
 public:
  TChoiceList SampleRateItems;
  TChoiceList BitrateItems;  // lowest first, highest last
  TChoiceList ChannelsItems;
  TChoiceList ChannelsItemData;  // channel counts
  TChoiceList CbrOrVbrItems;
  TChoiceList VbrQualityItems;

  std::string Name;
  std::string Codec;       // encoder name handed to the engine
  std::string SampleRate;  // Hz
  std::string Bitrate;     // "<n>K" or "default"
  std::string Channels;    // channel count (item-data form)
  std::string CbrOrVbr;
  std::string VbrQuality;
  std::string Options;  // encoder option lines "name=value", one a line (may be empty)

  bool IsStreamCopy() const { return Codec == kStreamCopyCodec; }

  void SetSampleRateItems(std::string_view items);
  void SetBitrateItems(std::string_view items);
  void SetChannelsItems(std::string_view items, std::string_view itemData);
  void SetCbrOrVbrItems(std::string_view items);
  void SetVbrQualityItems(std::string_view items);
};

using TVideoCodcList = std::vector<std::unique_ptr<TVideoCodc>>;
using TAudioCodcList = std::vector<std::unique_ptr<TAudioCodc>>;

// One conversion profile: output extension choices and the codec entries with defaults.
class TProfile {
 public:
  TChoiceList ExtNameItems;    // extensions without dots
  TVideoCodcList VideoCodecs;  // file order; may be empty
  TAudioCodcList AudioCodecs;  // file order; may be empty
  std::string UniqueId;
  std::string Name;      // short name; "DivX", "MPEG-1", "MPEG-2" matter to the options builder
  std::string FullName;  // title shown to the user
  std::string Desc;
  std::string FullNameEn;  // the English title and description where the file gives them
  std::string DescEn;
  std::string Catalog;
  std::string Icon;
  std::unique_ptr<TMetadata> Metadata;  // present when the profile file declares metadata
  std::string ExtName;                  // default extension without dot
  std::string DefaultVCodec;            // Name of the video entry a newly assigned item uses
  std::string DefaultACodec;            // Name of the audio entry a newly assigned item uses
  std::string Options;                  // muxer option lines "name=value", one a line (may be empty)

  void SetExtNameItems(std::string_view items);

  // FullName and Desc in the interface's language: the English ones under English where the file
  // gives them, else the Chinese ones.
  const std::string& ShownFullName() const;
  const std::string& ShownDesc() const;

  // First entry whose Name equals the argument exactly, or nullptr.
  const TVideoCodc* FindVideoCodec(std::string_view name) const;
  const TAudioCodc* FindAudioCodec(std::string_view name) const;

  // True for a remux profile: it has codec entries and every one of them copies its stream, so
  // size, bitrate, frame rate, crop, watermark and volume settings cannot apply to it.
  bool IsStreamCopy() const;
};

using TProfileList = std::vector<std::unique_ptr<TProfile>>;

// One category of the catalogue. Name, Icon and ViewName travel joined by commas, so none of
// them may hold a blank, a comma or a double quote.
class TProfileAdp {
 public:
  std::string Name;        // key for lookups
  std::string Icon;        // decimal picture index, 0 to 8
  std::string ViewName;    // title shown to the user
  std::string ViewNameEn;  // the English title where the file gives one (may hold blanks)
  TProfileList Profiles;   // file order

  // ViewName in the interface's language (as TProfile::ShownFullName).
  const std::string& ShownViewName() const;
};

// The catalogue root: its categories in file order. A second category with the same name is
// kept as well; lookups by name find the first.
class TGeneral {
 public:
  struct TCategoryEntry {
    std::string Name;
    std::unique_ptr<TProfileAdp> Category;
  };

  std::string Name = "general";
  std::vector<TCategoryEntry> Categories;

  void SetName(std::string name) { Name = std::move(name); }
  void AddCategory(std::string name, std::unique_ptr<TProfileAdp> category);

  // First category whose name equals the argument exactly, or nullptr.
  const TProfileAdp* FindCategory(std::string_view name) const;
};
