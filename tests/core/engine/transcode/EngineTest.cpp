// The transcoding engine driven through the option records as the options builder fills them,
// checked on the files it writes with ffprobe and ffmpeg's audio statistics: the containers and
// camcorder sources, real recordings, limits, trims, crops, stops, damaged inputs and errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EngineConvert.h"

namespace fs = std::filesystem;

namespace {

using namespace enginetest;

// One row of the container table: the options given to the engine, then what ffprobe must find. A
// row may leave options open with "" or -1 and still expect a definite result.
struct TContainerCase {
  const char* Name;
  const char* Ext;
  const char* Format;  // ffprobe format_name contains this
  const char* VCodec;  // option value; "" = none
  // Empty does not mean silence: the vcd and dvd rows pass "" and expect mp2 and ac3.
  const char* ACodec;
  const char* Size;
  // -1 leaves a value unset. A non-zero Target stands in for codecs, sizes and rates, as in the
  // vcd row, which gives nothing else and expects mpeg1video at 352x288.
  int VideoBitrate, AudioBitrate, SampleRate, Channels, Target;
  // Checked against the output when it is not empty; the avi row asks for "DIVX".
  const char* VTag;
  const char* ExpectVideo;  // ffprobe codec_name; "" = no video stream
  const char* ExpectAudio;
  // Size and Fps are compared only if ExpectVideo is not empty, so the audio rows hold zeros here.
  int Width, Height;
  double Fps;
};
// Test parameters print as their name, which keeps the listed test names short and stable.
void PrintTo(const TContainerCase& c, std::ostream* os) { *os << c.Name; }

class EngineContainers : public ::testing::TestWithParam<TContainerCase> {};

// Sends the same 2 s clip, 320x240 at 25 fps, through each row. A new row needs no code here as
// long as it expects some audio stream, since the audio checks are not conditional.
TEST_P(EngineContainers, ConvertsSmallClip) {
  const TContainerCase& c = GetParam();
  TOutputOptions o = Profile(c.VCodec, c.ACodec, c.Size, c.VideoBitrate, c.AudioBitrate, c.SampleRate, c.Channels);
  o.Target = c.Target;
  // Set for each row, though just vcd and dvd have a Target to go with it; they expect the 25 fps
  // sizes 352x288 and 720x576.
  o.TargetNorm = 1;
  o.VideoTag = c.VTag;
  o.FileExt = c.Ext;
  // The row's name keeps outputs apart where extensions repeat: mpeg and vcd both write .mpg, webm
  // and webm_vp9 both .webm.
  const std::string out = OutDir() + "/container_" + c.Name + c.Ext;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Opened) << r.Error;
  ASSERT_TRUE(r.Finished) << r.Error;
  // ffprobe reports a list of names for some formats, such as "matroska,webm", so the text is
  // searched and not compared whole.
  EXPECT_NE(fixtures::ProbeEntry(out, "", "format_name").find(c.Format), std::string::npos);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
  if (*c.ExpectVideo) {
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), c.ExpectVideo);
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), c.Width);
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), c.Height);
    EXPECT_NEAR(Rate(fixtures::ProbeEntry(out, "v:0", "r_frame_rate")), c.Fps, 0.01);
    if (*c.VTag) {
      EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_tag_string"), c.VTag);
    }
  } else {
    // An absent stream is reported as empty text, which makes this the check that no video was
    // written.
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "");
  }
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), c.ExpectAudio);
  // Rows that leave the rate at -1, such as mkv and dvd, make no claim about it.
  if (c.SampleRate > 0) {
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "a:0", "sample_rate")), c.SampleRate);
  }
  // A decibel value: a track of the right codec and length that held just silence would lie far
  // below -40.
  EXPECT_GT(MeanVolume(out), -40.0);
}

