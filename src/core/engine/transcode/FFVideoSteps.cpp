// Video conversion steps. On the preparation thread: pre-processing (deinterlace, input hook,
// frame-hook libraries), crop and scale or the filter graph. On the task thread: frame-rate
// conversion, the output hook, previews, encoding and the video statistics file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/transcode/FFEngine.h"
#include "engine/transcode/FFFrameHook.h"
#include "engine/preview/FFPreview.h"

using namespace engine;

// ---------------------------------------------------------------------------------------------
// Frame <-> bitmap

namespace {
// A depth without a case of its own falls to 24 bits, so 24 needs no case and neither 0 nor an odd
// value fails.
TBitmapFormat BitmapFormatFor(int bits) {
  switch (bits) {
    case 8:
      return TBitmapFormat::pf8bit;
    case 15:
      return TBitmapFormat::pf15bit;
    case 16:
      return TBitmapFormat::pf16bit;
    case 32:
      return TBitmapFormat::pf32bit;
    default:
      return TBitmapFormat::pf24bit;
  }
}

// Builds a small filter graph "buffer -> <filters> -> buffersink" for one frame format.
void BuildSimpleGraph(FilterGraphPtr& owner, AVFilterContext*& src, AVFilterContext*& sink, const AVFrame* f,
                      AVRational tb, const std::string& filters, const AVPixelFormat* outFormats, int swsFlags) {
  // `owner` holds the graph from here on, so a Fail further down leaves nothing loose. `src` and
  // `sink` belong to the graph and are valid only as long as it lives.
  owner.reset(ff::avfilter_graph_alloc());
  AVFilterGraph* graph = owner.get();
  if (!graph) Fail("avfilter_graph_alloc failed");
  // A numerator of 0 means the aspect ratio is unknown; square pixels (1:1) are passed on then.
  const AVRational sar = f->sample_aspect_ratio.num ? f->sample_aspect_ratio : AVRational{1, 1};
  const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", f->width, f->height,
                                  f->format, tb.num, tb.den, sar.num, sar.den);
  int ret =
      ff::avfilter_graph_create_filter(&src, ff::avfilter_get_by_name("buffer"), "src", args.c_str(), nullptr, graph);
  if (ret < 0) Fail(ErrorText(ret));
  ret = ff::avfilter_graph_create_filter(&sink, ff::avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph);
  if (ret < 0) Fail(ErrorText(ret));
  // The list ends with AV_PIX_FMT_NONE, which is not counted: {fmt, NONE} gives n = 1. A null list
  // leaves the output format to the filters. The list has to be set before the graph is
  // configured, since formats are negotiated there.
  if (outFormats) {
    int n = 0;
    while (outFormats[n] != AV_PIX_FMT_NONE) ++n;
    ret = ff::av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(outFormats), n * sizeof(AVPixelFormat),
                             AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) Fail(ErrorText(ret));
  }
  // These flags are for the scale filters that libavfilter inserts itself to convert formats. The
  // string must come from av_strdup because the graph frees it.
  graph->scale_sws_opts = ff::av_strdup(Format("flags=0x%X", swsFlags).c_str());
  if (filters.empty()) {
    ret = ff::avfilter_link(src, 0, sink, 0);
  } else {
    // The names are seen from the parsed text: `outputs` is the open output of the source, which
    // feeds the label "in" of the chain, and `inputs` is the sink waiting for its "out".
    AVFilterInOut* outputs = ff::avfilter_inout_alloc();
    AVFilterInOut* inputs = ff::avfilter_inout_alloc();
    outputs->name = ff::av_strdup("in");
    outputs->filter_ctx = src;
    outputs->pad_idx = 0;
    inputs->name = ff::av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    ret = ff::avfilter_graph_parse_ptr(graph, filters.c_str(), &inputs, &outputs, nullptr);
    // The parser takes over what it linked and leaves the rest in the two lists, so both are freed
    // before `ret` is looked at, whether parsing worked or not.
    ff::avfilter_inout_free(&inputs);
    ff::avfilter_inout_free(&outputs);
  }
  if (ret < 0) Fail(ErrorText(ret));
  // Size, format and time base of the sink are known only after this call; BuildFilterGraph and
  // PullDeinterlaced read them from there.
  ret = ff::avfilter_graph_config(graph, nullptr);
  if (ret < 0) Fail(ErrorText(ret));
}
}  // namespace

