// The generic option setter's state: FFmpeg's codec defaults per media kind, one format default
// and one scaler default, plus the option names set so far. Options set here reach every codec,
// format and scaler context the engine creates later through the dictionaries and flags below.
//
// Options that belong to one encoder or muxer (libx264's "partitions", the mpeg muxer's
// "muxrate") are kept as text and handed on in the same dictionaries, so they reach the encoder
// or muxer when it is opened. Needs the media libraries loaded. One per task engine; touched only
// by the task's own thread.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

struct AVCodecContext;
struct AVFormatContext;
struct AVDictionary;
struct SwsContext;

class TFFOptionContext {
 public:
  // The defaults are created on first use, so an engine may be constructed before the media
  // libraries are loaded; until they are, nothing can be set and the dictionaries stay empty.
  TFFOptionContext();
  ~TFFOptionContext();
  TFFOptionContext(const TFFOptionContext&) = delete;
  TFFOptionContext& operator=(const TFFOptionContext&) = delete;

  // Frees and recreates every default; forgets the names set.
  void Reset();

  // The generic setter: sets `name` on the codec defaults (kinds video, audio, data, subtitle,
  // attachment), else the format default, else the scaler default, else (prefix "a"/"v"/"s") the
  // rest of the name on that kind's codec default. True when found and set. A refused value logs
  // "Invalid value ..." at error level and gives false. Never throws.
  bool Set(const std::string& name, const std::string& value);

  // Names set so far, in order (the option's own name, e.g. "b" for "vb").
  const std::vector<std::string>& SetNames() const { return FNames; }

  // Options for a new codec context of `kind`: every option set on that kind whose flags include
  // the kind's flag and the encoding (or decoding) flag, as a dictionary for avcodec_open2. The
  // caller owns the result (av_dict_free); null when there is nothing to pass.
  AVDictionary* CodecOptions(AVMediaType kind, bool encoding) const;
  // Writes the generic (non-private) options straight into `ctx` and returns the rest (private
  // options) as a dictionary for avcodec_open2; the caller owns it.
  AVDictionary* ApplyCodecOptions(AVCodecContext* ctx, AVMediaType kind, bool encoding) const;
  // Options for a muxer (output) or demuxer (input): generic format options and private ones,
  // for avformat_write_header / avformat_open_input. The caller owns the result.
  AVDictionary* FormatOptions(bool output) const;
  // The scaler flags ("sws_flags", 4 = bicubic unless set) and the scaler options as text
  // ("name=value:..."), e.g. for a filter graph's scale_sws_opts.
  int ScalerFlags() const;
  std::string ScalerOptionsText() const;
  // Writes the scaler options set so far into an allocated, not yet initialised scaler context.
  void ApplyScalerOptions(SwsContext* sws) const;

  // Reads back an integer setting of a kind's codec default (e.g. "b", "debug"); 0 if unknown.
  int64_t CodecDefaultInt(AVMediaType kind, const std::string& name) const;
  int64_t FormatDefaultInt(const std::string& name) const;
  // The text of an encoder- or muxer-private option set on a kind (empty when never set).
  std::string PrivateValue(AVMediaType kind, const std::string& name) const;

 private:
  struct TState;
  TState* State() const;  // null while the libraries are not loaded
  mutable std::unique_ptr<TState> FState;
  std::vector<std::string> FNames;
};
