// The task item model: filling an item from a decoder, profile assignment, the size estimate,
// the state codes and the fitted thumbnail rectangle.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "MediaLibs.h"
#include "medialib/MediaTexts.h"
#include "profiles/PfDataAdapter.h"
#include "tasks/SettingText.h"
#include "tasks/VideoItemModel.h"

namespace fs = std::filesystem;

namespace {

// A selection service without a catalogue whose operation log is collected.
struct TLogSink {
  TPfDataAdapter Adapter{fixtures::Dir()};
  std::vector<std::string> Lines;
  TLogSink() {
    // The function keeps a pointer to this object, so the object must stay where it was built. A
    // replacing text first drops what was collected, so Lines holds only what came from the last
    // replacement on.
    Adapter.SetLogWriter([this](const std::string& text, bool replace) {
      if (replace) Lines.clear();
      Lines.push_back(text);
    });
  }
};

// Reports a failed load with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The decoder is returned even then, and the caller passes its ownership on to LoadMedia.
std::unique_ptr<TFFDecoder> Open(const std::string& path) {
  auto dec = std::make_unique<TFFDecoder>();
  EXPECT_TRUE(dec->LoadFile(path)) << path << ": " << dec->LastErrorMessage();
  return dec;
}

// A copy of a fixture under another name.
std::string CopyAs(const std::string& fixture, const std::string& name) {
  const fs::path dir = fs::path(fixtures::Dir()) / "items";
  fs::create_directories(dir);
  const fs::path out = dir / name;
  // Without overwriting, copy_file throws when a copy from an earlier run is still there.
  fs::copy_file(fixtures::Path(fixture), out, fs::copy_options::overwrite_existing);
  return out.string();
}

class ItemLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureMediaLibraries(); }
  // The test framework builds a new fixture object for each test, so every test starts with an
  // empty log.
  TLogSink Log;
};

TEST_F(ItemLoadTest, FillsTheItemFromTheDecoder) {
  const std::string path = CopyAs("small_240p.mts", "00001.MTS");
  TVideoItemModel row(&Log.Adapter);
  // The row takes over the decoder; from here on it is reached through row.Decoder().
  ASSERT_TRUE(row.LoadMedia(Open(path)));
  const TMediaInfo& item = row.MediaInfo();
  EXPECT_EQ(item.SourcePath, path);
  EXPECT_EQ(item.SourceName, "00001.MTS");
  EXPECT_EQ(row.SourceNameText, "00001.MTS");
  // The extension keeps the case of the file name and comes without its dot.
  EXPECT_EQ(row.ExtText, "MTS");
  EXPECT_EQ(item.InfoText, row.Decoder()->GetFileInfoText());
  // The leading space is part of the stored text, here and in the file size below.
  EXPECT_EQ(item.FormatName, " mpegts");
  EXPECT_EQ(item.FileSizeText, " " + SizeText(static_cast<int64_t>(fs::file_size(path))));
  EXPECT_EQ(item.DurationText, "00:00:02");
  EXPECT_EQ(row.LengthText, "00:00:02");
  EXPECT_EQ(item.SourceFrameSize, "320x240");
  EXPECT_EQ(item.SourceFrameRate, "25/1");
  EXPECT_EQ(item.Deinterlace, DeinterlaceChoices().front().Value);
  // A picture 320 pixels wide keeps its size as a thumbnail; the 1280x720 source further down is
  // reduced to this width.
  EXPECT_EQ(row.Thumbnail().Width, 320);
  EXPECT_EQ(row.Thumbnail().Height, 240);
  EXPECT_EQ(row.StateText, "未转换");
  EXPECT_TRUE(Log.Lines.empty());

  TVideoItemModel dotted(&Log.Adapter);
  // The name has two dots; only what follows the last one is the extension.
  dotted.LoadMedia(Open(CopyAs("small_240p.mts", "a.b.mts")));
  EXPECT_EQ(dotted.ExtText, "mts");
}

