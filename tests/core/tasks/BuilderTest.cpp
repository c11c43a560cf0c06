// The options builder: every mapping rule from an item to the two engine option records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/OptionsBuilder.h"
#include "tasks/VideoItemModel.h"

namespace {

// An item as a profile assignment leaves it: mp4 with libx264 and aac.
struct TItemSetup {
  TMediaInfo Item;
  TProfile Profile;
  TVideoCodc Video;
  TItemSetup() {
    Profile.Name = "MP4";
    Video.Name = "H264";
    // Item keeps the addresses of its sibling members, so a setup is handed around by reference.
    // Cases rename the profile or entry through s.Profile and s.Video, and the builder sees it
    // through these pointers.
    Item.Profile = &Profile;
    Item.VideoCodc = &Video;
    Item.SourceName = "00001.MTS";
    // The source size differs from the output size below, so a test can tell which of the two a
    // result was computed from.
    Item.SourceFrameSize = "1920x1080";
    Item.ExtName = "mp4";
    Item.VideoCodec = "mpeg4";
    Item.FrameSize = "720x576";
    Item.VideoBitrate = "1200K";
    Item.AspectRatio = "16:9";
    Item.FrameRate = "25";
    Item.AudioCodec = "aac";
    Item.AudioBitrate = "128K";
    Item.SampleRate = "48000";
    Item.Channels = "2";
    Item.Volume = 100;
  }
};

TOutputOptions Build(TItemSetup& s, const std::string& dir = "/out") {
  TOutputOptions out;
  std::string error;
  // A fatal ASSERT can't be used in a function that returns a value. A failed build is reported
  // with its message, and the caller's checks still run on the record returned.
  EXPECT_TRUE(BuildOutputOptions(s.Item, dir, "AbCd", out, error)) << error;
  return out;
}

TEST(BuilderTest, PlainItem) {
  TItemSetup s;
  const TOutputOptions o = Build(s);
  // The name is the folder, the source name with its own extension, "_(new)_", the given suffix,
  // then a dot and the output extension.
  EXPECT_EQ(o.FileName, "/out/00001.MTS_(new)_AbCd.mp4");
  EXPECT_EQ(o.FileExt, ".mp4");
  EXPECT_EQ(o.AudioChannels, 2);
  EXPECT_EQ(o.AudioSampleRate, 48000);
  // Volume is a percentage and 256 stands for 100. In the rule table, 150 gives 150 * 256 / 100 =
  // 384, and 33 gives 84.48, kept as 84.
  EXPECT_EQ(o.AudioVolume, 256);
  EXPECT_EQ(o.FrameSize, "720x576");
  EXPECT_EQ(o.AspectRatio, "16:9");
  EXPECT_EQ(o.FrameRate, "25");
  // K means 1000, not 1024: "1200K" becomes 1200000.
  EXPECT_EQ(o.VideoBitrate, 1200000);
  EXPECT_EQ(o.AudioBitrate, 128000);
  EXPECT_EQ(o.VideoCodec, "mpeg4");
  EXPECT_EQ(o.AudioCodec, "aac");
  EXPECT_TRUE(o.VideoInputHook);
  EXPECT_TRUE(o.VideoOutputHook);
  EXPECT_FALSE(o.AudioHook);
  // Everything else keeps its reset value.
  TOutputOptions reset;
  // These fields are compared with a fresh record instead of literals, so a changed default needs
  // no change here.
  EXPECT_EQ(o.FileFormat, reset.FileFormat);
  EXPECT_EQ(o.StartTime, reset.StartTime);
  EXPECT_EQ(o.Duration, reset.Duration);
  EXPECT_EQ(o.Target, 0);
  EXPECT_EQ(o.TargetNorm, reset.TargetNorm);
  EXPECT_EQ(o.TargetFallbackNorm, reset.TargetFallbackNorm);
  EXPECT_EQ(o.CropTop, -1);
  EXPECT_EQ(o.CropLeft, -1);
  EXPECT_EQ(o.VideoPreset, "");
  EXPECT_EQ(o.VideoTag, "");
  EXPECT_EQ(o.Metadata.TimeStamp, reset.Metadata.TimeStamp);
  EXPECT_EQ(o.BitmapBits, 24);

  EXPECT_EQ(Build(s, "/out/").FileName, "/out/00001.MTS_(new)_AbCd.mp4") << "no doubled separator";
}

// Rules of the mapping, one change of the plain item at a time.
TEST(BuilderTest, RuleTable) {
  // change edits a fresh plain item before the build, and check looks at the resulting record. A
  // case therefore names only the fields that its rule touches.
  struct TCase {
    const char* name;
    std::function<void(TItemSetup&)> change;
    std::function<void(const TOutputOptions&)> check;
  };
  const TCase cases[] = {
      {"volume 150", [](TItemSetup& s) { s.Item.Volume = 150; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.AudioVolume, 384); }},
      {"volume 33", [](TItemSetup& s) { s.Item.Volume = 33; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.AudioVolume, 84); }},
      {"numbers that are not numbers",
       [](TItemSetup& s) {
         s.Item.Channels = "stereo";
         s.Item.SampleRate = "";
         s.Item.VideoBitrate = "default";
         s.Item.AudioBitrate = "default";
       },
       [](const TOutputOptions& o) {
         // Text that can't be read as a number falls back to a fixed value for each field instead
         // of failing the build. The next two cases show the same 200000 for an empty video
         // bitrate and for "1200" without its K.
         EXPECT_EQ(o.AudioChannels, 2);
         EXPECT_EQ(o.AudioSampleRate, 22050);
         EXPECT_EQ(o.VideoBitrate, 200000);
         EXPECT_EQ(o.AudioBitrate, 64000);
       }},
      {"empty video bitrate", [](TItemSetup& s) { s.Item.VideoBitrate = ""; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.VideoBitrate, 200000); }},
      {"bitrate without K", [](TItemSetup& s) { s.Item.VideoBitrate = "1200"; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.VideoBitrate, 200000); }},
      {"ignore_me keeps the source",
       [](TItemSetup& s) {
         // This size differs from the one in the setup, so the result can only come from the
         // item's source size. "ignore_me" turns into the source size for the frame, but into an
         // empty string for aspect ratio and frame rate.
         s.Item.SourceFrameSize = "1440x1080";
         s.Item.FrameSize = s.Item.AspectRatio = s.Item.FrameRate = "ignore_me";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameSize, "1440x1080");
         EXPECT_EQ(o.AspectRatio, "");
         EXPECT_EQ(o.FrameRate, "");
       }},
      {"ignore_me without video",
       [](TItemSetup& s) {
         s.Item.SourceFrameSize = "";
         s.Item.FrameSize = "ignore_me";
       },
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameSize, ""); }},
      {"libx264 wins over DivX",
       [](TItemSetup& s) {
         // Both rules match this item. The libx264 rule is taken and the DivX one skipped, which
         // is why the tag stays empty.
         s.Item.VideoCodec = "libx264";
         s.Profile.Name = "DivX";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoPreset, "libx264-default");
         EXPECT_EQ(o.FrameRate, "25") << "the chosen rate is kept";
         EXPECT_EQ(o.VideoTag, "");
       }},
      {"libx264 keeps the source rate",
       [](TItemSetup& s) {
         s.Item.VideoCodec = "libx264";
         s.Item.FrameRate = "ignore_me";
         // With a known source rate the output rate is left empty. The next case clears the source
         // rate, and only then does the builder put in "30".
         s.Item.SourceFrameRate = "25/1";
       },
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, ""); }},
      {"libx264 with an unknown source rate takes 30",
       [](TItemSetup& s) {
         s.Item.VideoCodec = "libx264";
         s.Item.FrameRate = "ignore_me";
         s.Item.SourceFrameRate = "";
       },
       [](const TOutputOptions& o) { EXPECT_EQ(o.FrameRate, "30"); }},
      {"deinterlacing: automatic unless the row says otherwise", [](TItemSetup&) {},
       [](const TOutputOptions& o) { EXPECT_EQ(o.Deinterlace, "auto"); }},
      {"deinterlacing: the row's choice", [](TItemSetup& s) { s.Item.Deinterlace = "keep"; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.Deinterlace, "keep"); }},
      {"DivX tag", [](TItemSetup& s) { s.Profile.Name = "DivX"; },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.VideoTag, "DIVX");
         EXPECT_EQ(o.FrameRate, "25");
       }},
      {"MPEG-1 is PAL",
       [](TItemSetup& s) {
         s.Profile.Name = "MPEG-1";
         // The setup's own rate is already 25, so it is cleared here to show that the 25 below
         // comes from the MPEG-1 rule.
         s.Item.FrameRate = "ignore_me";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameRate, "25");
         EXPECT_EQ(o.TargetNorm, 1);
         EXPECT_EQ(o.TargetFallbackNorm, 1);
       }},
      {"rm drops frame rate and audio codec", [](TItemSetup& s) { s.Item.ExtName = "rm"; },
       [](const TOutputOptions& o) {
         // Only the frame rate and the audio codec are cleared; the video codec passes through.
         EXPECT_EQ(o.FrameRate, "");
         EXPECT_EQ(o.AudioCodec, "");
         EXPECT_EQ(o.VideoCodec, "mpeg4");
       }},
      {"rm with libx264 keeps the x264 rule only",
       [](TItemSetup& s) {
         // The libx264 rule comes before the rm rule as well, so the rate and the aac codec that
         // rm alone would drop are both kept.
         s.Item.ExtName = "rm";
         s.Item.VideoCodec = "libx264";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameRate, "25");
         EXPECT_EQ(o.AudioCodec, "aac");
       }},
      {"mpg with NTSC entry",
       [](TItemSetup& s) {
         s.Item.ExtName = "mpg";
         s.Video.Name = "NTSC";
       },
       [](const TOutputOptions& o) {
         // An mpg file gets no target, yet the entry's name still sets the norm. In these cases
         // norm 0 is automatic, 1 is PAL and 2 is NTSC.
         EXPECT_EQ(o.Target, 0);
         EXPECT_EQ(o.TargetNorm, 2);
         EXPECT_EQ(o.TargetFallbackNorm, 2);
       }},
      {"dvd with PAL entry",
       [](TItemSetup& s) {
         s.Item.ExtName = "dvd";
         s.Video.Name = "PAL";
       },
       [](const TOutputOptions& o) {
         // Among the extensions tried here, vcd gives target 1, svcd 2 and dvd 3; mpg, vob and an
         // empty extension give 0.
         EXPECT_EQ(o.Target, 3);
         EXPECT_EQ(o.TargetNorm, 1);
         EXPECT_EQ(o.TargetFallbackNorm, 1);
       }},
      {"vcd target", [](TItemSetup& s) { s.Item.ExtName = "vcd"; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.Target, 1); }},
      {"svcd target", [](TItemSetup& s) { s.Item.ExtName = "svcd"; },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.Target, 2);
         EXPECT_EQ(o.TargetNorm, 0) << "an entry named H264 leaves the norm automatic";
       }},
      {"MPEG-2 vob NTSC: the target rule overrides",
       [](TItemSetup& s) {
         // The setup's rate of 25 is replaced here: the profile name brings in the rule, and the
         // NTSC entry decides that the rate is 30000/1001.
         s.Profile.Name = "MPEG-2";
         s.Item.ExtName = "vob";
         s.Video.Name = "NTSC";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.Target, 0);
         EXPECT_EQ(o.FrameRate, "30000/1001") << "the rate follows the norm";
         EXPECT_EQ(o.TargetNorm, 2);
         EXPECT_EQ(o.TargetFallbackNorm, 2);
       }},
      {"empty extension",
       [](TItemSetup& s) {
         s.Item.ExtName = "";
         s.Video.Name = "PAL";
       },
       [](const TOutputOptions& o) {
         // The dot is added even when there is no extension, so the file name ends in a bare dot.
         // The PAL entry still sets the norm.
         EXPECT_EQ(o.FileExt, ".");
         EXPECT_EQ(o.Target, 0);
         EXPECT_EQ(o.TargetNorm, 1);
         EXPECT_EQ(o.FileName, "/out/00001.MTS_(new)_AbCd.");
       }},
      {"flv", [](TItemSetup& s) { s.Item.ExtName = "flv"; },
       [](const TOutputOptions& o) { EXPECT_EQ(o.VideoCodec, ""); }},
      {"swf", [](TItemSetup& s) { s.Item.ExtName = "swf"; },
       [](const TOutputOptions& o) {
         // As with flv, the video codec is cleared. The audio codec stays, unlike in the rm case.
         EXPECT_EQ(o.VideoCodec, "");
         EXPECT_EQ(o.AudioCodec, "aac");
       }},
      {"no profile and no entry",
       [](TItemSetup& s) {
         // Both pointers may be null. The rules that go by profile or entry name then don't apply,
         // and the norm stays automatic even for mpg.
         s.Item.Profile = nullptr;
         s.Item.VideoCodc = nullptr;
         s.Item.ExtName = "mpg";
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.Target, 0);
         EXPECT_EQ(o.TargetNorm, 0);
       }},
      {"crop of 10 percent converted at 720x576: cut from the 1920x1080 source",
       [](TItemSetup& s) {
         s.Item.CropEft = std::make_unique<TCropEft>();
         s.Item.CropEft->Left = s.Item.CropEft->Top = s.Item.CropEft->Right = s.Item.CropEft->Bottom = 10;
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameSize, "720x576");
         // 10 percent of 1080 is 108 and of 1920 is 192. Taken from the 720x576 output, the sides
         // would have been 57.6 and 72.
         EXPECT_EQ(o.CropTop, 108);
         EXPECT_EQ(o.CropBottom, 108);
         EXPECT_EQ(o.CropLeft, 192);
         EXPECT_EQ(o.CropRight, 192);
       }},
      {"uneven crop of the source size, not applied flag ignored",
       [](TItemSetup& s) {
         s.Item.FrameSize = "ignore_me";
         s.Item.CropEft = std::make_unique<TCropEft>();
         // A crop counts as soon as it is attached, whatever Enabled says. A trim is the opposite:
         // the cases below show that it needs Enabled.
         s.Item.CropEft->Enabled = false;
         s.Item.CropEft->Left = 12.5L;  // 240 px
         s.Item.CropEft->Top = 0.3L;    // 3.24 -> 3 -> 2
         s.Item.CropEft->Right = 0;
         s.Item.CropEft->Bottom = 33.3L;  // 359.64 -> 359 -> 358
       },
       [](const TOutputOptions& o) {
         EXPECT_EQ(o.FrameSize, "1920x1080");
         // Each side is its percentage of the source width or height, cut to a whole pixel and
         // then down to an even number. 240 is already even and stays as it is.
         EXPECT_EQ(o.CropLeft, 240);
         EXPECT_EQ(o.CropTop, 2);
         EXPECT_EQ(o.CropRight, 0);
         EXPECT_EQ(o.CropBottom, 358);
       }},
      {"applied trim",
       [](TItemSetup& s) {
         s.Item.DurationEft = std::make_unique<TDurationEft>();
         s.Item.DurationEft->Enabled = true;
         s.Item.DurationEft->StartTime = 1'500'000;
         s.Item.DurationEft->Duration = 4'000'000;
       },
       [](const TOutputOptions& o) {
         // A trim is split over the two records: the length goes to the output here, and the start
         // goes to the input, as the InputOptions test checks.
         EXPECT_EQ(o.Duration, 4'000'000);
         EXPECT_EQ(o.StartTime, kOptionsUnsetTime) << "the start goes to the input";
       }},
      {"marked trim never applied",
       [](TItemSetup& s) {
         s.Item.DurationEft = std::make_unique<TDurationEft>();
         // The selection marks alone change nothing. The duration keeps its unset value until the
         // trim is enabled.
         s.Item.DurationEft->SelStart = 10;
         s.Item.DurationEft->SelEnd = 90;
       },
       [](const TOutputOptions& o) { EXPECT_EQ(o.Duration, kOptionsUnsetTime); }},
  };
  for (const TCase& c : cases) {
    // The checks sit in lambdas and in the shared Build, so the case name is added to each failure
    // to tell which row it belongs to.
    SCOPED_TRACE(c.name);
    // A new setup for every case keeps one case's changes out of the next.
    TItemSetup s;
    c.change(s);
    c.check(Build(s));
  }
}

