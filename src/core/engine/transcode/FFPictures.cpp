// Picture preparation: the plan made before the run (crop, size, how interlaced pictures are
// carried, filter graph), and on the preparation thread the deinterlacer, the input hooks, crop
// and scale or the filter graph, and the hand-over of every picture ready to encode.
#include "engine/transcode/FFPictures.h"

#include <cstring>

#include "engine/transcode/FFThreads.h"

namespace engine {

namespace {

// Builds a small filter graph "buffer -> <filters> -> buffersink" for one frame format.
void BuildSimpleGraph(FilterGraphPtr& owner, AVFilterContext*& src, AVFilterContext*& sink, const AVFrame* f,
                      AVRational tb, const std::string& filters, const AVPixelFormat* outFormats, int swsFlags) {
  // Resetting the owner frees an earlier graph together with its filters. The graph owns src and
  // sink, so both are valid just as long as owner keeps this graph.
  owner.reset(ff::avfilter_graph_alloc());
  AVFilterGraph* graph = owner.get();
  if (!graph) Fail("avfilter_graph_alloc failed");
  // A numerator of 0 means the aspect ratio is unknown; the buffer source then gets square pixels,
  // 1/1.
  const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width, f->height,
                                  f->format, tb.num, tb.den, sar.num, sar.den);
  int ret =
      ff::avfilter_graph_create_filter(&src, ff::avfilter_get_by_name("buffer"), "src", args.c_str(), nullptr, graph);
  if (ret < 0) Fail(ErrorText(ret));
  ret = ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
  if (ret < 0) Fail(ErrorText(ret));
  // The list ends with AV_PIX_FMT_NONE, which is not counted: {enc->pix_fmt, AV_PIX_FMT_NONE}
  // gives n = 1. av_opt_set_bin wants the size in bytes, hence the multiplication. A null list
  // leaves the sink open to whatever format the filters give.
  if (outFormats) {
    int n = 0;
    while (outFormats[n] != AV_PIX_FMT_NONE) ++n;
    ret = ff::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(outFormats), n * sizeof(AVPixelFormat),
                             AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) Fail(ErrorText(ret));
  }
  // The graph frees this string itself, so it must come from av_strdup. It is set before parsing
  // and configuring because scale filters made in those steps take their flags from it.
  graph->scale_sws_opts = ff::av_strdup(Format("flags=0x%X", swsFlags).c_str());
  if (filters.empty()) {
    ret = ff::avfilter_link(src, 0, sink, 0);
  } else {
    // The two lists are named from the outside of the chain: the open output is the source's pad,
    // labelled "in", and the open input is the sink's pad, labelled "out".
    AVFilterInOut* outputs = ff::avfilter_inout_alloc();
    AVFilterInOut* inputs = ff::avfilter_inout_alloc();
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = src;
    outputs->pad_idx = 0;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    // The parser replaces both lists with what it left unlinked. They are freed before ret is
    // looked at, so a filter text that does not parse leaks neither of them.
    ret = ff::avfilter_graph_parse_ptr(graph, filters.c_str(), &inputs, &outputs, nullptr);
    ff::avfilter_inout_free(&inputs);
    ff::avfilter_inout_free(&outputs);
  }
  if (ret < 0) Fail(ErrorText(ret));
  // Formats and sizes are negotiated here; the sink's width, height and time base can be read from
  // this point on.
  ret = ff::avfilter_graph_config(graph, nullptr);
  if (ret < 0) Fail(ErrorText(ret));
}

