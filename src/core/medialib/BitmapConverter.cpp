/*
 * Converts FFmpeg pictures to bitmaps and back through swscale. ResetConverter chooses the target
 * format; PictureToBitmap converts a picture whose layout does not fit, records the result in
 * Source and Header and, unless keepBitmap is set, copies its rows into Bitmap. After drawing,
 * BitmapToSource writes the rows back and BitmapToPicture converts Source to the destination
 * format. Both need an earlier PictureToBitmap, and Source may point into the caller's picture,
 * which must then still exist.
 */
#include "medialib/BitmapConverter.h"

#include <algorithm>
#include <cstring>

namespace {

// The entry points are tested as well, because they are null while their library is not loaded.
// The pointers are cleared so that a second call frees nothing twice.
void FreeResources(TBitmapConverter& c) {
  c.Bitmap.reset();
  if (c.Buffer && ff::av_free) ff::av_free(c.Buffer);
  c.Buffer = nullptr;
  if (c.ToBitmapScaler && ff::sws_freeContext) ff::sws_freeContext(c.ToBitmapScaler);
  if (c.FromBitmapScaler && ff::sws_freeContext) ff::sws_freeContext(c.FromBitmapScaler);
  c.ToBitmapScaler = nullptr;
  c.FromBitmapScaler = nullptr;
}

}  // namespace

TBitmapConverter::TBitmapConverter(int bitsPerPixel) { ResetConverter(*this, bitsPerPixel); }

TBitmapConverter::~TBitmapConverter() { FreeResources(*this); }

void ResetConverter(TBitmapConverter& c, int bits) {
  FreeResources(c);
  switch (bits) {
    case 8:
      c.BitsPerPixel = 8;
      c.TargetPixelFormat = AV_PIX_FMT_BGR8;
      c.BitmapFormat = TBitmapFormat::pf8bit;
      break;
    case 15:
      // Bitmaps hold 5-5-5 pixels with red in the high bits: RGB555 in FFmpeg's naming.
      c.BitsPerPixel = 16;
      c.TargetPixelFormat = AV_PIX_FMT_RGB555LE;
      c.BitmapFormat = TBitmapFormat::pf15bit;
      break;
    case 16:
      c.BitsPerPixel = 16;
      c.TargetPixelFormat = AV_PIX_FMT_RGB565LE;
      c.BitmapFormat = TBitmapFormat::pf16bit;
      break;
    case 32:
      c.BitsPerPixel = 32;
      c.TargetPixelFormat = AV_PIX_FMT_BGRA;
      c.BitmapFormat = TBitmapFormat::pf32bit;
      break;
    default:
      c.BitsPerPixel = 24;
      c.TargetPixelFormat = AV_PIX_FMT_BGR24;
      c.BitmapFormat = TBitmapFormat::pf24bit;
      break;
  }
  // Buffer is gone by now, so its size and the views that may point into it must go too. With
  // Source empty, BitmapToPicture returns false until the next PictureToBitmap.
  c.BufferSize = 0;
  c.Header = TBitmapHeader{};
  c.Converted = TPictureRef{};
  c.Source = TPictureRef{};
}