// The lambda at the end names each test after its row. googletest accepts letters, digits and
// underscores there and wants unique names, so a new row's Name must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Profiles, EngineContainers,
    ::testing::Values(
        TContainerCase{"mp4", ".mp4", "mp4", "libx264", "aac", "320x240", 1200000, 128000, 48000, 2, 0, "", "h264",
                       "aac", 320, 240, 25},
        TContainerCase{"avi", ".avi", "avi", "mpeg4", "libmp3lame", "320x240", 800000, 128000, 44100, 2, 0, "DIVX",
                       "mpeg4", "mp3", 320, 240, 25},
        TContainerCase{"mpeg", ".mpg", "mpeg", "mpeg2video", "mp2", "", 2000000, 192000, 48000, 2, 0, "", "mpeg2video",
                       "mp2", 320, 240, 25},
        TContainerCase{"vcd", ".mpg", "mpeg", "", "", "", -1, -1, -1, -1, 1, "", "mpeg1video", "mp2", 352, 288, 25},
        TContainerCase{"dvd", ".vob", "mpeg", "", "", "", -1, -1, -1, -1, 3, "", "mpeg2video", "ac3", 720, 576, 25},
        TContainerCase{"flv", ".flv", "flv", "flv", "libmp3lame", "320x240", 500000, 64000, 44100, 2, 0, "", "flv1",
                       "mp3", 320, 240, 25},
        TContainerCase{"wmv", ".wmv", "asf", "wmv2", "wmav2", "320x240", 500000, 64000, 44100, 2, 0, "", "wmv2",
                       "wmav2", 320, 240, 25},
        TContainerCase{"3gp", ".3gp", "3gp", "h263", "aac", "176x144", 200000, 32000, 22050, 1, 0, "", "h263", "aac",
                       176, 144, 25},
        TContainerCase{"mkv", ".mkv", "matroska", "libx264", "aac", "", 800000, 128000, -1, -1, 0, "", "h264", "aac",
                       320, 240, 25},
        TContainerCase{"webm", ".webm", "webm", "libvpx", "libvorbis", "320x240", 500000, 96000, 44100, 2, 0, "", "vp8",
                       "vorbis", 320, 240, 25},
        TContainerCase{"mp3", ".mp3", "mp3", "", "libmp3lame", "", -1, 128000, 44100, 2, 0, "", "", "mp3", 0, 0, 0},
        TContainerCase{"wav", ".wav", "wav", "", "pcm_s16le", "", -1, -1, 44100, 2, 0, "", "", "pcm_s16le", 0, 0, 0},
        TContainerCase{"webm_vp9", ".webm", "webm", "libvpx-vp9", "libopus", "320x240", 300000, 96000, 48000, 2, 0, "",
                       "vp9", "opus", 320, 240, 25}),
    [](const ::testing::TestParamInfo<TContainerCase>& info) { return std::string(info.param.Name); });

// The camcorder fixtures with the MP4 profile's settings: x264 1200 kbit/s at 1280x720, AAC.
struct TSourceCase {
  const char* Fixture;
  // The options set no frame rate, so this is both the source's rate and the one expected in the
  // output.
  double Fps;
  double Duration;
};
// Test parameters print as their name, which keeps the listed test names short and stable.
void PrintTo(const TSourceCase& c, std::ostream* os) { *os << c.Fixture; }

class EngineSources : public ::testing::TestWithParam<TSourceCase> {};

TEST_P(EngineSources, ConvertsToMp4Profile) {
  const TSourceCase& c = GetParam();
  TOutputOptions o = Profile("libx264", "aac", "1280x720", 1200000, 128000, 48000, 2);
  // The stem drops the source's extension: avchd_1080i.m2ts gives source_avchd_1080i.mp4. Two
  // fixtures that differ in extension alone would share an output.
  const std::string out = OutDir() + "/source_" + fs::path(c.Fixture).stem().string() + ".mp4";
  const TResult r = Convert(fixtures::Path(c.Fixture), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 1280);
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), 720);
  // The tolerance is narrow enough to tell 30000/1001 from 30: they differ by 0.03.
  EXPECT_NEAR(Rate(fixtures::ProbeEntry(out, "v:0", "r_frame_rate")), c.Fps, 0.01);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), c.Duration, 0.2);
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "aac");
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "a:0", "channels")), 2);  // 5.1 is mixed down
  EXPECT_GT(MeanVolume(out), -40.0);
}

// Without a name function googletest numbers these cases, so one inserted in the middle renumbers
// those after it. The fixture names have a dot and could not serve as test names unchanged.
INSTANTIATE_TEST_SUITE_P(Camcorder, EngineSources,
                         ::testing::Values(TSourceCase{"avchd_1080i.m2ts", 25, 3.0},
                                           TSourceCase{"ntsc_1080i_51.mts", 30000.0 / 1001, 3.0}));

