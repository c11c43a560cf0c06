// The transcoding engine driven through the option records as the options builder fills them,
// checked on the files it writes with ffprobe and ffmpeg's audio statistics.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/options/FFOptions.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/Bitmap.h"

namespace fs = std::filesystem;

namespace {

std::string OutDir() {
  const fs::path dir = fs::path(fixtures::Dir()) / "engine_out";
  fs::create_directories(dir);
  return dir.string();
}

struct TResult {
  bool Opened = false;
  std::string Error;
  bool Finished = false;
};

// One conversion on the calling thread, as a task runs it: options applied, input and output
// opened, transcoding, then the clean-up steps.
TResult Convert(const std::string& input, const std::string& output, const TOutputOptions* out,
                const TInputOptions* in = nullptr, const std::function<void(TCustomFFmpeg&)>& setup = {}) {
  EnsureMediaLibraries();
  TResult r;
  TCustomFFmpeg engine;
  engine.Reset();
  if (setup) setup(engine);
  if (!engine.SetInputFile(input, in) || !engine.SetOutputFile(output, out)) {
    r.Error = engine.LastErrorMessage;
    engine.CloseCodecsAndFiles();
    return r;
  }
  r.Opened = true;
  try {
    engine.Transcode();
    r.Finished = engine.Finished();
  } catch (const FFmpegException& e) {
    r.Error = e.what();
  }
  engine.CloseCodecsAndFiles();
  return r;
}

double Num(const std::string& text) { return text.empty() ? -1 : std::atof(text.c_str()); }

double Rate(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return Num(text);
  const double den = std::atof(text.c_str() + slash + 1);
  return den ? std::atof(text.c_str()) / den : 0;
}

// Mean volume of the first audio stream in dB (-91 = silence or no audio).
double MeanVolume(const std::string& file) {
  const std::string out = fixtures::Capture("ffmpeg -nostdin -hide_banner -i " + fixtures::ShellQuote(file) +
                                            " -map 0:a:0 -af volumedetect -f null - 2>&1 | grep mean_volume");
  const auto pos = out.find("mean_volume:");
  return pos == std::string::npos ? -91 : std::atof(out.c_str() + pos + 12);
}

// A container tag (stream "") or a stream tag.
std::string Tag(const std::string& file, const std::string& stream, const std::string& key) {
  std::string cmd = "ffprobe -v error -of default=nw=1:nk=1 ";
  cmd += stream.empty() ? "-show_entries format_tags=" + key
                        : "-select_streams " + stream + " -show_entries stream_tags=" + key;
  std::string out = fixtures::Capture(cmd + " " + fixtures::ShellQuote(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string VideoMd5(const std::string& file) {
  return fixtures::Capture("ffmpeg -nostdin -hide_banner -loglevel error -i " + fixtures::ShellQuote(file) +
                           " -map 0:v:0 -f md5 -");
}

// Profile-like output record: codec names, frame size, bit rates, sample rate, channels.
TOutputOptions Profile(const std::string& vcodec, const std::string& acodec, const std::string& size, int vb, int ab,
                       int ar = -1, int ac = -1) {
  TOutputOptions o;
  o.VideoCodec = vcodec;
  o.AudioCodec = acodec;
  o.FrameSize = size;
  o.VideoBitrate = vb;
  o.AudioBitrate = ab;
  o.AudioSampleRate = ar;
  o.AudioChannels = ac;
  o.AudioVolume = 256;
  return o;
}

struct TContainerCase {
  const char* Name;
  const char* Ext;
  const char* Format;  // ffprobe format_name contains this
  const char* VCodec;  // option value; "" = none
  const char* ACodec;
  const char* Size;
  int VideoBitrate, AudioBitrate, SampleRate, Channels, Target;
  const char* VTag;
  const char* ExpectVideo;  // ffprobe codec_name; "" = no video stream
  const char* ExpectAudio;
  int Width, Height;
  double Fps;
};
// Test parameters print as their name, which keeps the listed test names short and stable.
void PrintTo(const TContainerCase& c, std::ostream* os) { *os << c.Name; }

class EngineContainers : public ::testing::TestWithParam<TContainerCase> {};

TEST_P(EngineContainers, ConvertsSmallClip) {
  const TContainerCase& c = GetParam();
  TOutputOptions o = Profile(c.VCodec, c.ACodec, c.Size, c.VideoBitrate, c.AudioBitrate, c.SampleRate, c.Channels);
  o.Target = c.Target;
  o.TargetNorm = 1;
  o.VideoTag = c.VTag;
  o.FileExt = c.Ext;
  const std::string out = OutDir() + "/container_" + c.Name + c.Ext;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Opened) << r.Error;
  ASSERT_TRUE(r.Finished) << r.Error;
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
    EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "");
  }
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), c.ExpectAudio);
  if (c.SampleRate > 0) {
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "a:0", "sample_rate")), c.SampleRate);
  }
  EXPECT_GT(MeanVolume(out), -40.0);
}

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
  double Fps;
  double Duration;
};
// Test parameters print as their name, which keeps the listed test names short and stable.
void PrintTo(const TSourceCase& c, std::ostream* os) { *os << c.Fixture; }

