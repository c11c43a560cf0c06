/*
 * Checks the texts made for durations, sizes, errors and media types, and the conversion of
 * pictures to bitmaps and back. A TBitmapConverter carries the state of a conversion:
 * PictureToBitmap fills it, the test may draw on its Bitmap, BitmapToSource takes the drawing
 * over, and BitmapToPicture writes the result into a frame. The calls of the round trip depend on
 * that order.
 */
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "MediaLibs.h"
#include "medialib/BitmapConverter.h"
#include "medialib/FFApi.h"
#include "medialib/MediaTexts.h"

namespace {

struct TFrameDeleter {
  // av_frame_free wants the address of a pointer and sets it to null, which here affects only the
  // local copy.
  void operator()(AVFrame* f) const { ff::av_frame_free(&f); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;

// Format and size must be set before av_frame_get_buffer, which computes the planes from them.
// Rows may be padded for the alignment, so callers step by linesize, not by width. EXPECT is used
// because ASSERT cannot return from a function with a result.
TFramePtr MakeFrame(AVPixelFormat format, int width, int height, int align) {
  TFramePtr f(ff::av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  EXPECT_EQ(ff::av_frame_get_buffer(f.get(), align), 0);
  return f;
}

}  // namespace

TEST(MediaTexts, DurationSizeErrorAndTypeTexts) {
  // Milliseconds are cut off, not rounded: 59999999 us stays at 59.999 instead of becoming a full
  // minute. Hours run past 24 without turning into days.
  const struct {
    std::int64_t us;
    const char* text;
  } durations[] = {{AV_NOPTS_VALUE, "N/A"},
                   {0, "00:00:00.000"},
                   {((25 * 60 + 1) * 60 + 1) * 1000000LL + 1000, "25:01:01.001"},
                   {59999999, "00:00:59.999"},
                   {123LL * 3600 * 1000000, "123:00:00.000"}};
  for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.us), c.text) << c.us;

  // A unit changes only above its limit: 1024 is still bytes, 1025 is 1.00 KB, and 1048576 is
  // 1024.00 KB. GB is the largest unit, so 5 << 40 bytes give 5120.00 GB, and negative sizes stay
  // in bytes.
  const struct {
    std::int64_t bytes;
    const char* text;
  } sizes[] = {{1024, "1024 Byte"},     {1025, "1.00 KB"},    {-5, "-5 Byte"},         {0, "0 Byte"},
               {1048576, "1024.00 KB"}, {1048577, "1.00 MB"}, {1073741825, "1.00 GB"}, {5LL << 40, "5120.00 GB"}};
  for (const auto& c : sizes) EXPECT_EQ(SizeText(c.bytes), c.text) << c.bytes;

  const struct {
    int code;
    const char* text;
  } errors[] = {{-2, "a.mts: No such file or directory"},
                {AVERROR(EIO), "a.mts: I/O error"},
                {AVERROR_EOF, "a.mts: End of file"},
                {AVERROR_INVALIDDATA, "a.mts: Invalid data found when processing input"},
                {AVERROR_DEMUXER_NOT_FOUND, "a.mts: Unknown format"},
                {AVERROR_PROTOCOL_NOT_FOUND, "a.mts: Unsupported network protocol"},
                {AVERROR_PATCHWELCOME, "a.mts: Not yet implemented in FFmpeg"},
                {-1234, "a.mts: Error number -1234 occurred"}};
  for (const auto& c : errors) EXPECT_EQ(FFmpegErrorText("a.mts", c.code), c.text) << c.code;