namespace {
// A converter between a frame and a bitmap of the same size. One thread: measured in a running
// conversion (whose encoder keeps every core busy), slice threads made it slower, not faster.
SwsContext* MakeScaler(int sw, int sh, int sf, int dw, int dh, int df, int flags) {
  // The options have to be set between allocation and sws_init_context. The caller gets either an
  // initialized context, which it owns, or null.
  SwsContext* c = ff::sws_alloc_context();
  if (!c) return nullptr;
  ff::av_opt_set_int(c, "srcw", sw, 0);
  ff::av_opt_set_int(c, "srch", sh, 0);
  ff::av_opt_set_int(c, "src_format", sf, 0);
  ff::av_opt_set_int(c, "dstw", dw, 0);
  ff::av_opt_set_int(c, "dsth", dh, 0);
  ff::av_opt_set_int(c, "dst_format", df, 0);
  ff::av_opt_set_int(c, "sws_flags", flags, 0);
  ff::av_opt_set_int(c, "threads", 1, 0);
  if (ff::sws_init_context(c, nullptr, nullptr) < 0) {
    ff::sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// Release callback for buffers that only borrow a bitmap's pixels: dropping the last reference
// must not free memory the bitmap owns.
void NoFree(void*, uint8_t*) {}
}  // namespace

// Gives the bitmap's pixels the form of an AVFrame without copying them, so the scaler reads or
// writes the bitmap directly. The view is rebuilt when the pixel address, the size or the format
// no longer matches; null means that the buffer reference could not be made.
AVFrame* TEngineState::TBitmapConv::WrapBitmap(int bits) {
  if (!Wrapped) Wrapped = NewFrame();
  AVFrame* w = Wrapped.get();
  if (w->data[0] != Bitmap.Pixels.data() || w->width != Bitmap.Width || w->height != Bitmap.Height ||
      w->format != BitmapPixelFormat(bits)) {
    ff::av_frame_unref(w);
    // sws_scale_frame takes a destination without buf[0] for an unallocated one and would allocate
    // a picture of its own, and the result would miss the bitmap. Hence the borrowed buffer.
    w->buf[0] = ff::av_buffer_create(Bitmap.Pixels.data(), Bitmap.Pixels.size(), NoFree, nullptr, 0);
    if (!w->buf[0]) return nullptr;
    w->data[0] = Bitmap.Pixels.data();
    w->linesize[0] = Bitmap.Stride;
    w->width = Bitmap.Width;
    w->height = Bitmap.Height;
    w->format = BitmapPixelFormat(bits);
  }
  return w;
}

// Converts `f` into Bitmap at the same size. The scaler is kept while size, format and depth stay
// the same: a change from 1920x1080 to 1280x720 builds a new one, and the next 1280x720 pictures
// reuse it.
bool TEngineState::TBitmapConv::ToBitmap(const AVFrame* f, int bits) {
  const AVPixelFormat rgb = BitmapPixelFormat(bits);
  const int key[4] = {f->width, f->height, f->format, bits};
  if (!ToRgb || !std::equal(key, key + 4, ToKey)) {
    ToRgb.reset(MakeScaler(f->width, f->height, f->format, f->width, f->height, rgb, SWS_BICUBIC));
    if (!ToRgb) return false;
    // The key is stored only after the scaler was made; after a failure ToRgb is null and the next
    // call tries again.
    std::copy(key, key + 4, ToKey);
  }
  if (Bitmap.Width != f->width || Bitmap.Height != f->height || Bitmap.PixelFormat != BitmapFormatFor(bits))
    Bitmap.SetSize(f->width, f->height, BitmapFormatFor(bits));
  // Wrapped only after SetSize, which may move the pixels to another address.
  AVFrame* dst = WrapBitmap(bits);
  return dst && ff::sws_scale_frame(ToRgb.get(), dst, f) >= 0;
}

// The way back: Bitmap is the source and `f` receives the pixels. `f` must already have its size,
// format and a writable buffer, which RunVideoHook arranges with PreparePrivate.
bool TEngineState::TBitmapConv::FromBitmap(AVFrame* f, int bits) {
  const AVPixelFormat rgb = BitmapPixelFormat(bits);
  const int key[4] = {f->width, f->height, f->format, bits};
  if (!FromRgb || !std::equal(key, key + 4, FromKey)) {
    FromRgb.reset(MakeScaler(Bitmap.Width, Bitmap.Height, rgb, f->width, f->height, f->format, SWS_BICUBIC));
    if (!FromRgb) return false;
    std::copy(key, key + 4, FromKey);
  }
  AVFrame* src = WrapBitmap(bits);
  return src && ff::sws_scale_frame(FromRgb.get(), f, src) >= 0;
}

// Makes `dst` a writable picture of f's size and format (reusing its buffer when possible) with
// f's properties; the pixels are left for the caller to write.
static void PreparePrivate(FramePtr& dst, const AVFrame* f) {
  if (!dst) dst = NewFrame();
  AVFrame* d = dst.get();
  // A buffer that fits is reused, but an encoder or a later step may still hold a reference to it.
  // av_frame_make_writable then switches to another buffer, so a picture still in use is not drawn
  // over.
  if (d->width != f->width || d->height != f->height || d->format != f->format || !d->buf[0]) {
    ff::av_frame_unref(d);
    d->width = f->width;
    d->height = f->height;
    d->format = f->format;
    if (ff::av_frame_get_buffer(d, 0) < 0) Fail("hook buf malloc error.");
  } else if (ff::av_frame_make_writable(d) < 0) {
    Fail("hook buf malloc error.");
  }
  // Last, because av_frame_unref above also clears the properties.
  ff::av_frame_copy_props(d, f);
}

// For handlers that work on the frame in place: unlike with PreparePrivate alone, the pixels are
// there to be changed.
static void CopyToPrivate(FramePtr& dst, const AVFrame* f) {
  PreparePrivate(dst, f);
  ff::av_frame_copy(dst.get(), f);
}

// Runs the input or output hook on `src`. Returns the picture to continue with: `src` itself, or
// `dst` holding what the handler drew (src stays untouched, so other outputs never see it).
AVFrame* TEngineState::RunVideoHook(bool input, AVFrame* src, FramePtr& dst, int frameNumber, int64_t pts) {
  // Input and output hook have separate converters, flags and info records, since one runs on the
  // preparation thread and the other on the task thread.
  auto& conv = input ? InputConv : OutputConv;
  bool& on = input ? InputHookOn : OutputHookOn;
  auto& slot = input ? Owner.OnVideoInputHook : Owner.OnVideoOutputHook;
  if (!conv) conv = std::make_unique<TBitmapConv>();
  if (!conv->ToBitmap(src, Owner.BitmapBits())) {
    Log(AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
    // Turns the hook off for the pictures that follow: ApplyInputHooks and VideoEncodeFrame test
    // this flag before they call here.
    on = false;
    return src;
  }
  THookInfo& info = input ? InputHookInfo : OutputHookInfo;
  info.Bitmap = &conv->Bitmap;
  info.FrameNumber = frameNumber;
  info.PTS = pts;
  // Set anew before the call, so a handler that leaves the fields alone gets its bitmap converted
  // back. One that only looks can clear Update, which saves the second conversion and keeps `src`.
  info.Update = true;
  info.StopHook = false;
  // An exception from the handler must not end the conversion: the picture goes on as it was, and
  // the hook stays on unless StopHook was set.
  try {
    slot(&info);
  } catch (const std::exception& e) {
    Log(AV_LOG_ERROR, "Error occurs VideoHook event: %s\n", e.what());
    info.Update = false;
  } catch (...) {
    Log(AV_LOG_ERROR, "Error occurs VideoHook event: unknown error\n");
    info.Update = false;
  }
  // Stays `src` until the way back has succeeded, so a failure below returns the untouched
  // picture.
  AVFrame* result = src;
  if (info.Update) {
    try {
      PreparePrivate(dst, src);
      if (!conv->FromBitmap(dst.get(), Owner.BitmapBits())) {
        Log(AV_LOG_ERROR, "Cannot initialize the fromRGB conversion context\n");
        on = false;
      } else {
        result = dst.get();
      }
    } catch (const FFmpegException& e) {
      Log(AV_LOG_ERROR, "%s\n", e.what());
    }
  }
  // Takes effect from the next picture: what the handler drew on this one is still used if Update
  // is set.
  if (info.StopHook) on = false;
  return result;
}

// The input hook, or else the frame-hook libraries, on a decoded picture.
AVFrame* TEngineState::ApplyInputHooks(TInputStream& ist, AVFrame* frame) {
  // The hook goes before the libraries. Once it has been switched off, pictures fall through to
  // the libraries, if there are any.
  if (VideoInputHookEnabled() && InputHookOn && Owner.OnVideoInputHook) {
    ++ist.Prep.HookFrameCount;
    return RunVideoHook(true, frame, ist.Prep.HookFrame, static_cast<int>(ist.Prep.HookFrameCount), ist.Prep.Pts);
  }
  if (FrameHooks && !FrameHooks->Empty()) {
    try {
      // The libraries get a copy, because the decoder may still need this picture as a reference
      // for later ones. The copy stays in HookFrame and is reused, so a receiver that keeps it has
      // to hold a reference.
      CopyToPrivate(ist.Prep.HookFrame, frame);
    } catch (const FFmpegException& e) {
      Log(AV_LOG_ERROR, "%s\n", e.what());
      return frame;
    }
    FrameHooks->Process(ist.Prep.HookFrame.get(), ist.Prep.Pts);
    return ist.Prep.HookFrame.get();
  }
  return frame;
}

// ---------------------------------------------------------------------------------------------
// Pre-processing

namespace {
// kField yields one picture per field, so 25 interlaced frames become 50 pictures; the others
// yield one per frame. With deint=interlaced, frames not flagged as interlaced pass unchanged,
// while kAll ignores the flag.
const char* DeinterlaceFilter(TDeintPlan plan) {
  switch (plan) {
    case TDeintPlan::kField:
      return "bwdif=mode=send_field:parity=auto:deint=interlaced";
    case TDeintPlan::kAll:
      return "bwdif=mode=send_frame:parity=auto:deint=all";
    default:
      return "bwdif=mode=send_frame:parity=auto:deint=interlaced";
  }
}

// Hands on every picture the deinterlacer has ready, with its own time stamp.
void PullDeinterlaced(TEngineState& e, TInputStream& ist, const std::function<void(AVFrame*)>& deliver) {
  // One picture put in can give none, one or several here, so the sink is read until it has
  // nothing more. bwdif changes the time base, so the sink's is used for the conversion: pts 3 at
  // 1/50 becomes 60000 µs.
  while (ff::av_buffersink_get_frame(ist.Prep.DeintSink, ist.Prep.DeintFrame.get()) >= 0) {
    AVFrame* frame = ist.Prep.DeintFrame.get();
    if (frame->pts != kNoPts)
      ist.Prep.Pts = ff::av_rescale_q(frame->pts, ff::av_buffersink_get_time_base(ist.Prep.DeintSink), AV_TIME_BASE_Q);
    // The hooks run after deinterlacing and after Prep.Pts is updated, so they see the finished
    // picture with its own time. `deliver` has to be done with the frame, or hold a reference,
    // when it returns.
    deliver(e.ApplyInputHooks(ist, frame));
    ff::av_frame_unref(ist.Prep.DeintFrame.get());
  }
}
}  // namespace

// Calls `deliver` as often as there are pictures ready: not at all while the deinterlacer is still
// filling, twice for a frame split into fields. DrainDeinterlacer must follow at the end of the
// stream, or the held picture is lost.
void TEngineState::VideoPreprocess(TInputStream& ist, AVFrame* frame, const std::function<void(AVFrame*)>& deliver) {
  if (!ist.Prep.DeintDecided) {
    // The probe could not tell the field order: the first picture's flags decide.
    ist.Prep.DeintDecided = true;
    // A progressive first picture turns deinterlacing off for the rest of the stream; an
    // interlaced one keeps the plan.
    if (!frame->interlaced_frame) ist.Prep.Deint = TDeintPlan::kNone;
  }
  if (ist.Prep.Deint != TDeintPlan::kNone && (!ist.Prep.DeintGraph || ist.Prep.DeintW != frame->width ||
                                              ist.Prep.DeintH != frame->height || ist.Prep.DeintFmt != frame->format)) {
    ist.Prep.DeintGraph.reset();
    try {
      // The stream's time base is the right one here because the time stamp given to the frame
      // below is counted in it.
      BuildSimpleGraph(ist.Prep.DeintGraph, ist.Prep.DeintSrc, ist.Prep.DeintSink, frame, ist.St->time_base,
                       DeinterlaceFilter(ist.Prep.Deint), nullptr, ScalerFlags());
    } catch (const FFmpegException&) {
      ist.Prep.DeintGraph.reset();
      Log(AV_LOG_ERROR, "Deinterlacing failed.\n");
    }
    ist.Prep.DeintW = frame->width;
    ist.Prep.DeintH = frame->height;
    ist.Prep.DeintFmt = frame->format;
    if (!ist.Prep.DeintFrame) ist.Prep.DeintFrame = NewFrame();
  }
  // Also reached when the graph could not be built: the picture then goes on as decoded instead of
  // being lost.
  if (ist.Prep.Deint == TDeintPlan::kNone || !ist.Prep.DeintGraph) {
    deliver(ApplyInputHooks(ist, frame));
    return;
  }
  // The filter holds one picture back; what comes out carries its own time stamp.
  frame->pts = frame->best_effort_timestamp;
  // KEEP_REF leaves the caller's frame intact; without it the reference would move into the
  // filter, and the fallback below would have no picture to deliver.
  if (ff::av_buffersrc_add_frame_flags(ist.Prep.DeintSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    Log(AV_LOG_ERROR, "Deinterlacing failed.\n");
    deliver(ApplyInputHooks(ist, frame));
    return;
  }
  PullDeinterlaced(*this, ist, deliver);
}

// Takes the pictures the deinterlacer still holds at the end of a stream.
void TEngineState::DrainDeinterlacer(TInputStream& ist, const std::function<void(AVFrame*)>& deliver) {
  if (!ist.Prep.DeintGraph || !ist.Prep.DeintFrame) return;
  // A null frame marks the end of the stream, which makes the filter release what it holds. No
  // picture can be put in afterwards.
  if (ff::av_buffersrc_add_frame_flags(ist.Prep.DeintSrc, nullptr, 0) < 0) return;
  PullDeinterlaced(*this, ist, deliver);
}

// ---------------------------------------------------------------------------------------------
// Filter graph ("vf")

void TEngineState::BuildFilterGraph(TOutputStream& ost, TInputStream& ist) {
  // Chains crop, scale and the user's filters in this order. With 1920x1080, 140 lines cropped at
  // top and bottom and an encoder size of 1280x534, the text starts
  // "crop=w=1920:h=800:x=0:y=140,scale=1280:534".
  AVCodecParameters* par = ist.St->codecpar;
  std::string chain;
  const int cw = par->width - ost.Prep.CropLeft - ost.Prep.CropRight;
  const int ch = par->height - ost.Prep.CropTop - ost.Prep.CropBottom;
  if (ost.Prep.VideoCrop) chain += Format("crop=w=%d:h=%d:x=%d:y=%d", cw, ch, ost.Prep.CropLeft, ost.Prep.CropTop);
  // Compared with the cropped size, since the scaler comes after the crop; no scale filter is
  // added when they match.
  if (ost.Enc->width != cw || ost.Enc->height != ch) {
    if (!chain.empty()) chain += ",";
    chain += Format("scale=%d:%d:sws_flags=%d%s", ost.Enc->width, ost.Enc->height, ScalerFlags(),
                    ost.InterlacedScale ? ":interl=1" : "");
  }
  // Placed last, so these filters see pictures already in the encoder's size.
  if (!S.Filters.empty()) {
    if (!chain.empty()) chain += ",";
    chain += S.Filters;
  }
  // Only carries the format description that BuildSimpleGraph reads; it has no pixels and never
  // enters the graph.
  AVFrame probe{};
  probe.width = par->width;
  probe.height = par->height;
  probe.format = par->format;
  probe.sample_aspect_ratio = ist.St->sample_aspect_ratio;
  // Allowing only the encoder's format makes libavfilter convert on its own when the chain ends in
  // another one.
  const AVPixelFormat formats[2] = {ost.Enc->pix_fmt, AV_PIX_FMT_NONE};
  BuildSimpleGraph(ost.Prep.Graph, ost.Prep.GraphSrc, ost.Prep.GraphSink, &probe, ist.St->time_base, chain, formats,
                   ScalerFlags());
  // A filter may change the size: a transpose turns 1280x720 into 720x1280. The encoder must take
  // the final size before it is opened.
  ost.Enc->width = ff::av_buffersink_get_w(ost.Prep.GraphSink);
  ost.Enc->height = ff::av_buffersink_get_h(ost.Prep.GraphSink);
  ost.Prep.Filtered = NewFrame();
  // Both steps are now part of the graph and must not be done a second time.
  ost.Prep.VideoCrop = false;
  ost.Prep.VideoResample = false;
}

// ---------------------------------------------------------------------------------------------
// Output pictures (preparation thread)

void TEngineState::FlushFilterGraph(TOutputStream& ost, const std::function<void(FramePtr)>& deliver) {
  TOutputPrep& prep = ost.Prep;
  // The flag is set before the end is sent, so a second call delivers nothing again.
  if (!prep.Graph || prep.GraphFlushed) return;
  prep.GraphFlushed = true;
  if (ff::av_buffersrc_add_frame_flags(prep.GraphSrc, nullptr, 0) < 0) Log(AV_LOG_DEBUG, "filter graph end refused\n");
  for (;;) {
    // A new frame per round, because `deliver` takes over the one it is given.
    FramePtr out = NewFrame();
    if (ff::av_buffersink_get_frame(prep.GraphSink, out.get()) < 0) break;
    deliver(std::move(out));
  }
}

void TEngineState::PrepareOutputPicture(TOutputStream& ost, TInputStream& ist, AVFrame* in,
                                        const std::function<void(FramePtr)>& deliver) {
  // A picture takes one of three ways: through the filter graph, on as a mere reference, or
  // through the scaler. `deliver` owns what it gets and may be called several times or not at all
  // when a graph is used.
  TOutputPrep& prep = ost.Prep;
  if (prep.Graph) {
    // `in` stays with the caller, which may need it for other outputs too.
    if (ff::av_buffersrc_add_frame_flags(prep.GraphSrc, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) return;
    for (;;) {
      FramePtr out = NewFrame();
      if (ff::av_buffersink_get_frame(prep.GraphSink, out.get()) < 0) break;
      deliver(std::move(out));
    }
    return;
  }
  const AVCodecContext* enc = ost.Enc.get();
  if (in->width != prep.OrigW || in->height != prep.OrigH || in->format != prep.OrigFmt) {
    Log(AV_LOG_QUIET, "Input Stream #%d.%d frame size changed to %dx%d, %s\n", ist.FileIndex, ist.St->index, in->width,
        in->height, ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(in->format)));
    // The crop keeps its share of the picture: 140 of 1080 lines become 140 * 720 / 1080 = 93 at
    // 720, made even to 92 so that it fits subsampled chroma. Multiplying first matters, as 140 /
    // 1080 is 0 in integers. Without a known old size the crop stays, and nothing is divided by
    // zero.
    if (prep.OrigW > 0 && prep.OrigH > 0) {
      auto even = [](int v) { return v & ~1; };
      prep.CropTop = even(prep.CropTop * in->height / prep.OrigH);
      prep.CropBottom = even(prep.CropBottom * in->height / prep.OrigH);
      prep.CropLeft = even(prep.CropLeft * in->width / prep.OrigW);
      prep.CropRight = even(prep.CropRight * in->width / prep.OrigW);
    }
    prep.OrigW = in->width;
    prep.OrigH = in->height;
    prep.OrigFmt = in->format;
    // The encoder's size is fixed: from now on the scaler adapts the new pictures to it.
    prep.VideoResample = true;
  }
  const AVFrame* pic = in;
  if (prep.VideoCrop) {
    // Cropping moves the data pointers and shrinks the size without copying pixels. It is done on
    // a separate reference so that `in` keeps its full picture.
    if (!prep.CropRef) prep.CropRef = NewFrame();
    ff::av_frame_unref(prep.CropRef.get());
    ff::av_frame_ref(prep.CropRef.get(), in);
    AVFrame* c = prep.CropRef.get();
    c->crop_top = prep.CropTop;
    c->crop_bottom = prep.CropBottom;
    c->crop_left = prep.CropLeft;
    c->crop_right = prep.CropRight;
    // Without the UNALIGNED flag, libavutil may round the left edge to keep the data aligned, and
    // the crop would not be the one asked for.
    if (ff::av_frame_apply_cropping(c, AV_FRAME_CROP_UNALIGNED) < 0) {
      if (S.ExitOnError) Fail("error cropping picture");
      Log(AV_LOG_ERROR, "error cropping picture\n");
      return;
    }
    pic = c;
  }
  FramePtr out = NewFrame();
  if (!prep.VideoResample) {
    // Shares the pixels with `in`, so whoever receives this frame must not write into them.
    if (ff::av_frame_ref(out.get(), pic) < 0) Fail("av_frame_ref failed");
    deliver(std::move(out));
    return;
  }
  // Compared with the cropped picture, which is what the scaler reads. The target is not part of
  // the check because the encoder's size and format are fixed.
  if (!prep.Sws || prep.SwsW != pic->width || prep.SwsH != pic->height || prep.SwsFmt != pic->format) {
    prep.Sws.reset(ff::sws_alloc_context());
    if (!prep.Sws) Fail("Cannot get resampling context");
    ff::av_opt_set_int(prep.Sws.get(), "srcw", pic->width, 0);
    ff::av_opt_set_int(prep.Sws.get(), "srch", pic->height, 0);
    ff::av_opt_set_int(prep.Sws.get(), "src_format", pic->format, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dstw", enc->width, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dsth", enc->height, 0);
    ff::av_opt_set_int(prep.Sws.get(), "dst_format", enc->pix_fmt, 0);
    // Applied before the flags and threads below, so those two win over the same options set here.
    OptCtx.ApplyScalerOptions(prep.Sws.get());
    ff::av_opt_set_int(prep.Sws.get(), "sws_flags", ScalerFlags(), 0);
    ff::av_opt_set_int(prep.Sws.get(), "threads", ScalerThreads(), 0);
    if (ff::sws_init_context(prep.Sws.get(), nullptr, nullptr) < 0) {
      // Dropped, so that a context that failed to initialize is not taken for a usable one with
      // the next picture.
      prep.Sws.reset();
      Fail("Cannot get resampling context");
    }
    prep.SwsW = pic->width;
    prep.SwsH = pic->height;
    prep.SwsFmt = pic->format;
  }
  out->width = enc->width;
  out->height = enc->height;
  out->format = enc->pix_fmt;
  if (ff::av_frame_get_buffer(out.get(), 0) < 0) Fail("Cannot allocate temp picture, check pix fmt");
  if (ff::sws_scale_frame(prep.Sws.get(), out.get(), pic) < 0) Fail("Cannot get resampling context");
  // The scaler is only relied on for the pixels; time stamp and interlacing flags come from the
  // source picture.
  ff::av_frame_copy_props(out.get(), in);
  deliver(std::move(out));
}

// ---------------------------------------------------------------------------------------------
// Encoding (task's thread)

void TEngineState::VideoEncodeFrame(TOutputStream& ost, AVFrame* pic, int64_t durationUs) {
  // Decides how many output slots this picture fills, then encodes that many copies. SyncOpts is
  // the next free slot, counted in the encoder's time base, and becomes the pts of the copy.
  AVCodecContext* enc = ost.Enc.get();
  AVFormatContext* oc = OutputFiles[ost.FileIndex].Ctx;
  const TInputStream& sync = *InputStreams[ost.SyncIndex];
  // 1. frame-rate conversion. A picture covers its whole duration: the copies it needs are
  // counted from where it ends, so the last picture fills the output up to the source's end.
  double syncIpts = (sync.Position - S.StartTime) / 1e6 / av_q2d(enc->time_base);
  // 0 drops the picture, 1 is the normal case, more repeats it. At 1/25 s per slot, a picture 400
  // ms after the start has a syncIpts of 10.
  int64_t nb = 1;
  int64_t nbPrevious = 0;  // of the copies, how many fill a gap before this picture with the last one
  int method = S.VideoSyncMethod;
  // Automatic choice: variable rate (2) where the container allows it, else constant rate (1).
  if (method == -1) method = (oc->oformat->flags & AVFMT_VARIABLE_FPS) ? 2 : 1;
  if (method == 0) {
    // Keeps the source's times but goes no lower than the next slot, so pts still rise: a picture
    // at 10.2 after slot 10 gets 11. The first one has no lower limit.
    ost.SyncOpts = std::max<int64_t>(std::llround(syncIpts), ost.FrameNumber ? ost.SyncOpts : INT64_MIN);
  } else {
    double duration = durationUs / 1e6 / av_q2d(enc->time_base);
    double delta0 = syncIpts - ost.SyncOpts;  // where the picture starts against the next output slot
    // Example: start 0.3 slots early with a duration of 1 leaves a duration of 0.7 from the slot
    // on. The end does not move, so delta is 0.7 either way.
    if (delta0 < 0 && delta0 + duration > 0) {
      // It started a little before the slot: what is left of it begins there.
      syncIpts = static_cast<double>(ost.SyncOpts);
      duration += delta0;
      delta0 = 0;
    }
    const double delta = delta0 + duration;
    if (method == 2) {
      // Variable rate does not repeat pictures: one that ended at least 0.6 slots ago is dropped,
      // a later one moves SyncOpts to its own time and leaves the gap open, and one in between
      // takes the next slot.
      if (delta <= -0.6)
        nb = 0;
      else if (delta > 0.6)
        ost.SyncOpts = std::llround(syncIpts);
    } else if (delta < -1.1) {
      nb = 0;
    } else if (delta > 1.1) {
      // A 25 fps picture at 50 fps lasts 2 slots and gives nb = 2. With a gap of 3 slots before a
      // picture of 1 slot, delta is 4: four copies, of which llround(2.4) = 2 show the previous
      // picture.
      nb = std::llround(delta);
      if (delta0 > 1.1) nbPrevious = std::llround(delta0 - 0.6);
    }
  }
  if (nb == 0) {
    ++DropFrames;
    DupDropChanged = true;
    if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "*** drop!\n");
    return;
  }
  if (nb > 1) {
    DupFrames += nb - 1;
    DupDropChanged = true;
    if (S.Verbose > 2) Log(AV_LOG_VERBOSE, "*** %d dup!\n", static_cast<int>(nb - 1));
  }
  // Repeats must not go past the frame limit; with the limit already reached nothing is encoded.
  nb = std::min<int64_t>(nb, ost.MaxFrames - ost.FrameNumber);
  if (nb <= 0) return;
  // Without a previous picture, this one fills the gap as well.
  if (!ost.LastPicture || !ost.LastPicture->buf[0]) nbPrevious = 0;
  nbPrevious = std::min(nbPrevious, nb);
  const AVFrame* in = pic;

  // 4. each copy
  if (!ost.EncFrame) ost.EncFrame = NewFrame();
  // The stop request is tested per copy, since a long gap can mean many of them.
  for (int64_t i = 0; i < nb && !Owner.StopRequested(); ++i) {
    // A gap in the source shows the picture before it until this one is due.
    AVFrame* shown = i < nbPrevious ? ost.LastPicture.get() : pic;
    AVFrame* out = shown;
    const int64_t ptsUs = ff::av_rescale_q(ost.SyncOpts, enc->time_base, AV_TIME_BASE_Q);
    // Cleared per copy, so OfferPreview does not show a bitmap left from an earlier hook call.
    PreviewFromHook = false;
    if (VideoOutputHookEnabled() && OutputHookOn && Owner.OnVideoOutputHook) {
      // What the hook draws goes into a private picture; the one other outputs see stays untouched.
      out = RunVideoHook(false, shown, ost.HookCopy, static_cast<int>(ost.FrameNumber + 1), ptsUs);
      // RunVideoHook returns `shown` itself when nothing was drawn or it failed; only another
      // frame means that OutputConv holds this picture.
      PreviewFromHook = out != shown;
    }
    if ((Owner.PreviewBitmap.load() && Owner.OnPreviewBitmap) || (Owner.Preview.load() && Owner.OnPreviewWindow))
      OfferPreview(out, static_cast<int>(ost.FrameNumber + 1), ptsUs);

    AVFrame* ef = ost.EncFrame.get();
    // The fields below are changed on a reference of its own, so the shared picture keeps its time
    // stamp and flags.
    ff::av_frame_ref(ef, out);
    ef->pts = ost.SyncOpts;
    // Clears the type from decoding; an encoder may take it as an order to use that type here.
    ef->pict_type = AV_PICTURE_TYPE_NONE;
    ef->quality = enc->global_quality;
    if (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME)) {
      ef->interlaced_frame = in->interlaced_frame;
      // -1 follows the source's field order; any other value sets the order and also marks the
      // picture as interlaced.
      ef->top_field_first = ost.TopFieldFirst != -1 ? ost.TopFieldFirst : in->top_field_first;
      if (ost.TopFieldFirst != -1) ef->interlaced_frame = 1;
    }
    const int ret = ff::avcodec_send_frame(enc, ef);
    ff::av_frame_unref(ef);
    // EAGAIN counts as a failure too, so the encoder's finished packets have to be taken out
    // before the next copy is sent.
    if (ret < 0) Fail("Video encoding failed");
    WriteEncoded(ost);
    ++ost.SyncOpts;
    ++ost.FrameNumber;
  }
  // Only the constant rate fills gaps with the previous picture. `pic` is kept rather than the
  // hook's version, so the hook draws anew on each repeat. If the reference fails, buf[0] stays
  // null and the check above treats it as no previous picture.
  if (method == 1) {
    if (!ost.LastPicture) ost.LastPicture = NewFrame();
    ff::av_frame_unref(ost.LastPicture.get());
    if (ff::av_frame_ref(ost.LastPicture.get(), pic) < 0) ff::av_frame_unref(ost.LastPicture.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Previews

void TEngineState::OfferPreview(AVFrame* frame, int frameNumber, int64_t pts) {
  TPumpingLockGuard lock(PreviewLock());
  const int64_t now = ff::av_gettime();
  // At most one preview in 100 ms: with pictures offered every 20 ms, the one after exactly 100 ms
  // is still refused and the sixth goes through.
  if (now - LastPreviewTime <= 100000) return;
  // The bitmap event goes before the window. Both are tested again here because the caller looked
  // without holding the lock.
  const bool bitmapEvent = Owner.PreviewBitmap.load() && Owner.OnPreviewBitmap;
  const bool window = !bitmapEvent && Owner.Preview.load() && Owner.OnPreviewWindow;
  if (!bitmapEvent && !window) return;
  LastPreviewTime = now;
  TBitmap* bmp = nullptr;
  // Saves a second conversion. A pending settings change rules this out and has the picture
  // converted afresh.
  if (PreviewFromHook && OutputConv && !Owner.PreviewSettingsChanged.load()) {
    bmp = &OutputConv->Bitmap;  // the output hook converted this very picture
  } else {
    if (!PreviewConv) PreviewConv = std::make_unique<TBitmapConv>();
    if (!PreviewConv->ToBitmap(frame, Owner.BitmapBits())) {
      // Switches off only the kind of preview that was being served, so the error is not repeated
      // with the following pictures.
      Log(AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
      if (bitmapEvent)
        Owner.PreviewBitmap = false;
      else
        Owner.Preview = false;
      Owner.PreviewSettingsChanged = false;
      return;
    }
    bmp = &PreviewConv->Bitmap;
  }
  // The bitmap still belongs to the converter, and a later conversion overwrites it; a handler
  // that wants to keep the picture has to copy it.
  PreviewInfo.Bitmap = bmp;
  PreviewInfo.FrameNumber = frameNumber;
  PreviewInfo.PTS = pts;
  if (bitmapEvent) {
    Owner.OnPreviewBitmap(PreviewInfo);
  } else if (!Owner.OnPreviewWindow(PreviewInfo)) {
    // The window handler ends the previews by returning false.
    Owner.Preview = false;
  }
  Owner.PreviewSettingsChanged = false;
}

// ---------------------------------------------------------------------------------------------
// Video statistics file

void TEngineState::WriteVideoStats(TOutputStream& ost, const AVPacket* pkt) {
  // Opened with the first packet; "w" empties a file left from an earlier run.
  if (!VStatsFile) {
    VStatsFile.reset(std::fopen(S.VStatsFileName.c_str(), "w"));
    if (!VStatsFile) Fail("fopen fail: " + S.VStatsFileName);
  }
  AVCodecContext* enc = ost.Enc.get();
  ++ost.StatsFrames;
  std::fprintf(VStatsFile.get(), "frame= %5d q= %2.1f ", static_cast<int>(ost.StatsFrames), ost.LastQuality);
  // Without a pts the packet count stands in: packet 50 at 1/25 gives 2 s.
  const double pts = pkt->pts != kNoPts ? pkt->pts * av_q2d(enc->time_base) : ost.StatsFrames * av_q2d(enc->time_base);
  // At least 0.01 s, so a first packet at time 0 does not divide by zero in the average.
  const double ti1 = std::max(0.01, pts);
  // The rate if the whole second were like this frame: 5000 bytes at 1/25 s are 40000 bits / 0.04
  // / 1000 = 1000 kbit/s. The average below uses all video bytes up to now instead.
  const double bitrate = pkt->size * 8 / av_q2d(enc->time_base) / 1000.0;
  const double avgBitrate = VideoSize * 8.0 / ti1 / 1000.0;
  if (enc->flags & AV_CODEC_FLAG_PSNR) {
    // the luma error of this frame
    const double err = ost.PsnrLast[0] / (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0);
    // An error of 0.001 gives 30 dB. The lower limit avoids the logarithm of 0 for an exact copy
    // and caps the value at 200 dB.
    std::fprintf(VStatsFile.get(), "PSNR= %6.2f ", -10.0 * std::log10(std::max(err, 1e-20)));
  }
  std::fprintf(VStatsFile.get(), "f_size= %6d ", pkt->size);
  std::fprintf(VStatsFile.get(), "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
               VideoSize / 1024.0, ti1, bitrate, avgBitrate);
  std::fprintf(VStatsFile.get(), "type= %c\n",
               ff::av_get_picture_type_char(static_cast<AVPictureType>(ost.LastPictType)));
}
