/*
 * Shows a picture to a handler as an RGB bitmap and takes back what was drawn. TVideoHook::Run
 * converts the source into the bitmap, calls the handler and, if the update is wanted, converts
 * the bitmap into a private picture that replaces the source. TBitmapConv has a scaler for each
 * direction, but both share one bitmap and one frame wrapped around its pixels. ToBitmap has to
 * come first, since it gives the bitmap its size.
 */
#include "engine/transcode/FFHookBitmap.h"

#include <algorithm>
#include <exception>

namespace engine {

namespace {
// Any depth not listed, 24 included, becomes 24 bits. The result must describe the same layout as
// BitmapPixelFormat for that depth, because the scaler writes by the one and the bitmap is sized
// by the other.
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

// A converter between a frame and a bitmap of the same size. One thread: measured in a running
// conversion (whose encoder keeps every core busy), slice threads made it slower, not faster.
SwsContext* MakeScaler(int sw, int sh, int sf, int dw, int dh, int df, int flags) {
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

// The pixels belong to the bitmap. Without this callback av_buffer_create would fall back to
// FFmpeg's own free function and release them.
void NoFree(void*, uint8_t*) {}
}  // namespace

AVFrame* TBitmapConv::WrapBitmap(int bits) {
  if (!FWrapped) FWrapped = NewFrame();
  AVFrame* w = FWrapped.get();
  if (w->data[0] != Bitmap.Pixels.data() || w->width != Bitmap.Width || w->height != Bitmap.Height ||
      w->format != BitmapPixelFormat(bits)) {
    ff::av_frame_unref(w);
    // The buffer reference is needed: sws_scale_frame allocates a destination that has none, and
    // the bitmap would then stay unfilled.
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

bool TBitmapConv::ToBitmap(const AVFrame* f, int bits) {
  const AVPixelFormat rgb = BitmapPixelFormat(bits);
  // A change in any of the four values rebuilds the scaler: going from 1920x1080 to 1280x720 does,
  // and so does 24 to 32 bits at the same size. The key is stored only once the scaler exists.
  const int key[4] = {f->width, f->height, f->format, bits};
  if (!FToRgb || !std::equal(key, key + 4, FToKey)) {
    FToRgb.reset(MakeScaler(f->width, f->height, f->format, f->width, f->height, rgb, SWS_BICUBIC));
    if (!FToRgb) return false;
    std::copy(key, key + 4, FToKey);
  }
  if (Bitmap.Width != f->width || Bitmap.Height != f->height || Bitmap.PixelFormat != BitmapFormatFor(bits))
    Bitmap.SetSize(f->width, f->height, BitmapFormatFor(bits));
  AVFrame* dst = WrapBitmap(bits);
  return dst && ff::sws_scale_frame(FToRgb.get(), dst, f) >= 0;
}

bool TBitmapConv::FromBitmap(AVFrame* f, int bits) {
  const AVPixelFormat rgb = BitmapPixelFormat(bits);
  // This direction has its own key and scaler, so converting there and back for each picture
  // rebuilds nothing.
  const int key[4] = {f->width, f->height, f->format, bits};
  if (!FFromRgb || !std::equal(key, key + 4, FFromKey)) {
    FFromRgb.reset(MakeScaler(Bitmap.Width, Bitmap.Height, rgb, f->width, f->height, f->format, SWS_BICUBIC));
    if (!FFromRgb) return false;
    std::copy(key, key + 4, FFromKey);
  }
  AVFrame* src = WrapBitmap(bits);
  return src && ff::sws_scale_frame(FFromRgb.get(), f, src) >= 0;
}

void PreparePrivate(FramePtr& dst, const AVFrame* f) {
  if (!dst) dst = NewFrame();
  AVFrame* d = dst.get();
  // A buffer of the right shape is reused, but another holder may still reference it; making it
  // writable then moves this frame to a copy, so the other's pixels stay as they were.
  if (d->width != f->width || d->height != f->height || d->format != f->format || !d->buf[0]) {
    ff::av_frame_unref(d);
    d->width = f->width;
    d->height = f->height;
    d->format = f->format;
    if (ff::av_frame_get_buffer(d, 0) < 0) Fail("hook buf malloc error.");
  } else if (ff::av_frame_make_writable(d) < 0) {
    Fail("hook buf malloc error.");
  }
  ff::av_frame_copy_props(d, f);
}

void CopyToPrivate(FramePtr& dst, const AVFrame* f) {
  PreparePrivate(dst, f);
  ff::av_frame_copy(dst.get(), f);
}

AVFrame* TVideoHook::Run(const std::function<void(PHookInfo)>& slot, int bits, AVFrame* src, FramePtr& dst,
                         int frameNumber, int64_t pts) {
  if (!Conv) Conv = std::make_unique<TBitmapConv>();
  if (!Conv->ToBitmap(src, bits)) {
    Log(AV_LOG_ERROR, "Cannot initialize the toRGB conversion context\n");
    On = false;
    return src;
  }
  Info.Bitmap = &Conv->Bitmap;
  Info.FrameNumber = frameNumber;
  Info.PTS = pts;
  // These are reset for each picture, so a handler that sets nothing has its drawing used, and no
  // stop or error carries over from the picture before.
  Info.Update = true;
  Info.StopHook = false;
  Info.Error.clear();
  try {
    slot(&Info);
  } catch (const std::exception& e) {
    Log(AV_LOG_ERROR, "Error occurs VideoHook event: %s\n", e.what());
    // An exception from the handler costs only this picture's drawing; the hook stays on.
    Info.Update = false;
  } catch (...) {
    Log(AV_LOG_ERROR, "Error occurs VideoHook event: unknown error\n");
    Info.Update = false;
  }
  // Outside the try block above, so the failure reaches the caller instead of being logged as a
  // handler exception.
  if (!Info.Error.empty()) Fail(Info.Error);
  AVFrame* result = src;
  if (Info.Update) {
    try {
      PreparePrivate(dst, src);
      if (!Conv->FromBitmap(dst.get(), bits)) {
        Log(AV_LOG_ERROR, "Cannot initialize the fromRGB conversion context\n");
        On = false;
      } else {
        result = dst.get();
      }
    } catch (const FFmpegException& e) {
      Log(AV_LOG_ERROR, "%s\n", e.what());
    }
  }
  // Looked at after the write-back, so the picture on which the handler asks to stop still keeps
  // its drawing.
  if (Info.StopHook) On = false;
  // A hook that is off converts nothing more: its bitmap (6 MB for a 1080 picture) and its
  // converters go now rather than at the end of the task. Its private picture stays while it is
  // the one returned.
  if (!On) {
    // Info.Bitmap points into the converter and must not outlive it.
    Conv.reset();
    Info.Bitmap = nullptr;
    if (result != dst.get()) dst.reset();
  }
  return result;
}

}  // namespace engine
