// TCustomFFmpeg: the transcoding engine of one conversion task.
//
// It holds the task's settings (changed through the option vocabulary), opens the input files
// and the output file, and runs the transcoding: stream preparation, the packet loop with its
// audio and video conversion steps, flushing and the trailers. One engine belongs to one task;
// TFFmpeg (the encoder's per-task engine) derives from it.
//
// Threads: set-up (Reset, SetInputFile, SetOutputFile) runs on the caller's thread before the
// task starts; Transcode and the Close* steps run on the task's worker thread. RequestStop,
// Pause and Resume may be called from any thread. Callbacks run on the worker thread (the input
// hook on the pipeline's preparation thread).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/transcode/FFEvents.h"
#include "engine/transcode/FFOutputCheck.h"
#include "engine/transcode/FFRunGate.h"

struct AVFormatContext;
struct TInputOptions;
struct TOutputOptions;
struct TEngineState;  // private state of the engine (FFEngine.h)
class TFFOptionDispatcher;

class TCustomFFmpeg : public TEngineEvents {
 public:
  TCustomFFmpeg();
  virtual ~TCustomFFmpeg();
  TCustomFFmpeg(const TCustomFFmpeg&) = delete;
  TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

  // Closes and frees everything, resets every setting to its reset value, sets the expected
  // total duration to -1 and recreates the option context set; the hooks are disconnected and
  // the bitmap format is 24 bits again. The callback slots and preview flags stay as they are.
  void Reset();

  // Applies the input options (may be null) and opens the input. False with LastErrorMessage set
  // on failure; never throws.
  bool SetInputFile(const std::string& fileName, const TInputOptions* options);
  // Applies the output options (may be null) and opens the output. False with LastErrorMessage.
  bool SetOutputFile(const std::string& fileName, const TOutputOptions* options);

  int InputCount() const;
  int OutputCount() const;
  // The opened input's format context (for attaching an information decoder); null if none.
  AVFormatContext* InputContext(int index) const;
  const std::string& InputFileName(int index) const;

  // The whole transcoding: preparation, packet loop, flush, trailers, final report.
  // Throws FFmpegException on failure. Finished() tells whether it reached its end unstopped.
  void Transcode();
  bool Finished() const { return FFinished; }

  // Clean-up steps of a task, in this order; none throws, each records its error (if any) in
  // LastErrorMessage and returns false on failure.
  bool CloseOutputEncoders();
  bool CloseInputDecoders();
  // Closes input and output files and frees all FFmpeg objects; a zero-size output is deleted.
  bool CloseFiles();
  // The three steps above.
  void CloseCodecsAndFiles();

  // The output files opened so far (their names, for DiscardOutputs after the files are closed).
  std::vector<std::string> OutputFileNames() const;
  // After a transcoding that ran to its end and the closing of the files: reads every output
  // back (see engine/transcode/FFVerify.h). False with LastErrorMessage naming what differed.
  bool VerifyOutputs();
  // What the last check measured (one entry per output) and how long it took.
  const std::vector<TOutputCheck>& OutputChecks() const { return FOutputChecks; }
  int64_t OutputCheckTimeUs() const { return FOutputCheckTimeUs; }
  // A failed conversion leaves nothing that looks like a finished file: removes the outputs
  // (regular files only; a device or pipe given as output is left alone).
  static void DiscardOutputs(const std::vector<std::string>& fileNames);

  // Stop request: checked at every packet boundary; the loop then flushes and writes trailers.
  void RequestStop() { FGate.RequestStop(); }
  bool StopRequested() const { return FGate.StopRequested(); }
  void ClearStopRequest() { FGate.ClearStopRequest(); }

  // Cooperative pause: the transcoding loop blocks at the next packet boundary until Resume
  // (or a stop request). Progress reports stop while paused.
  void Pause() { FGate.Pause(); }
  void Resume() { FGate.Resume(); }
  bool Paused() const { return FGate.Paused(); }

  // Text of the last failure of an open, a clean-up step or the transcoding.
  std::string LastErrorMessage;

  // Expected total duration in µs (-1 unknown), as reported in TProgressInfo.TotalDuration.
  int64_t TotalDuration() const;
  // Verbosity ("v" setting); reset to 1 by Reset.
  void SetVerbosity(int v);

  // The event slots, the hook connections (ConnectHooks), the preview flags and the progress
  // interval are those of TEngineEvents (FFEvents.h), filled by the encoder.

  // Bits per pixel of hook and preview bitmaps: 8, 15, 16, 24 or 32 (other values mean 24).
  void SetBitmapBits(int bits);
  int BitmapBits() const;

  // Codec threads: one task uses all cores (automatic choice); several running tasks share
  // them (2 * cores / tasks each, at least 2). The encoder may announce how many tasks it starts
  // at once; the engine also counts the tasks that are transcoding in the process.
  static void SetParallelTaskHint(int tasks);
  static int RunningTaskCount();
  static int CodecThreadCount();
  // Decoders run on the pipeline's reader thread, beside the encoder: a few frame threads keep
  // up with it, and every further one only holds more decoded pictures.
  static int DecoderThreadCount();
  // For measurements: n >= 0 forces that codec thread count (0 = FFmpeg's automatic choice for
  // every task); a negative n restores the sharing policy above.
  static void SetCodecThreadOverride(int n);

  // The option vocabulary working on this engine's settings (Dispatch, SetGeneric, presets).
  TFFOptionDispatcher& Options();

 protected:
  TRunGate FGate;  // before the state, which refers to it
  std::unique_ptr<TEngineState> FState;
  bool FFinished = false;
  std::vector<TOutputCheck> FOutputChecks;
  int64_t FOutputCheckTimeUs = 0;
};
