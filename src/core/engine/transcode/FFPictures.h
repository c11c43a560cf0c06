// The picture preparation stage (the filter of the pipeline). Before the run it plans, for every
// encoded video output, the crop, the picture size, how an interlaced source is carried (one
// picture per picture or per field, or kept interlaced) and the "vf" filter graph. While the
// transcoding runs it is the preparation thread's: each decoded picture is deinterlaced, given to
// the input hook or the frame-hook libraries, then cropped and scaled (or filtered) for every
// output it feeds, and handed on ready to encode; every other unit passes in its place.
// Threads: AddFrameHook and SetBitmapBits on the caller's thread before the task starts, the
// set-up on the task's thread, Run on the preparation thread (SourceChanged: the reader's join
// switch, while this thread waits).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/options/FFOptionContext.h"
#include "engine/transcode/FFCommon.h"
#include "engine/transcode/FFEvents.h"
#include "engine/transcode/FFFrameHook.h"
#include "engine/transcode/FFHookBitmap.h"
#include "engine/transcode/FFPipeline.h"
#include "engine/transcode/FFRunGate.h"
#include "engine/transcode/FFStreams.h"

namespace engine {

class TPictureStage {
 public:
  TPictureStage(const TEngineSettings& settings, const TFFOptionContext& options, TEngineEvents& events,
                const TRunGate& gate, TStreamMap& map)
      : S(settings), FOptions(options), FEvents(events), FGate(gate), FMap(map) {}
  TPictureStage(const TPictureStage&) = delete;
  TPictureStage& operator=(const TPictureStage&) = delete;

  // Set-up (the caller's thread): a frame-hook library ("vhook"); false on failure.
  bool AddFrameHook(const std::vector<std::string>& words);
  bool FrameHooksUsed() const { return FFrameHooksUsed; }
  // Bits per pixel of the input hook's bitmap; a new format drops the converter.
  void SetBitmapBits(int bits);

  // Preparation of the run (the task's thread), once the stream table and the mapping are made.
  void Prepare();
  // Crop, picture size (the cropped input's when none was asked for), deinterlacing plan and
  // filter graph of an encoded video output; `format` is its file's.
  void SetUpOutput(TOutputStream& ost, const TInputStream& ist, const AVOutputFormat* format);
  // The encoders are open: their picture sizes and formats are what the pictures are made for.
  void Start();

  // The run, on the preparation thread.
  void Run(TPipeline& pipe);
  // Join switch (the reader, while this thread waits): `ost` now takes the pictures of `ist`.
  void SourceChanged(const TOutputStream& ost, const TInputStream& ist);

  // Clean-up: deinterlacers, scalers and graphs; the frame hooks are released.
  void Free();

 private:
  // What the deinterlacer of a video input does: nothing, one picture per picture, one per field,
  // or every picture whatever its flags (the "deinterlace" option).
  enum class TDeintPlan { kNone, kFrame, kField, kAll };

  // The preparation of one video input's pictures: deinterlacing and the input hooks.
  // Threads: planned on the task's thread before the run, then the preparation thread's.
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

  // Buffers for the scaler's pictures, all of one size and pixel format, taken from a pool and
  // given back when the last reference to them goes: the pages of a picture are reused rather
  // than mapped and cleared afresh for every picture of the run.
  class TPicturePool {
   public:
    // Gives `frame` (width, height and format set) a writable buffer; false for a format the
    // pool does not lay out (palette, hardware or bitstream formats), which the caller then
    // allocates as usual.
    bool Get(AVFrame* frame);

   private:
    struct TPoolDeleter {
      void operator()(AVBufferPool* pool) const;
    };
    std::unique_ptr<AVBufferPool, TPoolDeleter> FPool;
    int FWidth = 0, FHeight = 0, FFormat = -1;
    int FPlanes = 0;
    int FLinesize[4] = {};
    size_t FOffset[4] = {};
  };

  // How the pictures of one input become the pictures one video output encodes: crop, scaling
  // (or the "vf" filter graph). Threads: set up on the task's thread before the run, then the
  // preparation thread's.
  struct TOutputPrep {
    bool VideoCrop = false, VideoResample = false;
    bool InterlacedScale = false;  // kept interlaced at another height: each field scaled on its own
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    int OrigW = 0, OrigH = 0, OrigFmt = -1;  // input size and format the state was built for
    int Width = 0, Height = 0, PixFmt = -1;  // what the encoder takes
    ScalerPtr Sws;
    int SwsW = 0, SwsH = 0, SwsFmt = -1;  // input the scaler was built for
    TPicturePool Pictures;                // what the scaler writes into
    FramePtr CropRef;                     // reference of the decoded picture with the crop applied
    // filter graph ("vf")
    FilterGraphPtr Graph;
    AVFilterContext* GraphSrc = nullptr;
    AVFilterContext* GraphSink = nullptr;
    bool GraphFlushed = false;  // its end was signalled and its last pictures taken
  };

  using TDeliverFrame = std::function<void(AVFrame*)>;
  using TDeliverPicture = std::function<void(FramePtr)>;

  // set-up
  void PlanDeinterlacing(TOutputStream& ost, const TInputStream& ist, const AVOutputFormat* format);
  void BuildFilterGraph(TOutputStream& ost, const TInputStream& ist);
  // run
  void PrepareUnit(TPipeUnit& unit, TPipeline& pipe);
  void PushPicture(TPipeline& pipe, TInputStream& ist, TOutputStream& ost, FramePtr pic, int fileIndex);
  // Duration of one picture of a video input as it leaves the deinterlacer, µs (0 when unknown).
  int64_t FrameDurationUs(const TInputStream& ist) const;
  // Deinterlaces (when planned) and runs the input hooks; hands every resulting picture on.
  void Preprocess(const TInputStream& ist, AVFrame* frame, const TDeliverFrame& deliver);
  void PullDeinterlaced(const TInputStream& ist, const TDeliverFrame& deliver);
  void DrainDeinterlacer(const TInputStream& ist, const TDeliverFrame& deliver);
  AVFrame* ApplyInputHooks(const TInputStream& ist, AVFrame* frame);
  // Crop and scale (or the filter graph) of one prepared input picture for `ost`; hands on every
  // picture that results, ready to encode.
  void PrepareOutputPicture(const TOutputStream& ost, const TInputStream& ist, AVFrame* frame,
                            const TDeliverPicture& deliver);
  void FollowInputSize(TOutputPrep& prep, const TInputStream& ist, const AVFrame* in);
  const AVFrame* Crop(TOutputPrep& prep, const AVFrame* in);
  FramePtr Scale(TOutputPrep& prep, const AVFrame* pic);
  void FlushFilterGraph(const TOutputStream& ost, const TDeliverPicture& deliver);

  const TEngineSettings& S;  // the task's settings, only read here
  const TFFOptionContext& FOptions;
  TEngineEvents& FEvents;
  const TRunGate& FGate;
  TStreamMap& FMap;
  std::vector<TInputPrep> FInputs;    // per input stream
  std::vector<TOutputPrep> FOutputs;  // per output stream
  // preparation thread
  TVideoHook FInputHook;
  int FBitmapBits = 24;
  std::unique_ptr<TFrameHookChain> FFrameHooks;  // made on the caller's thread by AddFrameHook
  bool FFrameHooksUsed = false;
};

}  // namespace engine
