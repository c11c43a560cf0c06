// Private state of TCustomFFmpeg shared by the engine's translation units: the opened files, the
// stream tables of a running transcoding, the per-stream conversion state and the engine's
// buffers, split along the transcoding pipeline (FFPipeline.h): per input stream (demuxing and
// decoding), per output stream (preparation and encoding), per output file (muxing).
// Threads: the task's thread sets everything up and cleans it up; while the transcoding runs,
// each part belongs to the pipeline thread its comment names (unmarked: the task's thread).
#pragma once
#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/transcode/FFDownmix.h"
#include "engine/options/FFOptionContext.h"
#include "engine/options/FFSettings.h"
#include "engine/options/FFVocabulary.h"
#include "engine/transcode/FFmpeg.h"
#include "engine/transcode/FFmpegException.h"
#include "medialib/Bitmap.h"
#include "medialib/FFApi.h"
#include "medialib/FFLoader.h"

#include "engine/transcode/FFFrameHook.h"
#include "engine/transcode/FFVerify.h"

namespace engine {

struct TPipeline;
struct TPipeUnit;

constexpr int kMaxFiles = 20;
constexpr int kMaxStreams = 20;
constexpr int64_t kNoPts = AV_NOPTS_VALUE;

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

struct TInputFile {
  AVFormatContext* Ctx = nullptr;
  std::string FileName;
  int64_t TsOffset = 0;  // µs added to every packet time stamp
  double TsScale[kMaxStreams] = {};
  int64_t Duration = kNoPts;   // µs
  int FirstStream = 0;         // index of its first stream in the input stream table
  int64_t StartMark = kNoPts;  // µs from the file's start where it was asked to start
  bool KeyFrameStart = false;  // copying starts at the key frame at or before StartMark, time 0
  bool Eof = false;
  bool NoPacketNow = false;
  int64_t SkippedStart = 0;  // µs skipped by the input's "ss"
  bool TsCorrected = false;  // a time stamp discontinuity was closed while reading
};

struct TOutputStream;

// What the deinterlacer of a video input does: nothing, one picture per picture, one per field,
// or every picture whatever its flags (the "deinterlace" option).
enum class TDeintPlan { kNone, kFrame, kField, kAll };

// The preparation of one video input's pictures: deinterlacing and the input hooks.
// Threads: set up by the task's thread before the transcoding starts, then owned by the
// preparation thread.
struct TInputPrep {
  TDeintPlan Deint = TDeintPlan::kNone;
  bool DeintDecided = false;  // the plan holds (else it is decided on the first picture)
  // deinterlacer (bwdif graph) built on the first picture
  FilterGraphPtr DeintGraph;
  AVFilterContext* DeintSrc = nullptr;
  AVFilterContext* DeintSink = nullptr;
  int DeintW = 0, DeintH = 0, DeintFmt = -1;
  FramePtr DeintFrame;
  FramePtr HookFrame;  // private copy written by the input hook
  int64_t HookFrameCount = 0;
  int64_t Pts = 0;  // µs: time of the picture being prepared
};

// One stream of an input file. Threads: the decoding part belongs to the reader thread, `Prep`
// to the preparation thread, `Position` to the task's thread; `Outputs` and the stream-copy
// settings are fixed while the transcoding runs, except in a join switch, which the reader makes
// while the other two threads wait (TPipeline's barrier).
struct TInputStream {
  int FileIndex = 0;
  AVStream* St = nullptr;
  bool Discard = true;
  bool DecodingNeeded = false;
  const AVCodec* ForcedDecoder = nullptr;
  std::vector<TOutputStream*> Outputs;  // output streams fed by this stream
  int64_t RateEmuStart = 0;
  // reader thread: demuxing and decoding
  CodecContextPtr Dec;       // subtitles: decoded on the task's thread, which owns it then
  int64_t NextPts = kNoPts;  // µs
  int64_t Pts = 0;           // µs: time of the unit being read
  bool IsStart = true;
  bool Flushed = false;
  bool PastRecordingTime = false;
  bool DecoderEof = false;
  bool MultiFrameLogged = false;
  FramePtr Decoded;
  int64_t SpanStart = kNoPts, SpanEnd = kNoPts;  // µs of the source time read, after corrections
  // preparation thread
  TInputPrep Prep;
  // task's thread: time of the unit of this stream handed to the outputs last, µs
  int64_t Position = 0;

