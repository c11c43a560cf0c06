// Progress of the running files on standard output and the operation log on standard error.
// On a terminal every running file has one line that is rewritten in place; otherwise plain lines
// are printed at every tenth of the way and when a file ends. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TCliProgress {
 public:
  TCliProgress();

  // One line of the operation log (standard error). Keeps the progress block intact on a terminal.
  void Log(const std::string& line);
  // A message the window would show in a box.
  void Message(const std::string& text);

  // A file of the batch: its display name, in batch order.
  void AddFile(const void* id, const std::string& name);
  // A progress report: percent 0..100, frames per second (-1 unknown), media times in µs.
  void Progress(const void* id, int percent, int fps, int64_t current, int64_t total);
  // A state text ("转换完成", "已终止", ...) replaces the progress figures.
  void State(const void* id, const std::string& text, bool final);
  // Ends the block: the next output starts below it.
  void Finish();

  bool Interactive() const { return FInteractive; }

 private:
  struct TLine {
    std::string Name;
    std::string Text;
    int LastPrintedPercent = -100;
    bool Final = false;
    std::chrono::steady_clock::time_point Started;  // first report
    int64_t StartedAt = 0;                          // media time of the first report, µs
    bool HasStart = false;
  };
  std::string Render(const TLine& line) const;
  void Redraw();
  void Erase();

  bool FInteractive = false;
  bool FStderrIsTerminal = false;
  int FDrawn = 0;  // lines of the block currently on the terminal
  std::vector<const void*> FOrder;
  std::map<const void*, TLine> FLines;
};
