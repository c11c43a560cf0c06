// Records handed to the encoder's events: progress, termination, video hooks, preview bitmaps,
// and the sample-format numbering of the audio hook; and the event slots of one task's engine.
//
// The engine keeps one instance of each record per task and overwrites it before each call;
// a handler copies what it wants to keep. TaskIndex is filled by the encoder (the engine does
// not know its position in the encoder's task list).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct TBitmap;  // medialib/Bitmap.h: RGB bitmap with width, height, stride, pixel format, pixels

struct TProgressInfo {
  int TaskIndex = -1;
  int FileIndex = -1;           // input file of the packet handled last; -1 in the final report
  int FrameNumber = -1;         // frames encoded in the first encoded video stream; -1 without one
  int FPS = -1;                 // FrameNumber / seconds since start, rounded; 0 in the first second
  float Quality = -1.0f;        // quantiser of the last encoded video frame; -1 without/copied video
  float BitRate = 0.0f;         // kbit/s: TotalSize * 8 / CurrentDuration(s) / 1000
  int64_t TotalSize = 0;        // bytes written to the first output so far
  int64_t CurrentDuration = 0;  // µs: output time reached
  int64_t TotalDuration = -1;   // µs: expected total, -1 when unknown
};
using PProgressInfo = TProgressInfo*;

struct TTerminateInfo {
  int TaskIndex = -1;
  bool Finished = false;
  bool Exception = false;
  std::string ExceptionMsg;
};

struct THookInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;  // owned by the engine; valid during the call only
  int FrameNumber = 0;
  int64_t PTS = 0;        // µs
  bool Update = true;     // leave True to have the bitmap written back into the frame
  bool StopHook = false;  // set True to switch this hook off for the rest of the task
  std::string Error;      // set to end the task with this error (what the hook cannot do and why)
};
using PHookInfo = THookInfo*;

struct TPreviewInfo {
  int TaskIndex = -1;
  TBitmap* Bitmap = nullptr;  // owned by the engine; valid during the call only
  int FrameNumber = 0;
  int64_t PTS = 0;  // µs
};

// Audio sample formats in FFmpeg's packed numbering (the audio hook always delivers packed s16).
enum TSampleFormat : int {
  sfNone = -1,
  sfU8 = 0,
  sfS16 = 1,
  sfS32 = 2,
  sfFloat = 3,
  sfDouble = 4,
};

// The event slots of one task's engine and the switches that say which of them run, filled by
// the encoder. An empty slot costs nothing (no bitmap conversion). TCustomFFmpeg derives from it;
// the stages of a transcoding raise the events through it.
// Threads: filled on the caller's thread before the task starts (the preview flags at any time,
// under the encoder's process-wide preview lock); the slots are called on the pipeline thread
// that owns the step: the input hook on the preparation thread, all others on the task's thread.
struct TEngineEvents {
  // Progress: after a packet when ProgressIntervalUs has passed, and a final report.
  std::function<void(PProgressInfo)> OnProgress;
  // Preview bitmap of a frame about to be encoded (at most every 100 ms) when PreviewBitmap.
  std::function<void(const TPreviewInfo&)> OnPreviewBitmap;
  // Preview window: shows the bitmap; returns false when the window was closed (preview off).
  std::function<bool(const TPreviewInfo&)> OnPreviewWindow;
  // Audio hook: packed signed 16-bit samples, changeable in place.
  std::function<void(int64_t pts, uint8_t* samples, int size, int sampleRate, int channels, TSampleFormat format)>
      OnAudioHook;
  std::function<void(PHookInfo)> OnVideoInputHook;
  std::function<void(PHookInfo)> OnVideoOutputHook;

  // Progress report interval in microseconds (the encoder sets ProgressInterval * 1000).
  int64_t ProgressIntervalUs = 500000;

  // Whether the hooks are connected for this task (the output options' AudioHook,
  // VideoInputHook, VideoOutputHook); a hook runs only when connected and its slot is filled.
  bool AudioHookEnabled = false;
  bool VideoInputHookEnabled = false;
  bool VideoOutputHookEnabled = false;
  // Connects (true) the audio hook, video input hook and video output hook; a connection stays
  // until the engine is reset.
  void ConnectHooks(bool audio, bool videoInput, bool videoOutput) {
    AudioHookEnabled = AudioHookEnabled || audio;
    VideoInputHookEnabled = VideoInputHookEnabled || videoInput;
    VideoOutputHookEnabled = VideoOutputHookEnabled || videoOutput;
  }

  // Preview flags (guarded by the process-wide preview lock of the encoder).
  std::atomic<bool> Preview{false};
  std::atomic<bool> PreviewBitmap{false};
  std::atomic<bool> PreviewSettingsChanged{false};
};
