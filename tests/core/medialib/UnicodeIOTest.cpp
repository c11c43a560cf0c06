#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/FFApi.h"
#include "medialib/FFUtil.h"
#include "medialib/MediaTexts.h"
#include "medialib/UnicodeIO.h"

namespace fs = std::filesystem;

namespace {

// Sets the locale variables for the scope of a test and restores them afterwards.
class TLocaleScope {
 public:
  explicit TLocaleScope(const char* lang) {
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* v = std::getenv(var);
      FSaved.push_back({var, v ? std::optional<std::string>(v) : std::nullopt});
      ::unsetenv(var);
    }
    ::setenv("LANG", lang, 1);
  }
  ~TLocaleScope() {
    for (const auto& [var, value] : FSaved) {
      if (value)
        ::setenv(var.c_str(), value->c_str(), 1);
      else
        ::unsetenv(var.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

const std::string kChinese = "/媒体/中文 名字 'q'.mts";

}  // namespace

TEST(UnicodeNames, WhichNamesNeedTheUnicodeAddress) {
  const struct {
    std::string name;
    const char* codePage;
    bool needed;
  } cases[] = {
      {kChinese, "ANSI_X3.4-1968", true},
      {kChinese, "UTF-8", false},
      {kChinese, "GBK", false},         // a Chinese code page holds these characters
      {"/media/ملف.mts", "GBK", true},  // ... but not Arabic ones
      {"/media/plain name 'q'.mts", "ANSI_X3.4-1968", false},
      {"http://host/中文.mts", "ANSI_X3.4-1968", false},  // listed protocols pass unchanged
      {"udp://中文", "ANSI_X3.4-1968", false},
      {"unicode:utf8:/a/中文.mts", "ANSI_X3.4-1968", false},
      {"HTTP://host/中文.mts", "ANSI_X3.4-1968", true},  // the protocol list is case-sensitive
      {"ftp://host/中文.mts", "ANSI_X3.4-1968", true},
      {std::string("/bad/\xff\xfe.mts"), "UTF-8", true},  // bytes that are no UTF-8 at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(NeedsUnicodeProtocol(c.name, c.codePage), c.needed) << c.name << " " << c.codePage;

  EXPECT_TRUE(IsUnicodeUrl("unicode:utf8:/a"));
  EXPECT_FALSE(IsUnicodeUrl("unicode:utf8:"));
  EXPECT_FALSE(IsUnicodeUrl("Unicode:utf8:/a"));
  EXPECT_EQ(FileNameFromFFmpeg("unicode:utf8:" + kChinese), kChinese);
  EXPECT_EQ(FileNameFromFFmpeg("/plain.mts"), "/plain.mts");
}

TEST(UnicodeNames, FileNameForFFmpegFollowsTheLocale) {
  {
    TLocaleScope c("C");
    EXPECT_EQ(SystemCodePage(), "ANSI_X3.4-1968");
    EXPECT_EQ(FileNameForFFmpeg(kChinese), "unicode:utf8:" + kChinese);
    EXPECT_EQ(FileNameForFFmpeg("http://h/中文"), "http://h/中文");
    EXPECT_EQ(FileNameForFFmpeg("/plain.mts"), "/plain.mts");
    // A relative name with a colon in its first part is a file, not an address.
    EXPECT_EQ(FileNameForFFmpeg("12:30.mts"), "./12:30.mts");
    EXPECT_EQ(FileNameForFFmpeg("clips/12:30.mts"), "clips/12:30.mts");
    EXPECT_EQ(FileNameForFFmpeg("/media/12:30.mts"), "/media/12:30.mts");
    EXPECT_EQ(FileNameForFFmpeg("udp://host:1234"), "udp://host:1234");
  }
  {
    TLocaleScope utf8("C.UTF-8");
    EXPECT_EQ(SystemCodePage(), "UTF-8");
    EXPECT_EQ(FileNameForFFmpeg(kChinese), kChinese);
  }
}

// Bytes written, sought and read back through a unicode address, including the size query.
TEST(UnicodeIO, WriteSeekAndReadThroughTheAddress) {
  EnsureMediaLibraries();
  const fs::path file = fs::path(fixtures::Dir()) / "中文 名字 'q' io.bin";
  const std::string url = "unicode:utf8:" + file.string();
  std::string data(200000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 % 251);

  AVIOContext* pb = nullptr;
  ASSERT_EQ(OpenUrlIO(&pb, url, AVIO_FLAG_WRITE), 0);
  EXPECT_TRUE(IsUnicodeIO(pb));
  ff::avio_write(pb, reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
  EXPECT_EQ(FFAvioTell(pb), std::int64_t(data.size()));
  ASSERT_EQ(CloseUrlIO(&pb), 0);
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(fs::file_size(file), data.size());

  ASSERT_EQ(OpenUrlIO(&pb, url, AVIO_FLAG_READ), 0);
  EXPECT_EQ(ff::avio_size(pb), std::int64_t(data.size()));
  EXPECT_EQ(ff::avio_seek(pb, 150000, SEEK_SET), 150000);
  unsigned char buf[100];
  ASSERT_EQ(ff::avio_read(pb, buf, sizeof buf), int(sizeof buf));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), sizeof buf), data.substr(150000, 100));
  EXPECT_EQ(ff::avio_seek(pb, ff::avio_size(pb) - 10, SEEK_SET), std::int64_t(data.size() - 10));
  EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), 10);
  EXPECT_EQ(ff::avio_read(pb, buf, sizeof buf), AVERROR_EOF);
  EXPECT_EQ(CloseUrlIO(&pb), 0);

