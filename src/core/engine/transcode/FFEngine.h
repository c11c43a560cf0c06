// The private state of TCustomFFmpeg and the orchestrator over the transcoding's stages. It owns
// the task's settings (changed only through the option vocabulary and here), the stream map and
// the stages, each of which owns everything else of its part:
//   input and reading        TInputStage    FFInput.h     (the reader thread while it runs)
//   output set-up            TOutputSetup   FFOutputSetup.h
//   picture preparation      TPictureStage  FFPictures.h  (the preparation thread)
//   encoding and muxing      TEncodeStage   FFEncode.h, TMuxer FFMux.h  (the task's thread)
// The stages read the settings and never change them. The orchestrator opens the files through
// them and then spends what each open used (the per-input, per-stream and per-output settings),
// prepares the run, starts the pipeline's three threads (FFPipeline.h), switches a joined input,
// and closes everything in order.
//
// Threads: set-up (the opens, the option vocabulary) on the caller's thread before the task
// starts; Run and the clean-up on the task's thread; the join switch on the reader thread while
// the other two wait.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/options/FFOptionContext.h"
#include "engine/options/FFVocabulary.h"
#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFEncode.h"
#include "engine/transcode/FFEvents.h"
#include "engine/transcode/FFInput.h"
#include "engine/transcode/FFMux.h"
#include "engine/transcode/FFOutputSetup.h"
#include "engine/transcode/FFPictures.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFRunGate.h"
#include "engine/transcode/FFStreams.h"
#include "engine/transcode/FFVerify.h"

struct TEngineState;

// The engine actions of the option vocabulary, answered by the engine's state (kept out of
// TCustomFFmpeg's header, which the windows include).
struct TEngineOptionHost final : TFFOptionHost {
  explicit TEngineOptionHost(TEngineState& state) : State(state) {}
  int OutputFileCount() const override;
  void AddStreamToLastOutput(AVMediaType kind) override;
  std::vector<AVRational> InputVideoFrameRates() const override;
  bool AddFrameHook(const std::vector<std::string>& words) override;
  void ConnectHooks(bool audio, bool videoInput, bool videoOutput) override;
  void SetBitmapBits(int bits) override;

  TEngineState& State;
};

struct TEngineState {
  TEngineState(TEngineEvents& events, TRunGate& gate);
  ~TEngineState();
  TEngineState(const TEngineState&) = delete;
  TEngineState& operator=(const TEngineState&) = delete;

  TEngineEvents& Events;
  TRunGate& Gate;
  engine::TEngineSettings S;
  TFFOptionContext OptCtx;  // generic codec/format/scaler defaults set by options
  TEngineOptionHost Host;
  TFFOptionDispatcher Dispatcher;
  engine::TStreamMap Map;
  engine::TMuxer Mux;
  engine::TInputStage Input;
  engine::TOutputSetup Outputs;
  engine::TPictureStage Pictures;
  engine::TEncodeStage Encode;
  int BitmapBits = 24;                       // of the hook and preview bitmaps
  std::vector<TOutputExpectation> Expected;  // what each output must hold when read back

  // Set-up. `spannedFiles`: files that continue `fileName` byte for byte (one recording split by
  // a camera).
  void OpenInput(const std::string& fileName, const std::vector<std::string>& spannedFiles = {});
  int OpenOutput(const std::string& fileName, bool join);
  void AddStreamToLastOutput(AVMediaType kind);
  // Undoes the last OpenOutput: the streams added since `streamsBefore`, the output and its file.
  void DropLastOutput(size_t streamsBefore);
  void SetBitmapBits(int bits);

  // The run (FFPrepare.cpp, FFTranscode.cpp).
  void PrepareTranscoding();
  void Run();
  // End of a joined input: its decoders drain, the outputs go on with the next input. False
  // after the last input.
  bool SwitchJoinedInput(int fileIndex, engine::TPipeline& pipe);
  // The output files and what each must hold when read back (streams, duration).
  void RecordExpectations();

  // Clean-up.
  void CloseEncoders();
  void CloseDecoders();
  void FreeStreamTables();
  void CloseFiles();

 private:
  void SetUpOutputStreams();
  void CheckCopyAllowed(const engine::TOutputStream& ost) const;
  void AlignTrimStarts();
  void SwitchOutputTo(engine::TOutputStream& ost, int next);
  TOutputExpectation ExpectationOf(int fileIndex, bool limited) const;
};