// A crop is cut from the source picture: a source size that is not "<width>x<height>" fails the
// item with a message; a source without video has nothing to crop (one log line says so).
TEST(BuilderTest, CropNeedsTheSourcePictureSize) {
  // One size for each way to be unreadable: no numbers at all, no height, no width, and a
  // separator other than "x".
  for (const std::string size : {"vga", "720x", "x576", "720*576"}) {
    TItemSetup s;
    s.Item.SourceFrameSize = size;
    // No side is set: attaching the crop is enough to make a readable source size necessary.
    s.Item.CropEft = std::make_unique<TCropEft>();
    TOutputOptions out;
    // A marker value shows that a failed build leaves the caller's record as it was.
    out.FileName = "untouched";
    std::string error;
    EXPECT_FALSE(BuildOutputOptions(s.Item, "/out", "AbCd", out, error)) << size;
    EXPECT_EQ(out.FileName, "untouched");
    EXPECT_EQ(error.rfind("无法裁剪 ", 0), 0u) << error;  // the log line that shows it adds the mark
    EXPECT_NE(error.find("00001.MTS"), std::string::npos) << error;
  }
  struct TCase {
    bool Crop, Watermark;
    const char* Line;
  };
  // The two flags cover all four combinations. With neither effect attached there is nothing to
  // report, and the line is empty.
  for (const TCase& c : {TCase{true, false, "00001.MTS: 没有视频画面, 裁剪不适用"},
                         TCase{false, true, "00001.MTS: 没有视频画面, 水印不适用"},
                         TCase{true, true, "00001.MTS: 没有视频画面, 裁剪和水印不适用"}, TCase{false, false, ""}}) {
    TItemSetup s;
    s.Item.SourceFrameSize = "";
    s.Item.FrameSize = "ignore_me";
    if (c.Crop) {
      s.Item.CropEft = std::make_unique<TCropEft>();
      s.Item.CropEft->Left = 20;
    }
    if (c.Watermark) {
      s.Item.WaterMarkEft = std::make_unique<TWarterMarkEft>();
      s.Item.WaterMarkEft->Text = "ABC";
    }
    const TOutputOptions o = Build(s);
    TOutputOptions defaults;
    ResetOutputOptions(defaults);
    EXPECT_EQ(o.FrameSize, "");
    // An empty source size is not an error, unlike "vga" above. The build succeeds and the 20
    // percent crop is dropped, so the field still has its reset value.
    EXPECT_EQ(o.CropLeft, defaults.CropLeft);
    EXPECT_EQ(EffectsWithoutPicture(s.Item), c.Line);
  }
}

