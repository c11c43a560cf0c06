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
