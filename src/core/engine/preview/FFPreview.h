// The encoder's preview: a small window per running task that shows the frames about to be
// encoded, with the frame time as its caption.
//
// The core only defines what the engine needs; the window itself is supplied by the user
// interface through a factory (SetPreviewWindowFactory). Without a factory there is no window:
// Show reports the preview as closed, and the task switches its preview off.
//
// Threads: IPreviewWindow is used on the main thread only. TPreviewer is called by the task's
// worker thread and forwards every window operation to the main thread, blocking until done.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "medialib/MainThread.h"

struct TBitmap;

// One preview window, implemented by the user interface. Every call runs on the main thread.
class IPreviewWindow {
 public:
  virtual ~IPreviewWindow() = default;
  // Shows the bitmap at the client area's top-left corner with PreviewCaption(pts) as caption.
  // The first call creates the window (always on top, tool-window border, centred, client area
  // exactly the bitmap's size). The bitmap is only valid during the call: copy what is painted
  // later. Returns false once the user has closed the window.
  virtual bool Show(const TBitmap& bitmap, int frameNumber, int64_t pts) = 0;
};

// Creates a window for one task; called on the main thread on the task's first previewed frame.
using TPreviewWindowFactory = std::function<std::unique_ptr<IPreviewWindow>()>;

// Installs (or with an empty function removes) the window factory. Main thread, while no task runs.
void SetPreviewWindowFactory(TPreviewWindowFactory factory);

// Caption text of a frame time in microseconds: "hh:mm:ss.mmm", "N/A" when the time is unset.
std::string PreviewCaption(int64_t pts);

// The preview of one task: created by the task on its first previewed frame and freed with the
// task's preview state (bitmap format change, preview switched off, task freed).
class TPreviewer {
 public:
  TPreviewer() = default;
  // Frees the window on the main thread (blocking when called from another thread).
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Any thread. Stores the values and shows them on the main thread, blocking until done.
  // Returns false once the window was closed by the user (then nothing is stored or shown).
  bool Show(const TBitmap& bitmap, int frameNumber, int64_t pts);

  bool Closed() const { return FClosed; }
  int FrameNumber() const { return FFrameNumber; }
  int64_t FrameTime() const { return FFrameTime; }

 private:
  std::unique_ptr<IPreviewWindow> FWindow;  // created and destroyed on the main thread
  int FFrameNumber = 0;
  int64_t FFrameTime = 0;
  bool FClosed = false;
};

// Process-wide preview lock: guards the preview flags and previewers of every task. The engine
// holds it around a frame's preview dispatch (which waits for the main thread); the encoder holds
// it while switching the flags. Taken with TPumpingLockGuard, so the main thread keeps running
// the holder's calls while it waits.
std::recursive_mutex& PreviewLock();