bool PictureToBitmap(TBitmapConverter& c, std::uint8_t* const data[4], const int lineSize[4],
                     AVPixelFormat sourceFormat, bool keepBitmap, int height, int width) {
  if (width <= 0 || height <= 0 || !data || !data[0]) return false;
  if (!keepBitmap) {
    if (!c.Bitmap) c.Bitmap = std::make_unique<TBitmap>();
    // A bitmap that already fits is reused without clearing, since the copy below overwrites its
    // rows.
    if (c.Bitmap->Width != width || c.Bitmap->Height != height || c.Bitmap->PixelFormat != c.BitmapFormat)
      c.Bitmap->SetSize(width, height, c.BitmapFormat);
  }

  TPictureRef source;
  for (int i = 0; i < 4; ++i) {
    source.Data[i] = data[i];
    source.LineSize[i] = lineSize[i];
  }
  const int lineBytes = BitmapLineBytes(width, c.BitsPerPixel);
  // A 1920 pixel wide BGR24 row takes 5760 bytes; a frame with padded rows of 5824 bytes is
  // therefore converted although its format matches. Bottom-up pictures, with a negative line
  // size, also take this path.
  const bool needed = sourceFormat != c.TargetPixelFormat || (width & 1) || (height & 1) || lineSize[0] != lineBytes;
  if (needed) {
    // Rows padded to 32 bits, like the bitmap's own rows.
    const int size = ff::av_image_get_buffer_size(c.TargetPixelFormat, width, height, 4);
    if (size <= 0) return false;
    // A smaller picture reuses the larger buffer; BufferSize records the capacity, not the current
    // picture's size.
    if (!c.Buffer || c.BufferSize < size) {
      ff::av_free(c.Buffer);
      c.Buffer = static_cast<std::uint8_t*>(ff::av_malloc(static_cast<std::size_t>(size)));
      c.BufferSize = c.Buffer ? size : 0;
      if (!c.Buffer) return false;
    }
    // Only sets plane pointers and line sizes inside Buffer. It is repeated for each conversion
    // because the picture size may have changed while the buffer stayed.
    ff::av_image_fill_arrays(c.Converted.Data, c.Converted.LineSize, c.Buffer, c.TargetPixelFormat, width, height, 4);
    // Returns the same context if the parameters are unchanged, otherwise frees it and makes a new
    // one, so the result must replace the old pointer.
    c.ToBitmapScaler = ff::sws_getCachedContext(c.ToBitmapScaler, width, height, sourceFormat, width, height,
                                                c.TargetPixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!c.ToBitmapScaler) return false;
    ff::sws_scale(c.ToBitmapScaler, source.Data, source.LineSize, 0, height, c.Converted.Data, c.Converted.LineSize);
    source = c.Converted;
  }

  c.Header.Width = width;
  c.Header.Height = height;
  c.Header.LineBytes = source.LineSize[0];
  c.Header.Planes = 1;
  c.Header.BitsPerPixel = c.BitsPerPixel;
  c.Header.Bits = source.Data[0];
  // Without a conversion this is the caller's own memory, and BitmapToSource then writes straight
  // into that picture.
  c.Source = source;

  if (!keepBitmap) {
    const int copy = std::min(c.Bitmap->Stride, std::abs(source.LineSize[0]));
    for (int y = 0; y < height; ++y)
      std::memcpy(c.Bitmap->ScanLine(y), source.Data[0] + static_cast<std::ptrdiff_t>(y) * source.LineSize[0],
                  static_cast<std::size_t>(copy));
  }
  return true;
}

bool PictureToBitmap(TBitmapConverter& c, const AVFrame* frame, bool keepBitmap) {
  if (!frame) return false;
  // The parameters take height before width; swapping the two would still compile.
  return PictureToBitmap(c, frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format), keepBitmap,
                         frame->height, frame->width);
}

void BitmapToSource(TBitmapConverter& c) {
  if (!c.Bitmap || !c.Source.Data[0]) return;
  // The bitmap may be from an earlier picture if the last call kept it, so rows and bytes are
  // limited to the smaller of both.
  const int height = std::min(c.Bitmap->Height, c.Header.Height);
  const int copy = std::min(c.Bitmap->Stride, std::abs(c.Source.LineSize[0]));
  for (int y = 0; y < height; ++y)
    std::memcpy(c.Source.Data[0] + static_cast<std::ptrdiff_t>(y) * c.Source.LineSize[0], c.Bitmap->ScanLine(y),
                static_cast<std::size_t>(copy));
}

bool BitmapToPicture(TBitmapConverter& c, std::uint8_t* const data[4], const int lineSize[4],
                     AVPixelFormat destinationFormat, int height, int width) {
  if (!c.Source.Data[0] || width <= 0 || height <= 0) return false;
  // The one width and height serve as source and destination size, so they must be those of the
  // picture in Source. Only the pixel format changes here.
  c.FromBitmapScaler = ff::sws_getCachedContext(c.FromBitmapScaler, width, height, c.TargetPixelFormat, width, height,
                                                destinationFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!c.FromBitmapScaler) return false;
  ff::sws_scale(c.FromBitmapScaler, c.Source.Data, c.Source.LineSize, 0, height, data, lineSize);
  return true;
}

bool BitmapToPicture(TBitmapConverter& c, AVFrame* frame) {
  if (!frame) return false;
  return BitmapToPicture(c, frame->data, frame->linesize, static_cast<AVPixelFormat>(frame->format), frame->height,
                         frame->width);
}
