// Outputs carry the time their source was recorded: the camcorder date as the container's
// creation time and as the file's modification time, the source's file time when it has no
// camcorder date, and a creation time the user set in place of either.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "EngineRun.h"
#include "probe/RecordingDate.h"

namespace fs = std::filesystem;

namespace {

using enginerun::Convert;

std::string OutDir() { return enginerun::OutDir("recording_date_out"); }

TOutputOptions SmallOutput() {
  TOutputOptions o;
  o.VideoCodec = "mpeg4";
  o.AudioCodec = "aac";
  o.FrameSize = "320x180";
  o.VideoBitrate = 300000;
  o.AudioBitrate = 96000;
  o.AudioVolume = 256;
  return o;
}

// Gives the bare tag value: the ffprobe options drop the section wrapper and the key, and the loop
// strips the line end so that tests can compare for equality. A file without the tag gives an
// empty string.
std::string CreationTime(const std::string& file) {
  std::string out = fixtures::Capture(
      "ffprobe -v error -of default=nw=1:nk=1 -show_entries format_tags=creation_time " + fixtures::ShellQuote(file));
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Modification time in whole seconds since 1970 UTC, or -1 when the file cannot be read, which
// matches none of the expected times.
int64_t FileTime(const std::string& file) {
  struct stat sb {};
  return ::stat(file.c_str(), &sb) == 0 ? static_cast<int64_t>(sb.st_mtime) : -1;
}

TEST(RecordingDateOutput, CamcorderDateInMp4MovAndMkv) {
  const std::string source = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  if (source.empty()) GTEST_SKIP() << "shared recording not available";
  for (const char* ext : {"mp4", "mov", "mkv"}) {
    SCOPED_TRACE(ext);
    const std::string out = OutDir() + "/sony." + ext;
    ASSERT_EQ(Convert(source, out, SmallOutput()), "");
    // Recorded 22:24:00 at +02:00.
    EXPECT_EQ(CreationTime(out), "2019-04-24T20:24:00.000000Z");
    // The same instant as the tag: 22:24 at +02:00 is 20:24 UTC, which is 1556137440 seconds after
    // 1970.
    EXPECT_EQ(FileTime(out), 1556137440);
  }
}

TEST(RecordingDateOutput, SourceFileTimeWithoutCamcorderDate) {
  const fs::path source = fs::path(OutDir()) / "plain_source.mts";
  // Works on a copy, since the next step changes the file's time and the fixture has to keep its
  // own.
  fs::copy_file(fixtures::Path("small_240p.mts"), source, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(SetFileTime(source.string(), 981173106));  // 2001-02-03 04:05:06 UTC
  const std::string out = OutDir() + "/plain.mp4";
  ASSERT_EQ(Convert(source.string(), out, SmallOutput()), "");
  EXPECT_EQ(CreationTime(out), "2001-02-03T04:05:06.000000Z");
  EXPECT_EQ(FileTime(out), 981173106);
}

TEST(RecordingDateOutput, UserCreationTimeWins) {
  // This recording has a camcorder date in 2019, so a result in 2009 or 2001 shows that the user's
  // value replaced it.
  const std::string source = fixtures::RealMedia("sony_ilce7m3_avchd_1080i50_ac3_pgs.mts");
  if (source.empty()) GTEST_SKIP() << "shared recording not available";
  {
    TOutputOptions o = SmallOutput();
    // Whole days plus a fraction of a day: 40000 is the date and .5 is noon.
    o.Metadata.TimeStamp = 40000.5;  // 2009-07-06 12:00 local time
    const std::string out = OutDir() + "/user_field.mkv";
    ASSERT_EQ(Convert(source, out, o), "");
    const std::string created = CreationTime(out);
    // Checks only the start of the date, because noon local time can fall on the 5th, 6th or 7th
    // in UTC, depending on the machine's time zone.
    EXPECT_EQ(created.rfind("2009-07-0", 0), 0u) << created;
    struct tm tm {};
    ASSERT_NE(strptime(created.c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
    // The tag is in UTC, so timegm is needed; mktime would shift the result by the local offset.
    // Parsing stopped after the seconds, leaving the fraction and the Z unread.
    EXPECT_EQ(FileTime(out), timegm(&tm));
  }
  {
    TOutputOptions o = SmallOutput();
    // The same request as an option pair in text. Its Z fixes the zone, so here exact values can
    // be expected.
    o.ExtOptions = "metadata=creation_time=2001-02-03T04:05:06Z";
    const std::string out = OutDir() + "/user_pair.mov";
    ASSERT_EQ(Convert(source, out, o), "");
    EXPECT_EQ(CreationTime(out), "2001-02-03T04:05:06.000000Z");
    EXPECT_EQ(FileTime(out), 981173106);
  }
}

}  // namespace
