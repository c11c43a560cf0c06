#include "CliConvert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QtGlobal>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "CliProgress.h"
#include "gui/effects/Watermark.h"
#include "medialib/MainThread.h"
#include "medialib/UiText.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"
#include "tasks/TaskList.h"

namespace fs = std::filesystem;

namespace {

// Self-pipe: the signal handler and the dispatcher's wake-up both write a byte, the main loop
// sleeps in poll() on the read end.
int gWakePipe[2] = {-1, -1};
volatile sig_atomic_t gInterrupted = 0;

void Wake() {
  const char c = 'w';
  if (gWakePipe[1] >= 0) (void)!::write(gWakePipe[1], &c, 1);
}

void OnSignal(int) {
  gInterrupted = 1;
  Wake();
  // A second Ctrl-C ends the program at once.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGINT, &dfl, nullptr);
  ::sigaction(SIGTERM, &dfl, nullptr);
}

void InstallSignals() {
  if (::pipe(gWakePipe) == 0) {
    for (int fd : gWakePipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A closed output pipe (| head) must not kill the batch half-way: writes just fail.
  ::signal(SIGPIPE, SIG_IGN);
}

void WaitForWork(int milliseconds) {
  pollfd pfd{gWakePipe[0], POLLIN, 0};
  if (gWakePipe[0] < 0) {
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return;
  }
  if (::poll(&pfd, 1, milliseconds) > 0) {
    char buf[64];
    while (::read(gWakePipe[0], buf, sizeof buf) > 0) {
    }
  }
}

// The row states the progress lines follow (the core's values, TVideoItemModel::SetState).
constexpr const char* kConverting = "转换中...";
constexpr const char* kFinished = "转换完成";
constexpr const char* kTerminated = "已终止";

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The CLI's presentation of the task list: message boxes and row changes become lines.
class TCliView : public TTaskListView {
 public:
  TCliView(TCliProgress& progress, bool join) : FProgress(progress), FJoin(join) {}

  void ShowInformation(const std::string& text) override { FProgress.Message(text); }
  void ShowWarning(const std::string& text) override { FProgress.Message(text); }
  // A task's error is not printed twice: the task list writes the same line to the log.
  void ShowTaskError(const std::string&) override {}
  // The row's state texts are the core's values; they are translated as they are printed.
  void RowChanged(const TTaskRow& row) override {
    if (row.Item.GaugeVisible && row.Item.StateText == kConverting) return;  // the progress report follows
    const std::string& state = row.Item.StateText;
    const bool finished = state == kFinished;
    const bool final = finished || state == kTerminated;
    const std::string shown = UiTranslate("TVideoItemModel", state.c_str());
    FProgress.State(&row, finished ? shown + " -> " + row.OutputFile : shown, final);
  }
  void ProgressReported(const TTaskRow& row, const TProgressInfo& info) override {
    FProgress.Progress(&row, row.Item.GaugeProgress, info.FPS, info.CurrentDuration, info.TotalDuration);
  }
  // --join answers; the task list then logs each recording it joined.
  bool AskJoin(const std::string& text) override {
    if (!FJoin) FProgress.Log(text + "\n" + MTS_TR("Cli", "(加 --join 可合并, 现在分别转换)"));
    return FJoin;
  }

 private:
  TCliProgress& FProgress;
  bool FJoin;
};

// Applies the command line's settings and effects to a row, as the panels and the editor do.
// False (with a log line) when the row cannot be converted as asked.
bool ApplySettings(TTaskRow& row, const TConvertArgs& args, TCliProgress& progress) {
  TMediaInfo& item = row.MediaInfo();
  if (args.FrameSize) item.FrameSize = *args.FrameSize;
  if (args.VideoBitrate) item.VideoBitrate = *args.VideoBitrate;
  if (args.AudioBitrate) item.AudioBitrate = *args.AudioBitrate;
  if (args.Deinterlace) item.Deinterlace = *args.Deinterlace;
  if (args.StartSeconds || args.LengthSeconds) {
    const int64_t start = static_cast<int64_t>(args.StartSeconds.value_or(0) * 1e6 + 0.5);
    const int64_t duration = row.Item.SourceDurationUs();
    if (duration > 0 && start >= duration) {
      progress.Log(UiFormat(MTS_TR("Cli", "***%1: 开始时间超出影片时长"), {item.SourceName}));
      return false;
    }
    int64_t length;
    if (args.LengthSeconds) {
      length = static_cast<int64_t>(*args.LengthSeconds * 1e6 + 0.5);
    } else if (duration > 0) {
      length = duration - start;
    } else {
      progress.Log(UiFormat(MTS_TR("Cli", "***%1: 影片时长未知, 请给出 --length"), {item.SourceName}));
      return false;
    }
    auto trim = std::make_unique<TDurationEft>();
    trim->Enabled = true;
    trim->StartTime = start;
    trim->Duration = length;
    item.DurationEft = std::move(trim);
  }
  if (args.Crop) {
    auto crop = std::make_unique<TCropEft>();
    crop->Enabled = true;
    crop->Left = (*args.Crop)[0];
    crop->Top = (*args.Crop)[1];
    crop->Right = (*args.Crop)[2];
    crop->Bottom = (*args.Crop)[3];
    item.CropEft = std::move(crop);
  }
  if (args.Watermark) {
    auto mark = std::make_unique<TWarterMarkEft>();
    mark->Enabled = true;
    mark->Text = *args.Watermark;
    mark->Left = args.WatermarkLeft;
    mark->Top = args.WatermarkTop;
    item.WaterMarkEft = std::move(mark);
  }
  return true;
}

// The options that cannot apply to a profile that copies streams: the refusal text, or empty.
std::string RefusedForStreamCopy(const TProfile& profile, const TConvertArgs& args) {
  const TVideoCodc* video = profile.FindVideoCodec(profile.DefaultVCodec);
  const TAudioCodc* audio = profile.FindAudioCodec(profile.DefaultACodec);
  std::vector<std::string> refused;
  if (video && video->IsStreamCopy()) {
    if (args.FrameSize) refused.push_back("--size");
    if (args.VideoBitrate) refused.push_back("--vbitrate");
    if (args.Crop) refused.push_back("--crop");
    if (args.Watermark) refused.push_back("--watermark");
  }
  if (audio && audio->IsStreamCopy() && args.AudioBitrate) refused.push_back("--abitrate");
  if (refused.empty()) return {};
  std::string names;
  for (const auto& r : refused) names += (names.empty() ? "" : ", ") + r;
  return UiFormat(
      MTS_TR("Cli",
             "转换方案 \"%1\" 原样复制音视频流 (无损转封装), 不重新编码, %2 不起作用; 请去掉这些选项或选择其他方案"),
      {profile.ShownFullName(), names});
}

// A profile's titles as the user may type them: the Name, the Chinese and the English title.
bool ProfileCalled(const TProfile& p, const std::string& name) {
  return p.FullName == name || p.Name == name || (!p.FullNameEn.empty() && p.FullNameEn == name);
}

bool CategoryCalled(const TProfileAdp& c, const std::string& name) {
  return c.Name == name || c.ViewName == name || (!c.ViewNameEn.empty() && c.ViewNameEn == name);
}

}  // namespace

const TProfile* FindProfile(const TGeneral& catalogue, const std::string& name) {
  for (const auto& c : catalogue.Categories)
    for (const auto& p : c.Category->Profiles)
      if (ProfileCalled(*p, name)) return p.get();
  const auto slash = name.find('/');
  if (slash != std::string::npos) {
    const std::string category = name.substr(0, slash), profile = name.substr(slash + 1);
    for (const auto& c : catalogue.Categories) {
      if (!CategoryCalled(*c.Category, category)) continue;
      for (const auto& p : c.Category->Profiles)
        if (ProfileCalled(*p, profile)) return p.get();
    }
  }
  for (const auto& c : catalogue.Categories)
    for (const auto& p : c.Category->Profiles)
      if (EqualNoCase(p->ExtName, name)) return p.get();
  return nullptr;
}

int RunConvert(const std::string& appDir, const std::string& logLevel, const TConvertArgs& args) {
  InstallSignals();
  TCliProgress progress;

  // The watermark is drawn with Qt GUI: main made a QGuiApplication for a command line that asks for one.
  const bool drawing = args.Watermark && qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;

  TPfDataAdapter adapter(appDir);
  if (!adapter.Loaded()) {
    std::fprintf(stderr, "%s\n", adapter.LoadError().c_str());
    return 1;
  }
  const TProfile* profile = FindProfile(adapter.Service().General(), args.Profile);
  if (profile == nullptr) {
    const std::string text =
        UiFormat(MTS_TR("Cli", "没有这个转换方案: %1 (mtsconverter-cli profiles 列出所有方案)"), {args.Profile});
    std::fprintf(stderr, "mtsconverter-cli: %s\n", text.c_str());
    return 2;
  }
  if (const std::string refusal = RefusedForStreamCopy(*profile, args); !refusal.empty()) {
    std::fprintf(stderr, "mtsconverter-cli: %s\n", refusal.c_str());
    return 2;
  }
  std::error_code ec;
  const fs::path outputDir = fs::absolute(args.OutputDir.value_or(adapter.OutputDir()), ec);
  fs::create_directories(outputDir, ec);
  if (ec || !fs::is_directory(outputDir)) {
    const std::string text = UiFormat(MTS_TR("Cli", "无法创建输出文件夹 %1: %2"), {outputDir.string(), ec.message()});
    std::fprintf(stderr, "mtsconverter-cli: %s\n", text.c_str());
    return 1;
  }
  adapter.SetOutputDir(outputDir.string());
  adapter.SetLogWriter([&progress](const std::string& text, bool) { progress.Log(text); });
  SetMainThreadWakeup(Wake);

  TCliView view(progress, args.Join);
  int status = 1;
  {
    TTaskList list(adapter, view);
    list.Logger().SetLogLevelByName(logLevel);
    list.SetOperationLogLevel(list.Logger().LogLevel());
    if (drawing) list.SetWatermarkPainter(QtWatermarkPainter());
    if (args.MaxTasks) list.Encoder().SetMaxRunningTasks(*args.MaxTasks);

    list.AddFiles(args.Files);
    // The chooser's path: every row selected, then the profile chosen from the control panel.
    list.SelectAll();
    adapter.SetCurrentProfile(*profile);
    std::set<const TTaskRow*> ready;
    for (const auto& row : list.Rows()) {
      if (ApplySettings(*row, args, progress))
        ready.insert(row.get());
      else
        list.SelectItem(row->MediaInfo().ItemKey, {.Ctrl = true}, &row->MediaInfo());
    }
    list.RefreshEstimates();
    for (const auto& row : list.Rows())
      if (ready.count(row.get()) != 0 && !row->Item.TrimNoteText.empty())
        progress.Log(row->MediaInfo().SourceName + ": " +
                     UiTranslate("TVideoItemModel", row->Item.TrimNoteText.c_str()));
    for (const auto& row : list.Rows())
      if (ready.count(row.get()) != 0) progress.AddFile(row.get(), row->MediaInfo().SourceName);

    if (!ready.empty() && !gInterrupted && list.StartConversion()) {
      bool stopping = false;
      while (list.Converting()) {
        WaitForWork(200);
        ProcessMainThreadCalls();
        if (gInterrupted && !stopping) {
          stopping = true;
          progress.Log(MTS_TR("Cli", "正在停止所有转换..."));
          list.StopAll();
        }
      }
      ProcessMainThreadCalls();
    }
    progress.Finish();

    int converted = 0;  // source files, a joined recording counting each of its files
    for (const auto& row : list.Rows())
      if (row->Item.StateText == kFinished) converted += 1 + static_cast<int>(row->MediaInfo().SpannedPaths.size());
    if (gInterrupted)
      status = 130;
    else
      status = converted == static_cast<int>(args.Files.size()) ? 0 : 1;
  }
  SetMainThreadWakeup(nullptr);
  return status;
}
