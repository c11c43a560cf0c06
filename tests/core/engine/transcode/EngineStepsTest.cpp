// The engine's conversion steps one at a time: deinterlacing, frame-rate conversion, filters,
// stream copy, joined inputs, audio sync, file names, subtitles, bitstream filters, statistics,
// volume and two-pass encoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "EngineConvert.h"

namespace fs = std::filesystem;

namespace {

using namespace enginetest;

// 75 frames in 3 s is 25 pictures a second, one for each interlaced frame. A deinterlacer that put
// out one picture per field would give 150, so the count is exact.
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
    // Three seconds at 29.97 fps are about 90 frames, and 3 s at 25 fps are 75. Both count and
    // duration are checked: 90 frames merely retimed to 25 fps would last 3.6 s.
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
    // The clip has 25 fps and 50 frames. A constant 30 fps output would repeat pictures up to
    // about 60, so exactly 50 shows that VideoSync 0 wins over the requested rate.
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
  // The profile's size is left empty, so a width of 160 can come from this filter text alone; the
  // source is 320 wide.
  o.VideoFilters = "hflip,scale=160:120";
  const std::string out = OutDir() + "/vf.mp4";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "width")), 160);
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50);
}

TEST(EngineSteps, StreamCopyKeepsTheCodecs) {
  // Codec names equal to the source's, h264 and ac3, are the sign that nothing was encoded again;
  // the bit rates stay at -1 because a copy has no use for them.
  TOutputOptions o = Profile("copy", "copy", "", -1, -1);
  const std::string out = OutDir() + "/copy.mkv";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "h264");
  EXPECT_EQ(fixtures::ProbeEntry(out, "a:0", "codec_name"), "ac3");
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
}

TEST(EngineSteps, JoinedInputsFollowEachOther) {
  // The engine is driven directly because two inputs are needed. The order matters: Reset, both
  // inputs, the output, Transcode, then the close, and the file is probed only after that.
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
  // Microseconds: two clips of 2 s give 4000000, known before Transcode starts. Counting one input
  // would give 2000000.
  EXPECT_NEAR(e.TotalDuration(), 4000000, 200000);
  ASSERT_NO_THROW(e.Transcode());
  e.CloseCodecsAndFiles();
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 4.0, 0.25);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 100, 3);
  // Decodes the whole file and throws the result away; -xerror turns a decoding error, at the seam
  // for instance, into a non-zero exit code.
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

TEST(EngineSteps, AudioSyncFillsAStartGapWithSilence) {
  const std::string src = OutDir() + "/audio_gap.mts";
  // The source is made once and kept for later runs: 4 s of picture and a 2 s tone that -itsoffset
  // 2 delays, so sound starts two seconds late. The format is named with -f because the ".tmp"
  // suffix tells ffmpeg nothing.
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
  // 2 s of silence plus the 2 s tone make 4 s. Without the fill the track would last 2 s or start
  // at 2 s, so duration and start time are checked together.
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "a:0", "duration")), 4.0, 0.2);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "a:0", "start_time")), 0.0, 0.05);
}

TEST(EngineSteps, RelativeNamesWithAColonAreFiles) {
  // "12:30.mts" names a file in the working folder, not an address of protocol "12"; the
  // output is reopened by its name for "faststart".
  const fs::path dir = fs::path(OutDir()) / "colon";
  fs::create_directories(dir);
  fs::copy_file(fixtures::Path("small_240p.mts"), dir / "12:30.mts", fs::copy_options::overwrite_existing);
  // An output left by an earlier run must not satisfy the checks below.
  fs::remove(dir / "12:30.mp4");
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.ExtOptions = "movflags=+faststart";
  const fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is put back before the first ASSERT, since
  // a failing ASSERT returns from the test and would leave later tests in this folder.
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
  // A text that is not found gives npos, the largest value. The check therefore fails if "moov" is
  // missing from the first 4096 bytes, and passes if "moov" is there and "mdat" lies further on.
  EXPECT_LT(head.find("moov"), head.find("mdat"));
}

