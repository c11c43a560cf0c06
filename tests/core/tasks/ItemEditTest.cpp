// The item edits of the parameter panels: the quality level rule, pair values by position,
// quality levels, codec entry changes and the volume text; profile changes between a video and
// an audio-only profile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tasks/SettingText.h"
#include "tasks/VideoItemModel.h"

namespace {

// Keeps an empty list apart from an absent one: List({}) is a list without entries, std::nullopt
// is no list at all, and the quality rule answers differently to the two.
TChoiceList List(std::vector<std::string> v) { return TChoiceList(std::move(v)); }

// Two video entries with every pair, two audio entries; entry "B" has no bitrate list.
std::unique_ptr<TProfile> MakeEditProfile() {
  auto p = std::make_unique<TProfile>();
  p->Name = "MP4";
  p->FullName = "MP4";
  p->ExtName = "mp4";
  p->DefaultVCodec = "A";
  p->DefaultACodec = "AAC";
  // The defaults of A and B differ in every field, so after a codec choice each field shows which
  // entry it came from.
  for (const char* name : {"A", "B"}) {
    auto v = std::make_unique<TVideoCodc>();
    v->Name = name;
    const bool a = std::string(name) == "A";
    v->Codec = a ? "libx264" : "mpeg4";
    // The first argument holds the texts shown, the second the values written, matched by
    // position: position 1 shows 1280x720 (720p) and writes 1280x720.
    v->SetSizeItems("keep,\"1280x720 (720p)\",640x360", "ignore_me,1280x720,640x360");
    v->SetAspectItems("keep,16:9,4:3", a ? "ignore_me,16:9,4:3" : "ignore_me,16:9");  // B: one value short
    v->SetFrameRateItems("keep,25", "ignore_me,25");
    v->SetZoomItems("letterbox,stretch", "letterbox,stretch");
    if (a) v->SetBitrateItems("256K,1000K,2000K,4000K");
    v->Size = a ? "1280x720" : "640x360";
    v->Bitrate = a ? "2000K" : "800K";
    v->Aspect = a ? "16:9" : "4:3";
    v->FrameRate = a ? "ignore_me" : "25";
    v->Zoom = a ? "letterbox" : "stretch";
    p->VideoCodecs.push_back(std::move(v));
  }
  for (const char* name : {"AAC", "MP3"}) {
    auto e = std::make_unique<TAudioCodc>();
    e->Name = name;
    const bool aac = std::string(name) == "AAC";
    e->Codec = aac ? "aac" : "libmp3lame";
    // The AAC default of 128K lies between the ends of its list, so high and low each write
    // something other than the default.
    e->SetBitrateItems(aac ? "64K,128K,192K" : "96K,320K");
    e->SetSampleRateItems("44100,48000");
    e->SetChannelsItems("mono,stereo", "1,2");
    e->Bitrate = aac ? "128K" : "320K";
    e->SampleRate = aac ? "48000" : "44100";
    e->Channels = aac ? "2" : "1";
    p->AudioCodecs.push_back(std::move(e));
  }
  return p;
}

}  // namespace

