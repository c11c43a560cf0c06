// The options builder's rules for copied streams, H.265 in MP4, the catalogue's option lines and
// audio-only profiles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tasks/OptionsBuilder.h"

namespace {

// A profile with one video and one audio entry and an item that took them.
struct TCopySetup {
  // Item keeps plain pointers to Profile and its entries, so Profile has to outlive Item's use and
  // the object must stay where it was built.
  TProfile Profile;
  TMediaInfo Item;
  TCopySetup(const std::string& video, const std::string& audio, const std::string& ext) {
    auto v = std::make_unique<TVideoCodc>();
    v->Name = "V";
    v->Codec = video;
    v->Options = video == "libx265" ? "preset=fast" : "";
    auto a = std::make_unique<TAudioCodc>();
    a->Name = "A";
    a->Codec = audio;
    Profile.Options = "movflags=+faststart";
    Item.Profile = &Profile;
    // Taken before the entries move into the profile. Moving a unique_ptr does not move the
    // object, so the pointers stay valid.
    Item.VideoCodc = v.get();
    Item.AudioCodc = a.get();
    Profile.VideoCodecs.push_back(std::move(v));
    Profile.AudioCodecs.push_back(std::move(a));
    Item.SourceName = "00001.MTS";
    Item.SourceFrameSize = "1920x1080";
    Item.ExtName = ext;
    Item.VideoCodec = video;
    Item.AudioCodec = audio;
    // Not a usable size. The test with encoded video expects the source's 1920x1080 in its place.
    Item.FrameSize = "ignore_me";
    Item.AspectRatio = "16:9";
    Item.FrameRate = "25";
    Item.Volume = 150;
    Item.CropEft = std::make_unique<TCropEft>();
    Item.CropEft->Left = 10;
  }
  TOutputOptions Build() {
    TOutputOptions out;
    std::string error;
    EXPECT_TRUE(BuildOutputOptions(Item, "/out", "AbCd", out, error)) << error;
    return out;
  }
};

TEST(CopyRulesBuilder, CopiedVideoTakesNoFrameSettingsNoHooksAndKeepsSubtitles) {
  TCopySetup s("copy", "copy", "mp4");
  EXPECT_TRUE(s.Profile.IsStreamCopy());
  const TOutputOptions o = s.Build();
  EXPECT_EQ(o.VideoCodec, "copy");
  EXPECT_EQ(o.AudioCodec, "copy");
  EXPECT_EQ(o.SubtitleCodec, "copy");
  EXPECT_EQ(o.FrameSize, "");
  EXPECT_EQ(o.AspectRatio, "");
  EXPECT_EQ(o.FrameRate, "");
  // -1 stands for no cropping, although the item asks for 10 on the left.
  EXPECT_EQ(o.CropLeft, -1);
  EXPECT_FALSE(o.VideoInputHook || o.VideoOutputHook || o.AudioHook);
  EXPECT_EQ(o.AudioVolume, -1);  // 150 % cannot apply to a copy
  EXPECT_FALSE(o.DisableVideo);
}

TEST(CopyRulesBuilder, CopiedAudioAloneKeepsTheVideoSettingsAndHooks) {
  TCopySetup s("libx264", "copy", "mkv");
  EXPECT_FALSE(s.Profile.IsStreamCopy());
  const TOutputOptions o = s.Build();
  EXPECT_EQ(o.FrameSize, "1920x1080");
  EXPECT_TRUE(o.VideoInputHook && o.VideoOutputHook);
  // The crop is a percentage of the source width: 10 % of 1920 is 192 pixels.
  EXPECT_EQ(o.CropLeft, 192);
  EXPECT_EQ(o.AudioVolume, -1);
  // Subtitles are copied only along with copied video. Copied audio alone does not bring them in.
  EXPECT_EQ(o.SubtitleCodec, "");
}

TEST(CopyRulesBuilder, H265IsTaggedForTheMp4FamilyAndTakesTheCatalogueOptions) {
  struct TCase {
    const char* ext;
    const char* tag;
  };
  for (const TCase& c : {TCase{"mp4", "hvc1"}, TCase{"mov", "hvc1"}, TCase{"m4v", "hvc1"}, TCase{"mkv", ""}}) {
    TCopySetup s("libx265", "aac", c.ext);
    const TOutputOptions o = s.Build();
    EXPECT_EQ(o.VideoTag, c.tag) << c.ext;
    // The profile's own options come first and the video entry's follow on a new line.
    EXPECT_EQ(o.ExtOptions, "movflags=+faststart\npreset=fast") << c.ext;
  }
  // An entry's options follow it only while its encoder is the item's.
  TCopySetup s("libx265", "aac", "mp4");
  // The entry still names libx265, so its preset must not reach the other encoder.
  s.Item.VideoCodec = "libx264";
  EXPECT_EQ(s.Build().ExtOptions, "movflags=+faststart");
}

TEST(CopyRulesBuilder, AudioOnlyProfilesMakeNoVideo) {
  TCopySetup s("libx264", "aac", "m4a");
  s.Profile.VideoCodecs.clear();
  // Clearing the list destroyed the entry, so the item's pointer to it has to go before Build
  // reads it.
  s.Item.VideoCodc = nullptr;
  EXPECT_TRUE(s.Build().DisableVideo);
}

}  // namespace
