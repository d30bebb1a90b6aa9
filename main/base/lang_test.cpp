/*
 * Checks text lookup, plural forms, composite formatting and table loading, mostly against the
 * table files beside the test program. A case calls Choose to fix the setting file and the locale
 * variables and only then asks Lang for anything, since the first use settles the language. Cases
 * that care about reports also hold a LogCapture, whose lines show how often a missed text or a
 * damaged table was logged. The loading cases write small tables of their own into the shared
 * table folder and remove them again.
 */
#include "main/base/lang.h"
#include "main/base/lang_count.h"

#include <map>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/base/prefs.h"
#include "main/base/platform_hooks.h"
#include "main/base/storage.h"
#include "platform/files.h"
#include "testsupport/test_env.h"

namespace {
namespace fs = std::filesystem;
using Pylonar::Base::Lang;
using Pylonar::Base::LangCount;
using Pylonar::Base::Platform;
using Pylonar::Base::Prefs;
using Pylonar::Base::Storage;
namespace T = Pylonar::Tests;

// Each test case is its own process: the language is chosen once, at first use, from the
// setting and the environment set up here.
void Choose(const std::string& setting, const char* uiLocale, const char* formatLocale = nullptr) {
  // Whatever the machine running the test has set must not decide the outcome. LC_ALL, for one,
  // would outrank both variables set below.
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANG"}) ::unsetenv(v);
  // LC_MESSAGES carries the language of the texts. LANG stands in for the categories left unset,
  // so it supplies the number formatting, and falls back to uiLocale, then to "C".
  if (uiLocale) ::setenv("LC_MESSAGES", uiLocale, 1);
  ::setenv("LANG", formatLocale ? formatLocale : (uiLocale ? uiLocale : "C"), 1);
  // An empty setting writes nothing and leaves an existing preference file as it is, which lets a
  // case store its own beforehand.
  if (!setting.empty()) {
    T::WriteFile(Storage::DataFolder() / Prefs::FileName, nlohmann::json{{Lang::SettingKey, setting}}.dump());
  }
}

// The installed hook holds a pointer to this object, so it must stay in place while installed. The
// lock is needed because lookups on several threads may log at once.
struct LogCapture {
  LogCapture() {
    Platform::SetLog([this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    });
  }
  // The hook is detached before the mutex and the lines it uses are destroyed.
  ~LogCapture() { Platform::SetLog(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu);
    // Moving the vector out leaves it empty, so a second Take returns only what was logged since
    // the first.
    return std::move(lines);
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(Lang, KoreanReturnsSourceTextsAndLoadsNoTable) {
  Choose("ko", "en_US.UTF-8");
  LogCapture log;
  EXPECT_EQ(Lang::Current(), "ko");
  EXPECT_EQ(Lang::Tr("안녕하세요"), "안녕하세요");
  EXPECT_EQ(Lang::Tr("없는 말"), "없는 말");
  // The part from '#' on only tells equal words apart and is never shown, even where no table is
  // consulted.
  EXPECT_EQ(Lang::TrContext("맑음#weather"), "맑음");
  EXPECT_EQ(Lang::TrFormat("파일 {0}개", 3), "파일 3개");
  EXPECT_TRUE(log.Take().empty()) << "nothing is ever missed in the source language";
  ASSERT_EQ(Lang::Languages().size(), 4u);
  EXPECT_EQ(Lang::Languages()[0].first, "ko");
  EXPECT_EQ(Lang::Languages()[1].first, "en");
}

TEST(Lang, EnglishReportsAMissingTextOnce) {
  Choose("en", "ko_KR.UTF-8");
  LogCapture log;
  EXPECT_EQ(Lang::Current(), "en");
  EXPECT_EQ(Lang::Tr("안녕하세요"), "Hello");
  // Five lookups of the same missing text must leave a single line in the log. The text holds a
  // line break, which has to arrive there as a backslash and an n so that one report stays one
  // line.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Lang::Tr("번역 없음\n둘째 줄"), "번역 없음\n둘째 줄");
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(en)"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("번역 없음\\n둘째 줄"), std::string::npos) << "line ends escaped: " << lines[0];
  // Non-text members are skipped; a later duplicate wins.
  EXPECT_EQ(Lang::Tr("숫자"), "숫자");
  EXPECT_EQ(Lang::Tr("중복"), "second");
}

// No Lang call comes before the threads, so choosing the language and loading its table are
// contended too. The 8 x 200 = 1600 misses must add up to one report, while hits on another text
// run in between.
TEST(Lang, MissedTextFromManyThreadsIsReportedOnce) {
  Choose("en", nullptr);
  LogCapture log;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Lang::Tr("함께 빠짐"), "함께 빠짐");
        EXPECT_EQ(Lang::Tr("저장"), "Save");
      }
    });
  }
  // Joining first makes the count final and ensures that no thread logs into the capture after it
  // is gone.
  for (auto& th : threads) th.join();
  EXPECT_EQ(log.Take().size(), 1u);
}

