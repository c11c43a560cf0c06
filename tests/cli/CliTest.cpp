// The command-line converter run as a user runs it: the staged executable, started from a folder
// that holds no catalogue (so it finds its own folders next to itself).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "CliRunner.h"
#include "Fixtures.h"
#include "PictureProbe.h"

namespace fs = std::filesystem;

namespace {

// Emptied on each call, so a test that comes back to the same name in a loop, as the trim test
// does for its second source, still finds only the outputs of its latest run.
fs::path WorkDir(const std::string& name) {
  const fs::path dir = fs::path(fixtures::Dir()) / ("cli_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The order of a directory iterator is unspecified; sorting lets a test match outputs by index.
// Subfolders are neither entered nor listed, so FilesIn(dir) does not see what lies in dir/out. A
// folder that does not exist throws, which fails the test.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Packets of the first video stream (a stream can be declared and stay empty).
int VideoPackets(const fs::path& file) {
  // Without a video stream ffprobe prints nothing and atoi gives 0, so a lower bound on the count
  // fails as it should.
  return std::atoi(fixtures::Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 " +
                                     fixtures::ShellQuote(file.string()))
                       .c_str());
}

// The probe's output ends with a line break, which would spoil the exact comparisons and the "WxH"
// text.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// 388,800 bytes for one picture: three bytes a pixel and no padding between rows, as rawvideo
// writes rgb24.
constexpr size_t kRgb480Bytes = 480 * 270 * 3;

// Pictures as RGB at 480 x 270 (converted at their own size first, then scaled): the pictures
// `first` to `last` of a recording decoded from the start, or the one picture of an image file.
std::vector<std::string> Rgb480(const std::string& file, int first = -1, int last = -1) {
  // A comma separates filters in an ffmpeg filter chain, so those inside between() carry a
  // backslash. Pictures 3 to 5 give select=between(n\,3\,5), and the last, bare comma joins it to
  // the format filter.
  const std::string select =
      first < 0 ? "" : "select=between(n\\," + std::to_string(first) + "\\," + std::to_string(last) + "),";
  // passthrough keeps ffmpeg from repeating pictures to fill the time before the first selected
  // one. The frame limit ends the decoding once the wanted pictures are out: 3 to 5 gives 5 - 3 +
  // 1 = 3.
  const std::string out =
      fixtures::Capture("ffmpeg -v error -i " + fixtures::ShellQuote(file) + " -vf \"" + select +
                        "format=rgb24,scale=480:270\" -frames:v " + std::to_string(first < 0 ? 1 : last - first + 1) +
                        " -fps_mode passthrough -f rawvideo -");
  std::vector<std::string> pictures;
  // Only whole pictures are taken; a cut-off tail is dropped. When decoding fails or the recording
  // ends early the list is shorter than asked for, so callers check its size before they index it.
  for (size_t at = 0; at + kRgb480Bytes <= out.size(); at += kRgb480Bytes)
    pictures.push_back(out.substr(at, kRgb480Bytes));
  return pictures;
}

// Peak signal-to-noise ratio in dB over all colour bytes, higher meaning more alike. If every byte
// is off by 1, the sum equals the byte count and the result is 10 * log10(65025), about 48.1.
// Missing or unequal data gives 0, the worst score, so that it cannot pass a lower bound.
double Psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // char may be signed: without the casts a byte of 200 would read as -56 and bright areas would
    // give false differences.
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  // Identical pictures have a sum of 0, which would divide by zero; 99 stands in for infinity.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// Takes a snapshot at `seconds` and compares it with the picture of `reference` on screen at that
// time (`pictures`: its picture positions): the PSNR with that picture and the best PSNR with
// its neighbours.
struct TSnapshotCheck {
  double Own = 0, Neighbours = 0;
  std::string Size;  // of the JPEG, "WxH"
};
// `files` is what the converter gets, `reference` the recording it is measured against; they
// differ when a split recording is compared with the uncut one. On a failed run or an undecodable
// picture the scores stay 0, so the callers' lower bound on Own fails as well.
TSnapshotCheck CheckSnapshot(const fs::path& dir, const std::vector<std::string>& files, const std::string& reference,
                             const std::vector<std::int64_t>& pictures, double seconds) {
  TSnapshotCheck check;
  const fs::path out = dir / "shot.jpg";
  // A picture left from the previous time must not be taken for the result of a run that wrote
  // none.
  fs::remove(out);
  std::vector<std::string> args = {"snapshot", "--at", std::to_string(seconds), "--out", out.string()};
  if (files.size() > 1) args.push_back("--join");
  args.insert(args.end(), files.begin(), files.end());
  const TRun run = RunCli(dir, args);
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("截图成功: " + out.string()), std::string::npos) << run.Out;
  if (run.Status != 0) return check;
  check.Size = Trimmed(fixtures::ProbeEntry(out.string(), "v:0", "width")) + "x" +
               Trimmed(fixtures::ProbeEntry(out.string(), "v:0", "height"));
  // Positions are in microseconds: 2.07 s becomes 2,070,000. Rounding matters because the product
  // can land just under the whole number, and cutting it off could then select the picture before.
  const int index = static_cast<int>(fixtures::PictureAt(pictures, std::llround(seconds * 1e6)));
  // The first picture has no predecessor, so at index 0 the range starts at the picture itself.
  const int first = std::max(0, index - 1);
  const std::vector<std::string> shot = Rgb480(out.string());
  const std::vector<std::string> around = Rgb480(reference, first, index + 1);
  // The range must reach the picture at the time itself: two pictures normally, one at index 0.
  // The one after it may be missing, since a snapshot at the end of the recording has no later
  // neighbour.
  if (shot.size() != 1 || around.size() < static_cast<size_t>(index - first + 1)) {
    ADD_FAILURE() << "cannot decode the pictures to compare";
    return check;
  }
  for (int k = first; k < first + static_cast<int>(around.size()); ++k) {
    const double psnr = Psnr(shot[0], around[static_cast<size_t>(k - first)]);
    if (k == index)
      check.Own = psnr;
    else
      check.Neighbours = std::max(check.Neighbours, psnr);
  }
  return check;
}

}  // namespace

