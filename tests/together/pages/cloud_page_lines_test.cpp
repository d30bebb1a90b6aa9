// The service's pages in Korean, Japanese and Chinese at a phone's width and at a desktop's, in
// headless Chromium and Firefox (page_breaks_driver.mjs): nothing reaches beyond the screen, and
// no line breaks where the language does not break: Korean only between its space-separated
// words, Japanese by its rules and never inside a katakana word, and neither Japanese nor
// Chinese leaves one character alone on a line or stands a text in a column of a few.
#include <filesystem>

#include "cloud_service/test_support.h"
#include "platform/utf.h"
#include "tests/together/pages/page_browsers.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

using json = nlohmann::json;

bool Hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}
bool Katakana(char32_t c) { return (c >= U'ァ' && c <= U'ヺ') || c == U'ー'; }
bool Han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool Kana(char32_t c) { return c >= 0x3041 && c <= 0x30FF; }
// A character that is part of a word as against a mark, a space or a digit.
bool Letter(char32_t c) { return Hangul(c) || Kana(c) || Han(c) || (c < 0x80 && std::isalpha(static_cast<int>(c))); }
// Characters that may not start a Japanese line.
const std::u32string NoStart = U"ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶー、。，．）」』】〕〉》！？・：；…";

std::u32string Trimmed(const std::u32string& s) {
  size_t a = s.find_first_not_of(U" \u00A0"), b = s.find_last_not_of(U" \u00A0");
  return a == std::u32string::npos ? std::u32string() : s.substr(a, b - a + 1);
}
size_t Letters(const std::u32string& s) {
  size_t n = 0;
  for (char32_t c : s) n += Letter(c);
  return n;
}

// What went wrong in the wrapped text `lines` of language `code`, one entry each.
std::vector<std::string> Faults(const std::string& code, const std::vector<std::u32string>& lines) {
  std::vector<std::string> out;
  auto both = [&](size_t i) { return Sys::U32ToUtf8(lines[i - 1]) + " / " + Sys::U32ToUtf8(lines[i]); };
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::u32string& before = lines[i - 1];
    const std::u32string& after = lines[i];
    if (before.empty() || after.empty()) continue;
    const char32_t last = before.back(), first = after.front();
    // Korean breaks at its spaces: a break between two characters of which neither is a space
    // cuts a word.
    const bool space = last == U' ' || first == U' ' || last == U'\u00A0' || first == U'\u00A0';
    if (code == "ko" && !space && (Hangul(last) || Hangul(first))) out.push_back("a Korean word is cut: " + both(i));
    if (code == "ja") {
      if (NoStart.find(first) != std::u32string::npos)
        out.push_back("a line starts with a mark that may not: " + both(i));
      if (Katakana(last) && Katakana(first)) out.push_back("a katakana word is cut: " + both(i));
    }
  }
  if ((code == "ja" || code == "zh") && lines.size() > 1) {
    if (Letters(Trimmed(lines.back())) < 2 && Letters(Trimmed(lines[lines.size() - 2])) > 0)
      out.push_back("one character is left alone on the last line: " + both(lines.size() - 1));
    size_t narrow = 0;
    for (const auto& l : lines) narrow += Trimmed(l).size() <= 4;
    if (lines.size() >= 3 && narrow == lines.size()) out.push_back("the text stands in a column: " + both(1));
  }
  return out;
}

class CloudPageLines : public CloudFixture {
 protected:
  std::string Browser() const { return PageBrowser(GetParam()); }
};