class EngineSources : public ::testing::TestWithParam<TSourceCase> {};

TEST_P(EngineSources, ConvertsToMp4Profile) {
  const TSourceCase& c = GetParam();
  TOutputOptions o = Profile("libx264", "aac", "1280x720", 1200000, 128000, 48000, 2);
  const std::string out = OutDir() + "/source_" + fs::path(c.Fixture).stem().string() + ".mp4";
  const TResult r = Convert(fixtures::Path(c.Fixture), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 1280);
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), 720);
  EXPECT_NEAR(Rate(fixtures::ProbeEntry(out, "v:0", "r_frame_rate")), c.Fps, 0.01);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), c.Duration, 0.2);
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "aac");
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "a:0", "channels")), 2);  // 5.1 is mixed down
  EXPECT_GT(MeanVolume(out), -40.0);
}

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
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), Num(fixtures::ProbeEntry(src, "", "duration")), 0.2);
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "aac");
}

TEST(Engine, RecordingExcerptsWithoutAPictureFailAndLeaveNoFile) {
  // A few packets of real recordings: probing is incomplete (audio without a sample rate) and no
  // complete picture or audio frame is in them. The engine must not crash, must not report such a
  // run as a success, and must not leave an output that holds no media.
  // No progress is reported either: no frame of the video was encoded.
  const char* names[] = {"canon_avchd_head_7pkt.mts", "panasonic_ag-hmc151_head_42pkt.mts"};
  for (const char* name : names)
    if (fixtures::RealMedia(name).empty()) GTEST_SKIP() << name << " not available";
  for (const char* name : names) {
    const std::string src = fixtures::RealMedia(name);
    TOutputOptions o = Profile("libx264", "aac", "640x360", 1000000, 128000);
    const std::string out = OutDir() + "/excerpt.mp4";
    int reports = 0;
    const TResult r = Convert(src, out, &o, nullptr, [&](TCustomFFmpeg& e) {
      e.ProgressIntervalUs = 0;
      e.OnProgress = [&](PProgressInfo) { ++reports; };
    });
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
        e.OnProgress = [&](PProgressInfo p) { reports.push_back(*p); };
      });
  EXPECT_TRUE(r.Opened) << r.Error;
  EXPECT_TRUE(reports.empty()) << "frame " << reports.front().FrameNumber << " at " << reports.front().CurrentDuration;
}

TEST(Engine, MetadataLanguageAndCreationTime) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.Metadata.Title = "Holiday";
  o.Metadata.Year = 2009;
  o.Metadata.TimeStamp = 40000.5;  // 2009-07-06 12:00 local time
  o.AudioLanguage = "chi";
  const std::string out = OutDir() + "/metadata.mkv";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(Tag(out, "", "title"), "Holiday");
  EXPECT_EQ(Tag(out, "a:0", "language"), "chi");
  EXPECT_NE(Tag(out, "", "creation_time").find("2009-07-0"), std::string::npos) << Tag(out, "", "creation_time");
}

