#include "platform/text.h"

#include <gtest/gtest.h>

namespace {
namespace S = Pylonar::Sys;

TEST(AsciiText, TrimTakesOnlyAsciiSpaceAtTheEnds) {
  EXPECT_EQ(S::TrimAscii(" \t\r\n\v\fa b\r\n"), "a b");
  EXPECT_EQ(S::TrimAscii(" \n "), "");
  EXPECT_EQ(S::TrimAscii(""), "");
  EXPECT_EQ(S::TrimAsciiStart(" \ta b\n"), "a b\n");
  EXPECT_EQ(S::TrimAsciiEnd(" \ta b\n\v"), " \ta b");
  // A no-break space (U+00A0) is not ASCII white space.
  EXPECT_EQ(S::TrimAscii("\xc2\xa0x "), "\xc2\xa0x");
}

TEST(AsciiText, CaseMapsOnlyAsciiLetters) {
  EXPECT_EQ(S::AsciiLower("AbC-Z@[`{\xc3\x84"), "abc-z@[`{\xc3\x84");
  EXPECT_EQ(S::AsciiUpper("aBc-z@[`{\xc3\xa4"), "ABC-Z@[`{\xc3\xa4");
  EXPECT_TRUE(S::AsciiIStartsWith("Ethernet0", "eTH"));
  EXPECT_TRUE(S::AsciiIStartsWith("eth", ""));
  EXPECT_FALSE(S::AsciiIStartsWith("et", "eth"));
  EXPECT_FALSE(S::AsciiIStartsWith("@th", "`th"));
  EXPECT_TRUE(S::AsciiIEquals("Ethernet", "eTHERNET"));
  EXPECT_FALSE(S::AsciiIEquals("abc", "abd"));
  EXPECT_FALSE(S::AsciiIEquals("abc", "ab"));
  // '@' and '`' are 0x20 apart from letters' neighbours but are no letters.
  EXPECT_FALSE(S::AsciiIEquals("@", "`"));
  EXPECT_FALSE(S::AsciiIEquals("\xc3\x84", "\xc3\xa4"));
}

TEST(AsciiText, HexGivesTwoDigitsPerByte) {
  EXPECT_EQ(S::Hex(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
  EXPECT_EQ(S::Hex(std::string_view("\x00\x0f\xa5\xff", 4), true), "000FA5FF");
  EXPECT_EQ(S::Hex(std::string_view()), "");
}

}  // namespace
