// Wall-clock seconds of one batch through the task list, converting one source N times at once
// with the MP4 profile, in three hook modes:
//   off        the task list's own handlers: a task with nothing to draw switches both video
//              hooks off on their first call, so frames go to the encoder as decoded;
//   roundtrip  handlers that do nothing and leave Update set: every frame goes to RGB and back
//              through both hooks;
//   watermark  a text watermark on every task (output hook draws, input hook off).
//   hook_bench <input> <output folder> <tasks> <off|roundtrip|watermark>
#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "effects/Watermark.h"
#include "medialib/FFLoader.h"
#include "medialib/MainThread.h"
#include "profiles/PfDataAdapter.h"
#include "profiles/Profile.h"
#include "tasks/TaskList.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s input outdir tasks off|roundtrip|watermark\n", argv[0]);
    return 2;
  }
  SetMainThread();
  const std::string input = argv[1], outdir = argv[2], mode = argv[4];
  const int tasks = std::atoi(argv[3]);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int qargc = 1;
  QGuiApplication app(qargc, argv);

  TPfDataAdapter adapter;
  if (!adapter.Loaded()) {
    std::fprintf(stderr, "%s\n", adapter.LoadError().c_str());
    return 1;
  }
  adapter.SetOutputDir(outdir);
  adapter.SetLogWriter([](const std::string&, bool) {});
  TTaskListView view;
  TTaskList list(adapter, view);
  list.SetWatermarkPainter(QtWatermarkPainter());
  if (mode == "roundtrip") {
    list.Encoder().OnVideoOutputHook = [](TCustomEncoder*, PHookInfo) {};
    list.Encoder().OnVideoInputHook = [](TCustomEncoder*, PHookInfo) {};
  }
  list.AddFiles(std::vector<std::string>(static_cast<size_t>(tasks), input));
  list.SelectAll();
  const TProfile* mp4 = nullptr;
  for (const auto& c : adapter.Service().General().Categories)
    for (const auto& p : c.Category->Profiles)
      if (mp4 == nullptr && p->Name == "MP4") mp4 = p.get();
  adapter.SetCurrentProfile(*mp4);
  if (mode == "watermark") {
    for (const auto& row : list.Rows()) {
      auto mark = std::make_unique<TWarterMarkEft>();
      mark->Enabled = true;
      mark->Text = "MTS Converter 水印";
      mark->Left = 5;
      mark->Top = 5;
      row->MediaInfo().WaterMarkEft = std::move(mark);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  if (!list.StartConversion()) return 1;
  WaitWhilePumping([&] { return !list.Converting(); });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int done = 0;
  for (const auto& row : list.Rows()) done += row->Item.StateText == "转换完成" ? 1 : 0;
  std::printf("%s: %d of %d tasks converted in %.2f s\n", mode.c_str(), done, tasks, seconds);
  return done == tasks ? 0 : 1;
}
