// The decoder on generated fixtures and on real camcorder recordings: the information report as
// the task list reads it, the container record, the first picture, and every failure message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"
#include "probe/FFDecoder.h"
#include "profiles/PFTools.h"
#include "profiles/Profile.h"

namespace {

// Drives the decoder from opening a source to the bitmap of a picture, on generated fixtures and
// real recordings. Most tests load a file, take the text report and pick it apart with the helpers
// below, then decode pictures and compare their properties or the error message. The order of
// calls matters: a bitmap exists only after a successful decode, and an error message is read
// right after the call that set it. Lines cuts a report at each CR LF and drops the line ends, so
// the tests can address a line by its index.
std::vector<std::string> Lines(const std::string& report) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The start moves past both characters of the line end: for "a\r\nb\r\n" it goes 0, 3, 6 and the
  // loop ends with two lines.
  for (size_t nl; (nl = report.find("\r\n", start)) != std::string::npos; start = nl + 2)
    lines.push_back(report.substr(start, nl - start));
  // Text behind the last CR LF would leave the start short of the size. An empty report passes
  // with 0 equal to 0 and gives no lines.
  EXPECT_EQ(start, report.size()) << "every line ends with CR LF";
  return lines;
}

// The frame size as the task list takes it: third element of the text after ": Video: ".
std::string FrameSizeFromReport(const std::string& report) {
  // From "h264, yuv420p, 1920x1080, 25 fps" this takes "1920x1080". A report without a video line
  // gives an empty string, which the audio-only test relies on.
  const auto elements = ParseCommaText(TPFTools::ExtractBetween(report, ": Video: ", "\r\n"));
  return elements.size() >= 3 ? elements[2] : std::string();
}

// Mean brightness and number of distinct grey levels of a BGR24 bitmap.
struct TPictureStats {
  double Mean = 0;
  int Levels = 0;
};
// An empty bitmap would make the mean 0/0, which is not a number, so a caller's greater-than check
// on it fails.
TPictureStats Stats(const TBitmap& bmp) {
  std::vector<bool> seen(256, false);
  double sum = 0;
  for (int y = 0; y < bmp.Height; ++y) {
    // Each row is fetched anew because rows may be padded: a width of 65 pixels needs 195 bytes
    // but has a stride of 196.
    const uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < bmp.Width; ++x) {
      // The sum of three bytes is at most 765, so the grey value is at most 255 and stays inside
      // the 256 flags.
      const int grey = (row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3;
      sum += grey;
      seen[grey] = true;
    }
  }
  TPictureStats s;
  s.Mean = sum / (static_cast<double>(bmp.Width) * bmp.Height);
  for (bool b : seen) s.Levels += b;
  return s;
}

class DecoderTest : public ::testing::Test {
 protected:
  // Runs before each test, the parameterised ones included, so no test depends on an earlier one
  // having loaded the libraries.
  void SetUp() override { EnsureMediaLibraries(); }
};

// One row of the parameterised test. Codec and Size are the exact texts expected in the report's
// video line; HasAudio decides between one and zero expected audio streams.
struct TSource {
  std::string Name;  // fixture name, or "real:" + recording
  std::string Codec;
  std::string Size;
  bool HasAudio;
};

// GoogleTest finds this function by the argument's type and prints the source name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const TSource& s, std::ostream* os) { *os << s.Name; }

// The prefix counts only at the very start of the name, and its five characters are cut off before
// the lookup. An empty result means the recording is not available, and the caller skips.
std::string SourcePath(const std::string& name) {
  if (name.rfind("real:", 0) == 0) return fixtures::RealMedia(name.substr(5));
  return fixtures::Path(name);
}

class DecoderSourceTest : public DecoderTest, public ::testing::WithParamInterface<TSource> {};