TEST_F(ItemLoadTest, AudioOnlySourceHasNoFrameSizeAndNoThumbnail) {
  TVideoItemModel row(&Log.Adapter);
  // A source without a video stream loads successfully and logs nothing: a missing thumbnail is a
  // failure only when there was a picture to decode.
  EXPECT_TRUE(row.LoadMedia(Open(fixtures::Path("audio_only.mts"))));
  EXPECT_EQ(row.MediaInfo().SourceFrameSize, "");
  EXPECT_EQ(row.MediaInfo().SourceFrameRate, "");
  EXPECT_TRUE(row.Thumbnail().Empty());
  // rfind with position 0 can only match at the start, so this tests for a prefix and leaves the
  // last digit of the seconds open.
  EXPECT_EQ(row.MediaInfo().DurationText.rfind("00:00:0", 0), 0u) << row.MediaInfo().DurationText;
  EXPECT_EQ(row.LengthText, row.MediaInfo().DurationText);
  EXPECT_TRUE(Log.Lines.empty());
}

// A larger picture is kept small, in its shape; the decoder the row keeps has let go of its
// pictures and decodes the first one again when asked.
TEST_F(ItemLoadTest, ThumbnailIsKeptSmallAndTheDecoderStartsAgain) {
  TVideoItemModel row(&Log.Adapter);
  ASSERT_TRUE(row.LoadMedia(Open(fixtures::Path("hd_720p50.mts"))));
  EXPECT_EQ(row.MediaInfo().SourceFrameSize, "1280x720");
  EXPECT_EQ(row.Thumbnail().Width, 320);
  // The shape is kept: 320 x 720 / 1280 = 180.
  EXPECT_EQ(row.Thumbnail().Height, 180);
  TFFDecoder& decoder = *row.Decoder();
  EXPECT_FALSE(decoder.PictureReady());
  ASSERT_TRUE(decoder.DecodeNextFrame(-1)) << decoder.LastErrorMessage();
  EXPECT_EQ(decoder.PictureWidth(), 1280);
  TFFDecoder fresh;
  ASSERT_TRUE(fresh.LoadFile(fixtures::Path("hd_720p50.mts")));
  ASSERT_TRUE(fresh.DecodeNextFrame(-1));
  // Equal time stamps with a decoder that was never used show that the row's decoder went back to
  // the first picture, rather than on to the one after the thumbnail.
  EXPECT_EQ(decoder.PicturePTS(), fresh.PicturePTS());
}

// A source whose only picture is cut off: the row stays, with the decoder's reason in the log.
TEST_F(ItemLoadTest, ThumbnailFailureIsLogged) {
  const std::string path = fixtures::RealMedia("panasonic_ag-hmc151_head_42pkt.mts");
  if (path.empty()) GTEST_SKIP() << "recording not available";
  TVideoItemModel row(&Log.Adapter);
  // The load reports failure, yet the frame size is filled in: it is known without a decoded
  // picture.
  EXPECT_FALSE(row.LoadMedia(Open(path)));
  EXPECT_EQ(row.MediaInfo().SourceFrameSize, "1920x1080");
  EXPECT_TRUE(row.Thumbnail().Empty());
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"***解码出现错误: stream eof reached."});
}

// A raw elementary stream has no container duration: the length stays unknown.
TEST_F(ItemLoadTest, UnknownDurationKeepsTheUnknownLength) {
  const std::string out = fixtures::Dir() + "/raw.h264";
  ASSERT_EQ(
      fixtures::Run(
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 "
          "-c:v libx264 -preset ultrafast -f h264 " +
          fixtures::ShellQuote(out)),
      0);
  auto dec = Open(out);
  TFileStreamInfo info;
  dec->GetFileStreamInfo(info);
  // -1 stands for an unknown duration; it must not reach the texts as a number.
  EXPECT_EQ(info.Duration, -1);
  EXPECT_NE(dec->GetFileInfoText().find("\r\nDuration: N/A\r\n"), std::string::npos);
  TVideoItemModel row(&Log.Adapter);
  EXPECT_TRUE(row.LoadMedia(std::move(dec)));
  // The two texts differ on purpose of the tests: the row shows a placeholder for the unknown
  // length, while the item's own duration text stays empty.
  EXPECT_EQ(row.LengthText, "[未知]");
  EXPECT_EQ(row.MediaInfo().DurationText, "");
  EXPECT_EQ(row.MediaInfo().SourceFrameSize, "160x120");
}