  AVFormatContext* ic = nullptr;
  const int missing = OpenInputFormat(&ic, "unicode:utf8:/no/such/中文.mts", nullptr, nullptr);
  EXPECT_EQ(missing, AVERROR(ENOENT));
  EXPECT_EQ(ic, nullptr);
  EXPECT_EQ(FFmpegErrorText("a.mts", missing), "a.mts: No such file or directory");
}

// The fixture with Chinese characters, blanks and quotes in its name is probed, read and sought
// through whatever address FileNameForFFmpeg gives, then remuxed into an mp4 whose muxer reopens
// its file for the faststart pass. Under LANG=C the addresses are unicode ones.
TEST(UnicodeIO, MediaFileUnderBothLocales) {
  EnsureMediaLibraries();
  const std::string source = fixtures::Path("中文 名字 'q'.mts");
  for (const char* lang : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(lang);
    TLocaleScope scope(lang);
    const bool unicode = std::string(lang) == "C";
    const std::string in = FileNameForFFmpeg(source);
    ASSERT_EQ(IsUnicodeUrl(in), unicode);

    AVFormatContext* ic = nullptr;
    ASSERT_EQ(OpenInputFormat(&ic, in, nullptr, nullptr), 0);
    ASSERT_EQ(ff::avformat_find_stream_info(ic, nullptr), 0);
    EXPECT_STREQ(ic->iformat->name, "mpegts");
    EXPECT_EQ(ic->url, in);
    EXPECT_EQ(ff::avio_size(ic->pb), std::int64_t(fs::file_size(source)));
    EXPECT_EQ(IsUnicodeIO(ic->pb), unicode);

    const fs::path outFile = fs::path(fixtures::Dir()) / (std::string("中文 名字 'q' out ") + lang + ".mp4");
    fs::remove(outFile);
    const std::string out = unicode ? "unicode:utf8:" + outFile.string() : outFile.string();
    AVFormatContext* oc = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&oc, nullptr, "mp4", out.c_str()), 0);
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVStream* st = ff::avformat_new_stream(oc, nullptr);
      ASSERT_GE(ff::avcodec_parameters_copy(st->codecpar, ic->streams[i]->codecpar), 0);
      st->codecpar->codec_tag = 0;
      st->time_base = ic->streams[i]->time_base;
    }
    ASSERT_EQ(OpenOutputIO(oc, out), 0);
    AVDictionary* opts = nullptr;
    ff::av_dict_set(&opts, "movflags", "+faststart", 0);
    ASSERT_GE(ff::avformat_write_header(oc, &opts), 0);
    ff::av_dict_free(&opts);

    // Read to the end, seek back to the start, read again: both passes give the same packets.
    AVPacket* pkt = ff::av_packet_alloc();
    int first = 0;
    while (ff::av_read_frame(ic, pkt) >= 0) {
      ++first;
      AVStream* ist = ic->streams[pkt->stream_index];
      ff::av_packet_rescale_ts(pkt, ist->time_base, oc->streams[pkt->stream_index]->time_base);
      pkt->pos = -1;
      ASSERT_EQ(ff::av_interleaved_write_frame(oc, pkt), 0);
    }
    EXPECT_GT(first, 50);
    EXPECT_EQ(ff::av_write_trailer(oc), 0);
    EXPECT_EQ(CloseOutputIO(oc), 0);
    ff::avformat_free_context(oc);

    ASSERT_GE(ff::avformat_seek_file(ic, -1, INT64_MIN, 0, 0, AVSEEK_FLAG_BYTE), 0);
    int second = 0;
    while (ff::av_read_frame(ic, pkt) >= 0) {
      ++second;
      ff::av_packet_unref(pkt);
    }
    EXPECT_EQ(second, first);
    ff::av_packet_free(&pkt);
    CloseInputFormat(&ic);
    EXPECT_EQ(ic, nullptr);

    EXPECT_EQ(fixtures::ProbeEntry(outFile.string(), "v:0", "codec_name"), "h264");
    EXPECT_EQ(fixtures::ProbeEntry(outFile.string(), "a:0", "codec_name"), "ac3");
    // faststart moved the index in front of the data: the reopened file was read and rewritten.
    std::ifstream f(outFile, std::ios::binary);
    std::string head(64, '\0');
    f.read(head.data(), 64);
    EXPECT_LT(head.find("moov"), head.find("mdat")) << "no moov before mdat";
  }
}