// What the task list does with every added file, on each kind of camcorder source.
TEST_P(DecoderSourceTest, ProbesReportsAndDecodesTheFirstPicture) {
  const TSource& src = GetParam();
  const std::string path = SourcePath(src.Name);
  if (path.empty()) GTEST_SKIP() << "recording not available";
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path, "")) << dec.LastErrorMessage();

  const std::string report = dec.GetFileInfoText();
  const auto lines = Lines(report);
  // Stops the test here if the report is too short, because the next checks index into the lines.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "File Name: " + path);
  EXPECT_EQ(lines[1], "Format Name: mpegts");
  // The extracted text keeps the blank after the colon, so the expected value begins with one.
  EXPECT_EQ(TPFTools::ExtractBetween(report, "Format Name:", "\r\n"), " mpegts");
  EXPECT_EQ(FrameSizeFromReport(report), src.Size);
  // The comma after the codec makes it a whole element; "h264 (High), " would not match.
  EXPECT_NE(report.find(": Video: " + src.Codec + ", "), std::string::npos) << report;

  EXPECT_EQ(dec.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
  EXPECT_EQ(dec.FileName(), path);
  EXPECT_EQ(dec.VideoStreamCount(), 1);
  EXPECT_EQ(dec.FirstVideoStreamIndex(), 0);
  EXPECT_EQ(dec.AudioStreamCount(), src.HasAudio ? 1 : 0);

  TFileStreamInfo info;
  dec.GetFileStreamInfo(info);
  // The record counts in microseconds and the probe answers in seconds, so the record is divided
  // by 1e6 and may differ by a millisecond.
  const double probed = std::stod(fixtures::ProbeEntry(path, "", "duration"));
  EXPECT_NEAR(info.Duration / 1e6, probed, 0.001);
  EXPECT_NEAR(info.StartTime / 1e6, std::stod(fixtures::ProbeEntry(path, "", "start_time")), 0.001);
  // The report must show the same duration as the record, written by the same formatter.
  EXPECT_NE(report.find("Duration: " + TPFTools::FormatTime(info.Duration) + "\r\n"), std::string::npos);

  // The index -1 leaves the choice of the video stream to the decoder.
  ASSERT_TRUE(dec.DecodeNextFrame(-1)) << dec.LastErrorMessage();
  EXPECT_EQ(std::to_string(dec.PictureWidth()) + "x" + std::to_string(dec.PictureHeight()), src.Size);
  EXPECT_NE(dec.PicturePTS(), AV_NOPTS_VALUE);
  TBitmap thumb;
  ASSERT_TRUE(dec.GetBitmap(thumb)) << dec.LastErrorMessage();
  // Stats reads three bytes per pixel, so its figures mean something only for this format.
  EXPECT_EQ(thumb.PixelFormat, TBitmapFormat::pf24bit);
  EXPECT_EQ(thumb.Width, dec.PictureWidth());
  EXPECT_EQ(thumb.Height, dec.PictureHeight());
  const TPictureStats stats = Stats(thumb);
  // Two separate faults are caught here: a dark picture has a low mean, while a single bright
  // colour passes the mean but has just one grey level.
  EXPECT_GT(stats.Mean, 20.0) << "thumbnail is black";
  EXPECT_GT(stats.Levels, 16) << "thumbnail is flat";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DecoderSourceTest,
    ::testing::Values(TSource{"avchd_1080i.m2ts", "h264", "1920x1080", true},
                      TSource{"hdv_mpeg2.m2t", "mpeg2video", "1440x1080", true},
                      TSource{"hd_720p50.mts", "h264", "1280x720", true},
                      TSource{"real:sony_ilce7m3_avchd_1080i50_ac3_pgs.mts", "h264", "1920x1080", true},
                      TSource{"real:panasonic_1080i5994_ac3_remuxed188.mts", "h264", "1920x1080", true}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so
      // "avchd_1080i.m2ts" becomes "avchd_1080i_m2ts". The names must also stay different from
      // each other after the replacement.
      std::string n = info.param.Name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

// The report's lines in order on the AVCHD-like file: container lines, the program with its
// service names, then the program's streams with ids, time bases, rates and times.
TEST_F(DecoderTest, ReportLinesOfATransportStream) {
  const std::string path = fixtures::Path("avchd_1080i.m2ts");
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  const auto lines = Lines(dec.GetFileInfoText());
  // Each entry is only the beginning of a line, which leaves open the parts that vary, such as the
  // bit rate or the fraction of a second.
  std::vector<std::string> expectedStarts = {"File Name: ",
                                             "Format Name: mpegts",
                                             "Format Long Name: MPEG-TS (MPEG-2 Transport Stream)",
                                             "File Size: ",
                                             "Duration: 00:00:03.",
                                             "StartTime: 1.",
                                             "Bit Rate: ",
                                             "Program 1 FFmpeg@Service01",
                                             "  Metadata:",
                                             "    service_name    : Service01",
                                             "    service_provider: FFmpeg",
                                             "Stream #0[0x1011], 1/90000: Video: h264, yuv420p, 1920x1080",
                                             "Stream #1[0x1100], 1/90000: Audio: ac3"};
  ASSERT_EQ(lines.size(), expectedStarts.size()) << testing::PrintToString(lines);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expectedStarts[i], 0), 0u) << lines[i];

  // A megabyte is 1048576 bytes here, so a file of 1572864 bytes would read "File Size: 1.50 MB".
  const double mb = static_cast<double>(dec.FileSize()) / (1 << 20);
  char size[32];
  std::snprintf(size, sizeof size, "File Size: %.2f MB", mb);
  EXPECT_EQ(lines[3], size);
  EXPECT_NE(lines[6].find(" kb/s"), std::string::npos);
  const std::string& video = lines[11];
  EXPECT_NE(video.find(", 25 fps, 25 tbr, 90k tbn"), std::string::npos) << video;
  EXPECT_NE(video.find(", StartTime: 1."), std::string::npos) << video;
  EXPECT_NE(video.find(", Duration: 00:00:0"), std::string::npos) << video;
  EXPECT_NE(lines[12].find("48000 Hz, stereo"), std::string::npos) << lines[12];
  EXPECT_EQ(lines[12].find(" fps"), std::string::npos) << "rates are for video only";
}