TEST(Lang, JapaneseFallsBackToEnglishWithoutReport) {
  Choose("ja", "en_US.UTF-8");
  LogCapture log;
  EXPECT_EQ(Lang::Current(), "ja");
  EXPECT_EQ(Lang::Tr("안녕하세요"), "こんにちは");
  // This text is absent from the Japanese table but present in the English one. That counts as
  // found, so the log stays empty; only a text missing from both is reported, as the last lookup
  // shows.
  EXPECT_EQ(Lang::Tr("영어만"), "English only");
  EXPECT_EQ(Lang::TrFormat("파일 {0}개", 2), "2 個のファイル");
  EXPECT_TRUE(log.Take().empty());
  EXPECT_EQ(Lang::Tr("어디에도 없음"), "어디에도 없음");
  EXPECT_EQ(log.Take().size(), 1u);
}

// English has a singular form; the other arguments follow the count.
TEST(Lang, CountsTakeTheEnglishSingular) {
  Choose("en", nullptr);
  EXPECT_EQ(LangCount::Tr("파일 {0}개", 1), "1 file");
  EXPECT_EQ(LangCount::Tr("파일 {0}개", 2), "2 files");
  EXPECT_EQ(LangCount::Tr("파일 {0}개", 0), "0 files");
  // The count fills {0} and "/tmp" fills {1}, though {1} stands first in the pattern. The form is
  // picked by the count: 1 takes the singular, 3 the plain pattern.
  EXPECT_EQ(LangCount::Tr("{1}에 파일 {0}개", 1, "/tmp"), "1 file in /tmp");
  EXPECT_EQ(LangCount::Tr("{1}에 파일 {0}개", 3, "/tmp"), "3 files in /tmp");
  // No singular in the table: the plain pattern.
  EXPECT_EQ(LangCount::Tr("안녕하세요", 1), "Hello");
}

// Japanese has no plural: its plain pattern serves every count, never English's singular.
TEST(Lang, CountsInJapaneseKeepOneForm) {
  Choose("ja", nullptr);
  EXPECT_EQ(LangCount::Tr("파일 {0}개", 1), "1 個のファイル");
  EXPECT_EQ(LangCount::Tr("파일 {0}개", 4), "4 個のファイル");
  EXPECT_TRUE(LangCount::Forms("ja").empty());
  EXPECT_TRUE(LangCount::Forms("ko").empty());
  // Forms answers for the code it is given, not for the current language. It lists only the forms
  // beyond the plain pattern, so English has just "one", and 0 or 2 use the plain text.
  EXPECT_EQ(LangCount::Forms("en"), std::vector<std::string>{"one"});
}

TEST(Lang, ContextMarks) {
  Choose("ja", nullptr);
  EXPECT_EQ(Lang::TrContext("맑음#weather"), "晴れ");
  // Missing in Japanese with this context and in English too: the bare word's translation.
  EXPECT_EQ(Lang::TrContext("맑음#mood"), "Fine");
  // The cut is made at the first '#': a cut at the last one would show "모름#x".
  EXPECT_EQ(Lang::TrContext("모름#x#y"), "모름");
}

// With no stored setting and no German among the languages, the texts turn English, yet numbers
// and dates keep the system's de-DE.
TEST(Lang, UnsupportedSettingOnGermanSystemGivesEnglishAndKeepsGermanFormatting) {
  Choose("", "de_DE.UTF-8");
  EXPECT_EQ(Lang::Current(), "en");
  EXPECT_EQ(Lang::CultureName(), "de-DE");
}

TEST(Lang, UnsupportedSettingOnJapaneseSystemGivesJapanese) {
  // Choose with an empty setting leaves this file in place, so the unknown "fr" is what Lang
  // reads. It is passed over in favour of the system's locale.
  T::WriteFile(Storage::DataFolder() / Prefs::FileName, R"({"language": "fr"})");
  Choose("", "ja_JP.UTF-8");
  EXPECT_EQ(Lang::Current(), "ja");
  EXPECT_EQ(Lang::CultureName(), "ja-JP");
}