TEST(Engine, RealRecordingConverts) {
  const std::string src = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  if (src.empty()) GTEST_SKIP() << "recording not available";
  TOutputOptions o = Profile("libx264", "aac", "640x360", 1000000, 128000, 48000, 2);
  const std::string out = OutDir() + "/real_sony.mp4";
  const TResult r = Convert(src, out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  // The length is taken from the recording itself, so the test holds no number that depends on it.
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), Num(fixtures::ProbeEntry(src, "", "duration")), 0.2);
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "aac");
}

TEST(Engine, RecordingExcerptsWithoutAPictureFailAndLeaveNoFile) {
  // A few packets of real recordings: probing is incomplete (audio without a sample rate) and no
  // complete picture or audio frame is in them. The engine must not crash, must not report such a
  // run as a success, and must not leave an output that holds no media.
  // No progress is reported either: no frame of the video was encoded.
  const char* names[] = {"canon_avchd_head_7pkt.mts", "panasonic_ag-hmc151_head_42pkt.mts"};
  // All names are checked before the first conversion, because GTEST_SKIP returns from the test
  // and would otherwise leave it half run.
  for (const char* name : names)
    if (fixtures::RealMedia(name).empty()) GTEST_SKIP() << name << " not available";
  for (const char* name : names) {
    const std::string src = fixtures::RealMedia(name);
    TOutputOptions o = Profile("libx264", "aac", "640x360", 1000000, 128000);
    const std::string out = OutDir() + "/excerpt.mp4";
    int reports = 0;
    const TResult r = Convert(src, out, &o, nullptr, [&](TCustomFFmpeg& e) {
      // An interval of 0 lifts the wait between reports. A count of 0 then means that none was
      // made, not that none was due yet.
      e.ProgressIntervalUs = 0;
      e.OnProgress = [&](PProgressInfo) { ++reports; };
    });
    // Opening succeeds and the run itself fails: the two flags tell these stages apart, and the
    // message must come from the end of the run, when the output proved empty.
    EXPECT_TRUE(r.Opened) << name << ": " << r.Error;
    EXPECT_FALSE(r.Finished) << name;
    EXPECT_EQ(r.Error, "Output file #0 is empty, nothing was encoded") << name;
    EXPECT_FALSE(fs::exists(out)) << name;
    EXPECT_EQ(reports, 0) << name;
  }
}

TEST(Engine, NoProgressReportWithoutAnEncodedVideoFrame) {
  // "vframes" 0 ends the run before the first picture: not even a final report (it would read
  // frame 0 at an output time of 10^10 s).
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.ExtOptions = "vframes=0";
  std::vector<TProgressInfo> reports;
  const TResult r =
      Convert(fixtures::Path("small_240p.mts"), OutDir() + "/vframes0.mp4", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.ProgressIntervalUs = 0;
        // The record is copied, so the values can still be looked at after Convert has returned.
        e.OnProgress = [&](PProgressInfo p) { reports.push_back(*p); };
      });
  EXPECT_TRUE(r.Opened) << r.Error;
  // The text after << is evaluated only when the check fails, and then the vector has an element,
  // so front() is valid.
  EXPECT_TRUE(reports.empty()) << "frame " << reports.front().FrameNumber << " at " << reports.front().CurrentDuration;
}

TEST(Engine, MetadataLanguageAndCreationTime) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.Metadata.Title = "Holiday";
  o.Metadata.Year = 2009;
  // The whole part counts days and the fraction is the time of day, so .5 is noon.
  o.Metadata.TimeStamp = 40000.5;  // 2009-07-06 12:00 local time
  o.AudioLanguage = "chi";
  const std::string out = OutDir() + "/metadata.mkv";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(Tag(out, "", "title"), "Holiday");
  EXPECT_EQ(Tag(out, "a:0", "language"), "chi");
  // The tag is in UTC while the value set is local time. Noon on the 6th can move to the late 5th
  // or the start of the 7th, so the search stops at "2009-07-0", which fits all three days.
  EXPECT_NE(Tag(out, "", "creation_time").find("2009-07-0"), std::string::npos) << Tag(out, "", "creation_time");
}

