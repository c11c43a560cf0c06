// Whole batches through the task list: every profile of the catalogue, a parallel batch, pause,
// progress and stop.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "TaskListHarness.h"

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The container written for an output extension: ffprobe's format name, followed for ISO files by
// the major brand and for Matroska files by the document type (one demuxer reads each family).
std::string ExpectedContainer(const std::string& ext) {
  const std::string iso = "mov,mp4,m4a,3gp,3g2,mj2 ", ebml = "matroska,webm ";
  static const std::map<std::string, std::string> containers = {
      {"mp4", iso + "isom"},   {"m4v", iso + "M4V"}, {"mov", iso + "qt"},
      {"3gp", iso + "3gp"},    {"3g2", iso + "3g2"}, {"mkv", ebml + "matroska"},
      {"webm", ebml + "webm"}, {"avi", "avi"},       {"mpg", "mpeg"},
      {"mpeg", "mpeg"},        {"vob", "mpeg"},      {"dvd", "mpeg"},
      {"vcd", "mpeg"},         {"svcd", "mpeg"},     {"flv", "flv"},
      {"wmv", "asf"},          {"asf", "asf"},       {"ts", "mpegts"},
      {"m2ts", "mpegts"},      {"mp3", "mp3"},       {"ac3", "ac3"},
      {"wav", "wav"},          {"m4a", iso + "M4A"}, {"flac", "flac"},
      {"opus", "ogg"}};
  auto it = containers.find(ext);
  return it == containers.end() ? "?" + ext : it->second;
}

// What a file holds in the terms of ExpectedContainer; 3GPP brands keep only their family
// ("3gp4", "3gp6" give "3gp").
std::string WrittenContainer(const std::string& file) {
  std::string container = Trimmed(fixtures::ProbeEntry(file, "", "format_name"));
  if (container.rfind("mov,", 0) == 0) {
    std::string brand =
        Trimmed(fixtures::Capture("ffprobe -v error -show_entries format_tags=major_brand -of "
                                  "default=nw=1:nk=1 " +
                                  fixtures::ShellQuote(file)));
    if (brand.rfind("3gp", 0) == 0 || brand.rfind("3g2", 0) == 0) brand.resize(3);
    container += " " + brand;
  } else if (container == "matroska,webm") {
    // EBML DocType element: id 42 82, a one-byte size, the text.
    std::ifstream in(file, std::ios::binary);
    std::string head(64, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const auto id = head.find("\x42\x82");
    if (id != std::string::npos && id + 3 < head.size())
      container += " " + head.substr(id + 3, static_cast<unsigned char>(head[id + 2]) & 0x7F);
  }
  return container;
}

// The codec ffprobe names for an encoder.
std::string CodecOfEncoder(const std::string& encoder) {
  static const std::map<std::string, std::string> codecs = {{"libx264", "h264"},
                                                            {"mpeg4", "mpeg4"},
                                                            {"libxvid", "mpeg4"},
                                                            {"mpeg2video", "mpeg2video"},
                                                            {"mpeg1video", "mpeg1video"},
                                                            {"wmv2", "wmv2"},
                                                            {"libvpx", "vp8"},
                                                            {"libvpx-vp9", "vp9"},
                                                            {"flv", "flv1"},
                                                            {"h263", "h263"},
                                                            {"aac", "aac"},
                                                            {"libmp3lame", "mp3"},
                                                            {"ac3", "ac3"},
                                                            {"pcm_s16le", "pcm_s16le"},
                                                            {"wmav2", "wmav2"},
                                                            {"libvorbis", "vorbis"},
                                                            {"libopus", "opus"},
                                                            {"mp2", "mp2"},
                                                            {"libx265", "hevc"},
                                                            {"libsvtav1", "av1"},
                                                            {"prores_ks", "prores"},
                                                            {"dnxhd", "dnxhd"},
                                                            {"flac", "flac"}};
  auto it = codecs.find(encoder);
  return it == codecs.end() ? "?" + encoder : it->second;
}

// Decodes the whole file; true when ffmpeg reads it to the end without an error.
bool Playable(const std::string& file) {
  return fixtures::Run("ffmpeg -nostdin -v error -xerror -i " + fixtures::ShellQuote(file) +
                       " -f null - 2>/dev/null") == 0;
}

// Packets of the first video stream (a stream can be declared and stay empty).
int VideoPackets(const std::string& file) {
  return std::atoi(fixtures::Capture("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                                     "stream=nb_read_packets -of csv=p=0 " +
                                     fixtures::ShellQuote(file))
                       .c_str());
}

double DurationOf(const std::string& file) { return std::atof(fixtures::ProbeEntry(file, "", "duration").c_str()); }

class TaskListConvert : public TaskListHarness {};

}  // namespace

