#include <gtest/gtest.h>

#include "main/serve/support/support.h"

namespace Pylonar::Companion {
namespace {

TEST(SupportText, CleanTextTable) {
  struct Case {
    const char* in;
    int max;
    const char* out;
  } cases[] = {
      {"  a\tb  ", 10, "a b"},
      {"q\xCC\x81\xCC\x82\xCC\x83", 10, "q\xCC\x81\xCC\x82"},         // three accents keep two
      {"x\xE2\x80\x8Dy", 10, "xy"},                                   // zero-width joiner dropped
      {"abcdef", 3, "abc"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},    // one emoji is one scalar value
      {"e\xCC\x81", 1, "\xC3\xA9"},                                   // composed first (form C)
      {"a\r\n\x07\xE2\x80\xA8 b", 10, "a b"},                         // controls and separators: one space
      {"ab  cd", 3, "ab"},                                            // cut, then trimmed again
      {"\xEE\x80\x80z", 5, "z"},                                      // private use dropped
      {"q\xCC\x81\xCC\x82\xE2\x80\x8D\xCC\x83", 10, "q\xCC\x81\xCC\x82"},  // a format char does not reset the run
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Support::CleanText(c.in, c.max), c.out) << c.in;
}

TEST(SupportText, LabelAndMask) {
  EXPECT_EQ(Support::CleanLabel("  Acme IT \xEF\xBC\xA0 desk  "), "Acme IT @ desk");
  EXPECT_EQ(Support::CleanLabel("see https://evil.example"), "");
  EXPECT_EQ(Support::CleanLabel(std::string(150, 'a')), std::string(100, 'a'));
  EXPECT_EQ(Support::Mask("123456789"), "*******89");
  EXPECT_EQ(Support::Mask("12"), "");
  EXPECT_EQ(Support::Mask("123"), "*23");
}

}  // namespace
}  // namespace Pylonar::Companion