TEST(Engine, FrameAndSizeLimitsEndTheLoop) {
  {
    TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
    o.ExtOptions = "vframes=20";
    const std::string out = OutDir() + "/vframes.mp4";
    const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 20);
  }
  {
    TOutputOptions o = Profile("mpeg4", "mp2", "", 2000000, 192000);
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
  EXPECT_EQ(total, 1000000);
  EXPECT_GT(MeanVolume(out), -40.0);
}

// The trim as the options builder gives it: the start on the input side (a seek), the length on
// the output side, with the MP4 profile's libx264 settings at 30 frames per second.
TEST(Engine, TrimsBySeekingTheInput) {
  for (const char* name : {"small_240p.mts", "avchd_1080i.m2ts"}) {
    TInputOptions in;
    in.StartTime = 800000;
    TOutputOptions o = Profile("libx264", "aac", "320x180", 500000, 96000, 48000, 2);
    o.VideoPreset = "libx264-default";
    o.FrameRate = "30";
    o.Duration = 1000000;
    const std::string out = OutDir() + "/trim_seek.mp4";
    const TResult r = Convert(fixtures::Path(name), out, &o, &in);
    ASSERT_TRUE(r.Finished) << name << ": " << r.Error;
    EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 1.0, 0.1) << name;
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
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 304);
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "height")), 160);
  }
  {
    TOutputOptions o = Profile("mpeg4", "aac", "176x144", 500000, 96000);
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
  TOutputOptions louder = plain;
  louder.AudioVolume = 512;
  const std::string a = OutDir() + "/vol256.mp3", b = OutDir() + "/vol512.mp3";
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), a, &plain).Finished);
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), b, &louder).Finished);
  EXPECT_NEAR(MeanVolume(b) - MeanVolume(a), 6.0, 1.0);
}

TEST(Engine, StopInTheMiddleLeavesPlayableShorterFile) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/stopped.mp4";
  TCustomFFmpeg* self = nullptr;
  const TResult r = Convert(fixtures::Path("long_240p.mts"), out, &o, nullptr, [&](TCustomFFmpeg& e) {
    self = &e;
    e.ProgressIntervalUs = 100000;
    e.OnProgress = [&](PProgressInfo p) {
      if (p->FileIndex >= 0 && p->CurrentDuration > 3000000) self->RequestStop();
    };
  });
  ASSERT_TRUE(r.Opened) << r.Error;
  EXPECT_TRUE(r.Error.empty()) << r.Error;
  EXPECT_FALSE(r.Finished);
  const double d = Num(fixtures::ProbeEntry(out, "", "duration"));
  EXPECT_GT(d, 2.5);
  EXPECT_LT(d, 15.0);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

TEST(Engine, ClockJumpGivesContinuousOutput) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/jump.mp4";
  const TResult r = Convert(fixtures::Path("clock_jump.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50, 2);
}

TEST(Engine, TruncatedInputConvertsUpToTheDamage) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = OutDir() + "/truncated.mp4";
  const TResult r = Convert(fixtures::Path("truncated.mts"), out, &o);
  ASSERT_TRUE(r.Opened) << r.Error;
  EXPECT_TRUE(r.Finished) << r.Error;
  const double d = Num(fixtures::ProbeEntry(out, "", "duration"));
  EXPECT_GT(d, 0.0);
  EXPECT_LT(d, 1.0);
}

TEST(Engine, UnwritableOutputFolderIsAClearError) {
  const std::string blocker = OutDir() + "/not_a_folder";
  std::ofstream(blocker) << "x";
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  const std::string out = blocker + "/out.mp4";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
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
  EXPECT_FALSE(fs::exists(out));
}

