#include "CliProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "medialib/UiText.h"

namespace {

std::string FormatSeconds(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return buf;
}

}  // namespace

TCliProgress::TCliProgress()
    : FInteractive(::isatty(STDOUT_FILENO) == 1), FStderrIsTerminal(::isatty(STDERR_FILENO) == 1) {}

void TCliProgress::Erase() {
  if (!FInteractive || FDrawn == 0) return;
  // Up to the block's first line, clearing each line on the way.
  for (int i = 0; i < FDrawn; ++i) std::fputs("\x1b[1A\x1b[2K", stdout);
  std::fputs("\r", stdout);
  std::fflush(stdout);
  FDrawn = 0;
}

void TCliProgress::Redraw() {
  if (!FInteractive) return;
  Erase();
  for (const void* id : FOrder) {
    std::fputs(Render(FLines[id]).c_str(), stdout);
    std::fputs("\n", stdout);
  }
  FDrawn = static_cast<int>(FOrder.size());
  std::fflush(stdout);
}

std::string TCliProgress::Render(const TLine& line) const { return line.Name + "  " + line.Text; }

void TCliProgress::Log(const std::string& line) {
  // On a shared terminal the block is taken away, the line printed and the block drawn again.
  const bool shared = FInteractive && FStderrIsTerminal && FDrawn > 0;
  if (shared) Erase();
  std::fputs(line.c_str(), stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
  if (shared) Redraw();
}

void TCliProgress::Message(const std::string& text) { Log(text); }

void TCliProgress::AddFile(const void* id, const std::string& name) {
  if (FLines.count(id) == 0) FOrder.push_back(id);
  // A block taller than the terminal cannot be rewritten in place: plain lines then.
  winsize size{};
  if (FInteractive && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 &&
      static_cast<int>(FOrder.size()) >= size.ws_row) {
    Erase();
    FInteractive = false;
  }
  TLine& l = FLines[id];
  l.Name = name;
  l.Text = MTS_TR("Cli", "等待中");
  Redraw();
}

void TCliProgress::Progress(const void* id, int percent, int fps, int64_t current, int64_t total) {
  auto it = FLines.find(id);
  if (it == FLines.end()) return;
  TLine& l = it->second;
  const auto now = std::chrono::steady_clock::now();
  if (!l.HasStart) {
    l.Started = now;
    l.StartedAt = current;
    l.HasStart = true;
  }
  std::string text = UiFormat(MTS_TR("Cli", "转换中... %1%"), {std::to_string(percent)});
  if (fps > 0) text += "  " + std::to_string(fps) + " fps";
  const double elapsed = std::chrono::duration<double>(now - l.Started).count();
  if (current > l.StartedAt && total > 0 && current <= total && elapsed > 0.4) {
    // Media time done per wall-clock second since the first report gives the time still needed.
    const double speed = static_cast<double>(current - l.StartedAt) / 1e6 / elapsed;
    if (speed > 0)
      text += UiFormat(MTS_TR("Cli", "  剩余 %1"),
                       {FormatSeconds(static_cast<int64_t>(static_cast<double>(total - current) / 1e6 / speed + 0.5))});
  }
  l.Text = text;
  if (FInteractive) {
    Redraw();
  } else if (percent >= l.LastPrintedPercent + 10) {
    l.LastPrintedPercent = percent - percent % 10;
    std::printf("%s\n", Render(l).c_str());
    std::fflush(stdout);
  }
}

void TCliProgress::State(const void* id, const std::string& text, bool final) {
  auto it = FLines.find(id);
  if (it == FLines.end()) return;
  TLine& l = it->second;
  if (l.Final && l.Text == text) return;
  l.Text = text;
  l.Final = final;
  if (FInteractive) {
    Redraw();
  } else if (final) {
    std::printf("%s\n", Render(l).c_str());
    std::fflush(stdout);
  }
}

void TCliProgress::Finish() {
  // The block stays on the screen as the summary; later output goes below it.
  FDrawn = 0;
}
