// What every part of the transcoding engine shares: logging through FFmpeg's log, the fixed error
// texts, owning wrappers for the FFmpeg objects the engine keeps, the table limits, and the
// per-kind view of the settings that an input's forced decoders and a new output stream read.
// Threads: the functions may be called from any thread; the owning wrappers belong to whoever
// holds them.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/options/FFSettings.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"

namespace engine {

constexpr int kMaxFiles = 20;
constexpr int kMaxStreams = 20;
constexpr int64_t kNoPts = AV_NOPTS_VALUE;

using TEngineSettings = ::TFFSettings;

// Logging through FFmpeg's log, which the logger hooks (levels are FFmpeg's).
void Log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string ErrorText(int err);
[[noreturn]] void Fail(const std::string& message);
const char* KindName(AVMediaType type);
// A decoder refused a packet: skipped and logged unless "xerror" is on.
struct TDecodeError {};

// Owning wrappers for the FFmpeg objects and files the engine keeps.
struct FrameDeleter {
  void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { ff::av_packet_free(&p); }
};
// Closing a codec takes the codec lock; an encoder's pass-2 statistics belong to the caller.
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const;
};
struct ScalerDeleter {
  void operator()(SwsContext* c) const { ff::sws_freeContext(c); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* c) const { ff::swr_free(&c); }
};
struct AudioFifoDeleter {
  void operator()(AVAudioFifo* f) const { ff::av_audio_fifo_free(f); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { ff::avfilter_graph_free(&g); }
};
struct BsfDeleter {
  void operator()(AVBSFContext* b) const { ff::av_bsf_free(&b); }
};
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using AudioFifoPtr = std::unique_ptr<AVAudioFifo, AudioFifoDeleter>;
using FilterGraphPtr = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using BsfPtr = std::unique_ptr<AVBSFContext, BsfDeleter>;
using FilePtr = std::unique_ptr<FILE, FileCloser>;
FramePtr NewFrame();
PacketPtr NewPacket();

// Looks a codec up by name, with the experimental-codec refusal. `strict` is the codec defaults'
// "strict" value: experimental codecs need -2 ("experimental").
const AVCodec* FindCodecByName(const std::string& name, AVMediaType type, bool encoder, int64_t strict);

// Pixel format of the hook and preview bitmaps for a BitmapBits value.
AVPixelFormat BitmapPixelFormat(int bits);

// The settings of one kind of stream (video, audio, subtitle): the codec asked for, stream copy,
// the "disable" flag, the codec tag, the language, the bitstream filters and the frame limit.
// A new output stream of the kind reads them; they are spent once the stream is added.
struct TKindSettings {
  AVMediaType Kind;
  std::string TEngineSettings::*CodecName;
  bool TEngineSettings::*StreamCopy;
  bool TEngineSettings::*Disable;
  std::string TEngineSettings::*Tag;
  std::string TEngineSettings::*Language;
  std::vector<std::string> TEngineSettings::*Bsfs;
  int MaxFramesIndex;  // into TEngineSettings::MaxFrames
};
// The settings of video, audio, and of every other kind: subtitles.
const TKindSettings& KindSettings(AVMediaType kind);
// The three kinds an output stream may be, in the order an output adds them.
constexpr AVMediaType kStreamKinds[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};

}  // namespace engine
