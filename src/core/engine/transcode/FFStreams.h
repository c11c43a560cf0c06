// The stream map of one transcoding: every input stream and every output stream, which input
// stream feeds which output streams, and how each output stream is made (copied, or encoded with
// the encoder configured for it). The stages keep their own per-stream state in structs of their
// own, found by a stream's place in these tables (TInputStream::Index, TOutputStream::Number).
//
// Threads: built on the task's thread before the run (the input stream table by the input stage,
// the output streams by the output set-up, the mapping when the run is prepared). While the
// transcoding runs it is read by all three pipeline threads and changed only in a join switch,
// which the reader makes while the other two wait (TPipeline's barrier). FrameLimitReached is the
// one field written (by the task's thread) while the others read it; an output's encoder is used
// only by the task's thread once the run has started.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/transcode/FFCommon.h"

namespace engine {

struct TOutputStream;

// One stream of an input file.
struct TInputStream {
  int Index = 0;  // in the input stream table
  int FileIndex = 0;
  AVStream* St = nullptr;
  bool Discard = true;  // no output stream takes it: its packets are dropped
  bool DecodingNeeded = false;
  std::vector<TOutputStream*> Outputs;  // output streams fed by this stream
  int64_t RateEmuStart = 0;             // wall clock when the table was built ("re")

  TInputStream() = default;
  TInputStream(const TInputStream&) = delete;
};

// One stream of an output file, and the encoder that makes it.
struct TOutputStream {
  int Number = 0;  // in the output stream table: counts the streams of every output file
  int FileIndex = 0;
  int Index = 0;  // in its output file
  AVStream* St = nullptr;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  int SourceIndex = -1;  // input stream table index
  int SyncIndex = -1;
  bool StreamCopy = false;
  bool EncodingNeeded = false;
  const AVCodec* Codec = nullptr;
  CodecContextPtr Enc;  // configured when the stream is added and prepared, opened before the run
  AVDictionary* EncOpts = nullptr;
  bool Opened = false;
  int TopFieldFirst = -1;    // "top": the field order asked for, -1 the source's
  std::vector<BsfPtr> Bsfs;  // bitstream filters the muxer runs on its packets
  int64_t MaxFrames = INT32_MAX;
  std::atomic<bool> FrameLimitReached{false};  // MaxFrames were encoded: the reader stops
  bool Active = true;                          // join: false once its segment is over

  TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  ~TOutputStream() { ff::av_dict_free(&EncOpts); }
};

struct TStreamMap {
  std::vector<std::unique_ptr<TInputStream>> Inputs;    // built when the run is prepared
  std::vector<std::unique_ptr<TOutputStream>> Outputs;  // in creation order
  bool Joining = false;  // one output takes every input in turn, each continuing the last

  TInputStream& SourceOf(const TOutputStream& ost) const { return *Inputs[ost.SourceIndex]; }
};

// The "Stream mapping" lines of the log (nothing when verbose < 0).
void LogStreamMapping(const TStreamMap& map, int verbose);

}  // namespace engine
