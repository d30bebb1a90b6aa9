// The support mode's command line: codes from launch links and the code switch, the normal
// form, codes in copied texts, and the hand-off framing.
#include "main/serve/support/support_args.h"

#include <gtest/gtest.h>

namespace Pylonar::Companion {
namespace {

namespace A = SupportArgs;

TEST(SupportArgs, CodesComeFromALaunchLinkOrTheCodeSwitchOnly) {
  // The pattern's own form, one character longer than a link may be.
  const std::string longLink = "https://" + std::string(25, 'a') + ".com/support/join?code=123456789";
  ASSERT_EQ(longLink.size(), 65u);
  const struct {
    A::Args args;
    std::string code;
  } cases[] = {
      {{"--support", "--support-link", "pylonar://support/123456789"}, "123456789"},
      {{"--support", "--support-link", "PYLONAR://SUPPORT/123456789/"}, "123456789"},
      {{"--support-link", "https://rooms.example.com/support/join?code=987654321"}, "987654321"},
      {{"--support-link", longLink}, ""},
      {{"--support-link", "https://rooms.example.com/support/join?code=98765432"}, ""},
      {{"--support-link", "javascript:alert(1)"}, ""},
      // The link switch decides even when it carries nothing.
      {{"--support-link", "nothing", "--code", "123456789"}, ""},
      {{"--support", "--support-link"}, ""},
      {{"--support", "--code", "123456789"}, "123456789"},
      {{"--code", "12345678"}, ""},
      {{"--code", "1234567890"}, ""},
      {{"--code", "12345678\xd9\xa3"}, ""},  // an Arabic-Indic digit
      {{"--code"}, ""},
      {{"123456789"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(A::CodeFromArgs(c.args), c.code) << testing::PrintToString(c.args);
}

TEST(SupportArgs, TheNormalFormKeepsOnlyTheLinkAndTheOtherArgumentsStayAsTheyAre) {
  EXPECT_EQ(A::Normalise({"--support-link", "pylonar://support/1", "--support", "--x"}),
            (A::Args{"--support", "--support-link", "pylonar://support/1"}));
  EXPECT_EQ(A::Normalise({"--x", "--support-link"}), (A::Args{"--support"}));
  EXPECT_EQ(A::Normalise({"--support", "--code", "123456789", "--wait-for", "12"}),
            (A::Args{"--support", "--code", "123456789", "--wait-for", "12"}));
}

TEST(SupportArgs, ACopiedCodeIsNineDigitsInGroupsOrAnInviteLink) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"123456789", "123456789"},
      {"  123 456 789\n", "123456789"},
      {"123-456-789", "123456789"},
      {"123.456.789", ""},
      {"1234567890", ""},
      {"12345678", ""},
      {"code 123456789", ""},
      {"1 2 3 4 5 6 7 8 9", ""},  // 17 characters: only a link could match
      {"https://rooms.example.com/support/join?code=555666777", "555666777"},
      {"HTTPS://rooms.example.com/support/join?code=555666777", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(A::ExtractCode(c.text), c.code) << c.text;
  EXPECT_EQ(A::ExtractCode(std::string(301, '1')), "");
}

TEST(SupportArgs, TheHandOffKeepsEmptyArgumentsAndLineFeeds) {
  const A::Args args{"--support", "", "two\nlines", "--code", "123456789"};
  EXPECT_EQ(A::Decode(A::Encode(args)), args);
  EXPECT_TRUE(A::Decode("").empty());
}

}  // namespace
}  // namespace Pylonar::Companion
