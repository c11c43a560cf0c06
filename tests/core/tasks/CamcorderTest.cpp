// Camcorder recordings through the task list: deinterlacing per row, the source's frame rate,
// frame counts and start times against the ffmpeg tool at the same settings, the A/V offset, and
// what a conversion that fails (its check, or the disk) leaves behind.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "TaskListHarness.h"

namespace fs = std::filesystem;

namespace {

struct TStreamFacts {
  std::string Rate;  // r_frame_rate of the video
  int Frames = 0;    // decoded video frames
  double VideoStart = 0, AudioStart = 0;
  double AudioFrame = 0;  // seconds of one audio frame
};

double Number(const std::string& text) { return std::atof(text.c_str()); }

TStreamFacts Facts(const std::string& file) {
  TStreamFacts f;
  f.Rate = fixtures::ProbeEntry(file, "v:0", "r_frame_rate");
  f.Frames = std::atoi(fixtures::Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                         "stream=nb_read_frames -of csv=p=0 " +
                                         fixtures::ShellQuote(file))
                           .c_str());
  f.VideoStart = Number(fixtures::ProbeEntry(file, "v:0", "start_time"));
  f.AudioStart = Number(fixtures::ProbeEntry(file, "a:0", "start_time"));
  const double samples = Number(fixtures::ProbeEntry(file, "a:0", "frame_size"));
  const double rate = Number(fixtures::ProbeEntry(file, "a:0", "sample_rate"));
  f.AudioFrame = samples > 0 && rate > 0 ? samples / rate : 1536.0 / 48000.0;
  return f;
}

// idet's verdict over all pictures: "progressive", "tff", "bff" for a 90% majority, else "mixed".
std::string Idet(const std::string& file) {
  const std::string out = fixtures::Capture("ffmpeg -nostdin -i " + fixtures::ShellQuote(file) +
                                            " -vf idet -an -f null - 2>&1 | grep 'Multi frame detection'");
  int tff = 0, bff = 0, prog = 0, und = 0;
  const auto at = out.find("TFF:");
  if (at == std::string::npos) return "none";
  std::sscanf(out.c_str() + at, "TFF: %d BFF: %d Progressive: %d Undetermined: %d", &tff, &bff, &prog, &und);
  const int all = std::max(1, tff + bff + prog + und);
  if (prog * 10 >= all * 9) return "progressive";
  if (tff * 10 >= all * 9) return "tff";
  if (bff * 10 >= all * 9) return "bff";
  return "mixed";
}

// The ffmpeg tool converting `source` with `args` (the filter and rate the engine applies).
std::string Tool(const std::string& source, const std::string& args, const std::string& out) {
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y -i " + fixtures::ShellQuote(source) + " " + args +
                          " -c:v libx264 -preset ultrafast -c:a ac3 " + fixtures::ShellQuote(out)),
            0)
      << args;
  return out;
}

// PSNR of the first picture of `a` against picture `index` of `b` (same size).
double FirstPicturePsnr(const std::string& a, const std::string& b, int index) {
  const std::string out = fixtures::Capture(
      "ffmpeg -nostdin -i " + fixtures::ShellQuote(a) + " -i " + fixtures::ShellQuote(b) +
      " -filter_complex \"[0:v]trim=end_frame=1,setpts=PTS-STARTPTS[x];[1:v]trim=start_frame=" + std::to_string(index) +
      ":end_frame=" + std::to_string(index + 1) + ",setpts=PTS-STARTPTS[y];[x][y]psnr\" -f null - 2>&1");
  const auto at = out.find("average:");
  return at == std::string::npos ? 0 : (out.compare(at + 8, 3, "inf") == 0 ? 99 : Number(out.substr(at + 8)));
}

const char* BwdifArgs(const std::string& mode) {
  if (mode == "auto") return "-vf bwdif=mode=send_frame:parity=auto:deint=interlaced";
  if (mode == "double") return "-vf bwdif=mode=send_field:parity=auto:deint=interlaced";
  return "";
}

