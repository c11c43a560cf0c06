// The crop box's arithmetic along one axis, without widgets: the rubber band of a dragged handle
// on either end (inside the box, beyond its end, flipped over the end that stays, capped by
// the area), the band dragged by the box's body, and the box of an applied crop.
#include <gtest/gtest.h>

#include "effects/CropGeometry.h"

namespace {

constexpr int kArea = 260;
// A box from 34 to 134 along the axis; its rubber band runs from 36 to 132.
constexpr TCropSpan kBox{34, 100};

struct TResizeCase {
  const char* Name;
  int PressAt;
  int Pointer;
  TCropSpan Band;
};

class ResizedCropBandTest : public testing::TestWithParam<TResizeCase> {};

TEST_P(ResizedCropBandTest, FollowsThePointer) {
  const TResizeCase& c = GetParam();
  EXPECT_EQ(ResizedCropBand(kBox, c.PressAt, c.Pointer, kArea), c.Band) << c.Name;
}

// The far-end handle sits at 98 (the inset's end), the near-end handle at 2.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizedCropBandTest,
    testing::Values(TResizeCase{"far end inside the box", 98, 50, {36, 48}},
                    TResizeCase{"far end at its handle", 98, 98, {36, 96}},
                    TResizeCase{"far end beyond the box", 98, 150, {36, 148}},
                    TResizeCase{"far end pointer capped at the area length", 98, 400, {36, 258}},
                    TResizeCase{"far end onto the near end", 98, 1, {37, 1}},
                    TResizeCase{"far end flipped over the near end", 98, -30, {6, 30}},
                    TResizeCase{"press 4 pixels from the end takes the far end", 96, 50, {36, 48}},
                    TResizeCase{"press 5 pixels from the end takes the near end", 95, 50, {84, 48}},
                    TResizeCase{"near end inside the box", 2, 20, {54, 78}},
                    TResizeCase{"near end onto the far end", 2, 98, {132, 0}},
                    TResizeCase{"near end flipped over the far end", 2, 130, {132, 32}},
                    TResizeCase{"near end at its handle", 2, 1, {35, 97}},
                    TResizeCase{"near end beyond the box", 2, -20, {14, 118}},
                    TResizeCase{"near end held by the area's start", 2, -50, {0, 132}}),
    [](const testing::TestParamInfo<TResizeCase>& info) { return "case" + std::to_string(info.index); });

TEST(MovedCropBandStartTest, FollowsThePointerInsideTheArea) {
  struct TCase {
    int Pointer;
    int BandLength;
    int Start;
  };
  // Pressed at 40 in the box: the band (starting 2 inside the box) moves with the pointer.
  for (const TCase& c : {TCase{40, 96, 36}, TCase{60, 96, 56}, TCase{0, 96, 0}, TCase{-100, 96, 0}, TCase{300, 96, 164},
                         TCase{300, 300, 0}})
    EXPECT_EQ(MovedCropBandStart(kBox, 40, c.Pointer, c.BandLength, kArea), c.Start)
        << "pointer " << c.Pointer << ", band " << c.BandLength;
}

TEST(CropBoxSpanTest, TruncatesEachStep) {
  EXPECT_EQ(CropBoxSpan(260, 10, 12.5L), (TCropSpan{26, 201}));  // 26, trunc(234 - 32.5)
  EXPECT_EQ(CropBoxSpan(345, 20, 5), (TCropSpan{69, 258}));      // 69, trunc(276 - 17.25)
  EXPECT_EQ(CropBoxSpan(345, 0, 0), (TCropSpan{0, 345}));
  EXPECT_EQ(CropBoxSpan(345, 9.85L, 0), (TCropSpan{33, 312}));  // 33.98 truncated
}

}  // namespace

// The pixels a crop cuts off a 1920x1080 source: truncated, then even, never more than the
// mark; margins that would leave less than 2 pixels give way on the far side.
TEST(CropMarginsOf, EvenPixelsOfTheSourceNeverMoreThanTheMarks) {
  struct TCase {
    long double Left, Top, Right, Bottom;
    TCropMargins Margins;
  };
  const TCase cases[] = {
      {20, 20, 10, 10, {384, 216, 192, 108}},
      {0.3L, 12.5L, 33.3L, 0.1L, {4, 134, 638, 0}},  // 5.76 -> 4, 135 -> 134, 639.36 -> 638, 1.08 -> 0
      {0, 0, 0, 0, {0, 0, 0, 0}},
      {60, 50, 60, 50, {1152, 540, 766, 538}},  // the far side gives way: 2 pixels remain
      {-5, 0, 0, 0, {0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    TCropEft crop;
    crop.Left = c.Left;
    crop.Top = c.Top;
    crop.Right = c.Right;
    crop.Bottom = c.Bottom;
    EXPECT_EQ(CropMarginsOf(crop, 1920, 1080), c.Margins) << static_cast<double>(c.Left);
  }
  TCropEft crop;
  crop.Left = 20;
  crop.Bottom = 10;
  EXPECT_EQ(ShownSourceRect(&crop, 1440, 1080), (TPixelRect{288, 0, 1152, 972}));
  EXPECT_EQ(ShownSourceRect(nullptr, 1440, 1080), (TPixelRect{0, 0, 1440, 1080}));
}

// The watermark's corner at its percentages of the output picture, moved inside where the text
// would reach past the right or bottom edge; a text larger than the picture does not fit.
TEST(PlaceWatermark, AtThePercentagesMovedInsideAtTheEdges) {
  struct TCase {
    long double Left, Top;
    int TextWidth, TextHeight;
    TWatermarkPlace Place;
  };
  const TCase cases[] = {
      {5, 10, 60, 24, {64, 72, false, true}},       // 1280x720: 5 % and 10 %
      {0, 0, 60, 24, {0, 0, false, true}},          //
      {80, 80, 60, 24, {1024, 576, false, true}},   //
      {100, 100, 60, 24, {1220, 696, true, true}},  // moved inside both ways
      {97, 50, 60, 24, {1220, 360, true, true}},    // 1241 + 60 > 1280
      {100, 0, 1280, 720, {0, 0, true, true}},      // exactly as large as the picture
      {0, 0, 1281, 24, {0, 0, false, false}},       // wider than the picture
  };
  for (const TCase& c : cases) {
    TWarterMarkEft mark;
    mark.Left = c.Left;
    mark.Top = c.Top;
    const TWatermarkPlace p = PlaceWatermark(mark, 1280, 720, c.TextWidth, c.TextHeight);
    SCOPED_TRACE(testing::Message() << static_cast<double>(c.Left) << "/" << static_cast<double>(c.Top));
    EXPECT_EQ(p.X, c.Place.X);
    EXPECT_EQ(p.Y, c.Place.Y);
    EXPECT_EQ(p.Moved, c.Place.Moved);
    EXPECT_EQ(p.Fits, c.Place.Fits);
  }
}
