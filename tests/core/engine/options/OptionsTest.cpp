// Turning the input and output option records into vocabulary calls: extra option text, the
// defaults list and its queue of per-stream values, the field order, metadata and creation time.
#include <gtest/gtest.h>

#include <ctime>

#include "OptionsTestHost.h"

namespace {

// Feeds option records to the vocabulary and reads back what they did to Settings, Context and
// Host. ApplyOutputOptions runs the extra option text, then the record's fields, and returns the
// stream defaults that AddQueuedStreams needs once an output exists. Run chains these calls with
// OpenOutput between them in place of the engine, and returns the streams Host recorded. Tests
// that apply several records work on one Settings object, so they reset it where leftovers would
// change the result.
class OptionsTest : public ::testing::Test, public TVocabularyRig {
 protected:
  // What opening the output does to the settings: its first streams take the codec names.
  void OpenOutput() {
    // The output must be counted before the queued streams are added: with none, "newaudio" fails
    // with "At least one output file must be specified".
    Host.Outputs = 1;
    // Video goes in before audio, so a list from Run starts with the opened video stream, then the
    // opened audio stream, then whatever the new-stream lines added.
    Host.AddStreamToLastOutput(AVMEDIA_TYPE_VIDEO);
    Host.AddStreamToLastOutput(AVMEDIA_TYPE_AUDIO);
  }
  // ApplyOutputOptions comes first because it settles the codec names that the opened streams take
  // and yields d. The "newaudio" and "newvideo" lines are served from d last, when there is an
  // output to add them to.
  std::vector<std::string> Run(const TOutputOptions& o) {
    TOutputDefaults d = Vocabulary.ApplyOutputOptions(o);
    OpenOutput();
    Vocabulary.AddQueuedStreams(o, d);
    return Host.Streams;
  }
};

TEST(ExtOptionsText, LinesNamesAndValues) {
  // The literal text "<CRLF>", "\r\n", a lone "\r" and a lone "\n" each end a line. Names lose
  // leading blanks and become lower case, while values keep their case: "ACodec=mp2" gives
  // "acodec" and "mp2". A line without "=" gets an empty value, and the split is at the first "=",
  // so "Title=A b" stays whole. The "vf" value keeps its leading blank but loses the trailing one.
  const auto lines = ParseExtOptions("  ACodec=mp2<CRLF>an\r\nmetadata=Title=A b\rvf= scale=1:2 \n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], (TOptionLine{"acodec", "mp2"}));
  EXPECT_EQ(lines[1], (TOptionLine{"an", ""}));
  EXPECT_EQ(lines[2], (TOptionLine{"metadata", "Title=A b"}));
  EXPECT_EQ(lines[3], (TOptionLine{"vf", " scale=1:2"}));
  EXPECT_TRUE(ParseExtOptions(" \r\n ").empty());
}

TEST_F(OptionsTest, RecordAtItsInitialValuesChangesNothing) {
  TOutputOptions record;
  ResetOutputOptions(record);
  Vocabulary.ApplyOutputOptions(record);
  const TFFSettings fresh;
  // An empty name list shows that no field sent a codec, format or scaler option to the generic
  // setter.
  EXPECT_TRUE(Context.SetNames().empty());
  EXPECT_EQ(Settings.VideoCodecName, fresh.VideoCodecName);
  EXPECT_EQ(Settings.AudioCodecName, fresh.AudioCodecName);
  EXPECT_EQ(Settings.ForcedFormat, fresh.ForcedFormat);
  EXPECT_EQ(Settings.FrameWidth, fresh.FrameWidth);
  EXPECT_EQ(Settings.FrameRate.den, fresh.FrameRate.den);
  EXPECT_EQ(Settings.AspectRatio, fresh.AspectRatio);
  EXPECT_EQ(Settings.AudioVolume, fresh.AudioVolume);
  EXPECT_EQ(Settings.AudioSampleRate, fresh.AudioSampleRate);
  EXPECT_EQ(Settings.AudioChannels, fresh.AudioChannels);
  EXPECT_EQ(Settings.AudioSyncMethod, fresh.AudioSyncMethod);
  EXPECT_EQ(Settings.VideoSyncMethod, fresh.VideoSyncMethod);
  EXPECT_EQ(Settings.AudioLanguage, fresh.AudioLanguage);
  EXPECT_EQ(Settings.InputSync, fresh.InputSync);
  EXPECT_EQ(Settings.CopyTs, fresh.CopyTs);
  EXPECT_EQ(Settings.AudioDisable || Settings.VideoDisable || Settings.SubtitleDisable, false);
  EXPECT_EQ(Settings.StartTime, fresh.StartTime);
  EXPECT_EQ(Settings.RecordingTime, fresh.RecordingTime);
  EXPECT_EQ(Settings.ExpectedTotalDuration, fresh.ExpectedTotalDuration);
  EXPECT_EQ(Settings.MuxPreload, fresh.MuxPreload);
  EXPECT_EQ(Settings.MuxMaxDelay, fresh.MuxMaxDelay);
  EXPECT_EQ(Settings.CropTop + Settings.CropBottom + Settings.CropLeft + Settings.CropRight, 0);
  EXPECT_EQ(Settings.RecTimestamp, fresh.RecTimestamp);
  EXPECT_TRUE(Settings.Metadata.empty());
  EXPECT_EQ(Host.Hooks, "---");
  EXPECT_EQ(Host.Bits, 24);

  // The input record can run on the same Settings because the checks above have just shown them
  // unchanged.
  TInputOptions input;
  ResetInputOptions(input);
  Vocabulary.ApplyInputOptions(input);
  EXPECT_EQ(Settings.ProgramId, fresh.ProgramId);
  EXPECT_EQ(Settings.StartTime, fresh.StartTime);
  EXPECT_TRUE(Context.SetNames().empty());
}

// One record and the streams it must produce, in the order Host receives them: two from opening
// the output, then one per "newaudio" line.
struct TStreamCase {
  const char* what;
  const char* audioCodec;
  const char* ext;
  std::vector<std::string> streams;
};

TEST_F(OptionsTest, FieldsExtraLinesAndQueuedValuesPickTheCodecs) {
  // The first "acodec" line fills an empty field and still stays in the queue. In the last case
  // opening takes mp2, the three "newaudio" lines take mp2 and aac from the queue, and then, with
  // the queue empty, the default mp2 again. With the field set to ac3, opening and the fallback
  // use ac3 instead.
  const TStreamCase cases[] = {
      {"extra line fills an empty field", "", "acodec=mp2", {"video::0x0:", "audio:mp2"}},
      {"field wins over the extra line", "ac3", "acodec=mp2", {"video::0x0:", "audio:ac3"}},
      {"queued value, then the default again",
       "",
       "acodec=mp2\nnewaudio\nnewaudio",
       {"video::0x0:", "audio:mp2", "audio:mp2", "audio:mp2"}},
      {"field first, queued second, field third",
       "ac3",
       "acodec=mp2\nnewaudio\nnewaudio",
       {"video::0x0:", "audio:ac3", "audio:mp2", "audio:ac3"}},
      {"two queued values in text order",
       "",
       "acodec=mp2\nacodec=aac\nnewaudio=\nnewaudio\nnewaudio",
       {"video::0x0:", "audio:mp2", "audio:mp2", "audio:aac", "audio:mp2"}},
  };
  for (const TStreamCase& c : cases) {
    // Without this, the codec name left by the previous case would stand in for an empty field.
    Settings.Reset();
    Host.Streams.clear();
    TOutputOptions o;
    o.AudioCodec = c.audioCodec;
    o.ExtOptions = c.ext;
    EXPECT_EQ(Run(o), c.streams) << c.what;
  }
}

TEST_F(OptionsTest, NewVideoTakesCodecSizeAndFilters) {
  TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.FrameSize = "320x240";
  // Codec and size have both a field and a line, so the opened video uses mpeg4 at 320x240, the
  // first "newvideo" uses the queued libx264 at 640x480, and the second returns to the fields. The
  // filter has no field value here, so the line's "hflip" serves as default and reaches all three.
  o.ExtOptions = "vcodec=libx264\ns=640x480\nvfilters=hflip\nnewvideo\nnewvideo";
  EXPECT_EQ(Run(o), (std::vector<std::string>{"video:mpeg4:320x240:hflip", "audio:", "video:libx264:640x480:hflip",
                                              "video:mpeg4:320x240:hflip"}));
}

TEST_F(OptionsTest, FieldsAppliedAfterTheExtraLinesWin) {
  TOutputOptions o;
  // Whether a line survives depends on how its field is applied: "async=1" is set first, then
  // overwritten with the record's 0, while "vol=512" stays because its field holds the "not given"
  // value.
  o.ExtOptions = "alang=eng\nasync=1\nisync=1\nan=1\nvol=512\ns=640x480";
  Vocabulary.ApplyOutputOptions(o);
  EXPECT_EQ(Settings.AudioLanguage, "");  // AudioLanguage is always copied
  EXPECT_EQ(Settings.AudioSyncMethod, 0);
  EXPECT_FALSE(Settings.InputSync);
  EXPECT_TRUE(Settings.AudioDisable);    // DisableAudio is applied only when true
  EXPECT_EQ(Settings.AudioVolume, 512);  // AudioVolume -1 is not applied
  EXPECT_EQ(Settings.FrameWidth, 640);   // the first "s" line fills FrameSize
}

TEST_F(OptionsTest, OutputFieldsReachTheirSettings) {
  // Crops are checked against the current frame size, so without a size the crop fields would
  // raise the range error.
  Settings.FrameWidth = 1920;
  Settings.FrameHeight = 1080;
  TOutputOptions o;
  o.FileFormat = "mp4";
  o.VideoCodec = "libx264";
  o.VideoPreset = "default";
  o.AudioCodec = "aac";
  o.AudioBitrate = 128000;
  o.VideoBitrate = 2000000;
  o.GOPSize = 50;
  o.MuxPreload = 0.25f;
  o.AspectRatio = "16:9";
  o.CropTop = 8;
  o.CropBottom = 8;
  o.FrameRate = "25";
  o.Deinterlace = "keep";
  o.FrameSize = "1280x720";
  o.StartTime = 1500000;
  o.Duration = 10000000;
  o.AudioHook = true;
  o.VideoOutputHook = true;
  o.BitmapBits = 32;
  Vocabulary.ApplyOutputOptions(o);
  EXPECT_EQ(Settings.ForcedFormat, "mp4");
  EXPECT_EQ(Settings.CropTop, 8);
  // The crops first bring 1080 down to 1064, then the new size replaces that with 720. In the
  // other order the result would be 704.
  EXPECT_EQ(Settings.FrameHeight, 720);  // "s" comes after the crops
  EXPECT_NEAR(Settings.AspectRatio, 16.0 / 9, 1e-9);
  EXPECT_EQ(Settings.FrameRate.num, 25);
  EXPECT_EQ(Settings.DeinterlaceMode, "keep");
  EXPECT_EQ(Settings.MuxPreload, 0.25f);
  EXPECT_EQ(Settings.StartTime, 1500000);
  EXPECT_EQ(Settings.RecordingTime, 10000000);
  EXPECT_EQ(Settings.ExpectedTotalDuration, 10000000);
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), "2000000");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), "50");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "ab"), "128000");
  // The short preset name "default" is joined to the encoder name, so the codec field must take
  // effect before the preset field.
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "me_method"), "hex");  // from libx264-default
  EXPECT_EQ(Host.Hooks, "A-O");
  EXPECT_EQ(Host.Bits, 32);
}

