// The encoding half of the encoding and muxing stage, on the task's thread: for every unit that
// leaves the picture preparation it copies packets, decodes and encodes subtitles, runs the audio
// hook, the volume change, resampling and audio sync, and for video the frame-rate conversion,
// the output hook and the preview; it drains the encoders into the muxer (FFMux.h), writes the
// two-pass log and the video statistics, and reports progress. Before the run it opens the
// encoders; at the end it flushes them and writes the trailers.
// Threads: the task's thread (SetBitmapBits on the caller's thread before the task starts;
// SegmentEnd and SourceChanged in the reader's join switch, while the task's thread waits).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFDownmix.h"
#include "engine/transcode/FFEvents.h"
#include "engine/transcode/FFHookBitmap.h"
#include "engine/transcode/FFInput.h"
#include "engine/transcode/FFMux.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFRunGate.h"
#include "engine/transcode/FFStreams.h"

namespace engine {

class TEncodeStage {
 public:
  TEncodeStage(const TEngineSettings& settings, TEngineEvents& events, const TRunGate& gate, TStreamMap& map,
               TMuxer& mux, const TInputStage& input)
      : S(settings), FEvents(events), FGate(gate), FMap(map), FMux(mux), FInput(input) {}
  TEncodeStage(const TEncodeStage&) = delete;
  TEncodeStage& operator=(const TEncodeStage&) = delete;

  // Bits per pixel of the output hook's and the preview's bitmaps; a new format drops them.
  void SetBitmapBits(int bits);

  // Preparation of the run (the task's thread), once the stream table and the mapping are made.
  void Prepare();
  // The sample FIFO of an encoded audio output.
  void SetUpAudio(const TOutputStream& ost);
  // The two-pass log of an encoder that runs a pass.
  void SetUpPassLog(TOutputStream& ost);
  // Opens every encoder with `threads` codec threads; its parameters go to its output stream.
  void OpenEncoders(int threads);

  // The run, on the task's thread: every unit until the preparation's queue ends.
  void Run(TPipeline& pipe);
  // After the other two threads ended: encoders without any data get their end, the files their
  // trailers, and the final progress report is made.
  void Finish();
  // Join switch (the reader, while this thread waits): how far the outputs got with input
  // `fileIndex`, s; and an output that now takes its data from another input.
  double SegmentEnd(int fileIndex) const;
  void SourceChanged(const TOutputStream& ost);

  // Clean-up: resamplers, FIFOs, pass logs, the statistics file and the hook converters.
  void Free();

 private:
  // The encoding of one output stream. Threads: set up on the task's thread before the run,
  // then the task's thread's.
  struct TEncodeState {
    bool EncoderEof = false;
    int64_t SyncOpts = 0;  // frames or samples sent, in the encoder's time base
    int64_t FrameNumber = 0;
    PacketPtr EncPkt;
    // video
    FramePtr HookCopy;
    FramePtr EncFrame;     // reference handed to the encoder with its time stamp
    FramePtr LastPicture;  // the picture encoded last (constant rate: fills gaps)
    double LastQuality = -1;
    int LastPictType = 0;
    int64_t StatsFrames = 0;                       // packets written to the video statistics file
    int64_t QpHistogram[52] = {};                  // "qphist"
    uint64_t PsnrLast[3] = {}, PsnrTotal[3] = {};  // squared errors of Y, U, V ("psnr")
    int64_t PsnrFrames = 0;
    // audio
    ResamplerPtr Swr;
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
    PacketPtr CopyPkt;  // reused for stream copy
    // two-pass
    FilePtr PassLog;

    ~TEncodeState();
  };

  TEncodeState& Of(const TOutputStream& ost) const { return *FStreams[ost.Number]; }
  int64_t& PositionOf(const TInputStream& ist) { return FPositions[ist.Index]; }