TEST(Engine, CopyRefusedWithVideoHook) {
  TOutputOptions o = Profile("copy", "aac", "", -1, 96000);
  o.VideoOutputHook = true;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), OutDir() + "/copyhook.mp4", &o);
  EXPECT_EQ(r.Error, "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
}

TEST(Engine, OutputHookChangesFramesUnlessUpdateIsFalse) {
  const std::string src = fixtures::Path("small_240p.mts");
  auto run = [&](const std::string& name, std::function<void(PHookInfo)> hook) {
    TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
    o.VideoOutputHook = static_cast<bool>(hook);
    const std::string out = OutDir() + "/" + name;
    const TResult r = Convert(src, out, &o, nullptr, [&](TCustomFFmpeg& e) { e.OnVideoOutputHook = hook; });
    EXPECT_TRUE(r.Finished) << r.Error;
    return VideoMd5(out);
  };
  int calls = 0, firstNumber = 0;
  const std::string plain = run("hook_none.avi", {});
  const std::string untouched = run("hook_noupdate.avi", [&](PHookInfo h) {
    ++calls;
    std::fill(h->Bitmap->Pixels.begin(), h->Bitmap->Pixels.end(), 0xFF);
    h->Update = false;
  });
  EXPECT_EQ(calls, 50);
  const std::string drawn = run("hook_draw.avi", [&](PHookInfo h) {
    if (!firstNumber) firstNumber = h->FrameNumber;
    EXPECT_EQ(h->Bitmap->Width, 320);
    EXPECT_EQ(h->Bitmap->PixelFormat, TBitmapFormat::pf24bit);
    std::fill(h->Bitmap->Pixels.begin(), h->Bitmap->Pixels.begin() + h->Bitmap->Stride * 20, 0xFF);
  });
  EXPECT_EQ(firstNumber, 1);
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(untouched, plain);
  EXPECT_NE(drawn, plain);
}

TEST(Engine, StopHookEndsTheCalls) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  o.VideoOutputHook = true;
  int calls = 0;
  const TResult r =
      Convert(fixtures::Path("small_240p.mts"), OutDir() + "/stophook.mp4", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.OnVideoOutputHook = [&](PHookInfo h) {
          ++calls;
          h->StopHook = true;
        };
      });
  EXPECT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(calls, 1);
}

TEST(Engine, ProgressReportsAndFinalReport) {
  TOutputOptions o = Profile("", "libmp3lame", "", -1, 128000);
  std::vector<TProgressInfo> reports;
  const TResult r =
      Convert(fixtures::Path("small_240p.mts"), OutDir() + "/progress.mp3", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.ProgressIntervalUs = 0;
        e.OnProgress = [&](PProgressInfo p) { reports.push_back(*p); };
      });
  ASSERT_TRUE(r.Finished) << r.Error;
  ASSERT_GE(reports.size(), 2u);
  const TProgressInfo& last = reports.back();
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
  TCustomFFmpeg e;
  e.Reset();
  EXPECT_FALSE(e.SetInputFile(OutDir() + "/missing.mts", nullptr));
  EXPECT_NE(e.LastErrorMessage.find("missing.mts: No such file or directory"), std::string::npos) << e.LastErrorMessage;
  ASSERT_TRUE(e.SetInputFile(fixtures::Path("small_240p.mts"), nullptr));
  TOutputOptions o;
  o.FileFormat = "ffm";
  EXPECT_FALSE(e.SetOutputFile("http://localhost/feed.ffm", &o));
  EXPECT_NE(e.LastErrorMessage.find("'ffm' is not a suitable output format"), std::string::npos) << e.LastErrorMessage;
  EXPECT_FALSE(e.SetOutputFile(OutDir() + "/x.unknownext", nullptr));
  EXPECT_NE(e.LastErrorMessage.find("Unable to find a suitable output format"), std::string::npos);
  TOutputOptions experimental;
  experimental.AudioCodec = "vorbis";
  EXPECT_FALSE(e.SetOutputFile(OutDir() + "/x.ogg", &experimental));
  EXPECT_EQ(e.LastErrorMessage,
            "new_audio_stream fail: encoder 'vorbis' is experimental and might produce bad results.\r\n"
            "Add '-strict experimental' if you want to use it.\r\nOr use the non experimental encoder 'libvorbis'.");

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
  g.Reset();
  program.ProgramID = 1;  // the transport stream's own program
  EXPECT_TRUE(g.SetInputFile(fixtures::Path("small_240p.mts"), &program)) << g.LastErrorMessage;
}

}  // namespace

