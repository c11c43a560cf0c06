// The engine's option vocabulary: the dispatcher that applies one named option with a text value
// (as if given on a command line) to a task engine's settings, its generic option context and,
// for the options that act on the engine itself, its host (TCustomFFmpeg). It also turns the
// option records of FFOptions.h into dispatcher calls in their fixed order.
// The option table with its handlers and the presets are in FFVocabulary.cpp, the disc targets in
// FFTargets.cpp, the option records in FFOptionRecords.cpp, their shared text helpers in
// FFOptionText.h.
//
// Failures raise FFmpegException with the fixed English texts.
//
// Threads: a dispatcher is used on its task's own thread. The option table behind Dispatch is
// built once on first use and only read afterwards, so the dispatchers of all tasks share it.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/options/FFOptionContext.h"
#include "engine/options/FFOptions.h"
#include "engine/options/FFSettings.h"
#include "engine/transcode/FFmpegException.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

// Engine actions the vocabulary needs; implemented by the task engine (and by test doubles).
class TFFOptionHost {
 public:
  virtual ~TFFOptionHost() = default;
  // Number of output files opened so far.
  virtual int OutputFileCount() const = 0;
  // Adds a stream of `kind` (video, audio or subtitle) to the last opened output, using the
  // current settings ("newvideo", "newaudio", "newsubtitle"). May raise FFmpegException.
  virtual void AddStreamToLastOutput(AVMediaType kind) = 0;
  // Frame rates (frames per second as a fraction) of the video streams of every input opened so
  // far, in input order then stream order; used to guess a disc target's norm.
  virtual std::vector<AVRational> InputVideoFrameRates() const = 0;
  // Loads a frame-hook library: words[0] is the library, the rest its arguments. False on failure.
  virtual bool AddFrameHook(const std::vector<std::string>& words) = 0;
  // Connects (true) the encoder's audio hook, video input hook and video output hook to the task.
  virtual void ConnectHooks(bool audio, bool videoInput, bool videoOutput) = 0;
  // Bits per pixel of the hook and preview bitmaps (8, 15, 16, 24, 32; other values mean 24).
  virtual void SetBitmapBits(int bits) = 0;
};

// One extra option line, name in lower case.
using TOptionLine = std::pair<std::string, std::string>;

// Extra option text: trimmed, line breaks and "<CRLF>" normalised to line feeds, each line split
// at its first "=" (a line without one is a name with an empty value); names lower-cased.
std::vector<TOptionLine> ParseExtOptions(const std::string& text);

// The defaults list of an output ("def_acodec" ...) and the queue of per-stream values from its
// extra lines; built by ApplyOutputOptions, consumed by AddQueuedStreams.
struct TOutputDefaults {
  std::vector<TOptionLine> Defaults;                   // "def_acodec", "def_vcodec", ... in their fixed order
  std::vector<TOptionLine> Queue;                      // queued "acodec", "vpre", "s", "vf", ... in text order
  std::string Default(const std::string& name) const;  // value of "def_" + name
};

class TFFOptionDispatcher {
 public:
  TFFOptionDispatcher(TFFSettings& settings, TFFOptionContext& context, TFFOptionHost& host);

  // Applies one option; names are compared exactly. Unknown names go to the generic setter,
  // whose result is ignored.
  void Dispatch(const std::string& name, const std::string& value);
  // Every name Dispatch handles itself rather than passing it to the generic setter.
  static std::vector<std::string> OptionNames();
  // The generic option setter (see TFFOptionContext::Set); also translates legacy option names
  // that current FFmpeg no longer knows. Never throws.
  bool SetGeneric(const std::string& name, const std::string& value);

  // "apre", "vpre", "spre" (built-in name, encoder-name + "-" + value, or file) and "fpre" (file).
  void ApplyPreset(const std::string& option, const std::string& value);
  // Disc target "vcd", "svcd", "dvd", "dv", "dv50" with norm text "pal"/"ntsc"/"film"/other
  // (automatic) and the fallback text used when automatic detection finds nothing.
  void ApplyTarget(const std::string& target, const std::string& norm, const std::string& fallback);

  // Input record: the first pass over ExtOptions, then FileFormat, StartTime, ProgramID. The
  // engine then opens the input.
  void ApplyInputOptions(const TInputOptions& options);
  // Output record up to the opening of the file: defaults list, target, codecs, presets, first
  // pass, the fields in their order, metadata, "s"/"vf", hooks and bitmap bits. The engine then
  // opens the output (passing options.Join) and, on success, calls AddQueuedStreams.
  TOutputDefaults ApplyOutputOptions(const TOutputOptions& options);
  // Second pass over ExtOptions: "newaudio"/"newvideo"/"newsubtitle" with their queued values.
  void AddQueuedStreams(const TOutputOptions& options, TOutputDefaults& defaults);

  TFFSettings& Settings() { return FSettings; }
  TFFOptionContext& Context() { return FContext; }

 private:
  void FirstPass(const std::string& ext, bool input);
  void TakeQueued(TOutputDefaults& defaults, const std::string& name);

  TFFSettings& FSettings;
  TFFOptionContext& FContext;
  TFFOptionHost& FHost;
};