// The cases fix the order of the tests inside the rule: an absent list gives no level, an empty
// one is high, then come the first entry, the last entry and the default. With the single entry
// 128K the value is first, last and default at once and shows low; with 256K,1000K and the default
// 1000K the last entry wins over the default and shows high.
TEST(QualityLevelTest, Table) {
  struct TCase {
    const char* name;
    TChoiceList list;
    std::string value, def;
    std::optional<TQualityLevel> level;
  } const cases[] = {
      {"first entry is low", List({"256K", "1000K", "2000K"}), "256K", "1000K", qlLow},
      {"last entry is high", List({"256K", "1000K", "2000K"}), "2000K", "1000K", qlHigh},
      {"default in the middle is normal", List({"256K", "1000K", "2000K"}), "1000K", "1000K", qlNormal},
      {"a default that is also the last is high", List({"256K", "1000K"}), "1000K", "1000K", qlHigh},
      {"anything else is custom", List({"256K", "1000K", "2000K"}), "1500K", "1000K", qlCustom},
      {"one entry shows low", List({"128K"}), "128K", "128K", qlLow},
      {"empty list is high", List({}), "128K", "64K", qlHigh},
      {"absent list has no level", std::nullopt, "128K", "128K", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QualityLevelOf(c.list, c.value, c.def), c.level) << c.name;
}

TEST(ItemEditTest, PairValuesByPosition) {
  auto profile = MakeEditProfile();
  TVideoItemModel row(nullptr);
  // The setters of the row change this same item, so the reference shows the result of each edit.
  TMediaInfo& item = row.MediaInfo();
  EXPECT_FALSE(row.SetFrameSizeAt(1)) << "no entry before a profile";
  row.AssignProfile(*profile);

  EXPECT_TRUE(row.SetFrameSizeAt(1));
  EXPECT_EQ(item.FrameSize, "1280x720");
  EXPECT_TRUE(row.SetFrameSizeAt(0));
  EXPECT_EQ(item.FrameSize, "ignore_me");
  // Three pairs give the positions 0 to 2. 3 is one past the end and -1 lies before the start;
  // both are refused and the value written before them stays.
  EXPECT_FALSE(row.SetFrameSizeAt(3));
  EXPECT_FALSE(row.SetFrameSizeAt(-1));
  EXPECT_EQ(item.FrameSize, "ignore_me");
  EXPECT_TRUE(row.SetAspectRatioAt(2));
  EXPECT_EQ(item.AspectRatio, "4:3");
  EXPECT_TRUE(row.SetFrameRateAt(1));
  EXPECT_EQ(item.FrameRate, "25");
  EXPECT_TRUE(row.SetZoomModeAt(1));
  EXPECT_EQ(item.ZoomMode, "stretch");
  // Writes the value "1", not the shown text "mono"; the item held A's and AAC's defaults until
  // now, so its channels were "2".
  EXPECT_TRUE(row.SetChannelsAt(0));
  EXPECT_EQ(item.Channels, "1");

  // A display text without a value (the pair's value list is one short) changes nothing.
  ASSERT_TRUE(row.ChooseVideoCodec("B"));
  // B shows three aspect texts but has only two values, so position 2 is valid for the texts and
  // not for the values. The bound has to come from the values.
  EXPECT_FALSE(row.SetAspectRatioAt(2));
  // This 4:3 is B's own default, written by the codec choice, and not what is left of the edit
  // made under A.
  EXPECT_EQ(item.AspectRatio, "4:3");
}

TEST(ItemEditTest, QualityLevelsWriteTheBitrates) {
  auto profile = MakeEditProfile();
  TVideoItemModel row(nullptr);
  TMediaInfo& item = row.MediaInfo();
  row.AssignProfile(*profile);

  // High writes the last entry of the bitrate list and low the first, here 4000K and 256K. Custom
  // stands for no entry, so it is refused and 256K stays.
  EXPECT_TRUE(row.SetVideoQuality(qlHigh));
  EXPECT_EQ(item.VideoBitrate, "4000K");
  EXPECT_TRUE(row.SetVideoQuality(qlLow));
  EXPECT_EQ(item.VideoBitrate, "256K");
  EXPECT_FALSE(row.SetVideoQuality(qlCustom));
  EXPECT_EQ(item.VideoBitrate, "256K");
  // Normal writes the word "default", not a number. The number follows only when the size estimate
  // runs, so code that needs a bitrate has to let the estimate run first.
  EXPECT_TRUE(row.SetVideoQuality(qlNormal));
  EXPECT_EQ(item.VideoBitrate, "default");
  // This row has neither a source nor a trim, and still the estimate replaces "default"; that step
  // does not depend on a known length.
  row.UpdateEstimatedSize();
  EXPECT_EQ(item.VideoBitrate, "2000K") << "the estimate puts the entry's default in";

  EXPECT_TRUE(row.SetAudioQuality(qlHigh));
  EXPECT_EQ(item.AudioBitrate, "192K");
  EXPECT_TRUE(row.SetAudioQuality(qlLow));
  EXPECT_EQ(item.AudioBitrate, "64K");

  // An entry without a bitrate list: high and low have nothing to write.
  ASSERT_TRUE(row.ChooseVideoCodec("B"));
  // The list is absent here, so the level has no last entry to take, and the 800K that the choice
  // of B wrote stays.
  EXPECT_FALSE(row.SetVideoQuality(qlHigh));
  EXPECT_EQ(item.VideoBitrate, "800K");
}

TEST(ItemEditTest, CodecChoiceReplacesTheEntrysFieldsButNotTheVolume) {
  auto profile = MakeEditProfile();
  TVideoItemModel row(nullptr);
  TMediaInfo& item = row.MediaInfo();
  row.AssignProfile(*profile);
  // 150 differs from the 100 that assigning a profile gives, so the check after both codec choices
  // would notice a volume that was reset.
  row.SetVolumeText("150%");
  EXPECT_EQ(item.Volume, 150);

  // A name that no entry has is refused before anything is written: the codec is still that of A.
  EXPECT_FALSE(row.ChooseVideoCodec("missing"));
  EXPECT_EQ(item.VideoCodec, "libx264");
  ASSERT_TRUE(row.ChooseVideoCodec("B"));
  // The item points at the profile's own entry, not at a copy, so the profile must live as long as
  // the item uses it. The tests declare the profile before the row for this.
  EXPECT_EQ(item.VideoCodc, profile->VideoCodecs[1].get());
  EXPECT_EQ(item.VideoCodec, "mpeg4");
  EXPECT_EQ(item.FrameSize, "640x360");
  EXPECT_EQ(item.VideoBitrate, "800K");
  EXPECT_EQ(item.AspectRatio, "4:3");
  EXPECT_EQ(item.FrameRate, "25");
  EXPECT_EQ(item.ZoomMode, "stretch");

  ASSERT_TRUE(row.ChooseAudioCodec("MP3"));
  EXPECT_EQ(item.AudioCodc, profile->AudioCodecs[1].get());
  EXPECT_EQ(item.AudioCodec, "libmp3lame");
  EXPECT_EQ(item.AudioBitrate, "320K");
  EXPECT_EQ(item.SampleRate, "44100");
  EXPECT_EQ(item.Channels, "1");
  EXPECT_EQ(item.Volume, 150);

  // "default" now means the chosen entry's own bitrate.
  ASSERT_TRUE(row.ChooseVideoCodec("A"));
  // Video is back at A while audio is still at MP3. The estimate therefore gives 2000K and MP3's
  // 320K; the 128K of the profile's default audio entry would mean that the user's choice was
  // forgotten.
  item.VideoBitrate = "default";
  item.AudioBitrate = "default";
  row.UpdateEstimatedSize();
  EXPECT_EQ(item.VideoBitrate, "2000K");
  EXPECT_EQ(item.AudioBitrate, "320K");
}

// The deinterlacing choice by its position in the panel's list; a row setting that profiles and
// codec entries keep.
TEST(ItemEditTest, DeinterlaceChoiceByPosition) {
  auto profile = MakeEditProfile();
  TVideoItemModel row(nullptr);
  TMediaInfo& item = row.MediaInfo();
  EXPECT_EQ(item.Deinterlace, "auto");
  // Position 0 comes last because a new item already holds "auto"; tried first, it would pass even
  // if the setter wrote nothing.
  const std::pair<int, const char*> cases[] = {{1, "double"}, {2, "keep"}, {3, "off"}, {0, "auto"}};
  for (const auto& [position, value] : cases) {
    EXPECT_TRUE(row.SetDeinterlaceAt(position)) << position;
    EXPECT_EQ(item.Deinterlace, value);
  }
  // Puts a value other than the initial one in place, so that neither the refused positions nor
  // the profile changes below can pass by falling back to "auto". With four choices, 4 is the
  // first position out of range.
  EXPECT_TRUE(row.SetDeinterlaceAt(1));
  EXPECT_FALSE(row.SetDeinterlaceAt(4));
  EXPECT_FALSE(row.SetDeinterlaceAt(-1));
  EXPECT_EQ(item.Deinterlace, "double");
  // The profile is assigned both before and after a codec choice, since each of these steps
  // rewrites the video fields and could take the deinterlacing with it.
  row.AssignProfile(*profile);
  ASSERT_TRUE(row.ChooseVideoCodec("B"));
  row.AssignProfile(*profile);
  EXPECT_EQ(item.Deinterlace, "double");
}

TEST(ItemEditTest, VolumeText) {
  TVideoItemModel row(nullptr);
  // The percent sign may be missing, and 300 is not cut to a smaller volume. Text without a number
  // gives 100: "%" runs on the same row right after 300, so 100 is a fallback and not the old
  // value kept.
  const std::pair<const char*, int> cases[] = {{"0%", 0}, {"150%", 150}, {"300", 300}, {"%", 100}, {"loud%", 100}};
  for (const auto& [text, volume] : cases) {
    row.SetVolumeText(text);
    EXPECT_EQ(row.MediaInfo().Volume, volume) << text;
  }
}

// An audio-only profile after a video profile: no video setting of the first stays behind.
TEST(ItemEditTest, AudioOnlyProfileClearsTheVideoHalf) {
  auto video = MakeEditProfile();
  TProfile audio;
  audio.Name = "MP3";
  audio.ExtName = "mp3";
  audio.DefaultACodec = "MP3";
  audio.AudioCodecs.push_back(std::make_unique<TAudioCodc>());
  audio.AudioCodecs[0]->Name = "MP3";
  audio.AudioCodecs[0]->Codec = "libmp3lame";
  audio.AudioCodecs[0]->Bitrate = "192K";

  TVideoItemModel row(nullptr);
  TMediaInfo& item = row.MediaInfo();
  // Fills the video fields first, so that there is something for the second profile to clear.
  row.AssignProfile(*video);
  row.AssignProfile(audio);
  EXPECT_EQ(item.VideoCodc, nullptr);
  // The remembered entry has to go too, because "default" bitrates are taken from it and would
  // otherwise still come from the video profile.
  EXPECT_EQ(row.LastVideoCodc(), nullptr);
  // Cleared means the empty string, not "ignore_me", which is a value a video entry can set.
  for (const std::string* field :
       {&item.VideoCodec, &item.FrameSize, &item.VideoBitrate, &item.AspectRatio, &item.FrameRate, &item.ZoomMode})
    EXPECT_EQ(*field, "");
  EXPECT_EQ(item.AudioCodec, "libmp3lame");
  EXPECT_EQ(item.ExtName, "mp3");
  // Without a video entry there is no list to take a value from, so both edits are refused and the
  // cleared fields stay empty.
  EXPECT_FALSE(row.SetVideoQuality(qlHigh));
  EXPECT_FALSE(row.SetFrameSizeAt(0));

  // And back: the video profile's defaults return.
  row.AssignProfile(*video);
  EXPECT_EQ(item.VideoCodec, "libx264");
  EXPECT_EQ(item.VideoCodc, video->VideoCodecs[0].get());
}

// The settings a copied stream ignores follow the entries the item uses: the profile's defaults
// and the user's later choice of another entry, per stream.
TEST(ItemEditTest, SettingsInUseFollowTheCopiedStreams) {
  auto profile = MakeEditProfile();
  auto copyVideo = std::make_unique<TVideoCodc>();
  copyVideo->Name = "copy";
  copyVideo->Codec = kStreamCopyCodec;
  // Added at the end, so A and B keep their places; the loop below finds the new entry by its
  // name.
  profile->VideoCodecs.push_back(std::move(copyVideo));
  auto copyAudio = std::make_unique<TAudioCodc>();
  copyAudio->Name = "copy";
  copyAudio->Codec = kStreamCopyCodec;
  profile->AudioCodecs.push_back(std::move(copyAudio));

  struct TCase {
    const char* Video;
    const char* Audio;
    bool VideoApplies, AudioApplies;
    const char* Note;
  };
  // All cases run in turn on one row, and the last repeats the first to show that the notes of a
  // copied stream go away again. When both streams are copied, the common note is the remux note
  // and not one of the two single ones.
  const TCase cases[] = {
      {"A", "AAC", true, true, ""},
      {"copy", "copy", false, false, TSettingsInUse::kRemuxNote},
      {"copy", "MP3", false, true, TSettingsInUse::kVideoCopyNote},
      {"B", "copy", true, false, TSettingsInUse::kAudioCopyNote},
      {"A", "AAC", true, true, ""},
  };
  TVideoItemModel row(nullptr);
  row.AssignProfile(*profile);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Video) + "/" + c.Audio);
    ASSERT_TRUE(row.ChooseVideoCodec(c.Video));
    ASSERT_TRUE(row.ChooseAudioCodec(c.Audio));
    const TSettingsInUse use = row.MediaInfo().SettingsInUse();
    EXPECT_EQ(use.Video, c.VideoApplies);
    EXPECT_EQ(use.Audio, c.AudioApplies);
    EXPECT_EQ(use.Note, c.Note);
    // The notes for each stream do not depend on the other stream: with both copied they still
    // hold the video and the audio text, while the common note changes to the remux text.
    EXPECT_EQ(use.VideoNote, c.VideoApplies ? "" : TSettingsInUse::kVideoCopyNote);
    EXPECT_EQ(use.AudioNote, c.AudioApplies ? "" : TSettingsInUse::kAudioCopyNote);
  }

  // A profile without video entries: its video half has nothing copied to explain.
  TProfile audioOnly;
  audioOnly.ExtName = "m4a";
  audioOnly.DefaultACodec = "copy";
  audioOnly.AudioCodecs.push_back(std::make_unique<TAudioCodc>());
  audioOnly.AudioCodecs[0]->Name = "copy";
  audioOnly.AudioCodecs[0]->Codec = kStreamCopyCodec;
  row.AssignProfile(audioOnly);
  const TSettingsInUse use = row.MediaInfo().SettingsInUse();
  // Only a copied stream turns its half off. With no video entry nothing is copied, so the video
  // half counts as in use without a note, and the common note is that of the audio copy, not the
  // remux note.
  EXPECT_TRUE(use.Video);
  EXPECT_EQ(use.VideoNote, "");
  EXPECT_EQ(use.Note, TSettingsInUse::kAudioCopyNote);
}
