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
  void RowChanged(const TTaskRow& row) override {
    if (row.Item.GaugeVisible && row.Item.StateText == "转换中...") return;  // the progress report follows
    const std::string& state = row.Item.StateText;
    const bool finished = state == "转换完成";
    const bool final = finished || state == "已终止";
    FProgress.State(&row, finished ? state + " -> " + row.OutputFile : state, final);
  }
  void ProgressReported(const TTaskRow& row, const TProgressInfo& info) override {
    FProgress.Progress(&row, row.Item.GaugeProgress, info.FPS, info.CurrentDuration, info.TotalDuration);
  }
  // --join answers; the task list then logs each recording it joined.
  bool AskJoin(const std::string& text) override {
    if (!FJoin) FProgress.Log(text + "\n(加 --join 可合并, 现在分别转换)");
    return FJoin;
  }

 private:
  TCliProgress& FProgress;
  bool FJoin;
};

// Qt's own chatter (for example about XDG_RUNTIME_DIR) is not the converter's output.
void QuietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

std::unique_ptr<QGuiApplication> MakeDrawingApplication() {
  // Drawing needs a QGuiApplication; the converter has no window, so the offscreen platform.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  qInstallMessageHandler(QuietQtMessages);
  static int argc = 1;
  static char name[] = "mtsconverter-cli";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QGuiApplication>(argc, argv);
}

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
      progress.Log("***" + item.SourceName + ": 开始时间超出影片时长");
      return false;
    }
    int64_t length;
    if (args.LengthSeconds) {
      length = static_cast<int64_t>(*args.LengthSeconds * 1e6 + 0.5);
    } else if (duration > 0) {
      length = duration - start;
    } else {
      progress.Log("***" + item.SourceName + ": 影片时长未知, 请给出 --length");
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
  return "转换方案 \"" + profile.FullName + "\" 原样复制音视频流 (无损转封装), 不重新编码, " + names +
         " 不起作用; 请去掉这些选项或选择其他方案";
}

}  // namespace

const TProfile* FindProfile(const TGeneral& catalogue, const std::string& name) {
  for (const auto& c : catalogue.Categories)
    for (const auto& p : c.Category->Profiles)
      if (p->FullName == name || p->Name == name) return p.get();
  const auto slash = name.find('/');
  if (slash != std::string::npos) {
    const std::string category = name.substr(0, slash), profile = name.substr(slash + 1);
    for (const auto& c : catalogue.Categories) {
      if (c.Category->Name != category && c.Category->ViewName != category) continue;
      for (const auto& p : c.Category->Profiles)
        if (p->FullName == profile || p->Name == profile) return p.get();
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

  std::unique_ptr<QGuiApplication> app;
  if (args.Watermark) app = MakeDrawingApplication();

  TPfDataAdapter adapter(appDir);
  if (!adapter.Loaded()) {
    std::fprintf(stderr, "%s\n", adapter.LoadError().c_str());
    return 1;
  }
  const TProfile* profile = FindProfile(adapter.Service().General(), args.Profile);
  if (profile == nullptr) {
    std::fprintf(stderr, "mtsconverter-cli: 没有这个转换方案: %s (mtsconverter-cli profiles 列出所有方案)\n",
                 args.Profile.c_str());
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
    std::fprintf(stderr, "mtsconverter-cli: 无法创建输出文件夹 %s: %s\n", outputDir.c_str(), ec.message().c_str());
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
    if (app) list.SetWatermarkPainter(QtWatermarkPainter());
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
        progress.Log(row->MediaInfo().SourceName + ": " + row->Item.TrimNoteText);
    for (const auto& row : list.Rows())
      if (ready.count(row.get()) != 0) progress.AddFile(row.get(), row->MediaInfo().SourceName);

    if (!ready.empty() && !gInterrupted && list.StartConversion()) {
      bool stopping = false;
      while (list.Converting()) {
        WaitForWork(200);
        ProcessMainThreadCalls();
        if (gInterrupted && !stopping) {
          stopping = true;
          progress.Log("正在停止所有转换...");
          list.StopAll();
        }
      }
      ProcessMainThreadCalls();
    }
    progress.Finish();

    int converted = 0;  // source files, a joined recording counting each of its files
    for (const auto& row : list.Rows())
      if (row->Item.StateText == "转换完成") converted += 1 + static_cast<int>(row->MediaInfo().SpannedPaths.size());
    if (gInterrupted)
      status = 130;
    else
      status = converted == static_cast<int>(args.Files.size()) ? 0 : 1;
  }
  SetMainThreadWakeup(nullptr);
  return status;
}
