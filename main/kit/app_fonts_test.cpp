#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include <QFont>
#include <QRawFont>

#include "main/releases/release_check_test_server.h"
#include "main/base/lang.h"
#include "main/kit/app_fonts.h"
#include "main/kit/kit_test_app.h"
#include "platform/process.h"
#include "testsupport/test_env.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
const fs::path DejaVu = "/usr/share/fonts/truetype/dejavu";

std::string Sha256(const std::string& bytes) {
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += "0123456789abcdef"[md[i] >> 4], out += "0123456789abcdef"[md[i] & 15];
  return out;
}

// The UI font's fallback on a system without the fixed families: a test program of its own
// (the font system reads its configuration once) sees only the fonts of a private fontconfig
// configuration and says which family stands in for a language, and whether it draws it.
constexpr const char* FallbackCaseVariable = "PYLONAR_FALLBACK_CASE";

TEST(AppFontsFallbackChild, SaysTheFamily) {
  const char* asked = std::getenv(FallbackCaseVariable);
  if (!asked) GTEST_SKIP() << "run by AppFontsFallback";
  Tests::KitApp();
  const std::string language(asked);
  QString family = AppFonts::FallbackFor(false, language);
  QRawFont raw = QRawFont::fromFont(QFont(family));
  const char32_t sample = language == "ja" ? 0x3042 : 0xAC00;
  std::printf("family=%s draws=%d\n", family.toStdString().c_str(),
              raw.isValid() && raw.supportsCharacter(static_cast<uint>(sample)) ? 1 : 0);
}

TEST(AppFontsFallback, AnInstalledFontWithTheScriptStandsInForAMissingOne) {
  const fs::path nanum = "/usr/share/fonts/truetype/nanum", noto = "/usr/share/fonts/opentype/noto";
  for (const fs::path& f : {DejaVu / "DejaVuSans.ttf", nanum / "NanumSquareR.ttf", nanum / "NanumGothic.ttf",
                            noto / "NotoSansCJK-Regular.ttc"}) {
    if (!fs::exists(f)) GTEST_SKIP() << "needs " << f;
  }
  struct Case {
    const char* what;
    std::vector<fs::path> fonts;
    const char* language;
    std::string family;
    bool draws;
  } cases[] = {
      {"neither fixed family: the installed one with Hangul", {DejaVu / "DejaVuSans.ttf", nanum / "NanumSquareR.ttf"}, "ko",
       "NanumSquare", true},
      {"the second fixed family before any other", {nanum / "NanumSquareR.ttf", nanum / "NanumGothic.ttf"}, "ko",
       "NanumGothic", true},
      {"the first fixed family when it is there", {nanum / "NanumGothic.ttf", noto / "NotoSansCJK-Regular.ttc"}, "ko",
       "Noto Sans CJK KR", true},
      // A Hangul font is no Japanese font; nothing installed draws kana.
      {"no font with the script", {DejaVu / "DejaVuSans.ttf", nanum / "NanumSquareR.ttf"}, "ja", "Noto Sans CJK KR",
       false},
  };
  for (const auto& c : cases) {
    const fs::path dir = Tests::MakeTempDir("fonts"), fonts = dir / "fonts";
    fs::create_directories(fonts);
    for (const auto& f : c.fonts) fs::create_symlink(f, fonts / f.filename());
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                                      << "<fontconfig><dir>" << fonts.string() << "</dir><cachedir>"
                                      << (dir / "cache").string() << "</cachedir></fontconfig>\n";
    Sys::ProcessOptions options;
    options.timeoutMs = Tests::Scaled(60'000);
    // Family names in their English form, whatever the locale the tests run in.
    options.env = {{"FONTCONFIG_FILE", (dir / "fonts.conf").string()}, {FallbackCaseVariable, c.language}, {"LC_ALL", "C.UTF-8"}};
    Sys::ProcessResult run =
        Sys::RunProcess({"/proc/self/exe", "--gtest_filter=AppFontsFallbackChild.SaysTheFamily"}, options);
    ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("family=" + c.family + " draws=" + (c.draws ? "1" : "0") + "\n"), std::string::npos)
        << c.what << "\n" << run.out;
  }
}

class AppFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test server writes to downloads the client gives up on: a write to a closed
    // connection must fail, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    // Korean, the source language, whatever the machine's locale: the language is read once,
    // when the application's fonts are first chosen.
    Base::Prefs::SetString(Base::Lang::SettingKey, "ko");
    Tests::KitApp();
    if (!fs::exists(DejaVu / "DejaVuSans.ttf")) GTEST_SKIP() << "needs fonts-dejavu-core";
    std::string why;
    if (!ca.Make(&why)) GTEST_SKIP() << "no test CA: " << why;
    regular = Tests::ReadFile(DejaVu / "DejaVuSans.ttf");
    bold = Tests::ReadFile(DejaVu / "DejaVuSans-Bold.ttf");
  }
  // A catalogue (`catalogue`) of the two built-ins and one font of two files served by `server`.
  AppFonts::Choice Publish(const std::string& scheme = "https") {
    AppFonts::Choice c;
    c.Id = "dejavu";
    c.Name = "DejaVu";
    c.Source = scheme + "://127.0.0.1:" + std::to_string(server.Port()) + "/fonts/dejavu/";
    c.Files = {{"DejaVuSans.ttf", int64_t(regular.size()), Sha256(regular)},
               {"DejaVuSans-Bold.ttf", int64_t(bold.size()), Sha256(bold)}};
    c.Size = int64_t(regular.size() + bold.size());
    c.Language = "ko";
    catalogue = AppFonts::Catalogue();
    catalogue.resize(2);
    catalogue.push_back(c);
    return c;
  }
  // The test CA, which signed the server's certificate.
  std::string Ca() const { return ca.caFile.string(); }
  Tests::HttpAnswer Serve(const Tests::HttpExchange& ex) {
    if (ex.path == "/fonts/dejavu/DejaVuSans.ttf") return Tests::TestHttpsServer::ServeBytes(ex, regular);
    if (ex.path == "/fonts/dejavu/DejaVuSans-Bold.ttf") return Tests::TestHttpsServer::ServeBytes(ex, bold);
    return {404, "", {}};
  }
  Tests::TestCa ca;
  Tests::TestHttpsServer server;
  std::string regular, bold;
  std::vector<AppFonts::Choice> catalogue;
};

TEST_F(AppFontsTest, ACatalogueFontDownloadsWithProgressAndResumes) {
  ASSERT_TRUE(server.Start(ca, [&](const Tests::HttpExchange& ex) { return Serve(ex); }));
  auto c = Publish();
  EXPECT_FALSE(AppFonts::IsReady(c));
  std::vector<double> seen;
  std::atomic<bool> cancel{false};
  // The first attempt stops after its first block.
  EXPECT_FALSE(AppFonts::Download(c, [&](double f) { seen.push_back(f), cancel = true; }, &cancel, Ca()));
  ASSERT_FALSE(seen.empty());
  auto part = AppFonts::FolderOf(c) / ("DejaVuSans.ttf" + std::string(AppFonts::TempSuffix));
  ASSERT_TRUE(fs::exists(part));
  auto kept = fs::file_size(part);
  EXPECT_GT(kept, 0u);

  seen.clear();
  EXPECT_TRUE(AppFonts::Download(c, [&](double f) { seen.push_back(f); }, nullptr, Ca()));
  auto reqs = server.Requests();
  ASSERT_GE(reqs.size(), 3u);
  EXPECT_EQ(reqs[1].headers["range"], "bytes=" + std::to_string(kept) + "-" + std::to_string(regular.size() - 1));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_TRUE(AppFonts::IsReady(c));
  EXPECT_EQ(Tests::ReadFile(AppFonts::FolderOf(c) / "DejaVuSans.ttf"), regular);
  EXPECT_EQ(AppFonts::Choice::Parse("dejavu", catalogue).ToFamily(false), "DejaVu Sans");

  // Files already there: progress from their lengths, no request.
  size_t before = server.Count();
  seen.clear();
  EXPECT_TRUE(AppFonts::Download(c, [&](double f) { seen.push_back(f); }, nullptr, Ca()));
  EXPECT_EQ(server.Count(), before);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(AppFontsTest, BadAnswersAreRefused) {
  std::string served = "";
  ASSERT_TRUE(server.Start(ca, [&](const Tests::HttpExchange& ex) -> Tests::HttpAnswer {
    if (served == "404") return {404, "", {}};
    if (served == "short") return {200, regular.substr(0, regular.size() / 2), {}};
    if (served == "long") return {200, regular + std::string(1000, 'x'), {}};
    if (served == "other") return {200, std::string(regular).replace(100, 1, "#"), {}};
    return Serve(ex);
  }));
  auto c = Publish();
  auto part = AppFonts::FolderOf(c) / ("DejaVuSans.ttf" + std::string(AppFonts::TempSuffix));
  for (const char* what : {"404", "long", "other"}) {
    served = what;
    EXPECT_FALSE(AppFonts::Download(c, {}, nullptr, Ca())) << what;
    EXPECT_FALSE(fs::exists(AppFonts::FolderOf(c) / "DejaVuSans.ttf")) << what;
  }
  EXPECT_FALSE(fs::exists(part));  // an oversized or mismatching file is not kept
  // A truncated answer keeps its part; the next attempt resumes it.
  served = "short";
  EXPECT_FALSE(AppFonts::Download(c, {}, nullptr, Ca()));
  EXPECT_EQ(fs::file_size(part), regular.size() / 2);
  served = "";
  EXPECT_TRUE(AppFonts::Download(c, {}, nullptr, Ca()));
  EXPECT_EQ(Tests::ReadFile(AppFonts::FolderOf(c) / "DejaVuSans.ttf"), regular);
}

TEST_F(AppFontsTest, OnlyHttpsAndOnlyPublishedDigests) {
  ASSERT_TRUE(server.Start(ca, [&](const Tests::HttpExchange& ex) { return Serve(ex); }));
  auto c = Publish("http");
  EXPECT_FALSE(AppFonts::Download(c, {}, nullptr, Ca()));
  c = Publish();
  c.Files[0].sha256.clear();
  EXPECT_FALSE(AppFonts::Download(c, {}, nullptr, Ca()));
  // Checked against the system's store, the test CA's server is not trusted.
  EXPECT_FALSE(AppFonts::Download(Publish(), {}));
  EXPECT_FALSE(fs::exists(AppFonts::FolderOf(c) / "DejaVuSans.ttf"));
  EXPECT_EQ(server.Count(), 0u);
}

TEST_F(AppFontsTest, ANonFontFallsBack) {
  std::string junk(4096, 'j');
  ASSERT_TRUE(server.Start(ca, [&](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, junk, {}}; }));
  AppFonts::Choice c = Publish();
  c.Files = {{"junk.ttf", int64_t(junk.size()), Sha256(junk)}};
  c.Size = int64_t(junk.size());
  catalogue.back() = c;
  EXPECT_FALSE(AppFonts::Download(c, {}, nullptr, Ca()));
  EXPECT_FALSE(fs::exists(AppFonts::FolderOf(c)));  // the folder goes with it
  EXPECT_EQ(AppFonts::Choice::Parse("dejavu", catalogue).ToFamily(false), AppFonts::Fallback(false));
}

