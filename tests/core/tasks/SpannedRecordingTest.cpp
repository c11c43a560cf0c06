// Recordings a camcorder split into several files: found among added files, joined into one row
// and converted into one output that matches the recording converted in one piece.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Fixtures.h"
#include "TaskListHarness.h"
#include "probe/FFDecoder.h"
#include "tasks/SpannedRecording.h"

namespace fs = std::filesystem;

namespace {

fs::path SpannedDir() {
  const fs::path dir = fs::path(fixtures::Dir()) / "spanned";
  fs::create_directories(dir);
  return dir;
}

// A name of this process beside `path`: test programs running at once write their own copies.
std::string Unique(const fs::path& path) { return path.string() + "." + std::to_string(::getpid()) + ".tmp"; }

// One 6-second recording with B-frames, a 2-second group of pictures and a steady tone, so a
// lost packet, a broken reference or a click at a cut shows in the output.
fs::path Recording() {
  const fs::path path = SpannedDir() / "recording.mts";
  if (!fs::exists(path)) {
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=6 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -c:v libx264 -preset veryfast -bf 2 -g 50 "
        "-b:v 600k -pix_fmt yuv420p -c:a ac3 -b:a 192k -f mpegts " +
        fixtures::ShellQuote(Unique(path)) + " && mv " + fixtures::ShellQuote(Unique(path)) + " " +
        fixtures::ShellQuote(path.string());
    if (fixtures::Run(cmd) != 0) throw std::runtime_error("cannot make " + path.string());
  }
  return path;
}

// A recording cut as a camera cuts it: at boundaries of `unit` bytes (whole transport-stream
// packets), at the given fractions of its size, wherever the cut falls in a picture, a sound
// frame or a group of pictures.
std::vector<std::string> ByteCut(const std::string& name, const std::vector<double>& fractions,
                                 const std::string& source = Recording().string(), size_t unit = 188) {
  std::ifstream in(source, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<size_t> cuts{0};
  for (double f : fractions) cuts.push_back(static_cast<size_t>(data.size() * f) / unit * unit);
  cuts.push_back(data.size());
  std::vector<std::string> files;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const fs::path dir = SpannedDir() / name;
    fs::create_directories(dir);
    char file[32];
    std::snprintf(file, sizeof file, "%05zu.MTS", i);
    const fs::path path = dir / file;
    std::ofstream(Unique(path), std::ios::binary)
        .write(data.data() + cuts[i], static_cast<std::streamsize>(cuts[i + 1] - cuts[i]));
    fs::rename(Unique(path), path);
    files.push_back(path.string());
  }
  return files;
}

// The recording cut by ffmpeg's segment muxer into pieces of about two seconds.
std::vector<std::string> SegmentCut() {
  const fs::path dir = SpannedDir() / "segments";
  if (!fs::exists(dir)) {
    const fs::path own = Unique(dir);
    fs::create_directories(own);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " +
                            fixtures::ShellQuote(Recording().string()) +
                            " -map 0 -c copy -f segment -segment_time 2 -segment_format mpegts " +
                            fixtures::ShellQuote((own / "%05d.MTS").string());
    if (fixtures::Run(cmd) != 0) throw std::runtime_error("cannot cut into segments");
    std::error_code ec;
    fs::rename(own, dir, ec);  // another test program may have been first
    fs::remove_all(own, ec);
  }
  std::vector<std::string> files;
  for (int i = 0; fs::exists(dir / (std::string("0000") + std::to_string(i) + ".MTS")); ++i)
    files.push_back((dir / (std::string("0000") + std::to_string(i) + ".MTS")).string());
  return files;
}

std::vector<TRecordingPiece> Probe(const std::vector<std::string>& files) {
  EnsureMediaLibraries();
  std::vector<TRecordingPiece> pieces;
  for (const auto& f : files) {
    TFFDecoder decoder;
    if (!decoder.LoadFile(f)) throw std::runtime_error(decoder.LastErrorMessage());
    auto piece = ProbeRecordingPiece(decoder);
    if (!piece) throw std::runtime_error("no probe of " + f);
    pieces.push_back(*piece);
  }
  return pieces;
}

std::vector<std::string> PathsOf(const std::vector<TRecordingPiece>& pieces, const std::vector<size_t>& indexes) {
  std::vector<std::string> out;
  for (size_t i : indexes) out.push_back(pieces[i].Path);
  return out;
}

// Decoded sound of a file's first audio stream, mono 16-bit at 48 kHz.
std::vector<int16_t> DecodedSound(const std::string& file) {
  const std::string raw = file + ".pcm";
  fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + fixtures::ShellQuote(file) +
                " -map 0:a:0 -ac 1 -ar 48000 -f s16le " + fixtures::ShellQuote(raw));
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

struct TSoundFaults {
  int LargestStep = 0;   // largest change between neighbouring samples
  int LongestQuiet = 0;  // longest run of near-silent samples
};

// The tone's faults after its first and before its last 0.1 s (encoder start and end).
TSoundFaults SoundFaults(const std::vector<int16_t>& s) {
  TSoundFaults f;
  int quiet = 0;
  for (size_t i = 4800; i + 4800 < s.size(); ++i) {
    f.LargestStep = std::max(f.LargestStep, std::abs(s[i] - s[i - 1]));
    quiet = std::abs(s[i]) < 300 ? quiet + 1 : 0;
    f.LongestQuiet = std::max(f.LongestQuiet, quiet);
  }
  return f;
}

std::string Count(const std::string& file, const std::string& stream) {
  return fixtures::Capture("ffprobe -v error -count_frames -select_streams " + stream +
                           " -show_entries stream=nb_read_frames -of csv=p=0 " + fixtures::ShellQuote(file));
}

class AnsweringView : public TRecordingView {
 public:
  bool AskJoin(const std::string& text) override {
    Questions.push_back(text);
    return Answer;
  }
  bool Answer = true;
  std::vector<std::string> Questions;
};

}  // namespace