TEST(Lang, LanguageListOfTheDesktopCounts) {
  // This has to run before LANGUAGE is set, because Choose clears it. The first entry of the list,
  // zh_CN, is matched by its language part and wins over the "C" locale.
  Choose("", "C");
  ::setenv("LANGUAGE", "zh_CN:en", 1);
  EXPECT_EQ(Lang::Current(), "zh");
  EXPECT_EQ(Lang::Tr("안녕하세요"), "你好");
}

// Unlike the German case, English is stored as the setting here, and the culture follows it to
// en-US instead of staying ko-KR.
TEST(Lang, EnglishOnKoreanSystemSwitchesTheFormattingCulture) {
  Choose("en", "ko_KR.UTF-8");
  EXPECT_EQ(Lang::CultureName(), "en-US");
}

TEST(Lang, TrFormatFallsBackToTheSourcePattern) {
  Choose("en", nullptr);
  EXPECT_EQ(Lang::TrFormat("파일 {0}개", 12), "12 files");
  // The translation names {1}, beyond the one argument: the source pattern is used.
  EXPECT_EQ(Lang::TrFormat("잘못된 {0}", "값"), "잘못된 값");
  EXPECT_EQ(Lang::TrFormat("고장난 {0}", 1), "고장난 1") << "a translation that does not parse";
}

TEST(Lang, TrFormatErrorInTheSourcePatternReachesTheCaller) {
  Choose("en", nullptr);
  // When the source pattern itself is wrong there is nothing left to fall back on. One argument
  // fills only {0}, so {1} is out of range; the second pattern never closes its brace.
  EXPECT_THROW(Lang::TrFormat("{1} 없음", 1), Lang::FormatError);
  EXPECT_THROW(Lang::TrFormat("닫히지 않음 {0", 1), Lang::FormatError);
}