TEST_F(OptionsTest, MetadataPairsFollowTheExtraLines) {
  TOutputOptions o;
  o.ExtOptions = "metadata=title=From the extra text";
  o.Metadata.Title = "From the field";
  o.Metadata.Year = 2009;
  o.Metadata.Track = 0;
  o.Metadata.Genre = "Home video";
  Vocabulary.ApplyOutputOptions(o);
  // Pairs are appended, not merged: the title from the text stays first and the field adds a
  // second one. Track 0 counts as not given and leaves no pair, and neither do the text fields
  // left empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"title", "From the extra text"}, {"year", "2009"}, {"title", "From the field"}, {"genre", "Home video"}};
  EXPECT_EQ(Settings.Metadata, expected);
}

TEST_F(OptionsTest, CreationTime) {
  TOutputOptions o;
  // A negative time stamp means no creation time, zero means now, and a positive one is a day
  // count with the time of day as its fraction.
  o.Metadata.TimeStamp = -1.0;
  Vocabulary.ApplyOutputOptions(o);
  EXPECT_EQ(Settings.RecTimestamp, 0);

  o.Metadata.TimeStamp = 0;
  const int64_t before = std::time(nullptr);
  Vocabulary.ApplyOutputOptions(o);
  EXPECT_GE(Settings.RecTimestamp, before);
  // The two seconds allow for the clock moving on between the two readings.
  EXPECT_LE(Settings.RecTimestamp, before + 2);

  // 2009-06-01 12:00 local time.
  o.Metadata.TimeStamp = 39965.5;
  Vocabulary.ApplyOutputOptions(o);
  std::tm tm{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &tm);
  // Day 25569 is 1970-01-01, so 39965.5 gives 14396.5 days * 86400 = 1243857600 seconds as local
  // time. The offset subtracted is the one in force when the test runs; at UTC+2 the result is
  // 1243850400.
  EXPECT_EQ(Settings.RecTimestamp, 1243857600 - tm.tm_gmtoff);
}