TEST(SpannedRecording, PiecesThatContinueAreFoundInRecordingOrder) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Files;
  };
  const std::vector<TCase> cases = {
      {"pair cut inside a group of pictures", ByteCut("pair", {0.43})},
      {"triple cut by bytes", ByteCut("triple", {0.3, 0.71})},
      {"segments", SegmentCut()},
      // 1080i with 192-byte packets, cut at the 6144-byte units AVCHD cameras write.
      {"AVCHD m2ts", ByteCut("m2ts", {0.5}, fixtures::Path("avchd_1080i.m2ts"), 6144)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_GE(c.Files.size(), 2u);
    // Given in reverse, as a file dialog may hand them over.
    const std::vector<std::string> reversed(c.Files.rbegin(), c.Files.rend());
    const auto pieces = Probe(reversed);
    const auto recordings = FindSpannedRecordings(pieces);
    ASSERT_EQ(recordings.size(), 1u);
    EXPECT_EQ(PathsOf(pieces, recordings[0]), c.Files);
    std::vector<const TRecordingPiece*> parts;
    for (size_t i : recordings[0]) parts.push_back(&pieces[i]);
    TFFDecoder whole;
    ASSERT_TRUE(whole.LoadFile(c.Name == std::string("AVCHD m2ts") ? fixtures::Path("avchd_1080i.m2ts")
                                                                   : Recording().string()));
    TFileStreamInfo info;
    whole.GetFileStreamInfo(info);
    EXPECT_NEAR(RecordingDuration(parts) / 1e6, info.Duration / 1e6, 0.05);
  }
}

TEST(SpannedRecording, FilesThatOnlyLookAlikeAreNotJoined) {
  // The first and the last third of one recording: same layout, a two-second gap.
  const auto thirds = ByteCut("thirds", {0.33, 0.66});
  EXPECT_TRUE(FindSpannedRecordings(Probe({thirds[0], thirds[2]})).empty());
  // Two separate recordings of the same kind, both starting at the same time.
  EXPECT_TRUE(FindSpannedRecordings(Probe({Recording().string(), thirds[0]})).empty());
  EXPECT_TRUE(
      FindSpannedRecordings(Probe({fixtures::Path("small_240p.mts"), fixtures::Path("black_240p.mts")})).empty());
}