// Metadata blocks with the key table, the stream language, a creation time and the record's
// strings, on a Matroska file (its demuxer keeps ID3-style keys as they were written).
TEST_F(DecoderTest, MetadataBlocksAndRecord) {
  // The report's time stamp is compared as fixed clock text, so the zone is set before the file is
  // loaded.
  setenv("TZ", "UTC", 1);
  const std::string path = fixtures::Path("tagged.mkv");
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path));
  const std::string report = dec.GetFileInfoText();
  // The line ends around each text pin the indentation: the file's block starts at the margin with
  // its keys two blanks in, while a stream's block is two blanks in and its keys four.
  EXPECT_NE(report.find("\r\nMetadata:\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n  title           : Hello\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n  artist          : Band\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\nTime Stamp: 2009-07-09 14:33:35\r\n"), std::string::npos) << report;
  // The language stands in brackets behind the stream number, which is why the metadata list must
  // not repeat it.
  EXPECT_NE(report.find("Stream #0(ger), 1/1000: Video: mpeg4, yuv420p, 64x48"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n  Metadata:\r\n"), std::string::npos);
  EXPECT_NE(report.find("\r\n    composer        : Writer\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("language        :"), std::string::npos) << "the language tag is not listed";

  TFileStreamInfo info;
  dec.GetFileStreamInfo(info);
  // The same moment as the report's 2009-07-09 14:33:35, in seconds since 1970 UTC.
  EXPECT_EQ(info.TimeStamp, 1247150015);
  EXPECT_EQ(info.Comment, "Note");
  EXPECT_EQ(info.Title, "");  // only the ID3-style key exists
  EXPECT_EQ(info.StartTime, 0);
  EXPECT_NEAR(info.Duration / 1e6, 0.2, 0.001);
}

// A video description keeps the frame size third whatever the codec carries.
TEST_F(DecoderTest, FrameSizeIsTheThirdElementForConvertedFiles) {
  struct TCase {
    const char* args;
    const char* ext;
    const char* size;
  };
  // The options vary what surrounds the size in the description, such as a codec tag, interlacing,
  // an aspect ratio or a ten-bit pixel format. DV allows only fixed frame sizes, so that case
  // scales the picture to 720x576.
  const TCase cases[] = {
      {"-c:v mpeg4 -vtag XVID", "avi", "320x240"},
      {"-c:v libx264 -profile:v high -pix_fmt yuv420p -flags +ildct+ilme -x264-params interlaced=1", "mp4", "320x240"},
      {"-c:v mpeg2video -aspect 16:9", "mpg", "320x240"},
      {"-c:v mjpeg -pix_fmt yuvj422p", "mov", "320x240"},
      {"-c:v dvvideo -s 720x576 -pix_fmt yuv420p -r 25", "dv", "720x576"},
      {"-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le", "mkv", "320x240"},
      {"-c:v wmv2", "wmv", "320x240"},
  };
  for (const TCase& c : cases) {
    const std::string out = fixtures::Dir() + "/probe_size." + c.ext;
    // The case's options stand behind the input and so apply to the output file. An encoder that
    // fails ends the test, since there would be no proper file to load.
    ASSERT_EQ(fixtures::Run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                            "testsrc2=size=320x240:rate=25:duration=0.2 " +
                            std::string(c.args) + " " + fixtures::ShellQuote(out)),
              0)
        << c.args;
    TCustomDecoder dec;
    ASSERT_TRUE(dec.LoadFile(out)) << dec.LastErrorMessage();
    EXPECT_EQ(FrameSizeFromReport(dec.GetFileInfoText()), c.size) << c.args << "\n" << dec.GetFileInfoText();
  }
}

TEST_F(DecoderTest, AudioOnlyTransportStream) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(fixtures::Path("audio_only.mts")));
  EXPECT_EQ(dec.VideoStreamCount(), 0);
  EXPECT_EQ(dec.AudioStreamCount(), 1);
  // With no video stream the index is -1, and the decode call below, which leaves the choice to
  // the decoder, has nothing to pick.
  EXPECT_EQ(dec.FirstVideoStreamIndex(), -1);
  EXPECT_EQ(dec.FirstAudioStreamIndex(), 0);
  const std::string report = dec.GetFileInfoText();
  EXPECT_EQ(report.find(": Video: "), std::string::npos);
  EXPECT_EQ(FrameSizeFromReport(report), "");
  EXPECT_FALSE(dec.DecodeNextFrame(-1));
  EXPECT_EQ(dec.LastErrorMessage(), "no video stream.");
}

