/*
 * Puts one task's frames into a window that lives on the main thread. A frame goes through
 * RunOnMain, unless the caller is already there, to the window the installed factory makes for the
 * first frame. The destructor releases the window by the same route.
 */
#include "engine/preview/FFPreview.h"

#include <cinttypes>
#include <cstdio>

#include "medialib/MainThread.h"

namespace {

std::mutex gFactoryMutex;
TPreviewWindowFactory gFactory;  // guarded by gFactoryMutex

std::unique_ptr<IPreviewWindow> NewWindow() {
  std::lock_guard lock(gFactoryMutex);
  // The factory runs under this non-recursive lock, so it must not call SetPreviewWindowFactory
  // itself.
  return gFactory ? gFactory() : nullptr;
}

}  // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory) {
  std::lock_guard lock(gFactoryMutex);
  gFactory = std::move(factory);
}

std::string PreviewCaption(int64_t pts) {
  if (pts == INT64_MIN) return "N/A";
  const bool negative = pts < 0;
  const uint64_t us = negative ? 0 - static_cast<uint64_t>(pts) : static_cast<uint64_t>(pts);
  // Cut to whole milliseconds, not rounded: -1500 gives "-00:00:00.001".
  const uint64_t ms = us / 1000;
  char text[48];
  std::snprintf(text, sizeof text, "%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64, negative ? "-" : "",
                ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return text;
}

TPreviewer::~TPreviewer() {
  if (!FWindow) return;
  if (IsMainThread()) {
    FWindow.reset();
  } else {
    RunOnMain([this] { FWindow.reset(); });
  }
}

bool TPreviewer::Show(const TBitmap& bitmap, int frameNumber, int64_t pts) {
  if (FClosed) return false;
  FFrameNumber = frameNumber;
  FFrameTime = pts;
  auto show = [&] {
    if (!FWindow) FWindow = NewWindow();
    // Closed is final: after a failed creation or a refused frame, later calls return false at
    // once.
    if (!FWindow || !FWindow->Show(bitmap, frameNumber, pts)) FClosed = true;
  };
  if (IsMainThread())
    show();
  else
    RunOnMain(show);
  return !FClosed;
}

std::recursive_mutex& PreviewLock() {
  static std::recursive_mutex lock;
  return lock;
}