TEST_F(TaskListConvert, EveryProfileOfTheCatalogueConvertsTheShortClip) {
  std::vector<const TProfile*> profiles;
  for (const auto& c : Adapter->Service().General().Categories)
    for (const auto& p : c.Category->Profiles) profiles.push_back(p.get());
  ASSERT_GE(profiles.size(), 20u);

  const std::string clip = fixtures::Path("small_240p.mts");
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(profiles.size(), clip)), static_cast<int>(profiles.size()));
  // One profile per row, given as the chooser gives it to the clicked row.
  for (size_t i = 0; i < profiles.size(); ++i) {
    Click(static_cast<int>(i));
    Adapter->SetCurrentProfile(*profiles[i]);
  }
  List->SelectAll();
  ASSERT_TRUE(List->StartConversion());
  EXPECT_TRUE(List->Converting());
  ASSERT_TRUE(WaitIdle());

  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  for (size_t i = 0; i < profiles.size(); ++i) {
    const TTaskRow& row = Row(static_cast<int>(i));
    const TProfile& profile = *row.MediaInfo().Profile;
    SCOPED_TRACE(profile.Name + " " + profile.FullName);
    EXPECT_EQ(row.Item.StateText, "转换完成");
    ASSERT_FALSE(row.OutputFile.empty());
    ASSERT_TRUE(std::filesystem::exists(row.OutputFile)) << row.OutputFile;
    EXPECT_GT(std::filesystem::file_size(row.OutputFile), 1000u);

    const std::string ext = row.MediaInfo().ExtName;
    EXPECT_EQ(WrittenContainer(row.OutputFile), ExpectedContainer(ext));
    const std::string vcodec = Trimmed(fixtures::ProbeEntry(row.OutputFile, "v:0", "codec_name"));
    const std::string acodec = Trimmed(fixtures::ProbeEntry(row.OutputFile, "a:0", "codec_name"));
    if (row.MediaInfo().VideoCodc != nullptr) {
      // An .flv output takes its container's own video encoder.
      const std::string encoder = ext == "flv" ? "flv" : row.MediaInfo().VideoCodec;
      EXPECT_EQ(vcodec, encoder == "copy" ? "h264" : CodecOfEncoder(encoder));  // copies keep the clip's
      EXPECT_GT(VideoPackets(row.OutputFile), 20);
    } else {
      EXPECT_EQ(vcodec, "");
    }
    EXPECT_EQ(acodec, row.MediaInfo().AudioCodec == "copy" ? "ac3" : CodecOfEncoder(row.MediaInfo().AudioCodec));
  }
  // The batch is over: nothing selected, no tasks, idle actions.
  EXPECT_TRUE(List->SelectedKeys().empty());
  EXPECT_EQ(List->Encoder().TaskCount(), 0);
  EXPECT_TRUE(List->RunningTasks().empty());
}