TEST_F(AppFontsTest, ImportRegistersAFontAndRefusesOthers) {
  auto id = AppFonts::ImportFile(DejaVu / "DejaVuSans-Bold.ttf");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, std::string(AppFonts::FilePrefix) + "DejaVuSans-Bold.ttf");
  Base::Prefs::SetString(AppFonts::SettingKey, *id);
  EXPECT_EQ(AppFonts::Family(false), "DejaVu Sans");
  // Importing the copy itself does not copy it onto itself.
  auto copy = AppFonts::FolderOf(AppFonts::Choice::Parse(*id)) / "DejaVuSans-Bold.ttf";
  EXPECT_TRUE(AppFonts::ImportFile(copy).has_value());
  EXPECT_EQ(fs::file_size(copy), bold.size());

  auto junk = Tests::WriteFile(Tests::MakeTempDir() / "notes.ttf", "not a font");
  EXPECT_FALSE(AppFonts::ImportFile(junk).has_value());
  EXPECT_FALSE(fs::exists(AppFonts::FontsFolder() / "imported" / "notes.ttf"));
}

TEST_F(AppFontsTest, ParseAndChoices) {
  EXPECT_EQ(AppFonts::Choice::Parse(AppFonts::InstalledPrefix).Id, AppFonts::DefaultId);
  EXPECT_EQ(AppFonts::Choice::Parse("no-such-font").Id, AppFonts::DefaultId);
  EXPECT_EQ(AppFonts::Choice::Parse(std::string(AppFonts::FilePrefix) + "../../evil.ttf").Id, AppFonts::DefaultId);
  EXPECT_EQ(AppFonts::Choice::Parse(std::string(AppFonts::InstalledPrefix) + "DejaVu Sans").Name, "DejaVu Sans");
  EXPECT_EQ(AppFonts::Catalogue().size(), 23u);
  auto offered = AppFonts::ChoicesFor("lexend");
  // Korean (the source language here): the two neutral choices, six Korean fonts, the current one.
  EXPECT_EQ(offered.size(), 9u);
  EXPECT_EQ(offered.back().Id, "lexend");
  EXPECT_TRUE(AppFonts::HangulFamilies().contains("NanumGothic") || AppFonts::HangulFamilies().contains("Noto Sans CJK KR"));
}

}  // namespace
}  // namespace Pylonar::UI