  // set-up (FFEncode.cpp)
  void OpenEncoder(TOutputStream& ost, int threads);
  void AdoptEncoderParameters(TOutputStream& ost);
  // units (FFEncode.cpp)
  void EncodeUnit(TPipeUnit& unit, TPipeline& pipe);
  void PacketUnit(TInputStream& ist, AVPacket* pkt);
  void StreamEnd(const TInputStream& ist);
  void AfterUnit(TPipeline& pipe);
  void CopyPacket(TOutputStream& ost, AVMediaType kind, const AVPacket* pkt, AVRational tb, bool fromTimeZero);
  void WriteEncoded(TOutputStream& ost);  // drains the encoder into the file
  void NoteVideoPacket(TOutputStream& ost, const AVPacket* pkt);
  void FlushEncoder(TOutputStream& ost);
  // video (FFEncode.cpp)
  // Frame-rate conversion, the output hook, the preview and the encoder, for a picture of
  // `durationUs` prepared for ost.
  void VideoEncodeFrame(TOutputStream& ost, AVFrame* pic, int64_t durationUs);
  // How many copies of the picture the output's rate needs (0: dropped), and how many of them
  // fill a gap before it with the picture before; may move the output's clock.
  int64_t VideoCopies(TOutputStream& ost, double syncIpts, int64_t durationUs, int method, int64_t& previous);
  void EncodeVideoCopy(TOutputStream& ost, AVFrame* shown, const AVFrame* source);
  void OfferPreview(AVFrame* frame, int frameNumber, int64_t pts);
  void WriteVideoStats(TOutputStream& ost, const AVPacket* pkt);
  // progress (FFProgress.cpp)
  void ReportProgress(bool final);
  // The "qphist" histogram and the PSNR of the first video output, for the status line.
  std::string QualityStatus(const TOutputStream& ost, bool final) const;
  void DeliverProgress(bool final, const std::string& status, int64_t total, double seconds, bool haveVideo,
                       int frameNumber, int fps, float quality);
  // audio and subtitles (FFAudioSteps.cpp)
  void ApplyVolume(AVFrame* frame);
  AVFrame* RunAudioHook(const TInputStream& ist, AVFrame* frame);
  void AudioOut(TOutputStream& ost, AVFrame* frame);
  void PrepareResampler(TEncodeState& es, AVCodecContext* enc, AVFrame* f);
  // The samples of `f` from before the output's start (or -1: all of them): the sound decoded
  // ahead of a trim's start is cut off there, so the output's sound starts with its picture.
  int SamplesBeforeStart(const TOutputStream& ost, const AVFrame* f) const;
  // Audio sync from sample `lead` of `f` on: the samples of `f` to skip (at least `lead`, or -1:
  // all), after silence was added where it lags.
  int SyncAudio(TOutputStream& ost, const AVFrame* f, int lead);
  bool AudioToFifo(TOutputStream& ost, const AVFrame* f, int skip);
  void AudioEncodeFifo(TOutputStream& ost, bool flush);
  void SendAudio(TOutputStream& ost, int samples, bool variable);
  void SubtitleOut(TOutputStream& ost, AVSubtitle* sub, int64_t pts);

  const TEngineSettings& S;  // the task's settings, only read here
  TEngineEvents& FEvents;
  const TRunGate& FGate;
  TStreamMap& FMap;
  TMuxer& FMux;
  const TInputStage& FInput;
  std::vector<std::unique_ptr<TEncodeState>> FStreams;  // per output stream
  std::vector<int64_t> FPositions;  // per input stream: time of its unit handed to the outputs last, µs
  // the run
  int64_t FStartWallTime = 0;
  int64_t FLastReportTime = 0;
  int FLastFileIndex = 0;
  int64_t FDupFrames = 0, FDropFrames = 0;
  bool FDupDropChanged = false;
  int64_t FVideoSize = 0, FAudioSize = 0, FExtraSize = 0;
  FilePtr FVStatsFile;
  TProgressInfo FProgress;
  // hooks and previews
  int FBitmapBits = 24;
  TVideoHook FOutputHook;
  bool FPreviewFromHook = false;  // the output hook just converted the picture
  std::unique_ptr<TBitmapConv> FPreviewConv;
  TPreviewInfo FPreviewInfo;
  int64_t FLastPreviewTime = 0;
  bool FAudioHookOn = true;
  ResamplerPtr FHookSwr;  // to the s16 the audio hook takes
  int FHookSwrFmt = -1, FHookSwrRate = 0, FHookSwrChannels = 0;
  FramePtr FHookAudio;
};

}  // namespace engine