  TInputStream() = default;
  TInputStream(const TInputStream&) = delete;
};

// How the pictures of one input become the pictures one video output encodes: crop, scaling
// (or the "vf" filter graph). Threads: set up by the task's thread before the transcoding
// starts, then owned by the preparation thread.
struct TOutputPrep {
  bool VideoCrop = false, VideoResample = false;
  int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
  int OrigW = 0, OrigH = 0, OrigFmt = -1;  // input size and format the state was built for
  ScalerPtr Sws;
  int SwsW = 0, SwsH = 0, SwsFmt = -1;  // input the scaler was built for
  FramePtr CropRef;                     // reference of the decoded picture with the crop applied
  // filter graph ("vf")
  FilterGraphPtr Graph;
  AVFilterContext* GraphSrc = nullptr;
  AVFilterContext* GraphSink = nullptr;
  FramePtr Filtered;
  bool GraphFlushed = false;  // its end was signalled and its last pictures taken
};

// One stream of an output file. Threads: `Prep` belongs to the preparation thread, everything
// else to the task's thread (encoding and muxing); the reader reads only the fixed settings and
// FrameLimitReached, and changes the source of a joined output only in a join switch.
struct TOutputStream {
  int FileIndex = 0;
  int Index = 0;
  AVStream* St = nullptr;
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  int SourceIndex = -1;  // input stream table index
  int SyncIndex = -1;
  bool StreamCopy = false;
  bool EncodingNeeded = false;
  const AVCodec* Codec = nullptr;
  CodecContextPtr Enc;  // configured when the stream is added, opened when prepared
  AVDictionary* EncOpts = nullptr;
  bool Opened = false;
  bool EncoderEof = false;
  int64_t SyncOpts = 0;  // frames or samples sent, in the encoder's time base
  int64_t FrameNumber = 0;
  int64_t MaxFrames = INT32_MAX;
  std::atomic<bool> FrameLimitReached{false};  // FrameNumber reached MaxFrames: the reader stops
  bool Active = true;                          // join: false once its segment is over
  // video
  TOutputPrep Prep;
  FramePtr HookCopy;
  FramePtr EncFrame;     // reference handed to the encoder with its time stamp
  FramePtr LastPicture;  // the picture encoded last (constant rate: fills gaps)
  int TopFieldFirst = -1;
  int Deinterlaced = 0;
  bool InterlacedScale = false;  // kept interlaced at another height: each field scaled on its own
  // audio
  ResamplerPtr Swr;
  bool AudioResample = false;
  int SwrInFmt = -1, SwrInRate = 0, SwrInChannels = 0;
  TDownmix Downmix;  // surround to stereo/mono ahead of the resampler
  AudioFifoPtr Fifo;
  FramePtr AudioFrame;
  uint8_t** ConvBuf = nullptr;  // swr output buffer (grown only)
  int ConvBufSamples = 0;
  bool AudioStart = true;
  int64_t NextAudioPts = INT64_MIN;  // keeps the encoder's input time stamps increasing
  // copy
  bool CopyStarted = false;
  int64_t CopyFirstDts = kNoPts;
  // two-pass
  FilePtr PassLog;
  std::string PassLogName;
  std::string StatsIn;
  // bitstream filters
  std::vector<BsfPtr> Bsfs;
  PacketPtr EncPkt;
  PacketPtr CopyPkt;  // reused for stream copy
  double LastQuality = -1;
  int LastPictType = 0;
  int64_t LastSize = 0;
  int64_t StatsFrames = 0;                       // packets written to the video statistics file
  int64_t QpHistogram[52] = {};                  // "qphist"
  uint64_t PsnrLast[3] = {}, PsnrTotal[3] = {};  // squared errors of Y, U, V ("psnr")
  int64_t PsnrFrames = 0;

  TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  ~TOutputStream();
  void FreeRunState();  // scaler, resampler, FIFO, graph, pass log
};

// Duration of one picture of a video input as it leaves the deinterlacer, µs (0 when unknown).
int64_t VideoFrameDurationUs(const TInputStream& ist);
// Widens the span of source time read by the packet's time stamps.
void NoteSourceSpan(TInputStream& ist, const AVPacket* pkt);

// Pixel format of the hook and preview bitmaps for a BitmapBits value.
AVPixelFormat BitmapPixelFormat(int bits);

using TEngineSettings = ::TFFSettings;

}  // namespace engine