// A profile with two video and two audio entries.
std::unique_ptr<TProfile> MakeProfile(const std::string& defaultV, const std::string& defaultA) {
  // The arguments name the default entries and need not match any, which is how the tests reach a
  // profile whose defaults are not found.
  auto p = std::make_unique<TProfile>();
  p->Name = "MP4";
  p->FullName = "MP4 视频";
  p->Desc = "H.264 + AAC";
  p->ExtName = "mp4";
  p->DefaultVCodec = defaultV;
  p->DefaultACodec = defaultA;
  p->Metadata = std::make_unique<TMetadata>();
  for (const char* name : {"H264", "MPEG4"}) {
    auto v = std::make_unique<TVideoCodc>();
    v->Name = name;
    v->Codec = std::string(name) == "H264" ? "libx264" : "mpeg4";
    // The two entries differ in codec, size and bitrate, and only these tell them apart; frame
    // rate, zoom and aspect are the same in both.
    v->Size = std::string(name) == "H264" ? "1280x720" : "ignore_me";
    v->Bitrate = std::string(name) == "H264" ? "1200K" : "800K";
    v->FrameRate = "25";
    v->Zoom = "letterbox";
    v->Aspect = "16:9";
    p->VideoCodecs.push_back(std::move(v));
  }
  for (const char* name : {"AAC", "MP3"}) {
    auto a = std::make_unique<TAudioCodc>();
    a->Name = name;
    a->Codec = std::string(name) == "AAC" ? "aac" : "libmp3lame";
    a->Bitrate = std::string(name) == "AAC" ? "128K" : "96K";
    a->SampleRate = "48000";
    a->Channels = "2";
    p->AudioCodecs.push_back(std::move(a));
  }
  return p;
}

TEST(ItemProfileTest, DefaultEntriesAreCopied) {
  // MPEG4 is the second entry, so the checks fail if the default is taken by position and not by
  // name.
  auto profile = MakeProfile("MPEG4", "AAC");
  TVideoItemModel row(nullptr);
  row.AssignProfile(*profile);
  const TMediaInfo& item = row.MediaInfo();
  EXPECT_EQ(item.Profile, profile.get());
  EXPECT_EQ(item.VideoCodec, "mpeg4");
  EXPECT_EQ(item.FrameSize, "ignore_me");
  EXPECT_EQ(item.VideoBitrate, "800K");
  EXPECT_EQ(item.AspectRatio, "16:9");
  EXPECT_EQ(item.FrameRate, "25");
  EXPECT_EQ(item.ZoomMode, "letterbox");
  EXPECT_EQ(item.VideoCodc, profile->VideoCodecs[1].get());
  EXPECT_EQ(item.AudioCodec, "aac");
  EXPECT_EQ(item.AudioBitrate, "128K");
  EXPECT_EQ(item.SampleRate, "48000");
  EXPECT_EQ(item.Channels, "2");
  // A new item has the volume 0; the 100 comes with the assigned profile.
  EXPECT_EQ(item.Volume, 100);
  EXPECT_EQ(item.AudioCodc, profile->AudioCodecs[0].get());
  EXPECT_EQ(row.LastAudioCodc(), profile->AudioCodecs[0].get());
  EXPECT_EQ(item.ExtName, "mp4");
  // Like the profile and its entries, the metadata is pointed at and stays owned by the profile.
  EXPECT_EQ(item.Metadata, profile->Metadata.get());
  EXPECT_EQ(row.ProfileNameText, "MP4 视频");
  EXPECT_EQ(row.ProfileHint, "MP4 视频\r\nH.264 + AAC");
}

