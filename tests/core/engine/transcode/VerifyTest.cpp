// Reading outputs back: files made with the ffmpeg tool that must fail the check (cut short, a
// stream missing, a damaged end, too long) and ones that pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "engine/transcode/FFVerify.h"

namespace fs = std::filesystem;

namespace {

std::string Made(const std::string& name, const std::string& args) {
  const fs::path dir = fs::path(fixtures::Dir()) / "verify";
  fs::create_directories(dir);
  const std::string path = (dir / name).string();
  if (!fs::exists(path)) {
    const std::string tmp = path + ".tmp." + name.substr(name.rfind('.') + 1);
    EXPECT_EQ(fixtures::Run("ffmpeg -nostdin -v error -y " + args + " " + fixtures::ShellQuote(tmp)), 0) << args;
    fs::rename(tmp, path);
  }
  return path;
}

const std::string kAV =
    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=sample_rate=48000:duration=4 "
    "-c:v libx264 -preset ultrafast -g 25 -c:a aac";

// A copy of `file` whose last `fraction` of bytes is overwritten with noise (the container's
// index, at the front, still points at the damaged pictures).
std::string DamagedEnd(const std::string& file, double fraction) {
  const std::string out = file + ".damaged.mp4";
  fs::copy_file(file, out, fs::copy_options::overwrite_existing);
  const auto size = fs::file_size(out);
  std::fstream f(out, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - static_cast<uintmax_t>(size * fraction)));
  std::mt19937 rng(7);
  for (uintmax_t i = 0; i < static_cast<uintmax_t>(size * fraction); ++i) f.put(static_cast<char>(rng()));
  return out;
}

struct TCase {
  const char* Name;
  std::string File;
  std::vector<AVMediaType> Streams;
  int64_t Duration;
  const char* Error;  // a part of the expected error text; nullptr: passes
};

}  // namespace

TEST(VerifyTest, OutputsThatFailAndOnesThatPass) {
  EnsureMediaLibraries();
  const std::vector<AVMediaType> av = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO};
  const std::string good = Made("good.mp4", kAV + " -movflags +faststart");
  const std::string goodTs = Made("good.ts", kAV + " -f mpegts");
  const std::string shortMp4 = Made("short.mp4", kAV + " -t 2");
  const std::string videoOnly = Made("video_only.mp4", kAV + " -an");
  const std::string audioOnly = Made("audio_only.m4a", "-f lavfi -i sine=sample_rate=48000:duration=4 -c:a aac");
  const std::vector<TCase> cases = {
      {"passes", good, av, 4000000, nullptr},
      {"a transport stream passes (its long group of pictures is found)", goodTs, av, 4000000, nullptr},
      {"within half a second", good, av, 4400000, nullptr},
      {"no duration to check", good, av, -1, nullptr},
      {"audio only passes", audioOnly, {AVMEDIA_TYPE_AUDIO}, 4000000, nullptr},
      {"cut short", shortMp4, av, 4000000, "时长 2.00 秒, 应为 4.00 秒 (不完整)"},
      {"longer than its source", good, av, 2000000, "应为 2.00 秒"},
      {"a stream missing", videoOnly, av, 4000000, "流为 视频, 应为 视频+音频"},
      {"an undecodable end", DamagedEnd(good, 0.3), av, 4000000, "结尾的视频无法解码"},
      {"not a media file", fixtures::Path("zero.mts"), av, 4000000, "无法"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutputCheck check = VerifyOutputFile({c.File, c.Streams, c.Duration});
    if (!c.Error) {
      EXPECT_EQ(check.Error, "");
      EXPECT_GT(check.TailFrames, 0);
    } else {
      EXPECT_NE(check.Error.find(c.Error), std::string::npos) << check.Error;
      EXPECT_NE(check.Error.find(c.File), std::string::npos) << "the text names the file";
    }
  }
}

TEST(VerifyTest, ToleranceIsHalfASecondOrTwoPercent) {
  EXPECT_EQ(DurationTolerance(4000000), 500000);
  EXPECT_EQ(DurationTolerance(100000000), 2000000);
}
// A short camcorder recording of field pictures whose transport stream flags no key frame: it
// is read from its first packet, not from a seek to its start time that lands past the picture
// the decoder needs.
TEST(VerifyTest, ShortRecordingOfFieldPicturesPasses) {
  const std::string sony = std::string(MTS_TEST_MEDIA_DIR) + "/real/sony_ilce7m3_avchd_1080i50_ac3_pgs.mts";
  if (!std::filesystem::exists(sony)) GTEST_SKIP() << "shared recording missing: " << sony;
  EnsureMediaLibraries();
  const TOutputCheck check =
      VerifyOutputFile({sony, {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}, 540000});
  EXPECT_EQ(check.Error, "");
  EXPECT_EQ(check.TailFrames, 13);
}