TEST(EngineSteps, UnicodeFileNamesOnBothSides) {
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  const std::string out = OutDir() + "/输出 文件 'q'.mp4";
  std::ofstream(out) << std::string(300000, 'x');  // an existing file is replaced without asking
  const TResult r = Convert(fixtures::Path("中文 名字 'q'.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  // 300000 + 96000 bit/s over 2 s is about 99000 bytes, well below the 300000 bytes of filler; a
  // file overwritten in place without truncation would still have the old size.
  EXPECT_LT(fs::file_size(out), 300000u);
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "", "duration")), 2.0, 0.2);
}

TEST(EngineSteps, TextSubtitlesAreConverted) {
  const std::string dir = OutDir();
  const std::string srt = dir + "/subs.srt", src = dir + "/subs_in.mkv", out = dir + "/subs_out.mkv";
  // The temporary stream is closed at the end of this statement, so the text is complete on disk
  // before ffmpeg reads it.
  std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,600 --> 00:00:01,900\nWorld\n";
  ASSERT_EQ(
      fixtures::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -i " +
                    fixtures::ShellQuote(srt) + " -c:v mpeg4 -c:s srt " + fixtures::ShellQuote(src)),
      0);
  TOutputOptions o = Profile("mpeg4", "", "", 300000, -1);
  const TResult r = Convert(src, out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  // The stream went in as srt, so "ass" shows that the text passed through a decoder and an
  // encoder and was not copied.
  EXPECT_EQ(fixtures::ProbeEntry(out, "s:0", "codec_name"), "ass");
  // Converting back to srt lets the cue be compared as plain text, times included: start and end
  // must return as 0.5 s and 1.5 s.
  const std::string text =
      fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(out) + " -map 0:s -f srt -");
  EXPECT_NE(text.find("00:00:00,500 --> 00:00:01,500\nHello"), std::string::npos) << text;
  EXPECT_NE(text.find("World"), std::string::npos) << text;
}