class SpannedTaskList : public TaskListHarness {
 protected:
  void SetUp() override {
    EnsureMediaLibraries();
    OutDir = fs::path(fixtures::Dir()) /
             ("spanned_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(OutDir);
    fs::create_directories(OutDir);
    Adapter = std::make_unique<TPfDataAdapter>();
    ASSERT_TRUE(Adapter->Loaded()) << Adapter->LoadError();
    Adapter->SetOutputDir(OutDir.string());
    Adapter->SetLogWriter([this](const std::string& text, bool) { Log.push_back(text); });
    List = std::make_unique<TTaskList>(*Adapter, Asking);
  }

  // Converts every row with the MP4 profile; the output files in row order.
  std::vector<std::string> ConvertAll() {
    List->SelectAll();
    Adapter->SetCurrentProfile(ProfileNamed("MP4"));
    EXPECT_TRUE(List->StartConversion());
    EXPECT_TRUE(WaitIdle());
    std::vector<std::string> outputs;
    for (const auto& row : List->Rows()) {
      EXPECT_EQ(row->Item.StateText, "转换完成") << row->MediaInfo().SourceName;
      outputs.push_back(row->OutputFile);
    }
    return outputs;
  }

  // `whole` converted alone, then each cut of it added (and joined) and converted: the same
  // frames, the same length, no decoding error and no click or silence where the files meet.
  void ExpectJoinedLikeWhole(const std::string& whole, const std::vector<std::vector<std::string>>& cuts,
                             const std::string& length) {
    List->AddFiles({whole});
    const std::string alone = ConvertAll().at(0);
    List->ClearAll();
    EXPECT_TRUE(Asking.Questions.empty());  // one file: nothing to ask
    const TSoundFaults reference = SoundFaults(DecodedSound(alone));

    for (const auto& files : cuts) {
      SCOPED_TRACE(files.size());
      Asking.Questions.clear();
      ASSERT_EQ(List->AddFiles(files), 1);
      ASSERT_EQ(Asking.Questions.size(), 1u);
      EXPECT_EQ(Asking.Questions[0].rfind("这些文件属于同一段录像, 是否合并为一个任务?", 0), 0u);
      const TTaskRow& row = *List->Rows().at(0);
      EXPECT_EQ(row.MediaInfo().SourceName, "00000.MTS");
      EXPECT_EQ(row.Item.SourceNameText, "00000.MTS [合并" + std::to_string(files.size()) + "个文件]");
      EXPECT_EQ(row.Item.LengthText, length);
      // The media information window describes the whole recording and names every file.
      const std::string& info = row.MediaInfo().InfoText;
      EXPECT_NE(info.find("\r\nDuration: " + length), std::string::npos) << info;
      for (const std::string& file : files) EXPECT_NE(info.find(file), std::string::npos) << info;
      EXPECT_GT(row.Item.Thumbnail().Width, 0);
      const std::string joined = ConvertAll().at(0);
      List->ClearAll();

      EXPECT_EQ(Count(joined, "v:0"), Count(alone, "v:0"));
      EXPECT_EQ(Count(joined, "a:0"), Count(alone, "a:0"));
      EXPECT_EQ(fixtures::ProbeEntry(joined, "", "duration"), fixtures::ProbeEntry(alone, "", "duration"));
      EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(joined) + " -f null -"), 0);
      const TSoundFaults faults = SoundFaults(DecodedSound(joined));
      EXPECT_LE(faults.LargestStep, reference.LargestStep * 11 / 10 + 50);
      EXPECT_LE(faults.LongestQuiet, reference.LongestQuiet + 2);
    }
  }

  AnsweringView Asking;
};

TEST_F(SpannedTaskList, JoinedRecordingConvertsLikeTheRecordingInOnePiece) {
  ExpectJoinedLikeWhole(Recording().string(), {ByteCut("pair", {0.43}), ByteCut("triple", {0.3, 0.71})}, "00:00:06");
}

TEST_F(SpannedTaskList, RealRecordingCutInTwoConvertsLikeTheWhole) {
  // 1080i59.94 field pictures from a camcorder, cut in the middle of its one group of pictures.
  const std::string real = fixtures::RealMedia("panasonic_1080i5994_ac3_remuxed188.mts");
  if (real.empty()) GTEST_SKIP() << "real recordings not available";
  ExpectJoinedLikeWhole(real, {ByteCut("real", {0.5}, real)}, "00:00:01");
}

TEST_F(SpannedTaskList, RefusedOrGappedFilesStayApart) {
  const auto pair = ByteCut("pair", {0.43});
  Asking.Answer = false;
  EXPECT_EQ(List->AddFiles(pair), 2);
  EXPECT_EQ(Asking.Questions.size(), 1u);
  List->ClearAll();

  Asking.Questions.clear();
  const auto thirds = ByteCut("thirds", {0.33, 0.66});
  EXPECT_EQ(List->AddFiles({thirds[0], thirds[2]}), 2);
  EXPECT_TRUE(Asking.Questions.empty());
  for (const auto& row : List->Rows()) EXPECT_TRUE(row->MediaInfo().SpannedPaths.empty());
}

TEST_F(SpannedTaskList, TrimOfAJoinedRecordingStartsInItsLaterFiles) {
  ASSERT_EQ(List->AddFiles(ByteCut("triple", {0.3, 0.71})), 1);
  TTaskRow& row = *List->Rows().at(0);
  EXPECT_EQ(row.Item.SourceDurationUs() / 100000, 60);  // the whole recording, in tenths of a second
  auto trim = std::make_unique<TDurationEft>();
  trim->Enabled = true;
  trim->StartTime = 4500000;  // in the third file, past its group of pictures' start
  trim->Duration = 1000000;
  row.MediaInfo().DurationEft = std::move(trim);
  const std::string out = ConvertAll().at(0);
  EXPECT_NEAR(std::atof(fixtures::ProbeEntry(out, "", "duration").c_str()), 1.0, 0.1);
  EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(out) + " -f null -"), 0);
}