// Encoders that code interlaced pictures, and containers that carry them.
bool KeepsInterlacing(const AVCodec* codec, const AVOutputFormat* format) {
  // Without an encoder, or with one other than MPEG-2 or H.264, the answer is no, and
  // PlanDeinterlacing then falls through to deinterlacing even in "keep" mode.
  if (!codec || (codec->id != AV_CODEC_ID_MPEG2VIDEO && codec->id != AV_CODEC_ID_H264)) return false;
  static const char* const containers[] = {"mpegts", "mpeg", "vob", "dvd", "svcd", "mp4", "mov", "matroska"};
  for (const char* name : containers)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

bool TPictureStage::AddFrameHook(const std::vector<std::string>& words) {
  // The chain is made at the first call and stays even if Add refuses the words, which is why
  // ApplyInputHooks tests Empty() besides the pointer.
  if (!FFrameHooks) FFrameHooks = std::make_unique<TFrameHookChain>();
  if (!FFrameHooks->Add(words)) return false;
  FFrameHooksUsed = true;
  return true;
}

void TPictureStage::SetBitmapBits(int bits) {
  FBitmapBits = bits;
  // Drops the converter the hook holds, so nothing made for the earlier bit count is carried over
  // to the new one.
  FInputHook.Conv.reset();
}

// Clearing before resizing gives every entry its default state; resize alone would keep entries of
// an earlier run. The tables are indexed by ist.Index and ost.Number, so the map must be complete
// by now, and SetUpOutput may run only after this.
void TPictureStage::Prepare() {
  FInputs.clear();
  FInputs.resize(FMap.Inputs.size());
  FOutputs.clear();
  FOutputs.resize(FMap.Outputs.size());
}

void TPictureStage::SetUpOutput(TOutputStream& ost, const TInputStream& ist, const AVOutputFormat* format) {
  AVCodecContext* enc = ost.Enc.get();
  TOutputPrep& prep = FOutputs[ost.Number];
  const AVCodecParameters* ipar = ist.St->codecpar;
  if (enc->pix_fmt == AV_PIX_FMT_NONE) Fail("Video pixel format is unknown, stream cannot be encoded");
  // The crop is copied because FollowInputSize rescales it when the source changes size, while the
  // settings stay as they are.
  prep.CropTop = S.CropTop;
  prep.CropBottom = S.CropBottom;
  prep.CropLeft = S.CropLeft;
  prep.CropRight = S.CropRight;
  prep.VideoCrop = S.CropTop || S.CropBottom || S.CropLeft || S.CropRight;
  // The size and format the next pictures are expected to have; PrepareOutputPicture compares each
  // picture with them to notice a change.
  prep.OrigW = ipar->width;
  prep.OrigH = ipar->height;
  prep.OrigFmt = ipar->format;
  const int croppedW = ipar->width - prep.CropLeft - prep.CropRight;
  const int croppedH = ipar->height - prep.CropTop - prep.CropBottom;
  // With no size asked for, the encoder takes what the crop leaves: 1920x1080 with 140 rows off
  // the top and the bottom gives 1920x800. This must come before VideoResample is worked out,
  // which compares with the final size.
  if (enc->width <= 0 || enc->height <= 0) {
    enc->width = croppedW;
    enc->height = croppedH;
  }
  prep.VideoResample = croppedW != enc->width || croppedH != enc->height || ipar->format != enc->pix_fmt;
  // Has to run before the filter graph is built: it may set InterlacedScale, which the scale step
  // of the graph reads.
  PlanDeinterlacing(ost, ist, format);
  if (!S.Filters.empty()) {
    try {
      BuildFilterGraph(ost, ist);
    } catch (const FFmpegException& err) {
      Fail(std::string("Error opening filters: ") + err.what());
    }
  }
}

void TPictureStage::PlanDeinterlacing(TOutputStream& ost, const TInputStream& ist, const AVOutputFormat* format) {
  // The plan belongs to the input stream, so all outputs fed by that stream receive pictures
  // deinterlaced in the same way.
  TInputPrep& in = FInputs[ist.Index];
  const AVFieldOrder order = ist.St->codecpar->field_order;
  const std::string& mode = S.DeinterlaceMode;
  AVCodecContext* enc = ost.Enc.get();
  in.DeintDecided = true;
  // An empty mode leaves the choice to the plain Deinterlace switch, which filters every picture.
  // An explicit "off" wins over that switch.
  if (mode.empty() || mode == "off") {
    in.Deint = S.Deinterlace && mode.empty() ? TDeintPlan::kAll : TDeintPlan::kNone;
    return;
  }
  if (order == AV_FIELD_PROGRESSIVE) {
    in.Deint = TDeintPlan::kNone;  // progressive pictures are never filtered
    return;
  }
  if (order == AV_FIELD_UNKNOWN) {
    // Decided on the first picture; the output rate is fixed by then, so one picture per picture.
    in.Deint = TDeintPlan::kFrame;
    in.DeintDecided = false;
    return;
  }
  const TOutputPrep& prep = FOutputs[ost.Number];
  // Height left by the crop, since that is what the encoder's height has to match for the fields
  // to stay on their own lines.
  const int sourceHeight = ist.St->codecpar->height - prep.CropTop - prep.CropBottom;
  // Interlaced pictures of a standard height (1080i, 576i, 480i) or of the source's own.
  const bool interlacedHeight =
      enc->height == sourceHeight || enc->height == 1080 || enc->height == 576 || enc->height == 480;
  // All three conditions must hold to keep the fields. "keep" with an output height of 720 from a
  // 1080 source, for example, fails the height test and ends below as kFrame, one deinterlaced
  // picture for each source picture.
  if (mode == "keep" && interlacedHeight && KeepsInterlacing(ost.Codec, format)) {
    // Coded as fields, in the source's field order (set when the encoder is opened). At another
    // height (1080i to a 576i disc) the filter graph scales each field on its own.
    enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    in.Deint = TDeintPlan::kNone;
    // A plain scale would blend lines of the two fields. A 1080 source going to 576 therefore gets
    // a graph whose scaler treats the fields separately.
    if (enc->height != sourceHeight) {
      FOutputs[ost.Number].InterlacedScale = true;
      if (S.Filters.empty()) {  // with filters the graph is built next, with the field scaling
        try {
          BuildFilterGraph(ost, ist);
        } catch (const FFmpegException& e) {
          Fail(std::string("Error opening filters: ") + e.what());
        }
      }
    }
    return;
  }
  in.Deint = mode == "double" ? TDeintPlan::kField : TDeintPlan::kFrame;
  if (in.Deint == TDeintPlan::kField && !S.FrameRateGiven) {
    // One picture per field: twice the source's rate, unless a rate was asked for.
    AVRational rate = ff::av_mul_q(enc->framerate, AVRational{2, 1});
    if (ost.Codec->supported_framerates && !S.ForceFps)
      rate = ost.Codec->supported_framerates[ff::av_find_nearest_q_idx(rate, ost.Codec->supported_framerates)];
    AVRational tb = av_inv_q(rate);
    // Keeps both terms of the time base within 65535. The frame rate is then taken back from the
    // reduced value, so the two remain exact inverses of each other.
    ff::av_reduce(&tb.num, &tb.den, tb.num, tb.den, 65535);
    enc->time_base = tb;
    enc->framerate = av_inv_q(tb);
  }
}

void TPictureStage::BuildFilterGraph(TOutputStream& ost, const TInputStream& ist) {
  TOutputPrep& prep = FOutputs[ost.Number];
  AVCodecContext* enc = ost.Enc.get();
  const AVCodecParameters* par = ist.St->codecpar;
  std::string chain;
  const int cw = par->width - prep.CropLeft - prep.CropRight;
  const int ch = par->height - prep.CropTop - prep.CropBottom;
  // The order is crop, scale, then the user's filters, so those see pictures of the output size.
  // Cropping 140 rows off the top and bottom of 1920x1080 writes crop=w=1920:h=800:x=0:y=140.
  if (prep.VideoCrop) chain += Format("crop=w=%d:h=%d:x=%d:y=%d", cw, ch, prep.CropLeft, prep.CropTop);
  // Compares sizes only. A differing pixel format needs no step here, because the format list
  // given to the sink makes the graph convert by itself.
  if (enc->width != cw || enc->height != ch) {
    if (!chain.empty()) chain += ",";
    chain += Format("scale=%d:%d:sws_flags=%d%s", enc->width, enc->height, FOptions.ScalerFlags(),
                    prep.InterlacedScale ? ":interl=1" : "");
  }
  if (!S.Filters.empty()) {
    if (!chain.empty()) chain += ",";
    chain += S.Filters;
  }
  // Carries just the stream's size, format and aspect ratio into the graph builder. It has no
  // picture buffers and is not sent through the graph.
  AVFrame probe{};
  probe.width = par->width;
  probe.height = par->height;
  probe.format = par->format;
  probe.sample_aspect_ratio = ist.St->sample_aspect_ratio;
  const AVPixelFormat formats[2] = {enc->pix_fmt, AV_PIX_FMT_NONE};
  BuildSimpleGraph(prep.Graph, prep.GraphSrc, prep.GraphSink, &probe, ist.St->time_base, chain, formats,
                   FOptions.ScalerFlags());
  // The user's filters may change the size, as a transpose does, so the encoder takes its size
  // from the end of the graph. This has to happen before the encoder is opened.
  enc->width = ff::av_buffersink_get_w(prep.GraphSink);
  enc->height = ff::av_buffersink_get_h(prep.GraphSink);
  // The graph now crops and converts; leaving these set would describe work that is already done
  // there.
  prep.VideoCrop = false;
  prep.VideoResample = false;
}

// Notes the encoder's final size and format for Scale, so it must be called after every
// SetUpOutput, when filters or defaults have settled them.
void TPictureStage::Start() {
  for (auto& op : FMap.Outputs) {
    if (!op->EncodingNeeded || op->Kind != AVMEDIA_TYPE_VIDEO) continue;
    TOutputPrep& prep = FOutputs[op->Number];
    prep.Width = op->Enc->width;
    prep.Height = op->Enc->height;
    prep.PixFmt = op->Enc->pix_fmt;
  }
}

// Moves the expected size and format to those of the new source, so that its pictures are not
// taken for a change within the stream.
void TPictureStage::SourceChanged(const TOutputStream& ost, const TInputStream& ist) {
  TOutputPrep& prep = FOutputs[ost.Number];
  prep.OrigW = ist.St->codecpar->width;
  prep.OrigH = ist.St->codecpar->height;
  prep.OrigFmt = ist.St->codecpar->format;
}

// Scalers, graphs and frames go with the table entries. The hook chain object itself stays and
// just releases what it holds.
void TPictureStage::Free() {
  FInputs.clear();
  FOutputs.clear();
  if (FFrameHooks) FFrameHooks->ReleaseAll();
}

// ---------------------------------------------------------------------------------------------
// The run (preparation thread)

void TPictureStage::Run(TPipeline& pipe) {
  TPipeUnit unit;
  for (;;) {
    FGate.WaitWhilePaused();
    // A false return ends the loop: no further unit will come, and what is left is to flush the
    // graphs.
    if (!pipe.Decoded.Pop(unit)) break;
    PrepareUnit(unit, pipe);
    unit = TPipeUnit{};
  }
  // Filter graphs whose input had no end of its own (no data at all) give their last pictures.
  for (auto& op : FMap.Outputs)
    if (op->EncodingNeeded && op->Kind == AVMEDIA_TYPE_VIDEO && op->SourceIndex >= 0) {
      // A graph already flushed at its stream's end is skipped through GraphFlushed, so it does
      // not deliver its last pictures twice.
      TInputStream& ist = FMap.SourceOf(*op);
      FlushFilterGraph(*op, [&](FramePtr pic) { PushPicture(pipe, ist, *op, std::move(pic), ist.FileIndex); });
    }
}

// The time stamp is the source's current in.Pts, not the pts inside the frame. Whoever delivers a
// picture must therefore have brought in.Pts up to date first.
void TPictureStage::PushPicture(TPipeline& pipe, TInputStream& ist, TOutputStream& ost, FramePtr pic, int fileIndex) {
  TPipeUnit p;
  p.Kind = TPipeUnit::TKind::kPicture;
  p.Ist = &ist;
  p.Ost = &ost;
  p.Frame = std::move(pic);
  p.Pts = FInputs[ist.Index].Pts;
  p.DurationUs = FrameDurationUs(ist);
  p.FileIndex = fileIndex;
  pipe.Prepared.Push(std::move(p));
}

// Gives microseconds: 25 fps makes 40000, or 20000 when each field becomes a picture. The average
// rate is preferred, then r_frame_rate; with neither the result is 0, which callers must take as
// unknown.
int64_t TPictureStage::FrameDurationUs(const TInputStream& ist) const {
  AVRational rate = ist.St->avg_frame_rate;
  if (!rate.num || !rate.den) rate = ist.St->r_frame_rate;
  if (!rate.num || !rate.den) return 0;
  const int64_t frame = ff::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
  return FInputs[ist.Index].Deint == TDeintPlan::kField ? frame / 2 : frame;
}

// Pictures are deinterlaced, hooked, cropped and scaled; every other unit passes in its place.
void TPictureStage::PrepareUnit(TPipeUnit& u, TPipeline& pipe) {
  TInputStream& ist = *u.Ist;
  TInputPrep& in = FInputs[ist.Index];
  // Tested at the outputs and not on arrival, so pictures before the start time still pass the
  // deinterlacer and the hooks and give the filter its earlier neighbours.
  auto started = [&] { return S.StartTime == 0 || in.Pts >= S.StartTime; };
  // The returned function refers to the unit, the pipe and the input by reference, so it must not
  // be kept beyond this call.
  auto deliverTo = [&](TOutputStream& ost) {
    return [&, target = &ost](FramePtr pic) { PushPicture(pipe, ist, *target, std::move(pic), u.FileIndex); };
  };
  auto toOutputs = [&](AVFrame* pic) {
    // Holds pictures back to real time. A picture stamped 2,000,000 when 1,960,000 microseconds
    // have passed waits 40 ms; a lead of 1 ms or less is ignored.
    if (S.RateEmu) {
      const int64_t ahead = in.Pts - (ff::av_gettime() - ist.RateEmuStart);
      if (ahead > 1000) ff::av_usleep(static_cast<unsigned>(ahead));
    }
    // Checked after the sleep, so a stop requested during the wait still takes effect on this
    // picture.
    if (FGate.StopRequested() || !started()) return;  // a stopped task encodes nothing more
    for (TOutputStream* ost : ist.Outputs)
      if (ost->EncodingNeeded) PrepareOutputPicture(*ost, ist, pic, deliverTo(*ost));
  };
  switch (u.Kind) {
    // The decoded unit ends here: its place in the queue is taken by zero or more kPicture units
    // pushed from toOutputs, so it is not passed on itself.
    case TPipeUnit::TKind::kVideoFrame:
      in.Pts = u.Pts;
      Preprocess(ist, u.Frame.get(), toOutputs);
      if (in.DeintFrame) ff::av_frame_unref(in.DeintFrame.get());
      return;
    case TPipeUnit::TKind::kStreamEnd:
      // The deinterlacer is emptied before the filter graphs, because its last pictures still have
      // to go through them.
      if (ist.St->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) DrainDeinterlacer(ist, toOutputs);
      // Flushing ends a graph for good. When the encoders stay open for more input, the graph must
      // stay open too.
      if (!u.KeepEncodersOpen)
        for (TOutputStream* ost : ist.Outputs)
          if (ost->EncodingNeeded && ost->Kind == AVMEDIA_TYPE_VIDEO) FlushFilterGraph(*ost, deliverTo(*ost));
      break;
    default:
      break;
  }
  // Pushed after the drained pictures, so the encoding side meets the end of the stream behind its
  // last picture.
  pipe.Prepared.Push(std::move(u));
}

// ---------------------------------------------------------------------------------------------
// Deinterlacing and the input hooks

namespace {
// send_field gives two pictures for each one filtered, send_frame one. deint=interlaced lets
// pictures flagged progressive through unfiltered, while deint=all ignores that flag.
const char* DeinterlaceFilter(bool field, bool all) {
  if (field) return "bwdif=mode=send_field:parity=auto:deint=interlaced";
  if (all) return "bwdif=mode=send_frame:parity=auto:deint=all";
  return "bwdif=mode=send_frame:parity=auto:deint=interlaced";
}
}  // namespace

void TPictureStage::Preprocess(const TInputStream& ist, AVFrame* frame, const TDeliverFrame& deliver) {
  TInputPrep& in = FInputs[ist.Index];
  if (!in.DeintDecided) {
    // The probe could not tell the field order: the first picture's flags decide.
    in.DeintDecided = true;
    // An interlaced first picture leaves the kFrame plan standing. Progressive pictures later in
    // the stream are still spared, as that filter works on flagged ones only.
    if (!frame->interlaced_frame) in.Deint = TDeintPlan::kNone;
  }
  // The graph is fixed to one size and format, so a change of either builds a new one. After a
  // failed build the graph is null: this picture goes on unfiltered and the next one tries again.
  if (in.Deint != TDeintPlan::kNone &&
      (!in.DeintGraph || in.DeintW != frame->width || in.DeintH != frame->height || in.DeintFmt != frame->format)) {
    in.DeintGraph.reset();
    try {
      BuildSimpleGraph(in.DeintGraph, in.DeintSrc, in.DeintSink, frame, ist.St->time_base,
                       DeinterlaceFilter(in.Deint == TDeintPlan::kField, in.Deint == TDeintPlan::kAll), nullptr,
                       FOptions.ScalerFlags());
    } catch (const FFmpegException&) {
      in.DeintGraph.reset();
      Log(AV_LOG_ERROR, "Deinterlacing failed.\n");
    }
    in.DeintW = frame->width;
    in.DeintH = frame->height;
    in.DeintFmt = frame->format;
    if (!in.DeintFrame) in.DeintFrame = NewFrame();
  }
  if (in.Deint == TDeintPlan::kNone || !in.DeintGraph) {
    deliver(ApplyInputHooks(ist, frame));
    return;
  }
  // The filter holds one picture back; what comes out carries its own time stamp.
  frame->pts = frame->best_effort_timestamp;
  // KEEP_REF leaves the caller's reference intact; without it the frame would be emptied and could
  // not be handed on below if the filter refuses it.
  if (ff::av_buffersrc_add_frame_flags(in.DeintSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    Log(AV_LOG_ERROR, "Deinterlacing failed.\n");
    deliver(ApplyInputHooks(ist, frame));
    return;
  }
  PullDeinterlaced(ist, deliver);
}

// Hands on every picture the deinterlacer has ready, with its own time stamp.
void TPictureStage::PullDeinterlaced(const TInputStream& ist, const TDeliverFrame& deliver) {
  TInputPrep& in = FInputs[ist.Index];
  // One picture in may yield none, one or two here. The time is converted from the sink's time
  // base, since a filter may change it, and is set before deliver because PushPicture reads it. A
  // picture without a stamp keeps the previous time.
  while (ff::av_buffersink_get_frame(in.DeintSink, in.DeintFrame.get()) >= 0) {
    AVFrame* frame = in.DeintFrame.get();
    if (frame->pts != kNoPts)
      in.Pts = ff::av_rescale_q(frame->pts, ff::av_buffersink_get_time_base(in.DeintSink), AV_TIME_BASE_Q);
    deliver(ApplyInputHooks(ist, frame));
    ff::av_frame_unref(in.DeintFrame.get());
  }
}

// Takes the pictures the deinterlacer still holds at the end of a stream.
void TPictureStage::DrainDeinterlacer(const TInputStream& ist, const TDeliverFrame& deliver) {
  TInputPrep& in = FInputs[ist.Index];
  if (!in.DeintGraph || !in.DeintFrame) return;
  // A null frame tells the filter that the input has ended, which makes it release the picture it
  // was holding.
  if (ff::av_buffersrc_add_frame_flags(in.DeintSrc, nullptr, 0) < 0) return;
  PullDeinterlaced(ist, deliver);
}

// The input hook, or else the frame-hook libraries, on a decoded picture.
AVFrame* TPictureStage::ApplyInputHooks(const TInputStream& ist, AVFrame* frame) {
  TInputPrep& in = FInputs[ist.Index];
  // The event hook takes precedence: while it is active the hook libraries are not run at all.
  if (FEvents.VideoInputHookEnabled && FInputHook.On && FEvents.OnVideoInputHook) {
    ++in.HookFrameCount;
    return FInputHook.Run(FEvents.OnVideoInputHook, FBitmapBits, frame, in.HookFrame,
                          static_cast<int>(in.HookFrameCount), in.Pts);
  }
  if (FFrameHooks && !FFrameHooks->Empty()) {
    try {
      // The libraries work on HookFrame and not on the decoded picture, which the decoder may
      // still need as a reference. If the copy fails, the picture goes on without the hooks. The
      // returned frame stays the property of its owner and must not be freed by the receiver.
      CopyToPrivate(in.HookFrame, frame);
    } catch (const FFmpegException& e) {
      Log(AV_LOG_ERROR, "%s\n", e.what());
      return frame;
    }
    FFrameHooks->Process(in.HookFrame.get(), in.Pts);
    return in.HookFrame.get();
  }
  return frame;
}

// ---------------------------------------------------------------------------------------------
// Output pictures

void TPictureStage::FlushFilterGraph(const TOutputStream& ost, const TDeliverPicture& deliver) {
  TOutputPrep& prep = FOutputs[ost.Number];
  if (!prep.Graph || prep.GraphFlushed) return;
  // Set before the end is sent, so a second call, from the stream end or from the end of Run, does
  // nothing.
  prep.GraphFlushed = true;
  if (ff::av_buffersrc_add_frame_flags(prep.GraphSrc, nullptr, 0) < 0) Log(AV_LOG_DEBUG, "filter graph end refused\n");
  for (;;) {
    FramePtr out = NewFrame();
    if (ff::av_buffersink_get_frame(prep.GraphSink, out.get()) < 0) break;
    deliver(std::move(out));
  }
}

// A picture of another size or format than the stream's: the crop follows it, and from now on
// the scaler adapts the new pictures to the encoder's fixed size.
void TPictureStage::FollowInputSize(TOutputPrep& prep, const TInputStream& ist, const AVFrame* in) {
  Log(AV_LOG_QUIET, "Input Stream #%d.%d frame size changed to %dx%d, %s\n", ist.FileIndex, ist.St->index, in->width,
      in->height, ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(in->format)));
  if (prep.OrigW > 0 && prep.OrigH > 0) {
    auto even = [](int v) { return v & ~1; };
    // Margins keep their share of the picture and are rounded down to even numbers, which suits
    // subsampled chroma. A top crop of 140 at height 1080 becomes 140 * 720 / 1080 = 93, then 92,
    // at height 720. The old size is needed for this, so it is replaced only afterwards.
    prep.CropTop = even(prep.CropTop * in->height / prep.OrigH);
    prep.CropBottom = even(prep.CropBottom * in->height / prep.OrigH);
    prep.CropLeft = even(prep.CropLeft * in->width / prep.OrigW);
    prep.CropRight = even(prep.CropRight * in->width / prep.OrigW);
  }
  prep.OrigW = in->width;
  prep.OrigH = in->height;
  prep.OrigFmt = in->format;
  // Stays set for the rest of the run, even if the first size comes back.
  prep.VideoResample = true;
}

// The picture with the crop applied (a reference, no copy); null when it cannot be cropped.
const AVFrame* TPictureStage::Crop(TOutputPrep& prep, const AVFrame* in) {
  if (!prep.CropRef) prep.CropRef = NewFrame();
  // Releases the previous picture. The frame returned from here belongs to prep and is valid until
  // the next crop for this output.
  ff::av_frame_unref(prep.CropRef.get());
  ff::av_frame_ref(prep.CropRef.get(), in);
  AVFrame* c = prep.CropRef.get();
  // The margins are set on the new reference, so the decoded picture stays whole for the other
  // outputs.
  c->crop_top = prep.CropTop;
  c->crop_bottom = prep.CropBottom;
  c->crop_left = prep.CropLeft;
  c->crop_right = prep.CropRight;
  // The UNALIGNED flag allows data pointers off the usual alignment, so the left margin is cut
  // exactly and not rounded. On failure the picture is dropped, unless ExitOnError ends the task.
  if (ff::av_frame_apply_cropping(c, AV_FRAME_CROP_UNALIGNED) < 0) {
    if (S.ExitOnError) Fail("error cropping picture");
    Log(AV_LOG_ERROR, "error cropping picture\n");
    return nullptr;
  }
  return c;
}

void TPictureStage::TPicturePool::TPoolDeleter::operator()(AVBufferPool* pool) const {
  // Buffers still out (pictures in the queues) are freed as they come back.
  ff::av_buffer_pool_uninit(&pool);
}

// The frame must already carry its width, height and format. A false return means the pool cannot
// serve it, and Scale then falls back on av_frame_get_buffer.
bool TPictureStage::TPicturePool::Get(AVFrame* frame) {
  if (!FPool || frame->width != FWidth || frame->height != FHeight || frame->format != FFormat) {
    FPool.reset();
    FWidth = frame->width;
    FHeight = frame->height;
    FFormat = frame->format;
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
    // These formats do not fit the plain layout below: a palette is extra data, hardware frames
    // have no ordinary planes, and bitstream pixels do not start on whole bytes.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
      return false;
    // The layout av_frame_get_buffer gives: rows of a width rounded up to 64 pixels, every row
    // starting on 64 bytes, the height rounded up to 32 rows; planes one after the other.
    int lines[4] = {};
    if (ff::av_image_fill_linesizes(lines, format, FFALIGN(frame->width, 64)) < 0) return false;
    // For 1920x1080 yuv420p the height becomes 1088 and the rows 1920, 960 and 960 bytes. The
    // planes start at 0, 2088960 and 2611200, and the total is 3133440.
    const int height = FFALIGN(frame->height, 32);
    size_t total = 0;
    FPlanes = 0;
    for (int i = 0; i < 4 && lines[i] > 0; ++i) {
      FLinesize[i] = FFALIGN(lines[i], 64);
      FOffset[i] = total;
      // Planes 1 and 2 are chroma and may have fewer rows; plane 0 and an alpha plane 3 have the
      // full height.
      const int rows = (i == 1 || i == 2) ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
      total += static_cast<size_t>(FLinesize[i]) * static_cast<size_t>(rows);
      FPlanes = i + 1;
    }
    if (FPlanes == 0 || total > static_cast<size_t>(INT32_MAX) - 64) return false;
    // 64 bytes beyond the last plane, for vector code that reads past a row's end.
    FPool.reset(ff::av_buffer_pool_init(total + 64, nullptr));
  }
  if (!FPool) return false;
  // One buffer holds all planes, so dropping the last reference to buf[0] returns the whole
  // picture to the pool.
  frame->buf[0] = ff::av_buffer_pool_get(FPool.get());
  if (!frame->buf[0]) return false;
  for (int i = 0; i < FPlanes; ++i) {
    frame->data[i] = frame->buf[0]->data + FOffset[i];
    frame->linesize[i] = FLinesize[i];
  }
  frame->extended_data = frame->data;
  return true;
}

// The picture scaled to the encoder's size and format.
FramePtr TPictureStage::Scale(TOutputPrep& prep, const AVFrame* pic) {
  // The scaler is kept from picture to picture and built anew only when the incoming size or
  // format differs; the output side is fixed by Start.
  if (!prep.Sws || prep.SwsW != pic->width || prep.SwsH != pic->height || prep.SwsFmt != pic->format) {
    prep.Sws.reset(ff::sws_alloc_context());
    if (!prep.Sws) Fail("Cannot get resampling context");
    ff::av_opt_set_int(prep.Sws.get(), "srcw", pic->width, 0);
    ff::av_opt_set_int(prep.Sws.get(), "srch", pic->height, 0);
    ff::av_opt_set_int(prep.Sws.get(), "src_format", pic->format, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dstw", prep.Width, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dsth", prep.Height, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dst_format", prep.PixFmt, 0);
    // The user's options go in first, so the flags and thread count set after them have the last
    // word. All of it must precede sws_init_context, which fixes the set-up.
    FOptions.ApplyScalerOptions(prep.Sws.get());
    ff::av_opt_set_int(prep.Sws.get(), "sws_flags", FOptions.ScalerFlags(), 0);
    ff::av_opt_set_int(prep.Sws.get(), "threads", ScalerThreads(), 0);
    if (ff::sws_init_context(prep.Sws.get(), nullptr, nullptr) < 0) {
      prep.Sws.reset();
      Fail("Cannot get resampling context");
    }
    prep.SwsW = pic->width;
    prep.SwsH = pic->height;
    prep.SwsFmt = pic->format;
  }
  // Each result is a new frame because the queue takes ownership of it; earlier pictures may still
  // be waiting there or in the encoder.
  FramePtr out = NewFrame();
  out->width = prep.Width;
  out->height = prep.Height;
  out->format = prep.PixFmt;
  if (!prep.Pictures.Get(out.get()) && ff::av_frame_get_buffer(out.get(), 0) < 0)
    Fail("Cannot allocate temp picture, check pix fmt");
  if (ff::sws_scale_frame(prep.Sws.get(), out.get(), pic) < 0) Fail("Cannot get resampling context");
  return out;
}

void TPictureStage::PrepareOutputPicture(const TOutputStream& ost, const TInputStream& ist, AVFrame* in,
                                         const TDeliverPicture& deliver) {
  TOutputPrep& prep = FOutputs[ost.Number];
  if (prep.Graph) {
    // KEEP_REF is needed because the same picture goes on to the other outputs of this source. One
    // picture in may give none or several out, hence the loop until the sink has no more.
    if (ff::av_buffersrc_add_frame_flags(prep.GraphSrc, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return;
    for (;;) {
      FramePtr out = NewFrame();
      if (ff::av_buffersink_get_frame(prep.GraphSink, out.get()) < 0) break;
      deliver(std::move(out));
    }
    return;
  }
  // Must precede the crop and the choice of path below, as it may change both the margins and
  // VideoResample.
  if (in->width != prep.OrigW || in->height != prep.OrigH || in->format != prep.OrigFmt) FollowInputSize(prep, ist, in);
  const AVFrame* pic = prep.VideoCrop ? Crop(prep, in) : in;
  if (!pic) return;
  if (!prep.VideoResample) {
    FramePtr out = NewFrame();
    // Neither cropping nor scaling copies pixels on this path: the new frame shares the buffers
    // and keeps them alive after the source frame is released.
    if (ff::av_frame_ref(out.get(), pic) < 0) Fail("av_frame_ref failed");
    deliver(std::move(out));
    return;
  }
  FramePtr out = Scale(prep, pic);
  // The scaler's target starts without time stamps, flags or colour data, so these are taken over
  // from the source picture.
  ff::av_frame_copy_props(out.get(), in);
  deliver(std::move(out));
}

}  // namespace engine