// A program stream with a transport-stream name opens, but its report names another container.
TEST_F(DecoderTest, ProgramStreamNamedMtsReportsItsOwnFormat) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(fixtures::Path("program_stream.mts")));
  // The whole text between the markers is compared, so " mpeg" cannot be mistaken for " mpegts".
  EXPECT_EQ(TPFTools::ExtractBetween(dec.GetFileInfoText(), "Format Name:", "\r\n"), " mpeg");
  EXPECT_TRUE(dec.DecodeNextFrame(-1)) << dec.LastErrorMessage();
}

TEST_F(DecoderTest, FilesThatCannotBeOpened) {
  TFFDecoder dec;
  const std::string zero = fixtures::Path("zero.mts");
  EXPECT_FALSE(dec.LoadFile(zero));
  // The message must begin with the path, a colon and a blank; the next check asks for some reason
  // after it without fixing the wording.
  EXPECT_EQ(dec.LastErrorMessage().rfind(zero + ": ", 0), 0u) << dec.LastErrorMessage();
  EXPECT_GT(dec.LastErrorMessage().size(), zero.size() + 2);
  // A failed load leaves no context behind, and the count and the size answer -1 rather than zero.
  EXPECT_EQ(dec.FormatContext(), nullptr);
  EXPECT_EQ(dec.StreamCount(), -1);
  EXPECT_EQ(dec.FileSize(), -1);

  const std::string missing = fixtures::Dir() + "/no such file.mts";
  EXPECT_FALSE(dec.LoadFile(missing));
  EXPECT_EQ(dec.LastErrorMessage(), missing + ": No such file or directory");

  // This fixture opens in other tests, so the refusal comes from the format name alone.
  EXPECT_FALSE(dec.LoadFile(fixtures::Path("small_240p.mts"), "nosuchformat"));
  EXPECT_EQ(dec.LastErrorMessage(), "Unknown input format: nosuchformat");
  EXPECT_EQ(dec.StreamCount(), -1);
}