namespace {

TEST(EngineSteps, DeinterlaceKeepsFrameCountAndTiming) {
  TOutputOptions o = Profile("libx264", "aac", "640x360", 1000000, 128000);
  o.ExtOptions = "deinterlace=1";
  const std::string out = OutDir() + "/deint.mp4";
  const TResult r = Convert(fixtures::Path("avchd_1080i.m2ts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 75);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 3.0, 0.1);
}

TEST(EngineSteps, FrameRateConversionDropsOrKeepsFrames) {
  {
    // 29.97 fps into a constant-rate 25 fps output: about one frame in six is dropped.
    TOutputOptions o = Profile("mpeg4", "aac", "320x180", 500000, 96000);
    o.FrameRate = "25";
    const std::string out = OutDir() + "/r25.mp4";
    const TResult r = Convert(fixtures::Path("ntsc_1080i_51.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 75, 2);
    EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 3.0, 0.2);
  }
  {
    // "vsync" 0 neither drops nor repeats.
    TOutputOptions o = Profile("mpeg4", "aac", "", 500000, 96000);
    o.FrameRate = "30";
    o.VideoSync = 0;
    const std::string out = OutDir() + "/vsync0.mp4";
    const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50);
  }
}

TEST(EngineSteps, FilterTextShapesThePicture) {
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  o.VideoFilters = "hflip,scale=160:120";
  const std::string out = OutDir() + "/vf.mp4";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 160);
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50);
}

TEST(EngineSteps, StreamCopyKeepsTheCodecs) {
  TOutputOptions o = Profile("copy", "copy", "", -1, -1);
  const std::string out = OutDir() + "/copy.mkv";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "ac3");
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
}

TEST(EngineSteps, JoinedInputsFollowEachOther) {
  EnsureMediaLibraries();
  TCustomFFmpeg e;
  e.Reset();
  ASSERT_TRUE(e.SetInputFile(fixtures::Path("small_240p.mts"), nullptr)) << e.LastErrorMessage;
  ASSERT_TRUE(e.SetInputFile(fixtures::Path("small_240p.mts"), nullptr)) << e.LastErrorMessage;
  TOutputOptions o = Profile("libx264", "aac", "", 500000, 96000);
  o.Join = true;
  const std::string out = OutDir() + "/joined.mp4";
  ASSERT_TRUE(e.SetOutputFile(out, &o)) << e.LastErrorMessage;
  EXPECT_EQ(e.OutputCount(), 1);
  EXPECT_NEAR(e.TotalDuration(), 4000000, 200000);
  ASSERT_NO_THROW(e.Transcode());
  e.CloseCodecsAndFiles();
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 4.0, 0.25);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 100, 3);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

TEST(EngineSteps, AudioHookChangesTheSamples) {
  TOutputOptions o = Profile("", "libmp3lame", "", -1, 128000, 44100, 2);
  o.AudioHook = true;
  int calls = 0, rate = 0;
  TSampleFormat format = sfNone;
  const std::string out = OutDir() + "/audiohook.mp3";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o, nullptr, [&](TCustomFFmpeg& e) {
    e.OnAudioHook = [&](int64_t, uint8_t* samples, int size, int sampleRate, int, TSampleFormat fmt) {
      ++calls;
      rate = sampleRate;
      format = fmt;
      std::fill(samples, samples + size, 0);  // silence
    };
  });
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_GT(calls, 10);
  EXPECT_EQ(rate, 48000);  // before resampling
  EXPECT_EQ(format, sfS16);
  EXPECT_LT(MeanVolume(out), -80.0);
}

