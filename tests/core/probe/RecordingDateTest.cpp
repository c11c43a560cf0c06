// The camcorder recording date: zone bytes turned into UTC, the MDPM block of the four real
// recordings found through the demuxer, the decoder's report line, and the fallback to the file
// time for sources without the block.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "probe/FFDecoder.h"
#include "probe/RecordingDate.h"

namespace {

uint8_t ToBcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// "MDPM" with a tag of another kind first, then the date (0x18) and time (0x19) tags.
std::vector<uint8_t> Mdpm(uint8_t zone, int y, int mo, int d, int h, int mi, int s) {
  return {'M',       'D',  'P',      'M',      3,         0xE0,           0x01,
          0x08,      0x31, 0x00,     0x18,     zone,      ToBcd(y / 100), ToBcd(y % 100),
          ToBcd(mo), 0x19, ToBcd(d), ToBcd(h), ToBcd(mi), ToBcd(s)};
}

// Sets TZ for one test and restores it.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old, FHadOld = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (FHadOld)
      ::setenv("TZ", FOld.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string FOld;
  bool FHadOld = false;
};

struct TZoneCase {
  uint8_t Zone;
  int Year, Month, Day, Hour, Minute, Second;
  int64_t Utc;
  int Minutes;
  const char* Text;
};

TEST(RecordingDate, ZoneBytesGiveUtc) {
  const TZoneCase cases[] = {
      {0x44, 2019, 4, 24, 22, 24, 0, 1556137440, 120, "2019-04-24 22:24:00 +02:00 DST"},
      {0x02, 2008, 12, 31, 23, 16, 24, 1230761784, 60, "2008-12-31 23:16:24 +01:00"},
      {0x2A, 2008, 12, 31, 23, 16, 24, 1230783384, -300, "2008-12-31 23:16:24 -05:00"},  // into the new year
      {0x0B, 2019, 4, 24, 22, 24, 0, 1556124840, 330, "2019-04-24 22:24:00 +05:30"},
      {0x27, 2019, 4, 24, 22, 24, 0, 1556157240, -210, "2019-04-24 22:24:00 -03:30"},
      {0x68, 2019, 4, 24, 22, 24, 0, 1556159040, -240, "2019-04-24 22:24:00 -04:00 DST"},
      {0x1C, 2019, 4, 24, 22, 24, 0, 1556094240, 840, "2019-04-24 22:24:00 +14:00"},
      {0x20, 2019, 4, 24, 22, 24, 0, 1556144640, 0, "2019-04-24 22:24:00 +00:00"},  // a recorded zero zone
  };
  ScopedZone zone("CST-8");  // a recorded zone never depends on this machine's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto block = Mdpm(c.Zone, c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    TRecordingDate d;
    ASSERT_TRUE(ParseMdpm(block.data(), block.size(), d));
    EXPECT_TRUE(d.ZoneKnown);
    EXPECT_EQ(d.ZoneMinutes, c.Minutes);
    EXPECT_EQ(d.UtcSeconds, c.Utc);
    EXPECT_EQ(RecordingDateText(d), c.Text);
  }
}

TEST(RecordingDate, WithoutZoneTheCameraClockIsLocalTime) {
  const auto block = Mdpm(0x00, 2012, 1, 26, 9, 18, 35);
  for (const auto& [tz, utc] : {std::pair{"CST-8", int64_t{1327540715}}, std::pair{"UTC0", int64_t{1327569515}}}) {
    ScopedZone zone(tz);
    TRecordingDate d;
    ASSERT_TRUE(ParseMdpm(block.data(), block.size(), d));
    EXPECT_FALSE(d.ZoneKnown);
    EXPECT_EQ(d.UtcSeconds, utc) << tz;
    EXPECT_EQ(RecordingDateText(d), "2012-01-26 09:18:35");
  }
}