// No matching entry: that half keeps its values and the last entry becomes the source of
// "default" bitrates.
TEST(ItemProfileTest, UnmatchedDefaultsKeepTheFields) {
  auto first = MakeProfile("H264", "MP3");
  auto second = MakeProfile("nothing", "nothing");
  // 2000K occurs nowhere else in the two profiles, so the last check can tell exactly which entry
  // gave the bitrate.
  second->VideoCodecs.back()->Bitrate = "2000K";
  second->ExtName = "mkv";
  TVideoItemModel row(nullptr);
  row.AssignProfile(*first);
  row.MediaInfo().VideoBitrate = "default";
  // Assigning a profile also runs the estimate, which is why "default" is already a number below
  // without a call to UpdateEstimatedSize.
  row.AssignProfile(*second);
  const TMediaInfo& item = row.MediaInfo();
  EXPECT_EQ(item.Profile, second.get());
  EXPECT_EQ(item.VideoCodec, "libx264");
  // The item still points into the first profile while LastVideoCodc points into the second, so
  // after such a change both profiles must stay alive.
  EXPECT_EQ(item.VideoCodc, first->VideoCodecs[0].get());
  EXPECT_EQ(item.AudioCodec, "libmp3lame");
  EXPECT_EQ(item.ExtName, "mkv");
  EXPECT_EQ(row.LastVideoCodc(), second->VideoCodecs.back().get());
  EXPECT_EQ(item.VideoBitrate, "2000K") << "\"default\" is taken from the last entry looked at";

  TProfile empty;
  empty.ExtName = "avi";
  TVideoItemModel bare(nullptr);
  bare.AssignProfile(empty);
  // With no audio entry to copy, the volume stays at 0, whereas the extension is taken from the
  // profile in any case.
  EXPECT_EQ(bare.MediaInfo().Volume, 0);
  EXPECT_EQ(bare.MediaInfo().ExtName, "avi");
  EXPECT_EQ(bare.LastVideoCodc(), nullptr);
}

TEST(ItemEstimateTest, Table) {
  auto profile = MakeProfile("H264", "AAC");  // entry bitrates 1200K and 128K
  struct TCase {
    const char* name;
    std::string video, audio;
    // Sets up the item's trim; an empty function leaves the item without one.
    std::function<void(TMediaInfo&)> trim;
    std::string size;
    std::string videoAfter, audioAfter;
  };
  auto trim = [](bool enabled, int64_t us) {
    return [=](TMediaInfo& m) {
      m.DurationEft = std::make_unique<TDurationEft>();
      m.DurationEft->Enabled = enabled;
      m.DurationEft->Duration = us;
    };
  };
  // With 1200K and 128K one second takes 1200/8 + 128/8 = 166 KB, so sixty take 9960 KB, which is
  // 9.73MB. With 192 for the audio it is 174 KB a second, 10440 KB or 10.20MB. The streams are
  // treated differently: audio that cannot be read counts as 192, video without its K makes the
  // size unknown, and an empty video bitrate counts as nothing, leaving 16 x 60 = 960 KB.
  const TCase cases[] = {
      {"sixty seconds", "1200K", "128K", trim(true, 60'000'000), "9.73MB", "1200K", "128K"},
      {"defaults from the entries", "default", "default", trim(true, 60'000'000), "9.73MB", "1200K", "128K"},
      {"audio without a number uses 192", "1200K", "fastK", trim(true, 60'000'000), "10.20MB", "1200K", "fastK"},
      {"audio without K uses 192", "1200K", "128", trim(true, 60'000'000), "10.20MB", "1200K", "128"},
      {"no video bitrate", "", "128K", trim(true, 60'000'000), "960.00KB", "", "128K"},
      {"video without a number", "1200", "128K", trim(true, 60'000'000), "未知", "1200", "128K"},
      {"trim never applied", "1200K", "128K", trim(false, 0), "", "1200K", "128K"},
      {"applied trim of no length", "1200K", "128K", trim(true, 0), "", "1200K", "128K"},
      {"no trim and no source", "1200K", "128K", nullptr, "", "1200K", "128K"},
  };
  for (const TCase& c : cases) {
    TVideoItemModel row(nullptr);
    // The assignment writes the entries' bitrates into the item, so it has to come before the
    // values of the case are set.
    row.AssignProfile(*profile);
    TMediaInfo& item = row.MediaInfo();
    item.VideoBitrate = c.video;
    item.AudioBitrate = c.audio;
    // Calling an empty std::function throws, hence the test for the case without a trim.
    if (c.trim) c.trim(item);
    row.UpdateEstimatedSize();
    EXPECT_EQ(row.SizeText, c.size) << c.name;
    EXPECT_EQ(item.VideoBitrate, c.videoAfter) << c.name;
    // Only "default" is replaced in the item. The 192 is used for the sum alone, and a text such
    // as "fastK" stays as it was.
    EXPECT_EQ(item.AudioBitrate, c.audioAfter) << c.name;
  }
}