  const char* types[] = {"Video", "Audio", "Data", "Subtitle", "Attachment", "Unknown"};
  for (int t = 0; t < 6; ++t) EXPECT_EQ(MediaTypeName(t), types[t]);
  EXPECT_EQ(MediaTypeName(-1), "Unknown");
}

TEST(BitmapConverter, FormatsChosenByBits) {
  // A 15-bit pixel occupies two bytes, so 16 is stored for it. An unsupported depth such as 7
  // falls back to 24 bits.
  const struct {
    int bits;
    int stored;
    AVPixelFormat format;
    TBitmapFormat bitmap;
  } cases[] = {
      {8, 8, AV_PIX_FMT_BGR8, TBitmapFormat::pf8bit},        {15, 16, AV_PIX_FMT_RGB555LE, TBitmapFormat::pf15bit},
      {16, 16, AV_PIX_FMT_RGB565LE, TBitmapFormat::pf16bit}, {24, 24, AV_PIX_FMT_BGR24, TBitmapFormat::pf24bit},
      {32, 32, AV_PIX_FMT_BGRA, TBitmapFormat::pf32bit},     {7, 24, AV_PIX_FMT_BGR24, TBitmapFormat::pf24bit}};
  for (const auto& c : cases) {
    TBitmapConverter conv(c.bits);
    EXPECT_EQ(conv.BitsPerPixel, c.stored) << c.bits;
    EXPECT_EQ(conv.TargetPixelFormat, c.format) << c.bits;
    EXPECT_EQ(conv.BitmapFormat, c.bitmap) << c.bits;
  }
}

// A BGR24 picture is used as it is only when its rows already have the bitmap's layout; an odd
// width (1279) or padded rows are always scaled. Either way the bitmap holds the same pixels.
TEST(BitmapConverter, WhenAPictureIsScaled) {
  EnsureMediaLibraries();
  // At 3 bytes a pixel, a row of 1280 takes 3840 bytes, a multiple of 4, while 1279 takes 3837 and
  // needs padding.
  const struct {
    int width;
    int extraLineBytes;
    bool scaled;
  } cases[] = {{1280, 0, false}, {1279, 0, true}, {1280, 64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const int height = 6;
    const int line = BitmapLineBytes(c.width, 24) + c.extraLineBytes;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(line) * height);
    // Neighbouring bytes differ, as 13 steps through all 256 values before repeating, so a shifted
    // row or swapped channel cannot pass.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 13 % 256);
    std::uint8_t* data[4] = {pixels.data()};
    int lineSize[4] = {line};

    TBitmapConverter conv(24);
    ASSERT_TRUE(PictureToBitmap(conv, data, lineSize, AV_PIX_FMT_BGR24, false, height, c.width));
    // Without scaling the header points straight at the caller's pixels, which must then outlive
    // its use; with scaling it points at the converter's own buffer.
    EXPECT_EQ(conv.Header.Bits != pixels.data(), c.scaled);
    EXPECT_EQ(conv.Header.Bits == conv.Buffer, c.scaled);
    ASSERT_TRUE(conv.Bitmap);
    EXPECT_EQ(conv.Bitmap->Width, c.width);
    EXPECT_EQ(conv.Bitmap->Stride % 4, 0);
    // Rows are compared one by one, and only for width * 3 bytes, because the two sides may differ
    // in stride and padding holds no picture.
    for (int y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(conv.Bitmap->ScanLine(y), pixels.data() + y * line, std::size_t(c.width) * 3), 0) << y;
  }
}

// A YUV picture goes to a bitmap, a white box is drawn on the bitmap, and the bitmap goes back into
// a YUV picture: the box is there and the rest matches the original.
TEST(BitmapConverter, PictureSurvivesTheRoundTrip) {
  EnsureMediaLibraries();
  const int w = 96, h = 64;
  TFramePtr src = MakeFrame(AV_PIX_FMT_YUV420P, w, h, 32);
  // The brightest value is 40 + 95 + 63 = 198, so the ramp stays within limited-range luma (16 to
  // 235) and is not clipped.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src->data[0][y * src->linesize[0] + x] = std::uint8_t(40 + x + y);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < h / 2; ++y) std::memset(src->data[p] + y * src->linesize[p], p == 1 ? 110 : 150, w / 2);
  TFramePtr keep(ff::av_frame_clone(src.get()));
  // The clone shares its buffers with src; this gives it its own, so the reference cannot change
  // along with the source.
  ASSERT_EQ(ff::av_frame_make_writable(keep.get()), 0);
  ASSERT_EQ(ff::av_frame_copy(keep.get(), src.get()), 0);

  TBitmapConverter conv(24);
  ASSERT_TRUE(PictureToBitmap(conv, src.get(), false));
  // The box covers rows 8 to 23 and columns 16 to 47: the offset skips 16 pixels of 3 bytes and
  // the fill is 32 pixels long.
  for (int y = 8; y < 24; ++y) std::memset(conv.Bitmap->ScanLine(y) + 16 * 3, 255, 32 * 3);
  BitmapToSource(conv);

  TFramePtr out = MakeFrame(AV_PIX_FMT_YUV420P, w, h, 32);
  ASSERT_TRUE(BitmapToPicture(conv, out.get()));
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int got = out->data[0][y * out->linesize[0] + x];
      const bool inBox = y >= 8 && y < 24 && x >= 16 && x < 48;
      // Two pixels on either side of the box's edge are left unchecked, since chroma is shared by
      // 2x2 pixels and scaling may blend neighbours there.
      const bool nearBox = y >= 6 && y < 26 && x >= 14 && x < 50;
      if (inBox && y >= 10 && y < 22 && x >= 18 && x < 46) {
        // White on the bitmap is 235 in limited-range luma, not 255.
        EXPECT_NEAR(got, 235, 3) << x << "," << y;
      } else if (!nearBox) {
        // Only the largest deviation is kept, so a bad conversion gives one failure instead of
        // thousands.
        worst = std::max(worst, std::abs(got - keep->data[0][y * keep->linesize[0] + x]));
      }
    }
  EXPECT_LE(worst, 4);
  // Chroma has half the size, so row 20, column 2 stands for luma row 40, column 4, well away from
  // the box, and keeps the 110 set above.
  EXPECT_NEAR(out->data[1][20 * out->linesize[1] + 2], 110, 4);
}