TEST(Engine, FrameAndSizeLimitsEndTheLoop) {
  {
    TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
    // The clip has 50 frames, so exactly 20 shows that the limit ended the run and not the input.
    o.ExtOptions = "vframes=20";
    const std::string out = OutDir() + "/vframes.mp4";
    const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 20);
  }
  {
    TOutputOptions o = Profile("mpeg4", "mp2", "", 2000000, 192000);
    // A limit in bytes. At 2000000 + 192000 bit/s, 100000 bytes are reached after roughly 0.4 s,
    // and the 400000 allowed below are about 1.5 s, so the 5 s bound leaves plenty of room.
    o.ExtOptions = "fs=100000";
    const std::string out = OutDir() + "/fs.mpg";
    const TResult r = Convert(fixtures::Path("long_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_LT(fs::file_size(out), 400000u);  // the muxer and the encoders still hold some data
    EXPECT_LT(Num(fixtures::ProbeEntry(out, "", "duration")), 5.0);
  }
}

TEST(Engine, TrimsByStartAndDuration) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  // Times are in microseconds: from 0.5 s, for 1 s. Here the start is an output option;
  // TrimsBySeekingTheInput sets it on the input.
  o.StartTime = 500000;
  o.Duration = 1000000;
  const std::string out = OutDir() + "/trim.mp4";
  int64_t total = 0;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o, nullptr, [&](TCustomFFmpeg& e) {
    e.OnProgress = [&](PProgressInfo p) { total = p->TotalDuration; };
  });
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 1.0, 0.1);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 25, 2);
  // Progress must be measured against the trimmed length, not the clip's 2 s. The variable starts
  // at 0, so the check also fails if no report arrives.
  EXPECT_EQ(total, 1000000);
  EXPECT_GT(MeanVolume(out), -40.0);
}

// The trim as the options builder gives it: the start on the input side (a seek), the length on
// the output side, with the MP4 profile's libx264 settings at 30 frames per second.
TEST(Engine, TrimsBySeekingTheInput) {
  for (const char* name : {"small_240p.mts", "avchd_1080i.m2ts"}) {
    TInputOptions in;
    // The start goes into the input record and the length into the output record, so the 1 s must
    // be counted from the seek point and not from the start of the source.
    in.StartTime = 800000;
    TOutputOptions o = Profile("libx264", "aac", "320x180", 500000, 96000, 48000, 2);
    o.VideoPreset = "libx264-default";
    o.FrameRate = "30";
    o.Duration = 1000000;
    const std::string out = OutDir() + "/trim_seek.mp4";
    const TResult r = Convert(fixtures::Path(name), out, &o, &in);
    ASSERT_TRUE(r.Finished) << name << ": " << r.Error;
    EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 1.0, 0.1) << name;
    // Counts the video packets by reading the file, independent of the frame number stored in its
    // header. One second at 30 fps should give 30.
    const std::string packets = fixtures::Capture(
        "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
        "stream=nb_read_packets -of default=nw=1:nk=1 " +
        fixtures::ShellQuote(out));
    EXPECT_NEAR(Num(packets), 30, 2) << name;
    EXPECT_GT(MeanVolume(out), -40.0) << name;
  }
}

TEST(Engine, CropsAndScales) {
  {
    TOutputOptions o = Profile("mpeg4", "aac", "", 500000, 96000);
    o.CropTop = 40;
    o.CropBottom = 40;
    o.CropLeft = 16;
    const std::string out = OutDir() + "/crop.mp4";
    const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    // 320 - 16 = 304 and 240 - 40 - 40 = 160: without a requested size the output takes that of
    // the cropped picture.
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 304);
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), 160);
  }
  {
    TOutputOptions o = Profile("mpeg4", "aac", "176x144", 500000, 96000);
    // The requested size is that of the finished picture, so the crop has to come before the
    // scaling. Cropping afterwards would leave 144 - 40 = 104 lines.
    o.CropTop = 40;
    const std::string out = OutDir() + "/crop_scale.mp4";
    const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 176);
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), 144);
    EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
  }
}

TEST(Engine, VolumeDoublesAmplitude) {
  TOutputOptions plain = Profile("", "libmp3lame", "", -1, 128000, 44100, 2);
  // Copying the record makes the volume the single difference between the two runs, and both are
  // measured after the same lossy encoding.
  TOutputOptions louder = plain;
  louder.AudioVolume = 512;
  const std::string a = OutDir() + "/vol256.mp3", b = OutDir() + "/vol512.mp3";
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), a, &plain).Finished);
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), b, &louder).Finished);
  // Twice the amplitude is 20 * log10(2), about 6.02 dB.
  EXPECT_NEAR(MeanVolume(b) - MeanVolume(a), 6.0, 1.0);
}