TEST_F(ItemLoadTest, EstimateUsesTheSourceDuration) {
  auto profile = MakeProfile("H264", "AAC");
  TVideoItemModel row(&Log.Adapter);
  row.LoadMedia(Open(fixtures::Path("small_240p.mts")));
  // No trim is set, so the length comes from the source loaded before; the assignment itself
  // brings the size text up to date.
  row.AssignProfile(*profile);
  EXPECT_EQ(row.SizeText, "332.00KB");  // (150 + 16) x 2 s x 1024 bytes
}

TEST(ItemStateTest, Table) {
  struct TCase {
    int code;
    const char* text;
    bool gauge;
    int progress;
    bool iconEnabled;
    bool converting;
  };
  // Each state from a row that is converting at 40 percent with a stop requested.
  const TCase cases[] = {
      {0, "转换完成", false, 40, true, false}, {1, "转换中...", true, 75, false, true},
      {2, "暂停中", true, 40, false, true},    {3, "转换中...", true, 40, false, true},
      {4, "已终止", false, 0, true, false},    {5, "正在终止...", false, 0, false, true},
      {6, "等待中...", true, 0, false, true},
  };
  for (const TCase& c : cases) {
    TVideoItemModel row(nullptr);
    // The progress of 40 differs from the 75 passed next, so the result shows what a state does
    // with it: 1 takes the 75, while 0, 2 and 3 keep the 40 and 4, 5 and 6 go back to 0.
    ASSERT_TRUE(row.SetState(1, 40));
    row.MediaInfo().StopRequested = true;
    ASSERT_TRUE(row.SetState(c.code, 75));
    EXPECT_EQ(row.StateText, c.text) << c.code;
    EXPECT_EQ(row.GaugeVisible, c.gauge) << c.code;
    EXPECT_EQ(row.GaugeProgress, c.progress) << c.code;
    EXPECT_EQ(row.ProfileIconEnabled, c.iconEnabled) << c.code;
    // Paused, stopping and waiting rows count as converting too. The profile icon is enabled
    // exactly when this is false.
    EXPECT_EQ(row.MediaInfo().Converting, c.converting) << c.code;
    // A finished or (again) converting row, like a terminated one, is no longer being stopped.
    EXPECT_EQ(row.MediaInfo().StopRequested, c.code != 0 && c.code != 1 && c.code != 4) << c.code;
  }
  TVideoItemModel row(nullptr);
  ASSERT_TRUE(row.SetState(1, 40));
  // 7 is the first code without a state: it is refused, and neither the text nor the progress
  // changes.
  EXPECT_FALSE(row.SetState(7, 90));
  EXPECT_EQ(row.StateText, "转换中...");
  EXPECT_EQ(row.GaugeProgress, 40);
  // The error text is a constant of its own; none of the seven codes above shows it.
  EXPECT_STREQ(TVideoItemModel::kStateError, "发生错误!");
}