TEST(Cli, ProfilesListsEveryProfileOfTheCatalogue) {
  const TRun run = RunCli(WorkDir("profiles"), {"profiles"});
  ASSERT_EQ(run.Status, 0) << run.Err;
  std::istringstream lines(run.Out);
  std::string line;
  int count = 0;
  bool sawMp4 = false;
  while (std::getline(lines, line)) {
    ++count;
    // Three tabs make four columns: group, profile name, title and file extension. Scripts can
    // split the lines on them, so no title may contain a tab.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3) << line;
    if (line == "常用视频\tMP4\tMP4 视频 (H.264 + AAC)\tmp4") sawMp4 = true;
  }
  // The size of the catalogue: adding or removing a profile means changing this number.
  EXPECT_EQ(count, 49);
  EXPECT_TRUE(sawMp4) << run.Out;
}

TEST(Cli, VersionIsTheProjectsVersion) {
  const TRun run = RunCli(WorkDir("version"), {"--version"});
  EXPECT_EQ(run.Status, 0) << run.Err;
  // The whole output is compared, so an extra line or a missing line break fails too.
  EXPECT_EQ(run.Out, std::string("mtsconverter-cli ") + MTS_VERSION + "\n");
}

TEST(Cli, CommandLineErrorsAreReportedWithUsage) {
  const fs::path dir = WorkDir("errors");
  const std::string clip = fixtures::Path("small_240p.mts");
  // Message is a piece of the expected error text, mostly the option at fault, so the wording
  // around it can change without touching the table.
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {{}, "用法"},
      {{"convert", clip}, "--profile"},
      {{"convert", "--profile", "MP4"}, "文件"},
      {{"convert", "--profile", "MP4", "--size", "640", clip}, "--size"},
      {{"convert", "--profile", "MP4", "--vbitrate", "fast", clip}, "--vbitrate"},
      {{"convert", "--profile", "MP4", "--crop", "60,0,50,0", clip}, "--crop"},
      {{"convert", "--profile", "MP4", "--wm-left", "10", clip}, "--watermark"},
      {{"convert", "--profile", "MP4", "--length", "0", clip}, "--length"},
      {{"convert", "--profile", "MP4", "--deinterlace", "yadif", clip}, "--deinterlace"},
      {{"convert", "--profile", "MP4", "--max-tasks", "0", clip}, "--max-tasks"},
      {{"convert", "--profile", "NoSuchProfile", clip}, "NoSuchProfile"},
      {{"convert", "--profile", "MP4", "--bogus", clip}, "--bogus"},
      {{"frobnicate"}, "frobnicate"},
      {{"snapshot", "--out", "x.jpg", clip}, "--at"},
      {{"snapshot", "--at", "1", clip}, "--out"},
      {{"snapshot", "--at", "soon", "--out", "x.jpg", clip}, "--at"},
      {{"snapshot", "--at", "1", "--out", "x.jpg"}, "文件"},
      {{"snapshot", "--at", "1", "--out", "x.jpg", clip, clip}, "--join"},
      // A remux copies the streams: settings it cannot apply are refused, not ignored.
      {{"convert", "--profile", "Remux-MP4", "--size", "640x360", clip}, "--size 不起作用"},
      {{"convert", "--profile", "Remux-MKV", "--crop", "10,0,10,0", clip}, "--crop 不起作用"},
      {{"convert", "--profile", "Remux-M2TS", "--watermark", "hello", clip}, "--watermark 不起作用"},
      {{"convert", "--profile", "Remux-MP4", "--vbitrate", "900K", "--abitrate", "96K", clip},
       "--vbitrate, --abitrate 不起作用"},
      {{"convert", "--profile", "TV-MKV", "--abitrate", "96K", clip}, "--abitrate 不起作用"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const TRun run = RunCli(dir, c.Args);
    // Status 2 is kept for a command line that cannot be carried out as given; a file that cannot
    // be read or converted gives 1, as the tests below expect.
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // The child runs in `dir`, so the relative x.jpg of the snapshot cases would turn up here if a
  // refused command still wrote it.
  EXPECT_TRUE(FilesIn(dir).empty());
}

// English when the user's locale is English; Chinese, as written, for a Chinese or C locale.
TEST(Cli, SpeaksTheUsersLanguage) {
  const fs::path dir = WorkDir("language");
  struct TCase {
    std::vector<std::string> Language;
    bool English;
  };
  // RunCli removes the test's own language variables first, so each case is the child's complete
  // setting and the empty one means that none is set. The last two fix the precedence: LANGUAGE
  // goes before LANG, and MTS_LANG before LANG.
  const TCase cases[] = {{{"LANG=en_US.UTF-8"}, true},
                         {{"LANG=zh_CN.UTF-8"}, false},
                         {{"LANG=C"}, false},
                         {{}, false},
                         {{"LANGUAGE=en", "LANG=zh_CN.UTF-8"}, true},
                         {{"MTS_LANG=zh", "LANG=en_US.UTF-8"}, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Language));
    TRunOptions language;
    language.Language = c.Language;
    const TRun help = RunCli(dir, {"--help"}, language);
    EXPECT_EQ(help.Status, 0);
    // rfind with position 0 matches only at the very start, so the usage text must be the first
    // thing printed.
    EXPECT_EQ(help.Out.rfind(c.English ? "Usage:\n" : "用法:\n", 0), 0u) << help.Out;
    EXPECT_NE(help.Out.find("  mtsconverter-cli convert --profile P"), std::string::npos);

    const TRun profiles = RunCli(dir, {"profiles"}, language);
    EXPECT_NE(profiles.Out.find(c.English ? "Common video\tMP4\tMP4 video (H.264 + AAC)\tmp4\n"
                                          : "常用视频\tMP4\tMP4 视频 (H.264 + AAC)\tmp4\n"),
              std::string::npos)
        << profiles.Out;

    // x.mts does not exist, yet the status is 2 and not 1: the settings are checked against the
    // profile before the file is opened. The message must quote the profile's title in the chosen
    // language.
    const TRun refused = RunCli(dir, {"convert", "--profile", "Remux-MP4", "--size", "640x360", "x.mts"}, language);
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Err.find(c.English ? "profile \"Lossless remux MP4" : "转换方案 \"无损转封装 MP4"),
              std::string::npos)
        << refused.Err;
  }
  // The English titles the listing shows name the profiles too (the file then fails to open).
  const TRun english =
      RunCli(dir, {"convert", "--profile", "Common video/MP4 video (H.264 + AAC)", "/nonexistent/x.mts"});
  // This run has RunCli's default language, Chinese, and so shows that the English names do not
  // depend on the interface language. Status 1 comes from the missing file; an unknown profile
  // would have given 2.
  EXPECT_EQ(english.Status, 1) << english.Err;
  EXPECT_EQ(english.Err.find("没有这个转换方案"), std::string::npos) << english.Err;
}