TEST(Lang, CompositeFormatting) {
  Choose("ko", nullptr);
  struct Case {
    const char* pattern;
    std::vector<Lang::Arg> args;
    const char* out;
  };
  // Halves round away from zero: 1.25 gives 1.3 and 2.5 under F0 gives 3, where printf would give
  // 1.2 and 2. '0' forces a digit and '#' drops it, so 0.5 under "#.#" is ".5". A positive width
  // pads on the left, a negative one on the right. '%' multiplies by 100 before rounding: 0.256
  // becomes 25.6, then 26%. A section after ';' serves negatives without their sign, D pads digits
  // without counting the sign (-7 gives -07), and -0.4 rounded to 0 loses its minus.
  const Case cases[] = {
      {"{0} and {1}", {"a", 2}, "a and 2"},
      {"{1}{0}{1}", {"x", "y"}, "yxy"},
      {"{{literal}} {0}", {7}, "{literal} 7"},
      {"{0,5}|{0,-5}|", {"ab"}, "   ab|ab   |"},
      {"{0,3}", {"한국어"}, "한국어"},
      {"{0:0.#}", {1.25}, "1.3"},
      {"{0:0.#}", {1.0}, "1"},
      {"{0:0.##}", {-2.0}, "-2"},
      {"{0:0.00}", {2.5}, "2.50"},
      {"{0:#,##0.0}", {1234567.89}, "1,234,567.9"},
      {"{0:00}", {7}, "07"},
      {"{0:#.#}", {0.5}, ".5"},
      {"{0:0%}", {0.256}, "26%"},
      {"{0:0.0 MB}", {3.14159}, "3.1 MB"},
      {"{0:0;(0)}", {-5}, "(5)"},
      {"{0:N0}", {1234567}, "1,234,567"},
      {"{0:N1}", {-1234.56}, "-1,234.6"},
      {"{0:F2}", {3.14159}, "3.14"},
      {"{0:F0}", {2.5}, "3"},
      {"{0:F}", {5}, "5.00"},
      {"{0:D3}", {7}, "007"},
      {"{0:D2}", {-7}, "-07"},
      {"{0:X}", {255}, "FF"},
      {"{0:x4}", {255}, "00ff"},
      {"{0:P0}", {0.5}, "50%"},
      {"{0:P1}", {0.1234}, "12.3%"},
      {"{0}", {0.1}, "0.1"},
      {"{0}", {1e21}, "1E+21"},
      {"{0}", {std::nan("")}, "NaN"},
      {"{0}", {true}, "True"},
      {"[{0}]", {nullptr}, "[]"},
      {"{0}", {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"},
      {"{0}", {std::numeric_limits<uint64_t>::max()}, "18446744073709551615"},
      {"{0:G3}", {1234.5678}, "1.23E+03"},
      {"{0:E2}", {12345.0}, "1.23E+004"},
      {"{0:0.0}", {0.05}, "0.1"},
      {"{0:0.0}", {9.96}, "10.0"},
      {"{0:0}", {-0.4}, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Lang::Format(c.pattern, c.args), c.out) << c.pattern;
  }
  // All are tried with the single argument 1.5: {1} is past the end, D refuses a fractional value,
  // and a lone closing brace is an error rather than plain text.
  const char* bad[] = {"{", "}", "{0", "{x}", "{1}", "{0,}", "{0:D}", "a } b", "{0:F2{"};
  for (const char* p : bad) {
    std::vector<Lang::Arg> args = {1.5};
    EXPECT_THROW(Lang::Format(p, args), Lang::FormatError) << p;
  }
}

TEST(Lang, LoadTable) {
  Choose("ko", nullptr);
  // LoadTable reads the table of the code it is given, whatever language is current. Members that
  // are not texts are left out, and an unknown code gives an empty table instead of an exception.
  auto en = Lang::LoadTable("en");
  EXPECT_EQ(en.at("저장"), "Save");
  EXPECT_EQ(en.count("숫자"), 0u);
  EXPECT_EQ(en.count("목록"), 0u);
  EXPECT_TRUE(Lang::LoadTable("xx").empty());
  EXPECT_EQ(Lang::TableFolder(), T::TestProgramDir() / "assets" / "lang");
}

TEST(Lang, ShippedTablesAreObjectsOfTexts) {
  // Loading skips members that are not texts, so a wrongly typed one would show up only as a
  // missing translation. Korean has no table here because its texts are the keys themselves.
  for (const char* code : {"en", "ja", "zh"}) {
    fs::path file = fs::path(PYLONAR_SHIPPED_TABLES) / (std::string("lang.") + code + ".json");
    auto text = Pylonar::Sys::ReadWholeFile(file);
    ASSERT_TRUE(text) << file;
    auto j = nlohmann::json::parse(*text);
    ASSERT_TRUE(j.is_object()) << file;
    for (auto& [k, v] : j.items()) EXPECT_TRUE(v.is_string()) << file << ": " << k;
  }
}

// Nested objects and lists are dropped whole: "x" and "z" must not surface as keys, and reading
// must go on to "after" behind them. An empty key is valid, and a root that is no object gives an
// empty table.
TEST(Lang, ATableKeepsItsTopLevelTextsOnly) {
  // Each table is written under a name of its own: the folder is shared by parallel tests.
  struct Case {
    const char* code;
    const char* text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"qa", R"({"a": "A", "": "empty key", "b": 2, "c": null, "d": true})", {{"a", "A"}, {"", "empty key"}}},
      {"qb", R"({"n": {"x": "inner"}, "l": ["y", {"z": "w"}], "after": "kept"})", {{"after", "kept"}}},
      {"qc", R"({"a": "first", "a": "second"})", {{"a", "second"}}},
      {"qd", R"(["a", "b"])", {}},
      {"qe", R"("text")", {}},
      {"qf", R"({})", {}},
  };
  Choose("ko", nullptr);
  for (const auto& c : cases) {
    fs::path file = Lang::TableFolder() / (std::string("lang.") + c.code + ".json");
    Pylonar::Base::Storage::WriteFileAtomic(file, c.text);
    auto got = Lang::LoadTable(c.code);
    fs::remove(file);
    // The copy into an ordered map makes the comparison independent of the order in which
    // LoadTable's result is walked.
    const std::map<std::string, std::string> sorted(got.begin(), got.end());
    EXPECT_EQ(sorted, c.expected) << c.text;
  }
}

// The text breaks off after the colon, so parsing fails midway. LoadTable must then return an
// empty table instead of throwing, and log one line naming the file.
TEST(Lang, DamagedTableLeavesTheLanguageUntranslated) {
  // A copy of the program with a damaged table beside it would be needed to change the
  // shipped folder; LoadTable's parse failure is checked through a table of our own.
  Choose("ko", nullptr);
  LogCapture log;
  fs::path dir = Lang::TableFolder();
  fs::path broken = dir / "lang.qq.json";
  // The test program's table folder is shared by parallel tests: use a name no other test reads.
  Pylonar::Base::Storage::WriteFileAtomic(broken, "{\"a\": ");
  EXPECT_TRUE(Lang::LoadTable("qq").empty());
  fs::remove(broken);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("lang.qq.json"), std::string::npos);
}

}  // namespace