class Camcorder : public TaskListHarness {
 protected:
  // Adds `sources` as rows, gives each its profile and its settings, converts them in one batch.
  struct TJob {
    std::string Source, Profile;
    std::function<void(TMediaInfo&)> Tweak;
  };
  void ConvertAll(const std::vector<TJob>& jobs) {
    std::vector<std::string> files;
    for (const TJob& j : jobs) files.push_back(j.Source);
    ASSERT_EQ(List->AddFiles(files), static_cast<int>(files.size()));
    // Rows appear in the reverse order of the list given.
    for (size_t i = 0; i < jobs.size(); ++i) {
      const int position = static_cast<int>(jobs.size() - 1 - i);
      Click(position);
      Adapter->SetCurrentProfile(ProfileNamed(jobs[i].Profile));
      if (jobs[i].Tweak) jobs[i].Tweak(Row(position).MediaInfo());
    }
    List->SelectAll();
    ASSERT_TRUE(List->StartConversion());
    ASSERT_TRUE(WaitIdle());
  }
  const TTaskRow& RowOfJob(size_t job, size_t jobs) const { return Row(static_cast<int>(jobs - 1 - job)); }
};

}  // namespace

// Every choice on both camcorder rates, with the profile that keeps the 1080 lines (so combing
// stays visible to idet): the output rate, the frame count and start against the tool, combing.
TEST_F(Camcorder, DeinterlacingChoicesOnBothCamcorderRates) {
  struct TExpect {
    std::string Fixture, Mode, Rate, Fields;
  };
  const std::vector<TExpect> table = {
      {"motion_1080i25.m2ts", "auto", "25/1", "progressive"},
      {"motion_1080i25.m2ts", "double", "50/1", "progressive"},
      {"motion_1080i25.m2ts", "keep", "25/1", "tff"},
      {"motion_1080i25.m2ts", "off", "25/1", "tff"},
      {"motion_1080i2997.mts", "auto", "30000/1001", "progressive"},
      {"motion_1080i2997.mts", "double", "60000/1001", "progressive"},
      {"motion_1080i2997.mts", "keep", "30000/1001", "tff"},
      {"motion_1080i2997.mts", "off", "30000/1001", "tff"},
  };
  std::vector<TJob> jobs;
  for (const TExpect& e : table)
    jobs.push_back({fixtures::Path(e.Fixture), "TS-1080p", [mode = e.Mode](TMediaInfo& m) { m.Deinterlace = mode; }});
  ConvertAll(jobs);
  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);

  for (size_t i = 0; i < table.size(); ++i) {
    const TExpect& e = table[i];
    SCOPED_TRACE(e.Fixture + " " + e.Mode);
    const TTaskRow& row = RowOfJob(i, table.size());
    ASSERT_EQ(row.Item.StateText, "转换完成");
    const TStreamFacts out = Facts(row.OutputFile);
    EXPECT_EQ(out.Rate, e.Rate);
    EXPECT_EQ(Idet(row.OutputFile), e.Fields);

    const std::string source = fixtures::Path(e.Fixture);
    const TStreamFacts tool =
        Facts(Tool(source, BwdifArgs(e.Mode), (OutDir / ("tool_" + std::to_string(i) + ".ts")).string()));
    EXPECT_EQ(out.Frames, tool.Frames);
    // Both start their pictures where the sound starts: the source's A/V offset within one audio frame.
    const TStreamFacts src = Facts(source);
    EXPECT_NEAR(out.VideoStart - out.AudioStart, src.VideoStart - src.AudioStart, out.AudioFrame);
    EXPECT_NEAR(out.VideoStart - out.AudioStart, tool.VideoStart - tool.AudioStart, out.AudioFrame);
  }
}

// A 576-line disc from 1080i: kept interlaced, each field is scaled on its own (the combing of
// the moving scene stays); deinterlaced, the disc is progressive. 720 lines are no interlaced
// format: "keep" deinterlaces there.
TEST_F(Camcorder, KeepingInterlacingFollowsTheOutputHeight) {
  const std::string source = fixtures::Path("motion_1080i25.m2ts");
  ConvertAll({{source, "DVD", [](TMediaInfo& m) { m.Deinterlace = "keep"; }},
              {source, "DVD", [](TMediaInfo& m) { m.Deinterlace = "auto"; }},
              {source, "MP4-720p", [](TMediaInfo& m) { m.Deinterlace = "keep"; }}});
  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  const std::string kept = RowOfJob(0, 3).OutputFile, deinterlaced = RowOfJob(1, 3).OutputFile;
  EXPECT_EQ(fixtures::ProbeEntry(kept, "v:0", "height"), "576");
  EXPECT_EQ(fixtures::ProbeEntry(kept, "v:0", "field_order"), "tt");
  EXPECT_EQ(Idet(kept), "tff");
  EXPECT_EQ(Idet(deinterlaced), "progressive");
  EXPECT_EQ(Facts(kept).Rate, "25/1");
  EXPECT_EQ(Facts(kept).Frames, Facts(deinterlaced).Frames);
  EXPECT_EQ(fixtures::ProbeEntry(RowOfJob(2, 3).OutputFile, "v:0", "field_order"), "progressive");
}