TEST(RecordingDate, DamagedBlocksAreRefused) {
  TRecordingDate d;
  auto unset = Mdpm(0x02, 2008, 12, 31, 23, 16, 24);
  unset[16] = 0xFF;  // day of a clock never set
  EXPECT_FALSE(ParseMdpm(unset.data(), unset.size(), d));
  auto month13 = Mdpm(0x02, 2008, 13, 31, 23, 16, 24);
  EXPECT_FALSE(ParseMdpm(month13.data(), month13.size(), d));
  const auto whole = Mdpm(0x02, 2008, 12, 31, 23, 16, 24);
  EXPECT_FALSE(ParseMdpm(whole.data(), whole.size() - 1, d));  // the time tag cut off
  auto notMdpm = whole;
  notMdpm[0] = 'X';
  EXPECT_FALSE(ParseMdpm(notMdpm.data(), notMdpm.size(), d));
  EXPECT_FALSE(d.Valid);
}

struct TRealCase {
  const char* File;
  const char* Text;  // as the report shows it
  int64_t Utc;       // under TZ=UTC0 for the recordings without a zone
};

TEST(RecordingDate, RealRecordingsGiveTheirDates) {
  EnsureMediaLibraries();
  ScopedZone zone("UTC0");
  const TRealCase cases[] = {
      {"sony_ilce7m3_avchd_1080i50_ac3_pgs.mts", "2019-04-24 22:24:00 +02:00 DST", 1556137440},
      {"panasonic_1080i5994_ac3_remuxed188.mts", "2012-01-26 09:18:35", 1327569515},
      {"panasonic_ag-hmc151_head_42pkt.mts", "2009-07-09 14:33:35", 1247150015},
      {"canon_avchd_head_7pkt.mts", "2008-12-31 23:16:24 +01:00", 1230761784},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string path = fixtures::RealMedia(c.File);
    if (path.empty()) GTEST_SKIP() << c.File << " not available";
    TRecordingDate d;
    ASSERT_TRUE(ReadRecordingDate(path, d));
    EXPECT_EQ(RecordingDateText(d), c.Text);
    EXPECT_EQ(d.UtcSeconds, c.Utc);
    EXPECT_EQ(SourceCreationTime(path), c.Utc);

    TFFDecoder decoder;
    ASSERT_TRUE(decoder.LoadFile(path));
    const std::string report = decoder.GetFileInfoText();
    EXPECT_NE(report.find(std::string("\r\nRecording Date: ") + c.Text + "\r\n"), std::string::npos) << report;
    // The scan runs on its own context: the thumbnail still comes from the first picture.
    if (decoder.VideoStreamCount() > 0 && std::string(c.File).find("head") == std::string::npos) {
      EXPECT_TRUE(decoder.DecodeNextFrame(-1)) << decoder.LastErrorMessage();
    }
  }
}

TEST(RecordingDate, SourcesWithoutTheBlockUseTheirFileTime) {
  EnsureMediaLibraries();
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(fixtures::Dir()) / "no_mdpm_copy.mts";
  fs::copy_file(fixtures::Path("small_240p.mts"), copy, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(SetFileTime(copy.string(), 981173106));  // 2001-02-03 04:05:06 UTC
  TRecordingDate d;
  EXPECT_FALSE(ReadRecordingDate(copy.string(), d));
  EXPECT_EQ(SourceCreationTime(copy.string()), 981173106);
  const std::string hdv = fixtures::Path("hdv_mpeg2.m2t");  // MPEG-2 video: nothing to scan
  struct stat sb {};
  ASSERT_EQ(::stat(hdv.c_str(), &sb), 0);
  EXPECT_EQ(SourceCreationTime(hdv), sb.st_mtime);
  EXPECT_EQ(SourceCreationTime((fs::path(fixtures::Dir()) / "missing.mts").string()), 0);

  TFFDecoder decoder;
  ASSERT_TRUE(decoder.LoadFile(copy.string()));
  EXPECT_FALSE(decoder.RecordingDate().Valid);
  EXPECT_EQ(decoder.GetFileInfoText().find("Recording Date:"), std::string::npos);
}

}  // namespace