TEST(BuilderTest, InputOptions) {
  TItemSetup s;
  TInputOptions in;
  // The same record is filled three times in this test. The old value must be gone after the first
  // call, so the builder has to reset the fields it doesn't set.
  in.ExtOptions = "stale";
  BuildInputOptions(s.Item, "/media/00001.MTS", "", in);
  EXPECT_EQ(in.FileName, "/media/00001.MTS");
  EXPECT_EQ(in.FileFormat, "");
  EXPECT_EQ(in.StartTime, kOptionsUnsetTime);
  EXPECT_EQ(in.ExtOptions, "");
  EXPECT_EQ(in.ProgramID, -1);

  s.Item.DurationEft = std::make_unique<TDurationEft>();
  // Enabled is still false, so this start must not reach the input. The third call changes only
  // that flag and the format, and then the start appears.
  s.Item.DurationEft->StartTime = 2'000'000;
  BuildInputOptions(s.Item, "/media/00001.MTS", "mpegts", in);
  EXPECT_EQ(in.StartTime, kOptionsUnsetTime) << "a trim that was not applied";
  EXPECT_EQ(in.FileFormat, "mpegts");
  s.Item.DurationEft->Enabled = true;
  BuildInputOptions(s.Item, "/media/00001.MTS", "", in);
  EXPECT_EQ(in.StartTime, 2'000'000);
}

