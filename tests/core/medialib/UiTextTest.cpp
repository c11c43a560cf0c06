// Filling in the values of the core's messages.
#include <gtest/gtest.h>

#include <string>

#include "medialib/UiText.h"

TEST(UiText, FormatFillsTheNumberedPlacesOnce) {
  struct TCase {
    std::string Format;
    std::initializer_list<std::string> Args;
    std::string Expected;
  };
  const TCase cases[] = {
      {"***文件打开失败: %1", {"a.mts"}, "***文件打开失败: a.mts"},
      {"%2 before %1", {"one", "two"}, "two before one"},
      {"%1 [合并%2个文件]", {"00000.MTS", "3"}, "00000.MTS [合并3个文件]"},
      {"%1", {"%2 stays"}, "%2 stays"},            // an argument is not read again
      {"转换中... %1%", {"42"}, "转换中... 42%"},  // a lone % stays
      {"%3 has no value", {"x"}, "%3 has no value"},
      {"%0 and %", {"x"}, "%0 and %"},
      {"", {"x"}, ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(UiFormat(c.Format, c.Args), c.Expected) << c.Format;
}