TEST(EngineSteps, RefusedPacketIsWrittenUnfiltered) {
  // hapqa_extract refuses every packet of plain Hap ("Invalid section type for HAPQA"): the
  // packets go to the file as the encoder made them.
  TOutputOptions o = Profile("hap", "aac", "320x240", -1, 96000);
  // Just the first "=" parts the option's name from its value; the remainder is the filter with
  // its own argument.
  o.ExtOptions = "vbsf=hapqa_extract=texture=color";
  const std::string out = OutDir() + "/bsf_refused.mov";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_EQ(fixtures::ProbeEntry(out, "v:0", "codec_name"), "hap");
  // The exact count shows that a refused packet is not dropped, and the decoding run below that
  // its data is still valid Hap.
  EXPECT_EQ(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

// Prints a value as the statistics line does, with a space on both sides: 38.1 becomes "  38.10 ",
// eight characters. The buffer is ample for such values, and snprintf cuts anything longer.
std::string Format62(float v) {
  char text[32];
  std::snprintf(text, sizeof text, " %6.2f ", v);
  return text;
}

TEST(EngineSteps, VideoStatisticsCarryThePsnrOfEachFrame) {
  const std::string stats = OutDir() + "/vstats_psnr.log";
  fs::remove(stats);
  TOutputOptions o = Profile("mpeg4", "aac", "", 400000, 96000);
  // ExtOptions holds one name=value pair per line, hence the newline between the two.
  o.ExtOptions = "psnr=1\nvstats_file=" + stats;
  const TResult r = Convert(fixtures::Path("small_240p.mts"), OutDir() + "/vstats_psnr.avi", &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  std::ifstream in(stats);
  int lines = 0;
  for (std::string text; std::getline(in, text); ++lines) {
    // "frame= %5d q= %2.1f PSNR= %6.2f f_size= %6d ..."
    int frame = 0, size = 0, end = 0;
    float q = 0, psnr = 0;
    // The result is 4 although five pointers are passed, because %n stores a position and is not
    // counted as a conversion.
    EXPECT_EQ(std::sscanf(text.c_str(), "frame= %d q= %f PSNR= %f f_size= %d%n", &frame, &q, &psnr, &size, &end), 4)
        << text;
    // The counter goes up after the loop body, so the first line is checked against frame 1 and a
    // skipped or repeated frame shows at once.
    EXPECT_EQ(frame, lines + 1) << text;
    EXPECT_GT(psnr, 20.0f) << text;
    // sscanf accepts any spacing, so the column layout is checked separately: the eight characters
    // after "PSNR=" must match the number printed again with its padding.
    EXPECT_EQ(text.compare(text.find("PSNR=") + 5, 8, Format62(psnr)), 0) << text;
  }
  EXPECT_EQ(lines, 50);
}

TEST(EngineSteps, ClearingSubtitlePacketIsTimedInTheStreamTimeBase) {
  // A DVB subtitle shown for a known time, converted into Matroska (a millisecond time base): the
  // packet that clears the screen comes exactly that long after the one that shows it.
  const std::string sony = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  if (sony.empty()) GTEST_SKIP() << "recording not available";
  // The second ffmpeg copies, so its -frames:s 1 counts packets and lets one through. The clearing
  // packet found in the output must then have been made by the engine.
  const std::string src = OutDir() + "/dvbsub_in.ts", out = OutDir() + "/dvbsub_out.mkv";
  // The recording's picture subtitle as DVB, the packet that shows it only.
  ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(sony) +
                          " -map 0:v -map 0:s -c:v copy -c:s dvbsub -f mpegts - | ffmpeg -nostdin -v error -y -i - "
                          "-map 0 -c copy -frames:s 1 " +
                          fixtures::ShellQuote(src)),
            0);
  // end_display_time is in milliseconds; the division gives seconds, the unit of pts_time below.
  // Zero is refused, as two packets at the same time would then pass.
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
  // Reading two numbers fails if the output has a single subtitle packet, so a missing clearing
  // packet ends the test here.
  ASSERT_TRUE(times >> first >> clear);
  // The 2 ms leave room for rounding both times to milliseconds. A wrong time base is far outside:
  // 5 s are 450000 ticks at 90 kHz, which taken as milliseconds would be 450 s.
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
    // Two bytes make one sample, and an odd last byte would be left out. memcpy avoids reading the
    // string through a pointer of another type.
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
  };
  const std::vector<int16_t> quiet = samples(src);
  ASSERT_EQ(quiet.size(), 48000u);
  // Even a sample of 2 times 2147483647 no longer fits 32 bits, and a wrapped product could come
  // out with the wrong sign.
  for (int volume : {1000000, 2147483647}) {
    TOutputOptions o = Profile("", "pcm_s16le", "", -1, -1, 48000, 1);
    o.AudioVolume = volume;
    const TResult r = Convert(src, out, &o);
    ASSERT_TRUE(r.Finished) << r.Error;
    const std::vector<int16_t> loud = samples(out);
    ASSERT_EQ(loud.size(), quiet.size()) << volume;
    // Both comparisons are needed to tell positive, zero and negative apart: a silent sample must
    // stay 0. Each sample adds at most one to the count.
    int signFlips = 0;
    for (size_t i = 0; i < loud.size(); ++i)
      signFlips += (quiet[i] > 0) != (loud[i] > 0) || (quiet[i] < 0) != (loud[i] < 0);
    EXPECT_EQ(signFlips, 0) << volume;
    // The range is not symmetric: the peaks must reach 32767 above and -32768 below.
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), INT16_MAX) << volume;
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), INT16_MIN) << volume;
  }
}

TEST(EngineSteps, TwoPassEncodingReadsTheFirstPassStatistics) {
  const std::string log = OutDir() + "/twopass";
  // With the old log gone, the size check after the first pass can be met only by statistics that
  // pass wrote.
  fs::remove(log + "-0.log");
  TOutputOptions o = Profile("mpeg4", "aac", "", 300000, 96000);
  o.ExtOptions = "pass=1\npasslogfile=" + log;
  ASSERT_TRUE(Convert(fixtures::Path("small_240p.mts"), OutDir() + "/pass1.avi", &o).Finished);
  ASSERT_GT(fs::file_size(log + "-0.log"), 0u);
  // The same option record serves both passes and only this text changes, so the second pass
  // encodes with the settings its statistics were gathered for. The log prefix must stay the same
  // too.
  o.ExtOptions = "pass=2\npasslogfile=" + log;
  const std::string out = OutDir() + "/pass2.avi";
  const TResult r = Convert(fixtures::Path("small_240p.mts"), out, &o);
  ASSERT_TRUE(r.Finished) << r.Error;
  EXPECT_NEAR(Num(fixtures::ProbeEntry(out, "v:0", "nb_frames")), 50, 1);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}

}  // namespace