// Through a row: the decoder's file name and the service's output folder; two rows of the same
// source differ only in their four random letters.
TEST(BuilderTest, RowSuppliesDecoderFolderAndSuffix) {
  // The libraries are set up before the first decoder opens a file.
  EnsureMediaLibraries();
  TPfDataAdapter adapter(fixtures::Dir());
  adapter.SetOutputDir("/videos/out");
  std::string names[2];
  for (std::string& name : names) {
    // Each row takes over its decoder through the move, so the second row needs one of its own.
    auto dec = std::make_unique<TFFDecoder>();
    ASSERT_TRUE(dec->LoadFile(fixtures::Path("small_240p.mts")));
    TVideoItemModel row(&adapter);
    row.LoadMedia(std::move(dec));
    row.MediaInfo().ExtName = "mp4";
    // "ignore_me" makes the size come from the opened file, so the 320x240 below shows that the
    // row took it from the decoder.
    row.MediaInfo().FrameSize = "ignore_me";
    TOutputOptions out;
    std::string error;
    ASSERT_TRUE(row.BuildOutputOptions(out, error)) << error;
    EXPECT_EQ(out.FrameSize, "320x240");
    name = out.FileName;
    TInputOptions in;
    row.BuildInputOptions(in);
    // The input is opened by its full path, while the output name below uses only the last part of
    // it.
    EXPECT_EQ(in.FileName, fixtures::Path("small_240p.mts"));
  }
  const std::string prefix = "/videos/out/small_240p.mts_(new)_";
  for (const std::string& name : names) {
    // The name is the prefix, four random letters and the four characters of ".mp4". The length
    // check is fatal because substr would throw on a name that is too short.
    ASSERT_EQ(name.size(), prefix.size() + 4 + 4) << name;
    EXPECT_EQ(name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  }
  // Prefix, length and extension were found equal for both names, so only the four letters can
  // make them differ.
  EXPECT_NE(names[0], names[1]);
}

}  // namespace