TEST_P(CloudPageLines, ThePagesKeepTheirWordsWholeAndWithinTheScreen) {
  if (const std::string lacks = PageBrowserLacks(Browser()); !lacks.empty()) GTEST_SKIP() << lacks;
  // My PCs with PCs whose rows say the longest states: one online, one only seen.
  const std::string email = "lines@example.test";
  TestDevice a = Register(email, "pc-a", {{"name", "Office"}});
  TestDevice b = Register(email, "pc-b", {{"name", "Study"}});
  ASSERT_EQ(200, Approve(a, "pc-b").status);
  auto hub = Hub(a);
  // A sign-in the program asked for, and an address that is no sign-in request.
  ASSERT_EQ(200, Api("POST", "/identity/signin-request",
                     json{{"challenge", std::string(43, 'A')},
                          {"state", std::string(32, 'a')},
                          {"port", "18999"},
                          {"name", "Ann's PC"}}
                         .dump())
                     .status);
  const std::string base = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1";
  const std::vector<std::string> pages = {
      base + "/signin?port=18999&state=" + std::string(32, 'a') + "&challenge=" + std::string(43, 'A'),
      base + "/signin",
      base + "/join",
      base + "/app",
  };
  for (const char* locale : {"ko-KR", "ja-JP", "zh-CN"}) {
    SCOPED_TRACE(locale);
    const std::string code = std::string(locale).substr(0, 2);
    std::vector<std::string> line{*FindTool("node"),
                                  std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/page_breaks_driver.mjs",
                                  std::string(PYLONAR_SHOTS) + "/page-lines",
                                  locale,
                                  "390,1280",
                                  email,
                                  "correct horse battery"};
    line.insert(line.end(), pages.begin(), pages.end());
    auto run = Sys::RunProcess(line, {.timeoutMs = Scaled(240'000), .env = {{"PYLONAR_PAGE_BROWSER", Browser()}}});
    const json seen = json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), nullptr, false);
    ASSERT_TRUE(seen.is_object()) << run.out << run.err;
    ASSERT_FALSE(seen.contains("error")) << seen.dump(1) << run.err;
    const json shown = seen.value("pages", json::array());
    ASSERT_EQ(shown.size(), (pages.size() + 1) * 2) << "each page at each width, My PCs signed out and in";
    size_t wrapped = 0;
    for (const json& p : shown) {
      const std::string where = p.value("url", "") + (p.value("signedIn", false) ? " (signed in)" : "") + " at " +
                                std::to_string(p.value("width", 0)) + " px";
      SCOPED_TRACE(where);
      EXPECT_LE(p.value("scrollWidth", 0), p.value("width", 0)) << "wider than the screen: " << p["wide"].dump();
      EXPECT_TRUE(p.value("wide", json::array()).empty()) << p["wide"].dump();
      for (const json& t : p.value("texts", json::array())) {
        std::vector<std::u32string> lines;
        for (const json& l : t.value("lines", json::array())) lines.push_back(Sys::Utf8ToU32(l.get<std::string>()));
        ++wrapped;
        for (const std::string& fault : Faults(code, lines)) ADD_FAILURE() << t.value("at", "") << ": " << fault;
      }
    }
    EXPECT_GT(wrapped, 0u) << "a phone's width wraps some text";
  }
}

// The checks of a wrapped text, each against its near miss.
TEST(PageLineFaults, EachRuleFindsItsFaultAndPassesItsNearMiss) {
  struct Case {
    const char* code;
    std::vector<std::u32string> lines;
    bool fault;
  } cases[] = {
      {"ko", {U"브라우저 세", U"션을 여세요"}, true},
      {"ko", {U"브라우저 ", U"세션을 여세요"}, false},
      {"ko", {U"브라우저", U" 세션을"}, false},
      {"ko", {U"로그인하", U"세요."}, true},
      {"ja", {U"サインア", U"ウト"}, true},
      {"ja", {U"ログアウトして", U"サインイン"}, false},
      {"ja", {U"してくださ", U"い。"}, true},
      {"ja", {U"入力して", U"ください。"}, false},
      {"ja", {U"してください", U"。"}, true},
      {"zh", {U"请打开这台电", U"脑。"}, true},
      {"zh", {U"请打开这台", U"电脑。"}, false},
      {"zh", {U"在线", U"·浏", U"览器", U"会话"}, true},
      {"zh", {U"在线·浏", U"览器会话未试", U"过"}, true},
      {"zh", {U"在线·浏", U"览器会话未试", U"过。"}, true},
      {"zh", {U"在线·浏览", U"器会话未试过"}, false},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& l : c.lines) shown += Sys::U32ToUtf8(l) + " / ";
    EXPECT_EQ(!Faults(c.code, c.lines).empty(), c.fault) << c.code << ": " << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(Browsers, CloudPageLines, ::testing::Values("chromium", "firefox"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
