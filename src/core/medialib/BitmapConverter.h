// Conversion between FFmpeg pictures and bitmaps (thumbnails, snapshots, the engine's hooks).
//
// One converter per use (the decoder owns one, the player two, each engine task its own); it is
// used by one thread at a time, its owner's. It owns its bitmap, the converted picture's buffer
// and both scaler contexts; Source points at the picture last converted and is not owned.
#pragma once

#include <memory>

#include "medialib/Bitmap.h"
#include "medialib/FFApi.h"

// Planes and line sizes of a picture held elsewhere.
struct TPictureRef {
  std::uint8_t* Data[4] = {};
  int LineSize[4] = {};
};

// Describes the picture the bitmap was made from (a view over Source's first plane).
struct TBitmapHeader {
  int Width = 0;
  int Height = 0;
  int LineBytes = 0;
  int Planes = 1;
  int BitsPerPixel = 0;
  std::uint8_t* Bits = nullptr;
};

struct TBitmapConverter {
  explicit TBitmapConverter(int bitsPerPixel = 24);
  ~TBitmapConverter();
  TBitmapConverter(const TBitmapConverter&) = delete;
  TBitmapConverter& operator=(const TBitmapConverter&) = delete;

  int BitsPerPixel = 24;  // 8, 16, 24 or 32 (15 is stored as 16)
  AVPixelFormat TargetPixelFormat = AV_PIX_FMT_BGR24;
  TBitmapFormat BitmapFormat = TBitmapFormat::pf24bit;
  std::unique_ptr<TBitmap> Bitmap;  // created on first use
  std::uint8_t* Buffer = nullptr;   // av_malloc'ed memory of Converted; grows only
  int BufferSize = 0;
  TPictureRef Converted;
  TBitmapHeader Header;
  TPictureRef Source;
  SwsContext* ToBitmapScaler = nullptr;
  SwsContext* FromBitmapScaler = nullptr;
};

// Frees bitmap, buffer and scalers and chooses the formats for `bitsPerPixel`:
// 8 BGR8, 15 RGB555LE, 16 RGB565LE, 32 BGRA, anything else BGR24.
void ResetConverter(TBitmapConverter& converter, int bitsPerPixel);

// Converts a picture into converter.Bitmap (unless keepBitmap, which only fills Header/Source).
// The picture is scaled into the target format when its format differs, a dimension is odd or its
// first line size differs from the bitmap's line length. False when no scaler can be made.
bool PictureToBitmap(TBitmapConverter& converter, std::uint8_t* const data[4], const int lineSize[4],
                     AVPixelFormat sourceFormat, bool keepBitmap, int height, int width);
bool PictureToBitmap(TBitmapConverter& converter, const AVFrame* frame, bool keepBitmap);

// Copies the bitmap's scan lines back into Source (after drawing on the bitmap).
void BitmapToSource(TBitmapConverter& converter);

// Scales Source (in the target format) into `data` in `destinationFormat`.
bool BitmapToPicture(TBitmapConverter& converter, std::uint8_t* const data[4], const int lineSize[4],
                     AVPixelFormat destinationFormat, int height, int width);
bool BitmapToPicture(TBitmapConverter& converter, AVFrame* frame);