TEST_F(OptionsTest, TargetFromTheRecord) {
  Settings.FrameRate = {30000, 1001};  // as opening a 29.97 fps input leaves it
  TOutputOptions o;
  // Target 1 gives the VCD settings; the 30000/1001 rate selects the 240-line form with a "g" of
  // 18.
  o.Target = 1;
  Vocabulary.ApplyOutputOptions(o);
  EXPECT_EQ(Settings.FrameWidth, 352);
  EXPECT_EQ(Settings.FrameHeight, 240);
  EXPECT_EQ(Settings.FrameRate.num, 30000);
  EXPECT_EQ(Settings.FrameRate.den, 1001);
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), "18");

  Settings.Reset();  // an input without video leaves no frame rate
  EXPECT_EQ(ErrorOf([&] { Vocabulary.ApplyOutputOptions(o); }), "frame_rate is invalid.");
}

TEST_F(OptionsTest, InputRecord) {
  TInputOptions in;
  in.FileFormat = "mpegts";
  in.StartTime = 2500000;
  in.ProgramID = 0;
  in.ExtOptions = "s=320x240\nvpre=fast\nitsoffset=1";
  // The 7 shows that program 0 is a real choice that overwrites an earlier one, not a "not given"
  // value.
  Settings.ProgramId = 7;
  Vocabulary.ApplyInputOptions(in);
  EXPECT_EQ(Settings.ForcedFormat, "mpegts");
  EXPECT_EQ(Settings.StartTime, 2500000);
  EXPECT_EQ(Settings.ProgramId, 0);
  EXPECT_EQ(Settings.FrameWidth, 320);  // "s" is taken for an input
  EXPECT_EQ(Settings.InputTsOffset, 1000000);
  EXPECT_TRUE(Context.SetNames().empty());  // presets are skipped in the first pass
}

TEST_F(OptionsTest, FailingExtraLineStopsTheRecord) {
  TOutputOptions o;
  o.ExtOptions = "threads=2";
  o.AudioVolume = 300;
  EXPECT_EQ(ErrorOf([&] { Vocabulary.ApplyOutputOptions(o); }), "TODO: option - threads");
  // The extra text runs before the fields, so the exception from "threads" leaves the volume at
  // its initial 256 and the field's 300 is not reached.
  EXPECT_EQ(Settings.AudioVolume, 256);
}

}  // namespace