TEST(Cli, InfoPrintsTheDecodersReport) {
  const TRun run = RunCli(WorkDir("info"), {"info", fixtures::Path("hd_720p50.mts")});
  ASSERT_EQ(run.Status, 0) << run.Err;
  EXPECT_NE(run.Out.find("Format Name: mpegts\n"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("1280x720"), std::string::npos) << run.Out;
  // The report uses plain line feeds on standard output; a carriage return would show up in
  // terminals and in scripts that compare lines.
  EXPECT_EQ(run.Out.find('\r'), std::string::npos);
  const TRun missing = RunCli(WorkDir("info_missing"), {"info", "/nonexistent/clip.mts"});
  EXPECT_EQ(missing.Status, 1);
}

TEST(Cli, InfoShowsTheCamcorderRecordingDate) {
  const std::string source = fixtures::RealMedia("canon_avchd_head_7pkt.mts");
  // RealMedia returns an empty path where the recording is not installed; the test is then
  // skipped, not failed.
  if (source.empty()) GTEST_SKIP() << "shared recording not available";
  const TRun run = RunCli(WorkDir("info_date"), {"info", source});
  ASSERT_EQ(run.Status, 0) << run.Err;
  // The line breaks on both sides pin the complete line, so a missing time zone or text after it
  // fails.
  EXPECT_NE(run.Out.find("\nRecording Date: 2008-12-31 23:16:24 +01:00\n"), std::string::npos) << run.Out;
}

TEST(Cli, ConvertsTheEngineFixturesWithTheCommonProfiles) {
  const std::vector<std::string> sources = {fixtures::Path("avchd_1080i.m2ts"), fixtures::Path("hdv_mpeg2.m2t"),
                                            fixtures::Path("hd_720p50.mts"), fixtures::Path("ntsc_1080i_51.mts")};
  // An empty Video means the output must have no video stream at all: ffprobe then prints nothing,
  // which equals the empty string.
  struct TCase {
    std::string Profile;  // as the user types it
    std::string Format;   // in ffprobe's format_name
    std::string Video, Audio;
  };
  const std::vector<TCase> cases = {{"MP4", "mp4", "h264", "aac"},
                                    {"AVI", "avi", "mpeg4", "mp3"},
                                    {"光盘/DVD", "mpeg", "mpeg2video", "ac3"},
                                    {"音频/MP3", "mp3", "", "mp3"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Profile);
    // Named after the format because a profile such as "光盘/DVD" contains a slash, which would turn
    // the folder name into two levels.
    const fs::path dir = WorkDir("convert_" + c.Format);
    std::vector<std::string> args = {"convert", "--profile", c.Profile, "--output", (dir / "out").string()};
    args.insert(args.end(), sources.begin(), sources.end());
    const TRun run = RunCli(dir, args);
    ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
    // Progress lines and one final line per file.
    EXPECT_NE(run.Out.find("%"), std::string::npos) << run.Out;
    size_t finished = 0;
    // The text must appear exactly once for each source, so it may occur only in a file's final
    // line and not in its progress lines.
    for (size_t at = run.Out.find("转换完成"); at != std::string::npos; at = run.Out.find("转换完成", at + 1))
      ++finished;
    EXPECT_EQ(finished, sources.size()) << run.Out;

    const auto outputs = FilesIn(dir / "out");
    ASSERT_EQ(outputs.size(), sources.size());
    for (const fs::path& file : outputs) {
      SCOPED_TRACE(file.string());
      // A substring search, because ffprobe names a family of formats in one entry: an MP4 file is
      // reported as "mov,mp4,m4a,..." and would never equal "mp4".
      EXPECT_NE(fixtures::ProbeEntry(file, "", "format_name").find(c.Format), std::string::npos);
      EXPECT_EQ(Trimmed(fixtures::ProbeEntry(file, "v:0", "codec_name")), c.Video);
      EXPECT_EQ(Trimmed(fixtures::ProbeEntry(file, "a:0", "codec_name")), c.Audio);
      if (!c.Video.empty()) {
        EXPECT_GT(VideoPackets(file), 30);
      }
      EXPECT_GT(std::atof(fixtures::ProbeEntry(file, "", "duration").c_str()), 1.5);
    }
  }
}

TEST(Cli, OptionsReachTheConversion) {
  const fs::path dir = WorkDir("options");
  const std::string clip = fixtures::Path("small_240p.mts");
  // Every option here leaves a trace that can be measured in the output except the crop, which
  // only has to be accepted along with the others. The rates also cover both spellings of the
  // suffix, 300K and 64k.
  const TRun run =
      RunCli(dir, {"convert", "--profile", "MP4", "--output", (dir / "out").string(), "--size", "160x120", "--vbitrate",
                   "300K", "--abitrate", "64k", "--length", "1", "--crop", "10,10,10,10", clip});
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  const auto outputs = FilesIn(dir / "out");
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(Trimmed(fixtures::ProbeEntry(outputs[0], "v:0", "width")), "160");
  EXPECT_EQ(Trimmed(fixtures::ProbeEntry(outputs[0], "v:0", "height")), "120");
  // One second at the source's 25 frames per second is about 25 packets; the bound leaves room for
  // a few lost at the edges, but not for a stream that stops half-way.
  EXPECT_GT(VideoPackets(outputs[0]), 20);
  EXPECT_NEAR(std::atof(fixtures::ProbeEntry(outputs[0], "", "duration").c_str()), 1.0, 0.15);
  // An AAC encoder meets its rate only on average, and one second is short, so anything from
  // 48,000 to 80,000 bits per second passes.
  EXPECT_NEAR(std::atof(fixtures::ProbeEntry(outputs[0], "a:0", "bit_rate").c_str()), 64000, 16000);

  // A start without a length converts from there to the end of the 2-second source.
  const fs::path later = WorkDir("options_start");
  const TRun trimmed =
      RunCli(later, {"convert", "--profile", "MP4", "--output", (later / "out").string(), "--start", "0.5", clip});
  ASSERT_EQ(trimmed.Status, 0) << trimmed.Out << trimmed.Err;
  const auto rest = FilesIn(later / "out");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NEAR(std::atof(fixtures::ProbeEntry(rest[0], "", "duration").c_str()), 1.5, 0.15);
  EXPECT_NEAR(VideoPackets(rest[0]), 38, 3);  // 1.5 s at the source's 25 frames per second
}

// --start and --length trim as the window does: the first picture is the one at the start and
// picture and sound stay in step (encoded and copied, H.264 and MPEG-2, 29.97 and 25 fps).
TEST(Cli, StartAndLengthTrimInLipSync) {
  // Each source goes through both an encoding and a copying profile, as the two trim in different
  // ways. The second source reuses the first one's folder names, which WorkDir has emptied by
  // then.
  for (const char* source : {"sync_h264_2997i.mts", "sync_mpeg2_25i.mts"})
    for (const auto& [profile, copies] : {std::pair{"MP4", false}, std::pair{"Remux-MP4", true}}) {
      SCOPED_TRACE(std::string(source) + " " + profile);
      const fs::path dir = WorkDir(std::string("trim_") + profile);
      const std::string clip = fixtures::Path(source);
      const TRun run = RunCli(dir, {"convert", "--profile", profile, "--output", (dir / "out").string(), "--start",
                                    "2.3", "--length", "2", clip});
      ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
      const auto outputs = FilesIn(dir / "out");
      ASSERT_EQ(outputs.size(), 1u);
      // The check returns its findings as text and an empty string when there are none, so a
      // failure prints what is wrong. It takes the start in microseconds (2.3 s = 2,300,000) and
      // must know whether the streams were copied.
      EXPECT_EQ(fixtures::TrimProblems(clip, outputs[0].string(), 2'300'000, copies), "");
    }
}

TEST(Cli, ARefusedFileFailsTheBatchButTheOthersConvert) {
  const fs::path dir = WorkDir("refused");
  const std::string ps = fixtures::Path("program_stream.mts");
  // The good clip stands between a refused file and a missing one, so it has to convert in spite
  // of a failure on either side. The status is still 1, which tells a script that the batch was
  // not complete.
  const TRun run = RunCli(dir, {"convert", "--profile", "MP4", "--output", (dir / "out").string(), ps,
                                fixtures::Path("small_240p.mts"), "/nonexistent/clip.mts"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_NE(run.Err.find(ps + "不是本产品所支持的输入视频格式,无法添加到列表."), std::string::npos) << run.Err;
  EXPECT_EQ(FilesIn(dir / "out").size(), 1u);
  EXPECT_NE(run.Out.find("转换完成"), std::string::npos);
}

TEST(Cli, InterruptStopsTheBatchAndLeavesPlayableOutputs) {
  const fs::path dir = WorkDir("interrupt");
  std::vector<std::string> clips;
  // Two copies under different names, since the progress lines can be told apart only by file
  // name.
  for (const char* name : {"first.mts", "second.mts"}) {
    fs::copy_file(fixtures::Path("long_240p.mts"), dir / name);
    clips.push_back((dir / name).string());
  }
  // Interrupted once both files report progress: a loaded machine may start the second late.
  // Both run at once, however few the cores.
  TRunOptions interrupt;
  // RunCli passes all output so far, not just the latest piece, so the two marks may arrive in
  // different reads. It sends SIGINT once, at the first true.
  interrupt.InterruptWhen = [](const std::string& out) {
    return out.find("first.mts  转换中") != std::string::npos && out.find("second.mts  转换中") != std::string::npos;
  };
  const TRun run = RunCli(
      dir, {"convert", "--profile", "MP4", "--max-tasks", "2", "--output", (dir / "out").string(), clips[0], clips[1]},
      interrupt);
  // 128 + 2 (SIGINT). RunCli gives the same number for a child that dies of the signal, so the
  // status alone does not prove an orderly stop; the message and the decodable outputs below do.
  EXPECT_EQ(run.Status, 130) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("已终止"), std::string::npos) << run.Out;
  const auto outputs = FilesIn(dir / "out");
  ASSERT_EQ(outputs.size(), 2u);
  for (const fs::path& file : outputs) {
    EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(file.string()) +
                            " -f null - 2>/dev/null"),
              0);
    const double seconds = std::atof(fixtures::ProbeEntry(file, "", "duration").c_str());
    EXPECT_GT(seconds, 0.0);
    // The source lasts 20 s: a shorter output shows that the conversion was cut off and had not
    // simply finished before the signal.
    EXPECT_LT(seconds, 19.0);
  }
}

