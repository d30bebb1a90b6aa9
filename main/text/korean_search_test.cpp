// Korean search matching: initial consonants, syllables still being composed, Latin case.
#include "main/text/korean_search.h"

#include <gtest/gtest.h>

#include <vector>

namespace Pylonar::Text {
namespace {

TEST(Hangul, InitialConsonants) {
  EXPECT_EQ(Hangul::Initials().size(), 19u);
  EXPECT_EQ(Hangul::InitialsOf("개발 서버 01"), "ㄱㅂ ㅅㅂ 01");
  EXPECT_TRUE(Hangul::IsInitialsOnly("ㅅㅂ"));
  EXPECT_FALSE(Hangul::IsInitialsOnly(""));
  EXPECT_FALSE(Hangul::IsInitialsOnly("ㅅ버"));
  EXPECT_FALSE(Hangul::IsInitialsOnly("ㅅㅏ"));  // a vowel letter is no initial

  std::vector<std::string> hosts = {"개발 서버", "사무실 PC", "집 NAS", "Build server"};
  auto found = [&](std::string_view query) {
    std::vector<std::string> out;
    for (const std::string& h : hosts)
      if (Hangul::Matches(h, query)) out.push_back(h);
    return out;
  };
  EXPECT_EQ(found("ㅅㅂ"), std::vector<std::string>{"개발 서버"});
  EXPECT_EQ(found("ㅅㅁㅅ"), std::vector<std::string>{"사무실 PC"});
  EXPECT_TRUE(found("ㄱㅂ ㅅ").empty());  // a blank breaks "initials only"
  EXPECT_TRUE(Hangul::Matches("개발 서버", "ㄱㅂ"));
  EXPECT_FALSE(Hangul::Matches("개발 서버", "ㅂㄱ"));  // order counts
  EXPECT_FALSE(Hangul::Matches("개발 서버", "ㄱ버"));  // mixed: no initials rule
  EXPECT_EQ(found("SERVER"), std::vector<std::string>{"Build server"});
  EXPECT_EQ(found("").size(), hosts.size());
  EXPECT_FALSE(Hangul::Matches("", ""));
}

TEST(Hangul, ComposingSyllables) {
  struct Case {
    const char* query;
    const char* text;
    bool match;
  } cases[] = {
      // 섭 = 서 with final 17 (ㅂ): the ㅂ may still move on to the next syllable.
      {"섭", "개발 서버", true},
      {"섭", "섭외", true},
      {"섭", "서울", false},
      // 닭 = 다 with final 9 (ㄺ): ㄹ stays, ㄱ may move on.
      {"닭", "달걀", true},
      {"닭", "닭갈비", true},
      {"닭", "달님", false},
      // A syllable without final takes any final.
      {"서", "섭외", true},
      {"개발 서", "개발 섭외", true},
      // A trailing initial stands for itself or any syllable it starts.
      {"서ㅂ", "개발 서버", true},
      {"서ㅂ", "서울", false},
      {"서ㅂ", "서ㅂ", true},
      // The prefix before the last syllable compares ignoring case.
      {"WEB 섭", "web 서버", true},
      {"web 섭", "WEB 서울", false},
      // Queries without a Korean ending fall back to plain matching.
      {"SERV", "build server", true},
      {"", "anything", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.text);
    EXPECT_EQ(Hangul::MatcherFor(c.query)(c.text), c.match);
  }
}

TEST(Hangul, TrimComposing) {
  EXPECT_EQ(Hangul::TrimComposing("서버ㅏ"), "서버");
  EXPECT_EQ(Hangul::TrimComposing(" 서버 ㅗㅣ"), "서버");
  EXPECT_EQ(Hangul::TrimComposing("서\u119E"), "서");  // dot strokes of dot-based keyboards
  EXPECT_EQ(Hangul::TrimComposing("서\u11A2"), "서");
  EXPECT_EQ(Hangul::TrimComposing("서:·•‥"), "서");
  EXPECT_EQ(Hangul::TrimComposing("ㅅㅂ"), "ㅅㅂ");
  EXPECT_EQ(Hangul::TrimComposing("ㅏ"), "");
}

}  // namespace
}  // namespace Pylonar::Text
