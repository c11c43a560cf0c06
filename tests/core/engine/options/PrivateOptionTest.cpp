// Option values that only an encoder's own option of a name knows, where a generic option of the
// same name exists ("profile=dnxhr_hq"): they reach the encoder of their kind and no other.
#include <gtest/gtest.h>

#include "OptionsTestHost.h"

namespace {

class PrivateOptionTest : public ::testing::Test, public TVocabularyRig {};

TEST_F(PrivateOptionTest, WordsOfAnEncodersOwnOptionGoToThatKindOnly) {
  ASSERT_TRUE(Context.Set("profile", "dnxhr_hq"));
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "profile"), "dnxhr_hq");
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "profile"), "");

  // A word some encoders' numeric option of the name refuses still finds the one that takes it.
  ASSERT_TRUE(Context.Set("preset", "fast"));
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "preset"), "fast");

  // A number is the generic option's own value and reaches both kinds.
  ASSERT_TRUE(Context.Set("profile", "2"));
  EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "profile"), "2");
}

}  // namespace