// A cut-off file gives the pictures it holds and then reports the end of the stream.
TEST_F(DecoderTest, TruncatedFileDecodesUntilItsEnd) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(fixtures::Path("truncated.mts"))) << dec.LastErrorMessage();
  EXPECT_EQ(TPFTools::ExtractBetween(dec.GetFileInfoText(), "Format Name:", "\r\n"), " mpegts");
  EXPECT_EQ(FrameSizeFromReport(dec.GetFileInfoText()), "320x240");
  ASSERT_TRUE(dec.DecodeNextFrame(-1)) << dec.LastErrorMessage();
  // The first picture was decoded by the check above, so counting starts at one.
  int pictures = 1;
  while (dec.DecodeNextFrame(-1)) ++pictures;
  EXPECT_GT(pictures, 1);
  EXPECT_TRUE(dec.EndOfStream());
  EXPECT_EQ(dec.LastErrorMessage(), "stream eof reached.");
  // Asking again after the end gives the same answer; it does not start the file over.
  EXPECT_FALSE(dec.DecodeNextFrame(-1));
  EXPECT_EQ(dec.LastErrorMessage(), "stream eof reached.");
  EXPECT_TRUE(dec.PictureReady()) << "a failed decode keeps the last picture";
  TBitmap bmp;
  EXPECT_TRUE(dec.GetBitmap(bmp));
  // Closing clears both the end mark and the kept picture.
  dec.CloseFile();
  EXPECT_FALSE(dec.EndOfStream());
  EXPECT_FALSE(dec.PictureReady());
}

// The first 42 packets of a real recording: the stream is described, but its only picture is cut
// off, so there is no thumbnail and the decoder says why.
TEST_F(DecoderTest, RecordingHeadWithoutACompletePicture) {
  const std::string path = fixtures::RealMedia("panasonic_ag-hmc151_head_42pkt.mts");
  if (path.empty()) GTEST_SKIP() << "recording not available";
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(path)) << dec.LastErrorMessage();
  const std::string report = dec.GetFileInfoText();
  EXPECT_EQ(TPFTools::ExtractBetween(report, "Format Name:", "\r\n"), " mpegts");
  EXPECT_EQ(FrameSizeFromReport(report), "1920x1080");
  // 42 packets of 192 bytes each make 8064.
  EXPECT_EQ(dec.FileSize(), 8064);
  EXPECT_FALSE(dec.DecodeNextFrame(-1));
  EXPECT_EQ(dec.LastErrorMessage(), "stream eof reached.");
  EXPECT_FALSE(dec.PictureReady());
}