TEST(Engine, StopInTheMiddleLeavesPlayableShorterFile) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/stopped.mp4";
  // OnProgress receives just the progress record, so the engine's address is kept here for the
  // callback. The variable has to outlive the whole Convert call, as the callback refers to it.
  TCustomFFmpeg* self = nullptr;
  const TResult r = Convert(fixtures::Path("long_240p.mts"), out, &o, nullptr, [&](TCustomFFmpeg& e) {
    self = &e;
    e.ProgressIntervalUs = 100000;
    e.OnProgress = [&](PProgressInfo p) {
      // The final report has FileIndex -1 and is left out, so a stop is requested only while the
      // run is going on. It comes once 3 s of output time have passed.
      if (p->FileIndex >= 0 && p->CurrentDuration > 3000000) self->RequestStop();
    };
  });
  ASSERT_TRUE(r.Opened) << r.Error;
  // A requested stop is a third outcome: no error text, but not finished either.
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_FALSE(r.Finished);
  const double d = Num(fixtures::ProbeEntry(out, "", "duration"));
  EXPECT_GT(d, 2.5);
  EXPECT_LT(d, 15.0);
  // An MP4 cannot be read without its index, so a clean decode shows that the stopped run still
  // completed the file.
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

TEST(Engine, ClockJumpGivesContinuousOutput) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/jump.mp4";
  const TResult r = Convert(fixtures::Path("clock_jump.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
  // The duration alone could be right with a wrong picture count. 50 frames in 2 s mean that the
  // jump was neither filled with repeated pictures nor answered by dropping them.
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50, 2);
}

TEST(Engine, TruncatedInputConvertsUpToTheDamage) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/truncated.mp4";
  const TResult r = Convert(fixtures::Path("truncated.mts"), out, &o);
  ASSERT_TRUE(r.Opened) << r.Error;
  // Damage at the end of the input counts as its end, not as an error. The bounds below ask for
  // some output, but less than a second.
  EXPECT_TRUE(r.Finished) << r.Error;
  const double d = Num(fixtures::ProbeEntry(out, "", "duration"));
  EXPECT_GT(d, 0.0);
  EXPECT_LT(d, 1.0);
}

TEST(Engine, UnwritableOutputFolderIsAClearError) {
  // A plain file takes the place of the folder. Unlike missing write permission, this also fails
  // for a user with full rights, so the result does not depend on who runs the test.
  const std::string blocker = OutDir() + "/not_a_folder";
  std::ofstream(blocker) << "x";
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = blocker + "/out.mp4";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  // The failure must come while opening, before any conversion, and the message must have both the
  // full output name and the system's reason.
  EXPECT_FALSE(r.Opened);
  EXPECT_NE(r.Error.find(out), std::string::npos) << r.Error;
  EXPECT_NE(r.Error.find("Not a directory"), std::string::npos) << r.Error;
}

TEST(Engine, RefusedStartDeletesTheEmptyOutput) {
  TOutputOptions o = Profile("libx264", "copy", "", 500000, -1);
  o.AudioVolume = 512;  // copied audio cannot change its volume
  const std::string out = OutDir() + "/refused.mp4";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  EXPECT_EQ(r.Error, "-acodec copy and -vol are incompatible (frames are not decoded)");
  // Neither an empty file nor a partial one may stay behind when the run is refused.
  EXPECT_FALSE(fs::exists(out));
}

TEST(Engine, ProgressReportsAndFinalReport) {
  // With no picture stream the fields about frames have nothing to show; the checks below expect
  // -1 in them.
  TOutputOptions o = Profile("", "libmp3lame", "", -1, 128000);
  std::vector<TProgressInfo> reports;
  const TResult r =
      Convert(fixtures::Path("small_240p.mts"), OutDir() + "/progress.mp3", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.ProgressIntervalUs = 0;
        e.OnProgress = [&](PProgressInfo p) { reports.push_back(*p); };
      });
  ASSERT_TRUE(r.Finished) << r.Error;
  // At least one ordinary report and the final one. ASSERT is needed, as back() on an empty vector
  // is undefined.
  ASSERT_GE(reports.size(), 2u);
  const TProgressInfo& last = reports.back();
  // -1 marks the final report; StopInTheMiddleLeavesPlayableShorterFile relies on this to tell it
  // from the others.
  EXPECT_EQ(last.FileIndex, -1);
  EXPECT_EQ(last.FrameNumber, -1);  // audio only
  EXPECT_EQ(last.FPS, -1);
  EXPECT_FLOAT_EQ(last.Quality, -1.0f);
  EXPECT_NEAR(last.CurrentDuration, 2000000, 100000);
  EXPECT_GT(last.TotalSize, 0);
  EXPECT_NEAR(last.TotalDuration, 2000000, 100000);
}