TEST_F(TaskListConvert, FourRowsWithTwoProfilesConvertAtOnceAndRowsWithoutProfileWait) {
  const std::string clip = fixtures::Path("long_240p.mts");
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(6, clip)), 6);
  Click(0);
  Click(1, {.Ctrl = true});
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  Click(2);
  Click(3, {.Ctrl = true});
  Adapter->SetCurrentProfile(ProfileNamed("DivX"));
  List->SelectAll();  // rows 4 and 5 have no profile

  // Watch how many rows convert at the same time, and that a finished row leaves the
  // selection at once while the profile-less rows stay selected during the batch.
  size_t mostAtOnce = 0;
  bool finishedStillSelected = false, waitingDeselected = false;
  View.OnRowChanged = [&](const TTaskRow&) {
    size_t converting = 0;
    for (const auto& r : List->Rows()) converting += r->MediaInfo().Converting ? 1 : 0;
    mostAtOnce = std::max(mostAtOnce, converting);
    for (const auto& r : List->Rows()) {
      if (r->Item.StateText == "转换完成" && List->IsSelected(r->MediaInfo().ItemKey)) finishedStillSelected = true;
      if (List->Converting() && r->MediaInfo().Profile == nullptr && !List->IsSelected(r->MediaInfo().ItemKey))
        waitingDeselected = true;
    }
  };
  ASSERT_TRUE(List->StartConversion());
  EXPECT_EQ(List->Encoder().TaskCount(), 4);
  EXPECT_EQ(View.Actions[TListAction::RmvItem], false);
  EXPECT_EQ(View.Actions[TListAction::ClearAll], false);
  // The panels keep their content but are disabled while the batch runs.
  EXPECT_EQ(View.QuickResets.back(), std::make_pair(true, false));
  EXPECT_EQ(View.DetailResets.back(), std::make_pair(true, false));
  ASSERT_TRUE(WaitIdle());
  View.OnRowChanged = nullptr;

  EXPECT_EQ(mostAtOnce, 4u);
  EXPECT_FALSE(finishedStillSelected);
  EXPECT_FALSE(waitingDeselected);
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(Row(p).Item.StateText, "转换完成");
    EXPECT_NEAR(DurationOf(Row(p).OutputFile), 20.0, 1.0);
  }
  EXPECT_EQ(fixtures::ProbeEntry(Row(0).OutputFile, "", "format_name").find("mp4") != std::string::npos, true);
  EXPECT_EQ(Trimmed(fixtures::ProbeEntry(Row(2).OutputFile, "", "format_name")), "avi");
  for (int p = 4; p < 6; ++p) EXPECT_EQ(Row(p).Item.StateText, "未转换");
  // The all-ended event: nothing selected, clear enabled, convert, pause and stop disabled.
  EXPECT_TRUE(List->SelectedKeys().empty());
  EXPECT_EQ(View.Actions[TListAction::ClearAll], true);
  EXPECT_EQ(View.Actions[TListAction::Convert], false);
  EXPECT_EQ(View.Actions[TListAction::CvtPause], false);
  EXPECT_EQ(View.Actions[TListAction::CvtStop], false);
  EXPECT_EQ(List->Encoder().TaskCount(), 0);
  EXPECT_EQ(View.BatchEnds, 1);
}

TEST_F(TaskListConvert, PauseProgressAndStopMidBatch) {
  const std::string clip = fixtures::Path("long_240p.mts");
  ASSERT_EQ(List->AddFiles({clip, clip}), 2);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  ASSERT_TRUE(List->StartConversion());

  // Both rows report progress (they count as converting from the start), then the batch is paused.
  std::set<const TTaskRow*> reporting;
  View.OnProgress = [&](const TTaskRow& row, const TProgressInfo&) { reporting.insert(&row); };
  ASSERT_TRUE(
      WaitWhilePumping([&] { return reporting.size() == 2; }, std::chrono::milliseconds(5), std::chrono::seconds(60)));
  View.OnProgress = nullptr;
  EXPECT_EQ(Row(0).Item.StateText, "转换中...");
  EXPECT_TRUE(Row(0).Item.GaugeVisible);
  List->PauseResume(2);
  EXPECT_EQ(Row(0).Item.StateText, "暂停中");
  EXPECT_EQ(Row(1).Item.StateText, "暂停中");
  SleepWhilePumping(std::chrono::milliseconds(300));

  // A report that a task sent before it reached the pause gate leaves the row paused.
  const int task = List->RunningTasks().begin()->first;
  TTaskRow& reported = *List->RunningTasks().begin()->second;
  TProgressInfo info;
  info.TaskIndex = task;
  info.CurrentDuration = 30'000'000;
  info.TotalDuration = 120'000'000;
  List->FFEncoderProgress(nullptr, &info);
  EXPECT_EQ(reported.Item.StateText, "暂停中");

  // Resumed: a report of 30 s out of 120 s shows 25 %; one with an unknown total changes nothing.
  List->PauseResume(3);
  EXPECT_EQ(Row(0).Item.StateText, "转换中...");
  List->FFEncoderProgress(nullptr, &info);
  EXPECT_EQ(reported.Item.GaugeProgress, 25);
  EXPECT_EQ(reported.Item.StateText, "转换中...");
  info.CurrentDuration = 90'000'000;
  info.TotalDuration = -1;
  List->FFEncoderProgress(nullptr, &info);
  EXPECT_EQ(reported.Item.GaugeProgress, 25);
  info.TaskIndex = 99;
  info.TotalDuration = 120'000'000;
  List->FFEncoderProgress(nullptr, &info);  // unknown task: nothing happens
  EXPECT_EQ(reported.Item.GaugeProgress, 25);

  List->StopAll();

  EXPECT_FALSE(List->Converting());
  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Row(p).Item.StateText, "已终止");
    EXPECT_FALSE(Row(p).Item.GaugeVisible);
    EXPECT_FALSE(Row(p).MediaInfo().Converting);
    EXPECT_FALSE(Row(p).MediaInfo().StopRequested);
    // The partial output was closed properly: it plays, and it is shorter than the source.
    ASSERT_TRUE(std::filesystem::exists(Row(p).OutputFile));
    EXPECT_TRUE(Playable(Row(p).OutputFile));
    const double seconds = DurationOf(Row(p).OutputFile);
    EXPECT_GT(seconds, 0.0);
    EXPECT_LT(seconds, 19.0);
  }
  EXPECT_TRUE(List->SelectedKeys().empty());
  EXPECT_TRUE(List->RunningTasks().empty());
  EXPECT_EQ(List->Encoder().TaskCount(), 0);
  EXPECT_FALSE(List->Encoder().Working());
  EXPECT_EQ(Adapter->CurrentItem(), nullptr);
  EXPECT_EQ(View.Actions[TListAction::ClearAll], true);
  EXPECT_EQ(View.Actions[TListAction::CvtStop], false);

  // The list can run the next batch.
  List->SelectAll();
  List->RemoveSelected();
  ASSERT_EQ(List->AddFiles({fixtures::Path("small_240p.mts")}), 1);
  Click(0);
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Row(0).Item.StateText, "转换完成");
}