// Names the locale cannot spell go through the unicode address; FileName gives the name back.
TEST_F(DecoderTest, ChineseFileNameUnderBothLocales) {
  const std::string path = fixtures::Path("中文 名字 'q'.mts");
  for (const char* locale : {"C", "C.UTF-8"}) {
    // The locale is set before the decoder is made, so each round opens the file under its own
    // setting.
    setenv("LC_ALL", locale, 1);
    TFFDecoder dec;
    ASSERT_TRUE(dec.LoadFile(path)) << locale << ": " << dec.LastErrorMessage();
    const std::string url = dec.FormatContext()->url;
    // Both sides are truth values that must agree: the prefix is there under "C" and absent under
    // "C.UTF-8".
    EXPECT_EQ(url.rfind("unicode:utf8:", 0) == 0, std::string(locale) == "C") << url;
    EXPECT_EQ(dec.FileName(), path);
    EXPECT_EQ(dec.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
    EXPECT_EQ(Lines(dec.GetFileInfoText())[0], "File Name: " + path);
    EXPECT_TRUE(dec.DecodeNextFrame(-1)) << dec.LastErrorMessage();
  }
  unsetenv("LC_ALL");
}

TEST_F(DecoderTest, MessagesWithoutAFileOrAPicture) {
  TFFDecoder dec;
  EXPECT_EQ(dec.FileName(), "");
  EXPECT_EQ(dec.LastErrorMessage(), "file not loaded.");
  EXPECT_EQ(dec.GetFileInfoText(), "");
  TFileStreamInfo info;
  // The old title shows that the record is cleared even when no file is loaded.
  info.Title = "stale";
  dec.GetFileStreamInfo(info);
  EXPECT_EQ(info.Duration, -1);
  EXPECT_EQ(info.StartTime, -1);
  EXPECT_EQ(info.BitRate, -1);
  EXPECT_EQ(info.Year, -1);
  EXPECT_EQ(info.Title, "");
  EXPECT_FALSE(dec.DecodeNextFrame(-1));
  EXPECT_EQ(dec.LastErrorMessage(), "file not loaded.");
  TBitmap bmp;
  EXPECT_FALSE(dec.GetBitmap(bmp));
  EXPECT_EQ(dec.LastErrorMessage(), "picture not ready, please decode first");

  ASSERT_TRUE(dec.LoadFile(fixtures::Path("small_240p.mts")));
  // Loading alone produces no picture; only a decode does.
  EXPECT_FALSE(dec.GetBitmap(bmp));
  EXPECT_EQ(dec.LastErrorMessage(), "picture not ready, please decode first");
  // The file has two streams, so index 2 is the first one out of range, while index 1 exists but
  // is not video.
  EXPECT_FALSE(dec.DecodeNextFrame(2));
  EXPECT_EQ(dec.LastErrorMessage(), "stream index #2 is invalid.");
  EXPECT_FALSE(dec.DecodeNextFrame(1));
  EXPECT_EQ(dec.LastErrorMessage(), "stream #1 is not video stream.");
  // The refused calls leave the decoder usable.
  EXPECT_TRUE(dec.DecodeNextFrame(0));
}

// Pictures follow one another; their time stamps count from the stream start.
TEST_F(DecoderTest, SuccessivePicturesAndPreviousValues) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(fixtures::Path("small_240p.mts")));
  ASSERT_TRUE(dec.DecodeNextFrame(-1));
  EXPECT_EQ(dec.CurrentStreamIndex(), 0);
  const int64_t first = dec.PicturePTS();
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(dec.PictureKeyFrame());
  EXPECT_EQ(dec.PictureType(), AV_PICTURE_TYPE_I);
  EXPECT_GE(dec.FilePosition(), 0);
  ASSERT_TRUE(dec.DecodeNextFrame(-1));
  // The second decode moves the first picture's time stamp into the previous value.
  EXPECT_EQ(dec.PreviousPicturePTS(), first);
  EXPECT_NE(dec.PicturePTS(), first);
  EXPECT_EQ(dec.PacketStreamIndex(), 0);
  EXPECT_NE(dec.PacketDTS(), AV_NOPTS_VALUE);
  EXPECT_NE(dec.PacketPTS(), AV_NOPTS_VALUE);
}