// A progressive source is never filtered: "auto" gives the very pictures "off" gives.
TEST_F(Camcorder, ProgressiveSourcesAreNeverFiltered) {
  const std::string source = fixtures::Path("hd_720p50.mts");
  ConvertAll({{source, "TS-1080p", [](TMediaInfo& m) { m.Deinterlace = "auto"; }},
              {source, "TS-1080p", [](TMediaInfo& m) { m.Deinterlace = "off"; }}});
  auto pictures = [](const std::string& file) {
    return fixtures::Capture("ffmpeg -nostdin -v error -i " + fixtures::ShellQuote(file) + " -map 0:v -f md5 -");
  };
  const std::string automatic = pictures(RowOfJob(0, 2).OutputFile);
  EXPECT_NE(automatic, "");
  EXPECT_EQ(automatic, pictures(RowOfJob(1, 2).OutputFile));
  EXPECT_EQ(Facts(RowOfJob(0, 2).OutputFile).Rate, "50/1");
}

// The first output picture is the first source picture (deinterlaced the same way), and a rate
// the user chose is kept; at 30 fps from 25 the frame count is the tool's.
TEST_F(Camcorder, FirstPictureIsTheFirstSourcePictureAndAChosenRateIsKept) {
  const std::string source = fixtures::Path("motion_1080i25.m2ts");
  ConvertAll(
      {{source, "MP4-720p", [](TMediaInfo&) {}}, {source, "MP4-720p", [](TMediaInfo& m) { m.FrameRate = "30"; }}});
  ASSERT_EQ(RowOfJob(0, 2).Item.StateText, "转换完成");
  ASSERT_EQ(RowOfJob(1, 2).Item.StateText, "转换完成");

  const std::string kept = RowOfJob(0, 2).OutputFile;
  const std::string tool =
      Tool(source, std::string(BwdifArgs("auto")) + " -s 1280x720", (OutDir / "tool.mp4").string());
  EXPECT_EQ(Facts(kept).Rate, "25/1");
  EXPECT_EQ(Facts(kept).Frames, Facts(tool).Frames);
  const double same = FirstPicturePsnr(kept, tool, 0), next = FirstPicturePsnr(kept, tool, 1);
  EXPECT_GT(same, 35.0);
  EXPECT_GT(same, next + 3.0) << "first picture " << same << " dB against the tool's first, " << next
                              << " against its second";

  const std::string chosen = RowOfJob(1, 2).OutputFile;
  const std::string tool30 =
      Tool(source, std::string(BwdifArgs("auto")) + " -s 1280x720 -r 30", (OutDir / "tool30.mp4").string());
  EXPECT_EQ(Facts(chosen).Rate, "30/1");
  EXPECT_EQ(Facts(chosen).Frames, Facts(tool30).Frames);
}

// Ten pictures missing from the source: the constant-rate output shows the picture before the
// gap until the next one is due (not the next one early), with the tool's frame count.
TEST_F(Camcorder, AGapInTheSourceShowsThePictureBeforeIt) {
  const std::string source = fixtures::Path("gap_240p.mts");
  ConvertAll({{source, "MP4", {}}});
  ASSERT_EQ(Row(0).Item.StateText, "转换完成");
  const std::string out = Row(0).OutputFile;
  const std::string tool =
      Tool(source, "-s " + fixtures::ProbeEntry(out, "v:0", "width") + "x" + fixtures::ProbeEntry(out, "v:0", "height"),
           (OutDir / "tool.mp4").string());
  EXPECT_EQ(Facts(out).Frames, Facts(tool).Frames);
  // The complete scene, to tell the pictures apart.
  const std::string scene = fixtures::Path("small_240p.mts");
  auto psnr = [&](int outIndex, int sceneIndex) {
    const std::string text = fixtures::Capture(
        "ffmpeg -nostdin -i " + fixtures::ShellQuote(out) + " -i " + fixtures::ShellQuote(scene) +
        " -filter_complex \"[0:v]trim=start_frame=" + std::to_string(outIndex) +
        ":end_frame=" + std::to_string(outIndex + 1) +
        ",scale=320:240,setpts=PTS-STARTPTS[x];[1:v]trim=start_frame=" + std::to_string(sceneIndex) +
        ":end_frame=" + std::to_string(sceneIndex + 1) + ",setpts=PTS-STARTPTS[y];[x][y]psnr\" -f null - 2>&1");
    const auto at = text.find("average:");
    return at == std::string::npos ? 0.0 : Number(text.substr(at + 8));
  };
  EXPECT_GT(psnr(15, 9), psnr(15, 20) + 5.0);
  EXPECT_GT(psnr(20, 20), psnr(20, 9) + 5.0);
}