TEST(EngineSteps, InputHookSeesDecodedFramesAndPreviewIsThrottled) {
  TOutputOptions o = Profile("mpeg4", "aac", "176x144", 400000, 96000);
  o.VideoInputHook = true;
  o.BitmapBits = 32;
  std::vector<int> numbers;
  int width = 0, previews = 0;
  TBitmapFormat format = TBitmapFormat::pf24bit;
  const TResult r =
      Convert(fixtures::Path("long_240p.mts"), OutDir() + "/inputhook.mp4", &o, nullptr, [&](TCustomFFmpeg& e) {
        e.OnVideoInputHook = [&](PHookInfo h) {
          numbers.push_back(h->FrameNumber);
          width = h->Bitmap->Width;
          format = h->Bitmap->PixelFormat;
        };
        e.PreviewBitmap = true;
        e.OnPreviewBitmap = [&](const TPreviewInfo& p) {
          ++previews;
          EXPECT_EQ(p.Bitmap->Width, 176);
        };
      });
  ASSERT_TRUE(r.Finished) << r.Error;
  ASSERT_EQ(numbers.size(), 500u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), 500);
  EXPECT_EQ(width, 320);  // before scaling
  EXPECT_EQ(format, TBitmapFormat::pf32bit);
  EXPECT_GE(previews, 1);
  EXPECT_LT(previews, 500);  // at most one per 100 ms
}

TEST(EngineSteps, FrameHookLibraryProcessesPictures) {
  // A frame-hook library built from source: it paints the luma plane white.
  const std::string dir = OutDir();
  const std::string src = dir + "/whitehook.c", lib = dir + "/libwhitehook.so", mark = dir + "/whitehook.mark";
  std::ofstream(src) << R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>
typedef struct { uint8_t* data[4]; int linesize[4]; } Picture;
static char mark[512];
int Configure(void** ctx, int argc, char* argv[]) { *ctx = 0; if (argc > 1) snprintf(mark, sizeof mark, "%s", argv[1]); return 0; }
void Process(void* ctx, Picture* p, int fmt, int w, int h, int64_t pts) {
  (void)ctx; (void)fmt; (void)pts;
  for (int y = 0; y < h; ++y) memset(p->data[0] + y * p->linesize[0], 235, w);
}
void Release(void* ctx) { (void)ctx; FILE* f = fopen(mark, "w"); if (f) { fputs("released", f); fclose(f); } }
)";
  ASSERT_EQ(fixtures::Run("cc -shared -fPIC -O2 -o " + fixtures::ShellQuote(lib) + " " + fixtures::ShellQuote(src)), 0);
  fs::remove(mark);
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  o.ExtOptions = "vhook=" + lib + "|" + mark;
  const std::string out = OutDir() + "/vhook.avi";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_TRUE(fs::exists(mark));
  const std::string stats = fixtures::Capture(
      "ffmpeg -nostdin -hide_banner -i " + fixtures::ShellQuote(out) +
      " -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG -f null - 2>&1 | grep YAVG | tail -1");
  const auto pos = stats.find("YAVG=");
  ASSERT_NE(pos, std::string::npos) << stats;
  EXPECT_GT(std::atof(stats.c_str() + pos + 5), 225.0);
}

}  // namespace

namespace {

TEST(EngineSteps, AudioSyncFillsAStartGapWithSilence) {
  const std::string src = OutDir() + "/audio_gap.mts";
  if (!fs::exists(src)) {
    ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=4 "
                            "-itsoffset 2 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 "
                            "-preset ultrafast -c:a ac3 -f mpegts " +
                            fixtures::ShellQuote(src + ".tmp")),
              0);
    fs::rename(src + ".tmp", src);  // never leaves a half-written source behind
  }
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000, 48000, 2);
  o.AudioSync = 1;
  const std::string out = OutDir() + "/audio_gap.mp4";
  const TResult r = Convert(src, out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "a:0", "duration")), 4.0, 0.2);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "a:0", "start_time")), 0.0, 0.05);
}