TEST(Cli, ConvertsRealCamcorderRecordings) {
  // 1080i59.94 field pictures, and a Sony AVCHD clip that also carries a PGS subtitle stream.
  const std::vector<std::string> sources = {fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts"),
                                            fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts")};
  // Both recordings are needed, because the checks below expect two outputs in a fixed order; one
  // missing file skips the whole test.
  for (const auto& s : sources)
    if (s.empty()) GTEST_SKIP() << "real recordings not available";
  const fs::path dir = WorkDir("real");
  std::vector<std::string> args = {"convert", "--profile", "MP4", "--output", (dir / "out").string()};
  args.insert(args.end(), sources.begin(), sources.end());
  const TRun run = RunCli(dir, args);
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  const auto outputs = FilesIn(dir / "out");
  ASSERT_EQ(outputs.size(), 2u);
  // Sorted by name: the Panasonic clip (1.03 s) first, the Sony clip (0.54 s) second.
  const double expected[] = {1.03, 0.54};
  for (size_t i = 0; i < outputs.size(); ++i) {
    SCOPED_TRACE(outputs[i].string());
    EXPECT_EQ(Trimmed(fixtures::ProbeEntry(outputs[i], "v:0", "codec_name")), "h264");
    EXPECT_EQ(Trimmed(fixtures::ProbeEntry(outputs[i], "a:0", "codec_name")), "aac");
    EXPECT_NEAR(std::atof(fixtures::ProbeEntry(outputs[i], "", "duration").c_str()), expected[i], 0.15);
  }
}

TEST(Cli, DeinterlaceChoiceReachesTheConversion) {
  const fs::path dir = WorkDir("deinterlace");
  const TRun run = RunCli(dir, {"convert", "--profile", "TS-1080p", "--deinterlace", "double", "--output",
                                (dir / "out").string(), fixtures::Path("motion_1080i25.m2ts")});
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  const auto outputs = FilesIn(dir / "out");
  ASSERT_EQ(outputs.size(), 1u);
  // "double" makes one picture of each field: 25 interlaced frames a second hold 50 fields, hence
  // 50 pictures. ffprobe writes the rate as a fraction.
  EXPECT_EQ(Trimmed(fixtures::ProbeEntry(outputs[0], "v:0", "r_frame_rate")), "50/1");
}

// A disk that fills up (a file size limit inherited by the converter stands in for it): the
// conversion fails, the exit status says so, and no unfinished output is left.
TEST(Cli, AFailedConversionExitsNonZeroAndLeavesNoOutput) {
  const fs::path dir = WorkDir("disk_full");
  const std::string clip = fixtures::Path("long_240p.mts");
  // The limit and the signal handling belong to the whole test process, and the child inherits
  // them. Both are put back straight after the run, before any check, so that later tests can
  // write large files again.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Writing beyond the limit raises SIGXFSZ, which by default ends the process. While it is
  // ignored the write fails with an error instead, as on a full disk, and the converter gets to
  // clean up.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);  // ignored signals stay ignored in the child
  rlimit small = old;
  // Only the soft limit is lowered: an ordinary user can raise it again up to the hard limit, but
  // could not undo a lowered hard limit. 300 KiB must stay well below the size of the finished
  // output, or nothing would fail.
  small.rlim_cur = 300 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const TRun run = RunCli(dir, {"convert", "--profile", "MP4", "--output", (dir / "out").string(), clip});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(run.Status, 1) << run.Out << run.Err;
  EXPECT_NE(run.Out.find("已终止"), std::string::npos) << run.Out;
  EXPECT_TRUE(FilesIn(dir / "out").empty());
}

TEST(Cli, JoinConvertsARecordingTheCameraSplitIntoOneOutput) {
  const fs::path dir = WorkDir("join");
  // long_240p.mts cut in two at a transport-stream packet boundary, as a camera cuts it.
  std::ifstream in(fixtures::Path("long_240p.mts"), std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The integer divisions run from left to right, and the last two steps round down to whole
  // 188-byte packets: 1,000,000 bytes give 550,000, then 2,925 packets, then 549,900.
  const size_t cut = data.size() * 55 / 100 / 188 * 188;
  const fs::path first = dir / "00000.MTS", second = dir / "00001.MTS";
  // The stream is a temporary, closed at the end of the statement, so the part is completely on
  // disk before the converter starts.
  std::ofstream(first, std::ios::binary).write(data.data(), static_cast<std::streamsize>(cut));
  std::ofstream(second, std::ios::binary).write(data.data() + cut, static_cast<std::streamsize>(data.size() - cut));

  // The parts are passed in the wrong order on purpose; the message below must still list
  // 00000.MTS first.
  const TRun joined = RunCli(dir, {"convert", "--profile", "MP4", "--join", "--output", (dir / "joined").string(),
                                   second.string(), first.string()});
  ASSERT_EQ(joined.Status, 0) << joined.Out << joined.Err;
  EXPECT_NE((joined.Out + joined.Err).find("合并为一个任务: 00000.MTS + 00001.MTS"), std::string::npos)
      << joined.Out << joined.Err;
  const auto outputs = FilesIn(dir / "joined");
  ASSERT_EQ(outputs.size(), 1u);
  // The joined output takes its name from the first part of the recording, not from the first
  // argument.
  EXPECT_EQ(outputs[0].filename().string().rfind("00000.MTS_(new)_", 0), 0u);
  // The full 20 s of the uncut clip: a part left out, or a gap at the cut, would show in the
  // duration.
  EXPECT_NEAR(std::atof(fixtures::ProbeEntry(outputs[0], "", "duration").c_str()), 20.0, 0.15);

  // Without --join the files convert apart, and the converter says they could be joined.
  const TRun apart = RunCli(
      dir, {"convert", "--profile", "MP4", "--output", (dir / "apart").string(), first.string(), second.string()});
  EXPECT_NE((apart.Out + apart.Err).find("--join"), std::string::npos) << apart.Out << apart.Err;
  EXPECT_EQ(FilesIn(dir / "apart").size(), 2u);
}

TEST(Cli, SnapshotIsThePictureOnScreenAtTheTime) {
  struct TCase {
    std::string File;
    std::vector<double> Seconds;  // off the key pictures (every 4 s, every 0.6 s), 0 and the end
    std::string Size;             // of the saved picture: the shape on screen
    bool Distinct;                // every picture differs from its neighbours
  };
  std::vector<TCase> cases = {
      {fixtures::Path("gop4s_1080i.m2ts"), {2.07, 3.99, 6.5, 0, 10.0}, "1920x1080", true},
      // 1440 x 1080 at 4:3 pixels is shown, and saved, at 1920 x 1080.
      {fixtures::Path("hdv_gop15.m2t"), {1.33, 3.17, 0.5}, "1920x1080", true},
  };
  // The real recordings only add cases. Where they are missing the generated ones still run, so
  // the test is not skipped.
  if (auto real = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts"); !real.empty())
    cases.push_back({real, {0.23, 0.37}, "1920x1080", false});
  if (auto real = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts"); !real.empty())
    cases.push_back({real, {0.61, 0.9}, "1920x1080", false});
  const fs::path dir = WorkDir("snapshot");
  for (const TCase& c : cases) {
    // Read once for each file, as finding every picture's position means going through the whole
    // recording.
    const std::vector<std::int64_t> pictures = fixtures::PicturePositions(c.File);
    for (const double seconds : c.Seconds) {
      SCOPED_TRACE(c.File + " at " + std::to_string(seconds));
      const TSnapshotCheck check = CheckSnapshot(dir, {c.File}, c.File, pictures, seconds);
      EXPECT_EQ(check.Size, c.Size);
      // 35 dB corresponds to an average (root mean square) error of about 4.5 of 255 levels: room
      // for JPEG loss and scaling, but too little for another picture where the pictures differ.
      EXPECT_GE(check.Own, 35.0);
      EXPECT_GT(check.Own, check.Neighbours) << "the picture at the time, not one next to it";
      // Left out for the real recordings, where neighbouring pictures may be almost alike; there
      // the right picture only has to score higher than those beside it.
      if (c.Distinct) EXPECT_LT(check.Neighbours, 35.0);
    }
  }
}

TEST(Cli, SnapshotInTheSecondFileOfARecordingTheCameraSplit) {
  const fs::path dir = WorkDir("snapshot_join");
  const std::string whole = fixtures::Path("gop4s_1080i.m2ts");
  std::ifstream in(whole, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Packets of an .m2ts file have 192 bytes, a 4-byte prefix before the usual 188, so the cut is
  // rounded to that size: 1,000,000 bytes give 549,888. For a recording of about 10 s at an even
  // rate it falls near 5.5 s, which puts the 7.3 s asked for below in the second part.
  const size_t cut = data.size() * 55 / 100 / 192 * 192;
  const fs::path first = dir / "00000.MTS", second = dir / "00001.MTS";
  std::ofstream(first, std::ios::binary).write(data.data(), static_cast<std::streamsize>(cut));
  std::ofstream(second, std::ios::binary).write(data.data() + cut, static_cast<std::streamsize>(data.size() - cut));
  // Given in any order; the recording's order is found as the conversion finds it.
  const TSnapshotCheck check =
      CheckSnapshot(dir, {second.string(), first.string()}, whole, fixtures::PicturePositions(whole), 7.3);
  // The time counts from the start of the joined recording, so the uncut file can serve as the
  // reference. A time counted from the start of the second part would give a different picture and
  // a low score.
  EXPECT_GE(check.Own, 35.0);
  EXPECT_LT(check.Neighbours, 35.0);
  // Files of different recordings are not joined.
  const TRun apart = RunCli(dir, {"snapshot", "--at", "1", "--out", (dir / "x.jpg").string(), "--join", first.string(),
                                  fixtures::Path("small_240p.mts")});
  // The command line is valid, and only reading the files shows that they do not belong together,
  // hence 1 and not 2.
  EXPECT_EQ(apart.Status, 1);
  EXPECT_NE(apart.Err.find("不是同一段录像"), std::string::npos) << apart.Err;
}

TEST(Cli, SnapshotFailuresExitNonZero) {
  const fs::path dir = WorkDir("snapshot_errors");
  const std::string clip = fixtures::Path("small_240p.mts");
  const std::string out = (dir / "x.jpg").string();
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  // The clip lasts 2 s, so 2.5 lies beyond its end. The other cases are a missing source, a target
  // folder that does not exist and a recording without a video stream.
  const std::vector<TCase> cases = {
      {{"snapshot", "--at", "2.5", "--out", out, clip}, "超出影片时长"},
      {{"snapshot", "--at", "1", "--out", out, "/nonexistent/clip.mts"}, "/nonexistent/clip.mts"},
      {{"snapshot", "--at", "1", "--out", (dir / "no such folder" / "x.jpg").string(), clip}, "无法写入文件"},
      {{"snapshot", "--at", "1", "--out", out, fixtures::Path("audio_only.mts")}, "没有视频"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    const TRun run = RunCli(dir, c.Args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
  }
  // This has to come before the last run, which writes x.jpg to the same path. Until then no
  // failed snapshot may have left a file there, not even an empty one.
  EXPECT_TRUE(FilesIn(dir).empty());
  // The end itself is inside the file: its last picture.
  const TRun end = RunCli(dir, {"snapshot", "--at", "2", "--out", out, clip});
  EXPECT_EQ(end.Status, 0) << end.Err;
  EXPECT_TRUE(fs::exists(out));
}