// The shared real recordings (1080i50 with leading B pictures and a subtitle stream, 1080i59.94)
// keep their rates and give the tool's frame count and A/V offset.
TEST_F(Camcorder, RealRecordingsKeepTheirRateFramesAndOffset) {
  std::vector<std::string> sources;
  for (const char* name : {"sony_ilce7m3_avchd_1080i50_ac3_pgs.mts", "panasonic_1080i5994_ac3_remuxed188.mts"})
    if (const std::string path = fixtures::RealMedia(name); !path.empty()) sources.push_back(path);
  if (sources.empty()) GTEST_SKIP() << "recordings not available";
  std::vector<TJob> jobs;
  for (const auto& s : sources) jobs.push_back({s, "TS-1080p", {}});
  ConvertAll(jobs);
  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    const TTaskRow& row = RowOfJob(i, sources.size());
    ASSERT_EQ(row.Item.StateText, "转换完成");
    const TStreamFacts out = Facts(row.OutputFile);
    const TStreamFacts tool =
        Facts(Tool(sources[i], BwdifArgs("auto"), (OutDir / ("tool_" + std::to_string(i) + ".ts")).string()));
    EXPECT_EQ(out.Rate, fixtures::ProbeEntry(sources[i], "v:0", "avg_frame_rate"));
    EXPECT_EQ(out.Frames, tool.Frames);
    EXPECT_EQ(Idet(row.OutputFile), "progressive");
    EXPECT_NEAR(out.VideoStart - out.AudioStart, tool.VideoStart - tool.AudioStart, out.AudioFrame);
  }
}

// The source shrinks while it is converted (a card pulled, a copy overwritten): the output falls
// short of the length the source had, the check fails, the row ends as a task error with the
// reason, and no half file is left.
TEST_F(Camcorder, AnOutputThatFailsItsCheckEndsAsATaskErrorAndIsRemoved) {
  const fs::path shrinking = OutDir / "shrinking.mts";
  fs::copy_file(fixtures::Path("long_240p.mts"), shrinking);
  bool cut = false;
  View.OnProgress = [&](const TTaskRow&, const TProgressInfo&) {
    if (cut) return;
    cut = true;
    fs::resize_file(shrinking, fs::file_size(shrinking) / 2);
  };
  ConvertAll({{shrinking.string(), "MP4-720p", {}}});
  ASSERT_TRUE(cut);
  const TTaskRow& row = Row(0);
  EXPECT_EQ(row.Item.StateText, "已终止");
  ASSERT_EQ(View.TaskErrors.size(), 1u);
  EXPECT_NE(View.TaskErrors[0].find("输出文件检查未通过"), std::string::npos) << View.TaskErrors[0];
  EXPECT_NE(View.TaskErrors[0].find("应为 20."), std::string::npos) << View.TaskErrors[0];
  EXPECT_FALSE(fs::exists(row.OutputFile));
}

// The disk fills up half-way (a file size limit stands in for it): a task error, and the output
// that could not be finished is removed rather than left looking like a converted file.
TEST_F(Camcorder, AConversionThatCannotWriteLeavesNoOutput) {
  const std::string source = fixtures::Path("long_240p.mts");
  struct TLimit {
    rlimit Old{};
    void (*OldHandler)(int) = nullptr;
    TLimit() {
      getrlimit(RLIMIT_FSIZE, &Old);
      OldHandler = signal(SIGXFSZ, SIG_IGN);
      rlimit small = Old;
      small.rlim_cur = 300 * 1024;
      setrlimit(RLIMIT_FSIZE, &small);
    }
    ~TLimit() {
      setrlimit(RLIMIT_FSIZE, &Old);
      signal(SIGXFSZ, OldHandler);
    }
  };
  {
    TLimit limit;
    ConvertAll({{source, "MP4-720p", {}}});
  }
  const TTaskRow& row = Row(0);
  EXPECT_EQ(row.Item.StateText, "已终止");
  EXPECT_EQ(View.TaskErrors.size(), 1u);
  EXPECT_FALSE(fs::exists(row.OutputFile));
}