TEST_F(TaskListConvert, DestroyingTheListMidBatchStopsTheTasksFirst) {
  const std::string clip = fixtures::Path("long_240p.mts");
  ASSERT_EQ(List->AddFiles({clip, clip}), 2);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitWhilePumping([&] { return View.ProgressReports > 0; }, std::chrono::milliseconds(5),
                               std::chrono::seconds(60)));
  const std::string output = Row(0).OutputFile;
  List.reset();
  // The tasks were stopped, not abandoned: the partial output is complete and playable.
  EXPECT_TRUE(Playable(output));
  EXPECT_LT(DurationOf(output), 19.0);
}

TEST_F(TaskListConvert, AudioOnlyProfileAfterAVideoProfileConvertsAsIfChosenFirst) {
  // Each row gets two profiles one after the other; rows 4 to 7 get only the second one. The
  // second profile alone decides the estimate and the file.
  const std::pair<const char*, const char*> sequences[] = {
      {"MP4", "MP3"}, {"MP4", "WAV"}, {"MP4", "AC3"}, {"MP3", "MP4"}};
  const std::string clip = fixtures::Path("small_240p.mts");
  ASSERT_EQ(List->AddFiles(std::vector<std::string>(8, clip)), 8);
  for (int i = 0; i < 4; ++i) {
    Click(i);
    Adapter->SetCurrentProfile(ProfileNamed(sequences[i].first));
    Adapter->SetCurrentProfile(ProfileNamed(sequences[i].second));
    Click(i + 4);
    Adapter->SetCurrentProfile(ProfileNamed(sequences[i].second));
  }
  Click(0);
  for (int i = 1; i < 4; ++i) Click(i, {.Ctrl = true});
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(View.TaskErrors.empty()) << ::testing::PrintToString(View.TaskErrors);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(std::string(sequences[i].first) + " then " + sequences[i].second);
    const TTaskRow& row = Row(i);
    EXPECT_EQ(row.Item.SizeText, Row(i + 4).Item.SizeText);
    ASSERT_EQ(row.Item.StateText, "转换完成");
    const std::string ext = row.MediaInfo().ExtName;
    EXPECT_EQ(WrittenContainer(row.OutputFile), ExpectedContainer(ext));
    const std::string vcodec = Trimmed(fixtures::ProbeEntry(row.OutputFile, "v:0", "codec_name"));
    EXPECT_EQ(vcodec, row.MediaInfo().VideoCodc ? CodecOfEncoder(row.MediaInfo().VideoCodec) : "");
    EXPECT_EQ(Trimmed(fixtures::ProbeEntry(row.OutputFile, "a:0", "codec_name")),
              CodecOfEncoder(row.MediaInfo().AudioCodec));
    EXPECT_NEAR(DurationOf(row.OutputFile), 2.0, 0.2);
  }
  EXPECT_EQ(Trimmed(fixtures::ProbeEntry(Row(3).OutputFile, "v:0", "codec_name")), "h264");
}

