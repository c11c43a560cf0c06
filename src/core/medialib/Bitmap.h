// A plain bitmap of the Qt-free core: top-down rows of `Stride` bytes each.
// The GUI wraps it in a QImage without copying (pf24bit = QImage::Format_BGR888,
// pf32bit = Format_ARGB32 on little-endian, pf16bit = Format_RGB16, pf15bit = Format_RGB555;
// pf8bit holds 3-3-2 bits per pixel (blue in the top bits) and needs a colour table).
// Owned by value; not shared between threads without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TBitmapFormat { pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

// Bits per pixel of a bitmap format as stored (15-bit pixels take 16 bits).
constexpr int BitmapBitsPerPixel(TBitmapFormat f) {
  switch (f) {
    case TBitmapFormat::pf8bit:
      return 8;
    case TBitmapFormat::pf15bit:
    case TBitmapFormat::pf16bit:
      return 16;
    case TBitmapFormat::pf24bit:
      return 24;
    case TBitmapFormat::pf32bit:
      return 32;
  }
  return 24;
}

// Bytes of one row of `width` pixels at `bitsPerPixel`, rounded up to 32 bits.
constexpr int BitmapLineBytes(int width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

struct TBitmap {
  int Width = 0;
  int Height = 0;
  int Stride = 0;  // bytes per row, a multiple of 4
  TBitmapFormat PixelFormat = TBitmapFormat::pf24bit;
  std::vector<std::uint8_t> Pixels;  // Height * Stride bytes

  bool Empty() const { return Width <= 0 || Height <= 0; }
  std::uint8_t* ScanLine(int y) {
    return Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Stride);
  }
  const std::uint8_t* ScanLine(int y) const {
    return Pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(Stride);
  }

  // Resizes to width x height in `format`; every pixel becomes 0 (a clear brush).
  void SetSize(int width, int height, TBitmapFormat format) {
    Width = width > 0 ? width : 0;
    Height = height > 0 ? height : 0;
    PixelFormat = format;
    Stride = BitmapLineBytes(Width, BitmapBitsPerPixel(format));
    Pixels.assign(static_cast<std::size_t>(Stride) * static_cast<std::size_t>(Height), 0);
  }
};
