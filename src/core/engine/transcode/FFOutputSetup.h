// The output set-up: opening an output file as the settings ask (its format, the streams its
// format and the inputs call for, creation time and metadata, its IO and muxer options), adding a
// stream to it (copied, or with its encoder configured from the settings: one start for every
// kind), and, when the run is prepared, the mapping of every output stream to its input stream,
// the copied streams' parameters, the metadata maps and the chapters.
//
// It reads the settings and never changes them: what an open used is spent afterwards by the
// engine (FFEngine.h). It keeps nothing of its own; what it makes are the map's output streams
// and the muxer's files.
// Threads: the caller's thread before the task starts; the task's thread when the run is prepared.
#pragma once
#include <string>
#include <vector>

#include "engine/options/FFOptionContext.h"
#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFInput.h"
#include "engine/transcode/FFMux.h"
#include "engine/transcode/FFStreams.h"

namespace engine {

// How far an attempt to open an output got, so the engine spends the settings it used: the
// forced format once it was looked up, each kind's stream settings once its stream was added,
// the "disable" flags once every stream was, the metadata once written, the stream ids when the
// output was opened.
struct TOutputAttempt {
  bool FormatUsed = false;
  std::vector<AVMediaType> Streams;  // the kinds of the streams added, in order
  bool StreamsAdded = false;
  bool MetadataUsed = false;
  bool Opened = false;
};

class TOutputSetup {
 public:
  TOutputSetup(const TEngineSettings& settings, const TFFOptionContext& options, TStreamMap& map, TMuxer& mux,
               const TInputStage& input)
      : S(settings), FOptions(options), FMap(map), FMux(mux), FInput(input) {}
  TOutputSetup(const TOutputSetup&) = delete;
  TOutputSetup& operator=(const TOutputSetup&) = delete;

  // Opens `fileName` (a `join` output takes the first input's streams), noting in `attempt` what
  // it used. Throws with the output undone.
  void Open(const std::string& fileName, bool join, TOutputAttempt& attempt);
  // Adds a stream of `kind` to the last output.
  void AddStream(AVMediaType kind);
  // Undoes the last Open: the streams added since `streamsBefore`, the output and its file.
  void DropLast(size_t streamsBefore);

  // Preparation of the run: every output has a stream, and the maps name existing streams.
  void CheckOutputsAndMaps() const;
  // Each output stream takes its input stream (and sync stream), by map or by kind.
  void MapStreams();
  // A copied stream takes the input's parameters; a codec tag or aspect ratio set on it stays.
  void CopyStreamParameters(TOutputStream& ost, const TInputStream& ist) const;
  static void SetUpSubtitleEncoding(TOutputStream& ost, const AVCodecParameters* ipar);
  void ApplyMetadataMaps() const;
  // The inputs' chapters that fall inside the converted span, on the outputs' time line.
  void CopyChapters() const;

 private:
  const AVOutputFormat* FormatFor(const std::string& fileName) const;
  std::vector<AVMediaType> StreamKindsFor(const AVOutputFormat* fmt, const std::string& fileName, bool join) const;
  bool CopiedSubtitleStorable(const AVOutputFormat* fmt, const std::string& fileName, bool join) const;
  void SetMetadata(AVFormatContext* oc, TOutputFile& of) const;
  void OpenFile(const AVOutputFormat* fmt, const std::string& fileName, TOutputFile& of) const;
  TOutputStream& NewStream(AVFormatContext* oc, AVMediaType kind);
  void ConfigureVideoEncoder(TOutputStream& ost) const;
  void ConfigureAudioEncoder(TOutputStream& ost) const;
  int PickInputStream(const TOutputStream& ost) const;
  void CopyChaptersOf(const TInputFile& in, AVFormatContext* oc) const;

  const TEngineSettings& S;  // the task's settings, only read here
  const TFFOptionContext& FOptions;
  TStreamMap& FMap;
  TMuxer& FMux;
  const TInputStage& FInput;
};

}  // namespace engine