TEST_F(TaskListConvert, RowStoppedInAnEarlierBatchShowsItsNewRun) {
  // A row whose task finished while the batch was being stopped keeps nothing of that stop.
  ASSERT_EQ(List->AddFiles({fixtures::Path("long_240p.mts")}), 1);
  Click(0);
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  Row(0).MediaInfo().StopRequested = true;
  Row(0).Item.SetState(isFinished, 100);
  List->Encoder().SetProgressInterval(100);
  bool terminating = false;
  View.OnRowChanged = [&](const TTaskRow& row) { terminating |= row.Item.StateText == "正在终止..."; };
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  View.OnRowChanged = nullptr;
  EXPECT_GT(View.ProgressReports, 0);
  EXPECT_FALSE(terminating);
  EXPECT_EQ(Row(0).Item.StateText, "转换完成");
}

// A watermark that cannot be drawn is not left out quietly: its task ends with the reason, the
// other tasks of the batch convert.
TEST_F(TaskListConvert, WatermarkThatCannotBeDrawnEndsItsTaskWithTheReason) {
  const std::string clip = fixtures::Path("small_240p.mts");
  struct TCase {
    const char* Name;
    bool Measures, Draws;
    int TextWidth, DrawCalls;
    const char* Error;
  };
  for (const TCase& c :
       {TCase{"drawing fails", true, false, 40, 1, "水印无法绘制: 不能在 24 位的画面上绘制文字"},
        TCase{"text larger than the picture", true, true, 400, 0,
              "水印无法绘制: 文字 \"水印\" 有 400x30 像素, 比输出画面 320x240 大"},
        TCase{"text not measured", false, true, 40, 0, "水印无法绘制: 无法测量文字 \"水印\" 的大小"}}) {
    SCOPED_TRACE(c.Name);
    Log.clear();
    ASSERT_EQ(List->AddFiles({clip, clip}), 2);
    List->SelectAll();
    Adapter->SetCurrentProfile(ProfileNamed("DivX"));
    Row(0).MediaInfo().FrameSize = "320x240";
    auto& mark = Row(0).MediaInfo().WaterMarkEft = std::make_unique<TWarterMarkEft>();
    mark->Enabled = true;
    mark->Text = "水印";
    mark->Left = mark->Top = 10;
    std::atomic<int> draws{0};
    TWatermarkPainter painter;
    painter.Measure = [&](const TWatermarkFont&, const std::string&, int& w, int& h) {
      w = c.TextWidth;
      h = 30;
      return c.Measures;
    };
    painter.Draw = [&](TBitmap&, const TWatermarkFont&, const std::string&, int, int) {
      ++draws;
      return c.Draws;
    };
    List->SetWatermarkPainter(painter);
    ASSERT_TRUE(List->StartConversion());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(draws.load(), c.DrawCalls);
    EXPECT_EQ(Row(0).ErrorText, c.Error);
    EXPECT_NE(std::find(Log.begin(), Log.end(), std::string("***small_240p.mts: ") + c.Error), Log.end())
        << ::testing::PrintToString(Log);
    EXPECT_EQ(Row(1).Item.StateText, "转换完成");
    List->ClearAll();
  }
}

// A crop and a watermark given to a recording without video do not apply: it converts, and one
// log line says so.
TEST_F(TaskListConvert, CropAndWatermarkOfARecordingWithoutVideoDoNotApply) {
  ASSERT_EQ(List->AddFiles({fixtures::Path("audio_only.mts")}), 1);
  List->SelectAll();
  Adapter->SetCurrentProfile(ProfileNamed("MP4"));
  TMediaInfo& item = Row(0).MediaInfo();
  item.CropEft = std::make_unique<TCropEft>();
  item.CropEft->Enabled = true;
  item.CropEft->Top = item.CropEft->Bottom = 10;
  item.WaterMarkEft = std::make_unique<TWarterMarkEft>();
  item.WaterMarkEft->Enabled = true;
  item.WaterMarkEft->Text = "ABC";
  Log.clear();
  ASSERT_TRUE(List->StartConversion());
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Row(0).Item.StateText, "转换完成") << Row(0).ErrorText;
  EXPECT_EQ(std::count(Log.begin(), Log.end(), std::string("audio_only.mts: 没有视频画面, 裁剪和水印不适用")), 1)
      << ::testing::PrintToString(Log);
  EXPECT_EQ(fixtures::ProbeEntry(Row(0).OutputFile, "v:0", "codec_name"), "");
  EXPECT_EQ(fixtures::ProbeEntry(Row(0).OutputFile, "a:0", "codec_name"), "aac");
}