TEST(ItemThumbnailTest, FittedRectangle) {
  const TRect image{0, 0, 62, 41};
  // The width limits here: 1080 x 62 / 1920 = 34.875 high, which leaves (41 - 34.875) / 2 = 3.06
  // above and below. The margin is rounded to 3 and taken from both sides, giving 3 and 38.
  EXPECT_EQ(FittedRect(image, 1920, 1080), (TRect{0, 3, 62, 38}));
  EXPECT_EQ(FittedRect(image, 1080, 1920), (TRect{19, 0, 43, 41}));         // (62 - 23.06) / 2 = 19.47
  // A margin of exactly one half goes to the even number. As it is rounded once and used on both
  // sides, the fitted height becomes 6 here and 2 in the next line, not 5 and 3.
  EXPECT_EQ(FittedRect(TRect{0, 0, 10, 10}, 10, 5), (TRect{0, 2, 10, 8}));  // 2.5 goes to 2
  EXPECT_EQ(FittedRect(TRect{0, 0, 10, 10}, 10, 3), (TRect{0, 4, 10, 6}));  // 3.5 goes to 4
  // The rectangle need not start at 0: a square picture fills it, and its corner stays at 5,5.
  EXPECT_EQ(FittedRect(TRect{5, 5, 15, 15}, 4, 4), (TRect{5, 5, 15, 15}));
  // A picture without width or height has no shape to fit, so there is no result rather than an
  // empty rectangle.
  EXPECT_FALSE(FittedRect(image, 0, 1080).has_value());
  EXPECT_FALSE(FittedRect(image, 1920, 0).has_value());
}

TEST(ItemLifetimeTest, ItemsOutliveTheirRows) {
  TMediaInfo* item = nullptr;
  {
    TVideoItemModel row(nullptr);
    // The pointer is read after the row is destroyed, so the item must not go with it; as a plain
    // member of the row it would leave this pointer dangling.
    item = &row.MediaInfo();
    item->SourceName = "kept.mts";
  }
  EXPECT_EQ(item->SourceName, "kept.mts");
  const TMediaInfo fresh;
  EXPECT_EQ(fresh.Volume, 0);
  EXPECT_EQ(fresh.Profile, nullptr);
  EXPECT_FALSE(fresh.Converting || fresh.StopRequested);
  // The effects are null until they are set, so code that reads them has to test the pointer
  // before the Enabled flag.
  EXPECT_FALSE(fresh.DurationEft || fresh.CropEft || fresh.WaterMarkEft);
}

}  // namespace

// The real 1080i recordings report their picture rate (not the field rate) to the row.
TEST_F(ItemLoadTest, InterlacedRecordingsReportTheirPictureRate) {
  // Interlaced video has two fields to a picture: 50 fields a second are 25 pictures, and
  // 60000/1001 fields are 30000/1001 pictures.
  for (const auto& [file, rate] :
       {std::pair<std::string, std::string>{"sony_ilce7m3_avchd_1080i50_ac3_pgs.mts", "25/1"},
        {"panasonic_1080i5994_ac3_remuxed188.mts", "30000/1001"}}) {
    const std::string path = fixtures::RealMedia(file);
    // Goes on to the next recording, so that one missing file does not keep the other from being
    // tested.
    if (path.empty()) continue;
    TVideoItemModel row(&Log.Adapter);
    ASSERT_TRUE(row.LoadMedia(Open(path))) << file;
    EXPECT_EQ(row.MediaInfo().SourceFrameRate, rate) << file;
  }
}

TEST(ItemChoicesTest, DeinterlaceChoicesInPanelOrder) {
  std::vector<std::pair<std::string, std::string>> got;
  // Copied into pairs so that one comparison covers captions, values and order. The order matters
  // because SetDeinterlaceAt takes a position in this list: 2 has to mean "keep".
  for (const TSettingChoice& c : DeinterlaceChoices()) got.emplace_back(c.Caption, c.Value);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"自动", "auto"}, {"双倍帧率", "double"}, {"保持隔行", "keep"}, {"关闭", "off"}};
  EXPECT_EQ(got, want);
  // The initial value of an item has to be the first choice, or a new row would start with another
  // entry than the list does.
  EXPECT_EQ(TMediaInfo{}.Deinterlace, "auto");
}