namespace engine {
// One output file. Threads: the task's thread (muxing).
struct TOutputFile {
  AVFormatContext* Ctx = nullptr;
  bool IoOpen = false;  // oc->pb opened by OpenOutputIO
  std::string FileName;
  AVDictionary* FormatOpts = nullptr;
  bool HeaderWritten = false;
  bool TrailerWritten = false;
  bool Shared = false;         // join: the same context as output file 0
  int64_t PacketsWritten = 0;  // packets the muxer took; an output without any holds no media
  int64_t FileTime = 0;        // modification time given to the finished file, s since 1970; 0 none
};
}  // namespace engine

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
  explicit TEngineState(TCustomFFmpeg& owner) : Owner(owner), Host(*this), Dispatcher(S, OptCtx, Host) {}
  ~TEngineState();

  TCustomFFmpeg& Owner;
  engine::TEngineSettings S;
  TFFOptionContext OptCtx;  // generic codec/format/scaler defaults set by options
  TEngineOptionHost Host;
  TFFOptionDispatcher Dispatcher;
  std::vector<engine::TInputFile> InputFiles;
  std::vector<engine::TOutputFile> OutputFiles;
  std::vector<std::unique_ptr<engine::TOutputStream>> OutputStreams;  // in creation order
  std::vector<std::unique_ptr<engine::TInputStream>> InputStreams;    // built when preparing
  bool Joining = false;
  bool FrameHooksUsed = false;
  std::unique_ptr<TFrameHookChain> FrameHooks;

  // transcoding run (task's thread unless noted)
  bool Prepared = false;
  int64_t StartWallTime = 0;
  int64_t LastReportTime = 0;
  int64_t LastPreviewTime = 0;
  int CurrentJoinInput = 0;
  std::atomic<int64_t> OutputPosition{0};  // write position of output file 0, read by the reader ("fs")
  int LastFileIndex = 0;
  int64_t DupFrames = 0, DropFrames = 0;
  bool DupDropChanged = false;
  int64_t VideoSize = 0, AudioSize = 0, ExtraSize = 0;
  engine::FilePtr VStatsFile;
  TProgressInfo Progress;
  // hooks and previews
  bool InputHookOn = true;  // preparation thread
  bool OutputHookOn = true, AudioHookOn = true;
  THookInfo InputHookInfo;  // preparation thread
  THookInfo OutputHookInfo;
  TPreviewInfo PreviewInfo;
  // Conversion between frames and the hook/preview bitmaps; contexts are cached and reused.
  struct TBitmapConv {
    TBitmap Bitmap;
    engine::ScalerPtr ToRgb;  // threaded scalers, rebuilt when the geometry changes
    engine::ScalerPtr FromRgb;
    int ToKey[4] = {}, FromKey[4] = {};
    engine::FramePtr Wrapped;                   // the bitmap's pixels as a frame (not owning them)
    bool ToBitmap(const AVFrame* f, int bits);  // false: no conversion context
    bool FromBitmap(AVFrame* f, int bits);      // writes the bitmap back into f
    AVFrame* WrapBitmap(int bits);
  };
  std::unique_ptr<TBitmapConv> InputConv;  // preparation thread
  std::unique_ptr<TBitmapConv> OutputConv, PreviewConv;
  bool AudioHookEnabled() const { return Owner.AudioHookEnabled; }
  bool VideoInputHookEnabled() const { return Owner.VideoInputHookEnabled; }
  bool VideoOutputHookEnabled() const { return Owner.VideoOutputHookEnabled; }
  bool PreviewFromHook = false;      // the output hook just converted the picture
  std::vector<int16_t> HookSamples;  // s16 copy of a decoded chunk for the audio hook
  engine::ResamplerPtr HookSwr;
  int HookSwrFmt = -1, HookSwrRate = 0, HookSwrChannels = 0;
  engine::FramePtr HookAudio;

  // generic options (codec, format, scaler defaults) for a new context; caller owns the dict
  AVDictionary* FormatDict(bool output) { return OptCtx.FormatOptions(output); }
  int ScalerFlags() { return OptCtx.ScalerFlags(); }
  // Slice threads of the output scaler: its own when this is the only task (1080 to 720 on the
  // preparation thread: 3.9 s against 4.5 s single-threaded for 20 s of 1080i), none when the
  // cores are shared (they gain nothing there).
  static int ScalerThreads() { return TCustomFFmpeg::CodecThreadCount() == 0 ? 0 : 1; }
  // set-up
  void AddStreamToLastOutput(AVMediaType kind);
  bool AddFrameHook(const std::vector<std::string>& words);
  // `spannedFiles`: files that continue `fileName` byte for byte (one recording split by a camera).
  void OpenInput(const std::string& fileName, const std::vector<std::string>& spannedFiles = {});
  int OpenOutput(const std::string& fileName, bool join);
  // Undoes the last OpenOutput: the streams added since `streamsBefore`, the output and its file.
  void DropLastOutput(size_t streamsBefore);
  void NewVideoStream(AVFormatContext* oc);
  void NewAudioStream(AVFormatContext* oc);
  void NewSubtitleStream(AVFormatContext* oc);
  void PrepareTranscoding();
  // run: the pipeline's three stages (FFPipeline.h) and what each does with one unit
  void Run();
  void ReadAndDecode(engine::TPipeline& pipe);  // reader thread
  void DecodePacket(engine::TInputStream& ist, AVPacket* pkt, int fileIndex, engine::TPipeline& pipe);
  // End of a joined input: its decoders drain, the outputs go on with the next input. False
  // after the last input.
  bool SwitchJoinedInput(int fileIndex, engine::TPipeline& pipe);
  void PreparePictures(engine::TPipeline& pipe);  // preparation thread
  void PrepareUnit(engine::TPipeUnit& unit, engine::TPipeline& pipe);
  void EncodeUnit(engine::TPipeUnit& unit, engine::TPipeline& pipe);  // task's thread
  void ReportDecodeError(const engine::TInputStream& ist);
  void CopyPacket(engine::TOutputStream& ost, AVMediaType kind, const AVPacket* pkt, AVRational tb, bool fromTimeZero);
  // Moves a trimmed input that feeds a copied video stream back to the key frame at or before its
  // start mark, which becomes time 0; the end of the trim stays where it was.
  void AlignStartToKeyFrame(engine::TInputFile& in, int streamIndex);
  void ReportProgress(bool final);
  void WritePacket(engine::TOutputStream& ost, AVPacket* pkt);
  void WriteEncoded(engine::TOutputStream& ost);  // drains the encoder into the file
  // conversion steps
  void PlanDeinterlacing(engine::TOutputStream& ost, engine::TInputStream& ist);
  // Deinterlaces (when planned) and runs the input hooks; hands every resulting picture on.
  void VideoPreprocess(engine::TInputStream& ist, AVFrame* frame, const std::function<void(AVFrame*)>& deliver);
  void DrainDeinterlacer(engine::TInputStream& ist, const std::function<void(AVFrame*)>& deliver);
  // The output files and what each must hold when read back (streams, duration).
  void RecordExpectations();
  std::vector<TOutputExpectation> Expected;
  // Crop and scale (or the filter graph) of one prepared input picture for `ost`; hands on every
  // picture that results, ready to encode.
  void PrepareOutputPicture(engine::TOutputStream& ost, engine::TInputStream& ist, AVFrame* frame,
                            const std::function<void(engine::FramePtr)>& deliver);
  void FlushFilterGraph(engine::TOutputStream& ost, const std::function<void(engine::FramePtr)>& deliver);
  // Frame-rate conversion, the output hook, the preview and the encoder, for a picture of
  // `durationUs` prepared for ost.
  void VideoEncodeFrame(engine::TOutputStream& ost, AVFrame* pic, int64_t durationUs);
  void BuildFilterGraph(engine::TOutputStream& ost, engine::TInputStream& ist);
  void AudioOut(engine::TOutputStream& ost, engine::TInputStream& ist, AVFrame* frame);
  void AudioEncodeFifo(engine::TOutputStream& ost, bool flush);
  void SubtitleOut(engine::TOutputStream& ost, engine::TInputStream& ist, AVSubtitle* sub, int64_t pts);
  void FlushEncoder(engine::TOutputStream& ost);
  void ApplyVolume(AVFrame* frame);
  AVFrame* RunAudioHook(engine::TInputStream& ist, AVFrame* frame);
  AVFrame* RunVideoHook(bool input, AVFrame* src, engine::FramePtr& dst, int frameNumber,
                        int64_t pts);  // either thread
  AVFrame* ApplyInputHooks(engine::TInputStream& ist, AVFrame* frame);
  void OfferPreview(AVFrame* frame, int frameNumber, int64_t pts);
  void WriteVideoStats(engine::TOutputStream& ost, const AVPacket* pkt);
  // clean-up
  void CloseEncoders();
  void CloseDecoders();
  void FreeStreamTables();
  void CloseFiles();
};