TEST(Engine, AudioOnlyFormatWantsNoVideo) {
  // mp3's muxer names a picture codec as its default video: the output has audio only.
  TOutputOptions o = Profile("", "", "", -1, 128000);
  const std::string out = OutDir() + "/default.mp3";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "");
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "mp3");

  // An input without video gives a video container no video stream.
  TOutputOptions mp4 = Profile("", "", "", -1, 128000);
  const std::string out2 = OutDir() + "/audio_only.mp4";
  const TResult r2 = Convert(fixtures::Path("audio_only.mts"), out2, &mp4);
  ASSERT_TRUE(r2.Finished) << r2.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out2, "v:0", "codec_name"), "");
  EXPECT_EQ(fixtures::ProbeEntry(out2, "a:0", "codec_name"), "aac");
  EXPECT_GT(MeanVolume(out2), -40.0);
}

TEST(Engine, OpenErrors) {
  EnsureMediaLibraries();
  // One engine takes several refusals in a row: after the missing input it must still accept a
  // good one, and after each refused output it must still judge the next.
  TCustomFFmpeg e;
  e.Reset();
  EXPECT_FALSE(e.SetInputFile(OutDir() + "/missing.mts", nullptr));
  // Just the end of the message is searched for, since the folder in front of it depends on where
  // the tests run.
  EXPECT_NE(e.LastErrorMessage.find("missing.mts: No such file or directory"), std::string::npos) << e.LastErrorMessage;
  ASSERT_TRUE(e.SetInputFile(fixtures::Path("small_240p.mts"), nullptr));
  TOutputOptions o;
  o.FileFormat = "ffm";
  // The refusal concerns the format and not a connection, so no server has to be running.
  EXPECT_FALSE(e.SetOutputFile("http://localhost/feed.ffm", &o));
  EXPECT_NE(e.LastErrorMessage.find("'ffm' is not a suitable output format"), std::string::npos) << e.LastErrorMessage;
  // With no options at all, the file's extension is the sole hint to the format, and this one is
  // unknown.
  EXPECT_FALSE(e.SetOutputFile(OutDir() + "/x.unknownext", nullptr));
  EXPECT_NE(e.LastErrorMessage.find("Unable to find a suitable output format"), std::string::npos);
  TOutputOptions experimental;
  experimental.AudioCodec = "vorbis";
  EXPECT_FALSE(e.SetOutputFile(OutDir() + "/x.ogg", &experimental));
  // The text is compared whole, including its "\r\n" line ends and the encoder it suggests, so a
  // change of wording has to be made here as well.
  EXPECT_EQ(e.LastErrorMessage,
            "new_audio_stream fail: encoder 'vorbis' is experimental and might produce bad results.\r\n"
            "Add '-strict experimental' if you want to use it.\r\nOr use the non experimental encoder 'libvorbis'.");

  // A new engine, so that neither the input already opened above nor an earlier message can affect
  // the result.
  TCustomFFmpeg f;
  f.Reset();
  TInputOptions in;
  in.ExtOptions = "vcodec=nosuchdecoder";
  EXPECT_FALSE(f.SetInputFile(fixtures::Path("small_240p.mts"), &in));
  EXPECT_EQ(f.LastErrorMessage, "Unknown decoder 'nosuchdecoder'");

  TCustomFFmpeg g;
  g.Reset();
  TInputOptions program;
  program.ProgramID = 99;
  EXPECT_FALSE(g.SetInputFile(fixtures::Path("small_240p.mts"), &program));
  EXPECT_EQ(g.LastErrorMessage, "Specified program id not found");
  // Reset must clear the failed attempt: the same engine and the same file are then accepted with
  // a program that exists.
  g.Reset();
  program.ProgramID = 1;  // the transport stream's own program
  EXPECT_TRUE(g.SetInputFile(fixtures::Path("small_240p.mts"), &program)) << g.LastErrorMessage;
}

}  // namespace