TEST(EngineSteps, RelativeNamesWithAColonAreFiles) {
  // "12:30.mts" names a file in the working folder, not an address of protocol "12"; the
  // output is reopened by its name for "faststart".
  const fs::path dir = fs::path(OutDir()) / "colon";
  fs::create_directories(dir);
  fs::copy_file(fixtures::Path("small_240p.mts"), dir / "12:30.mts", fs::copy_options::overwrite_existing);
  fs::remove(dir / "12:30.mp4");
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.ExtOptions = "movflags=+faststart";
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  const TResult r = Convert("12:30.mts", "12:30.mp4", &o);
  fs::current_path(before);
  ASSERT_TRUE(r.Finished) << r.Error;
  const std::string out = (dir / "12:30.mp4").string();
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
  // faststart put the index in front of the media data
  std::ifstream in(out, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  EXPECT_LT(head.find("moov"), head.find("mdat"));
}

TEST(EngineSteps, UnicodeFileNamesOnBothSides) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  const std::string out = OutDir() + "/输出 文件 'q'.mp4";
  std::ofstream(out) << std::string(300000, 'x');  // an existing file is replaced without asking
  const TResult r = Convert(fixtures::Path("中文 名字 'q'.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_LT(fs::file_size(out), 300000u);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
}

}  // namespace

namespace {

TEST(EngineSteps, TextSubtitlesAreConverted) {
  const std::string dir = OutDir();
  const std::string srt = dir + "/subs.srt", src = dir + "/subs_in.mkv", out = dir + "/subs_out.mkv";
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,600 --> 00:00:01,900\nWorld\n";
  ASSERT_EQ(
      fixtures::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -i " +
                    fixtures::ShellQuote(srt) + " -c:v mpeg4 -c:s srt " + fixtures::ShellQuote(src)),
      0);
  TOutputOptions o = Profile("mpeg4", "", "", 300000, -1);
  const TResult r = Convert(src, out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "s:0", "codec_name"), "ass");
  const std::string text =
      fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(out) + " -map 0:s -f srt -");
  EXPECT_NE(text.find("00:00:00,500 --> 00:00:01,500\nHello"), std::string::npos) << text;
  EXPECT_NE(text.find("World"), std::string::npos) << text;
}

}  // namespace

namespace {

TEST(EngineSteps, RefusedPacketIsWrittenUnfiltered) {
  // hapqa_extract refuses every packet of plain Hap ("Invalid section type for HAPQA"): the
  // packets go to the file as the encoder made them.
  TOutputOptions o = Profile("hap", "aac", "320x240", -1, 96000);
  o.ExtOptions = "vbsf=hapqa_extract=texture=color";
  const std::string out = OutDir() + "/bsf_refused.mov";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "hap");
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

std::string Format62(float v) {
  char text[32];
  std::snprintf(text, sizeof text, " %6.2f ", v);
  return text;
}

TEST(EngineSteps, VideoStatisticsCarryThePsnrOfEachFrame) {
  const std::string stats = OutDir() + "/vstats_psnr.log";
  fs::remove(stats);
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  o.ExtOptions = "psnr=1\nvstats_file=" + stats;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), OutDir() + "/vstats_psnr.avi", &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  std::ifstream in(stats);
  int lines = 0;
  for (std::string text; std::getline(in, text); ++lines) {
    // "frame= %5d q= %2.1f PSNR= %6.2f f_size= %6d ..."
    int frame = 0, size = 0, end = 0;
    float q = 0, psnr = 0;
    EXPECT_EQ(std::sscanf(text.c_str(), "frame= %d q= %f PSNR= %f f_size= %d%n", &frame, &q, &psnr, &size, &end), 4)
        << text;
    EXPECT_EQ(frame, lines + 1) << text;
    EXPECT_GT(psnr, 20.0f) << text;
    EXPECT_EQ(text.compare(text.find("PSNR=") + 5, 8, Format62(psnr)), 0) << text;
  }
  EXPECT_EQ(lines, 50);
}