// An attached context stays its owner's: the decoder reports on it but neither reads nor closes it.
TEST_F(DecoderTest, AttachedContextIsReportedButNotRead) {
  const std::string path = fixtures::Path("small_240p.mts");
  AVFormatContext* ic = nullptr;
  ASSERT_EQ(ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
  {
    // The inner block destroys the decoder while the context is still in use, so the read after it
    // shows whether the context survived.
    TFFDecoder dec;
    ASSERT_TRUE(dec.AttachFormatContext(ic));
    EXPECT_FALSE(dec.OwnsContext());
    EXPECT_EQ(dec.StreamCount(), 2);
    EXPECT_EQ(FrameSizeFromReport(dec.GetFileInfoText()), "320x240");
    EXPECT_FALSE(dec.DecodeNextFrame(-1));
    EXPECT_EQ(dec.LastErrorMessage(), "file cannot be seeked, handle is readonly.");
    // Attaching null lets go of the context without closing it, and the same pointer is attached
    // again below.
    ASSERT_TRUE(dec.AttachFormatContext(nullptr));
    EXPECT_EQ(dec.StreamCount(), -1);
    ASSERT_TRUE(dec.AttachFormatContext(ic));
  }  // destroying the decoder leaves the context open
  AVPacket* pkt = ff::av_packet_alloc();
  EXPECT_EQ(ff::av_read_frame(ic, pkt), 0);
  ff::av_packet_free(&pkt);
  // The test opened this context and has to close it itself.
  ff::avformat_close_input(&ic);
}

// A context whose I/O cannot tell its size: FileSize falls back to the file on disk.
TEST_F(DecoderTest, FileSizeFallsBackToTheFileOnDisk) {
  const std::string path = fixtures::Path("small_240p.mts");
  FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  const int bufSize = 32768;
  // FFmpeg may free or replace this buffer, so it has to come from its own allocator.
  auto* buffer = static_cast<uint8_t*>(ff::av_malloc(bufSize));
  auto read = [](void* opaque, uint8_t* buf, int size) -> int {
    const size_t n = std::fread(buf, 1, static_cast<size_t>(size), static_cast<FILE*>(opaque));
    // The end of the data must be reported as AVERROR_EOF; a callback should not return zero for
    // it.
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  };
  AVIOContext* pb = ff::avio_alloc_context(buffer, bufSize, 0, file, read, nullptr, nullptr);  // no seek
  AVFormatContext* ic = ff::avformat_alloc_context();
  // With the I/O set beforehand, FFmpeg reads through the callback and keeps the path only as a
  // name, which the size lookup on disk needs.
  ic->pb = pb;
  ASSERT_EQ(ff::avformat_open_input(&ic, path.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(ff::avformat_find_stream_info(ic, nullptr), 0);
  ASSERT_LE(ff::avio_size(ic->pb), 0) << "the I/O must not know its size for this test";
  TCustomDecoder dec;
  ASSERT_TRUE(dec.AttachFormatContext(ic));
  EXPECT_EQ(dec.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
  // The decoder lets go first, so it never holds a pointer to a closed context.
  dec.AttachFormatContext(nullptr);
  ff::avformat_close_input(&ic);
  // Closing the input leaves I/O supplied by the caller alone. The buffer is freed through the I/O
  // context because FFmpeg may have swapped the one allocated above.
  ff::av_freep(&pb->buffer);
  ff::avio_context_free(&pb);
  std::fclose(file);
}

// A still image through the forced "image2" input: one picture, given again without reading; an
// odd-sized picture converts to exact BGR24 rows.
TEST_F(DecoderTest, StillImageWithOddSize) {
  TFFDecoder dec;
  ASSERT_TRUE(dec.LoadFile(fixtures::Path("still_odd.png"), "image2")) << dec.LastErrorMessage();
  EXPECT_EQ(dec.ForcedFormatName(), "image2");
  ASSERT_TRUE(dec.DecodeNextFrame(-1)) << dec.LastErrorMessage();
  ASSERT_TRUE(dec.DecodeNextFrame(-1)) << "a still image has one picture, given again";
  TBitmap bmp;
  ASSERT_TRUE(dec.GetBitmap(bmp));
  ASSERT_EQ(bmp.Width, 65);
  ASSERT_EQ(bmp.Height, 33);
  EXPECT_EQ(bmp.Stride, 196);  // 65 * 3 rounded up to 4 bytes
  // First, middle and last rows and columns are sampled; the last pixel of a row ends right before
  // the padding byte.
  for (int y : {0, 16, 32}) {
    for (int x : {0, 32, 64}) {
      const uint8_t* px = bmp.ScanLine(y) + 3 * x;
      EXPECT_EQ(px[0], 0x00) << x << "," << y;  // blue
      EXPECT_EQ(px[1], 0x80) << x << "," << y;  // green
      EXPECT_EQ(px[2], 0xFF) << x << "," << y;  // red
    }
  }
}

}  // namespace

namespace {

// Without its libraries the decoder refuses to open, naming the first one missing.
TEST_F(DecoderTest, RefusesToOpenWithoutItsLibraries) {
  const std::string path = fixtures::Path("small_240p.mts");
  const std::pair<TLibrary, const char*> cases[] = {{TLibrary::swscale, "LibSwScale not loaded."},
                                                    {TLibrary::avcodec, "LibAVCodec not loaded."}};
  for (const auto& [lib, message] : cases) {
    // The loader is shared by the whole program, so the library is missing for everyone until it
    // is loaded again.
    FFLoader().UnloadLibrary(lib);
    {
      TFFDecoder dec;
      EXPECT_FALSE(dec.LoadFile(path));
      EXPECT_EQ(dec.LastErrorMessage(), message);
      EXPECT_EQ(dec.StreamCount(), -1);
    }
    // Restores the full set, so the next case lacks only what it unloads itself.
    EnsureMediaLibraries();
  }
  TFFDecoder dec;
  EXPECT_TRUE(dec.LoadFile(path)) << "loaded again";
}

}  // namespace