TEST(EngineSteps, ClearingSubtitlePacketIsTimedInTheStreamTimeBase) {
  // A DVB subtitle shown for a known time, converted into Matroska (a millisecond time base): the
  // packet that clears the screen comes exactly that long after the one that shows it.
  const std::string sony = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  if (sony.empty()) GTEST_SKIP() << "recording not available";
  const std::string src = OutDir() + "/dvbsub_in.ts", out = OutDir() + "/dvbsub_out.mkv";
  // The recording's picture subtitle as DVB, the packet that shows it only.
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(sony) +
                          " -map 0:v -map 0:s -c:v copy -c:s dvbsub -f mpegts - | ffmpeg -nostdin -v error -y -i - "
                          "-map 0 -c copy -frames:s 1 " +
                          fixtures::ShellQuote(src)),
            0);
  const double shown = Num(fixtures::Capture("ffprobe -v error -select_streams s:0 -show_entries "
                                             "subtitle=end_display_time -of csv=p=0 " +
                                             fixtures::ShellQuote(src))) /
                       1000;
  ASSERT_GT(shown, 0.0);
  TOutputOptions o = Profile("copy", "", "", -1, -1);
  o.SubtitleCodec = "dvbsub";
  const TResult r = Convert(src, out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  std::istringstream times(
      fixtures::Capture("ffprobe -v error -select_streams s:0 -show_entries packet=pts_time "
                        "-of csv=p=0 " +
                        fixtures::ShellQuote(out)));
  double first = 0, clear = 0;
  ASSERT_TRUE(times >> first >> clear);
  EXPECT_NEAR(clear - first, shown, 0.002);
}

TEST(EngineSteps, HugeVolumeClampsToTheSampleRange) {
  // 16-bit samples multiplied by volumes far beyond 256: each sample keeps its sign and the
  // loudest ones end at full scale.
  const std::string src = OutDir() + "/quiet_s16.wav", out = OutDir() + "/loud_s16.wav";
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
                          "-af volume=0.25 -c:a pcm_s16le " +
                          fixtures::ShellQuote(src)),
            0);
  auto samples = [](const std::string& file) {
    const std::string bytes =
        fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) + " -f s16le -c:a pcm_s16le -");
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
  };
  const std::vector<int16_t> quiet = samples(src);
  ASSERT_EQ(quiet.size(), 48000u);
  for (int volume : {1000000, 2147483647}) {
    TOutputOptions o = Profile("", "pcm_s16le", "", -1, -1, 48000, 1);
    o.AudioVolume = volume;
    const TResult r = Convert(src, out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    const std::vector<int16_t> loud = samples(out);
    ASSERT_EQ(loud.size(), quiet.size()) << volume;
    int signFlips = 0;
    for (size_t i = 0; i < loud.size(); ++i)
      signFlips += (quiet[i] > 0) != (loud[i] > 0) || (quiet[i] < 0) != (loud[i] < 0);
    EXPECT_EQ(signFlips, 0) << volume;
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), INT16_MAX) << volume;
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), INT16_MIN) << volume;
  }
}

TEST(EngineSteps, TwoPassEncodingReadsTheFirstPassStatistics) {
  const std::string log = OutDir() + "/twopass";
  fs::remove(log + "-0.log");
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.ExtOptions = "pass=1\npasslogfile=" + log;
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), OutDir() + "/pass1.avi", &o).Finished);
  ASSERT_GT(fs::file_size(log + "-0.log"), 0u);
  o.ExtOptions = "pass=2\npasslogfile=" + log;
  const std::string out = OutDir() + "/pass2.avi";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50, 1);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

}  // namespace
