// Shell quoting checked against real shells, Windows wrapping, local file names and risky
// files.
#include "main/text/shell_quote.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Text {
namespace {

// Random texts of printable ASCII (shell syntax characters included), Korean letters and an
// emoji, and, with `controls`, every control character but NUL (which no argument can hold).
std::vector<std::string> RandomTexts(unsigned seed, size_t count, bool controls) {
  // A fixed seed gives the same texts on each run with the same standard library, so a failure can
  // be repeated.
  std::mt19937 rng(seed);
  std::vector<std::string> pieces;
  for (int c = 32; c < 127; ++c) pieces.push_back(std::string(1, static_cast<char>(c)));
  // The ASCII signs are in the range above already; listing them again makes them come up more
  // often. Each Korean letter and the emoji is one piece, so a multi-byte character is never
  // split.
  for (const char* s : {"'", "'", "\"", "$", "`", "\\", "!", "*", "~", "한", "글", "\xF0\x9F\x8E\xAE"}) pieces.push_back(s);
  if (controls)
    for (int c = 1; c < 32; ++c) pieces.push_back(std::string(1, static_cast<char>(c)));
  if (controls) pieces.push_back("\x7F");
  // These known hard cases come first and count towards the total: of 400 texts without control
  // characters, 11 are fixed and 389 random.
  std::vector<std::string> out = {"", " ", "'", "''", "-n", "a b", "$(touch pwned)", "`id`", "$HOME", "*", "~"};
  if (controls) out.insert(out.end(), {"\n", "a\nb\n", "\t", "\x7F", "\x1B[31m"});
  // Both ends of a distribution are included, hence size() - 1. It must be made after the last
  // piece is added, or the later ones would never be picked. The length counts pieces, not bytes.
  std::uniform_int_distribution<size_t> len(1, 24), pick(0, pieces.size() - 1);
  while (out.size() < count) {
    std::string s;
    for (size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
    out.push_back(s);
  }
  return out;
}

// Runs `shell -c "printf '%s\000' WORD..."` with every text quoted as one word and returns
// the words the shell saw.
std::vector<std::string> ThroughShell(const std::string& shell, const std::vector<std::string>& texts) {
  // The shell receives \000, which its printf turns into a NUL byte. printf repeats its format for
  // each further argument, so one run returns all the words. An argument cannot hold NUL, so the
  // split is exact even for words with line feeds.
  std::string script = "printf '%s\\000'";
  for (const std::string& t : texts) script += " " + TermQuote::Posix(t);
  Sys::ProcessOptions options;
  options.timeoutMs = Tests::Scaled(20000);
  Sys::ProcessResult r = Sys::RunProcess({shell, "-c", script}, options);
  EXPECT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out[i] != '\0') continue;
    // An empty word still ends in its own NUL and is kept as an empty string, so the words stay in
    // step with the texts. Output after the last NUL is not counted as a word.
    words.push_back(r.out.substr(start, i - start));
    start = i + 1;
  }
  return words;
}

void ExpectRoundTrip(const std::string& shell, const std::vector<std::string>& texts) {
  std::vector<std::string> words = ThroughShell(shell, texts);
  // The sizes must agree before the loop indexes both lists; a text that split into two words or
  // vanished is caught here.
  ASSERT_EQ(words.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(words[i], texts[i]) << shell << " read " << TermQuote::Posix(texts[i]) << " differently";
}

bool ReadsDollarQuotes(const std::string& shell) {
  Sys::ProcessOptions options;
  options.timeoutMs = Tests::Scaled(10000);
  // Octal 011 is the tab. A shell without this form keeps the dollar sign and the backslash as
  // text, so its output is not a single tab.
  Sys::ProcessResult r = Sys::RunProcess({shell, "-c", "printf '%s' $'\\011'"}, options);
  return r.exitCode == 0 && r.out == "\t";
}

TEST(TermQuote, PrintableTextsRoundTripThroughDashAndBash) {
  PYLONAR_REQUIRE_TOOL("dash");
  PYLONAR_REQUIRE_TOOL("bash");
  std::vector<std::string> texts = RandomTexts(7, 400, false);
  ExpectRoundTrip(*Tests::FindTool("dash"), texts);
  ExpectRoundTrip(*Tests::FindTool("bash"), texts);
}

TEST(TermQuote, ControlCharactersRoundTripThroughBash) {
  PYLONAR_REQUIRE_TOOL("bash");
  ExpectRoundTrip(*Tests::FindTool("bash"), RandomTexts(11, 400, true));
}

TEST(TermQuote, ControlCharactersRoundTripThroughDash) {
  PYLONAR_REQUIRE_TOOL("dash");
  std::string dash = *Tests::FindTool("dash");
  if (!ReadsDollarQuotes(dash)) GTEST_SKIP() << "this dash has no $'...' quotes, so no command line can give it control characters";
  ExpectRoundTrip(dash, RandomTexts(13, 200, true));
}

TEST(TermQuote, PosixForms) {
  // Texts made only of characters like these come back without quotes. Korean letters are not
  // among them, as the quoted form further down shows.
  for (const char* plain : {"file.txt", "/usr/local/bin", "a=b", "user@host:/srv/x-1,2%+"})
    EXPECT_EQ(TermQuote::Posix(plain), plain);
  // Without the quotes an empty text would disappear from the command line and shift the arguments
  // after it.
  EXPECT_EQ(TermQuote::Posix(""), "''");
  EXPECT_EQ(TermQuote::Posix("it's"), "'it'\\''s'");
  // The plain quote closes after a, $'\011' carries the tab, and the two quotes after 011 close
  // that piece and open a plain one for b.
  EXPECT_EQ(TermQuote::Posix("a\tb"), "'a'$'\\011''b'");
  // DEL is 127, octal 177. With nothing on either side of it, the plain quotes around the piece
  // are empty.
  EXPECT_EQ(TermQuote::Posix("\x7F"), "''$'\\177'''");
  EXPECT_EQ(TermQuote::Posix("한글"), "'한글'");
  // Texts far longer than a stack of recursion per character allows (the quoting is a loop).
  const std::string longPlain(2'000'000, 'a');
  EXPECT_EQ(TermQuote::Posix(longPlain), longPlain);
  // A single space is enough to have the whole text quoted, still as one pair of quotes.
  const std::string longQuoted = std::string(1'000'000, 'a') + " " + std::string(1'000'000, 'b');
  EXPECT_EQ(TermQuote::Posix(longQuoted), "'" + longQuoted + "'");
}

TEST(TermQuote, Windows) {
  // Inside double quotes cmd still expands percent signs, and PowerShell still reads dollar signs
  // and backticks. Such texts, like those with a double quote or a control character, give no
  // value, so a caller must handle an empty optional.
  for (const char* refused : {"50%", "$env", "a`b", "say \"hi\"", "line\nbreak", "tab\t", "\x7F"})
    EXPECT_FALSE(TermQuote::Windows(refused).has_value()) << refused;
  // Backslashes are kept single, and the blanks need nothing beyond the surrounding quotes.
  EXPECT_EQ(TermQuote::Windows("C:\\Program Files\\x y.txt"), "\"C:\\Program Files\\x y.txt\"");
  EXPECT_EQ(TermQuote::Windows(""), "\"\"");
  EXPECT_EQ(TermQuote::Windows("it's & more"), "\"it's & more\"");
}

TEST(TermQuote, LeafName) {
  EXPECT_EQ(TermQuote::LeafName("/srv/data/report.pdf"), "report.pdf");
  // A path that ends in a separator has an empty last part, so the default name is used.
  EXPECT_EQ(TermQuote::LeafName("/srv/data/"), TermQuote::LeafDefault);
  EXPECT_EQ(TermQuote::LeafName("C:\\Users\\me\\notes.txt"), "notes.txt");
  // Slash and backslash both separate, whichever comes last.
  EXPECT_EQ(TermQuote::LeafName("/x/mixed\\part"), "part");
  EXPECT_EQ(TermQuote::LeafName("..."), TermQuote::LeafDefault);
  EXPECT_EQ(TermQuote::LeafName("/a/.."), TermQuote::LeafDefault);
  // Eight characters are replaced one for one, the control character included, which gives eight
  // underscores; the outer blanks are removed.
  EXPECT_EQ(TermQuote::LeafName("  what?<>|*:\"\x01.txt  "), "what________.txt");
  EXPECT_EQ(TermQuote::LeafName(std::string(300, 'n')), std::string(200, 'n'));
  // The Korean letter takes three bytes in UTF-8, 202 in all, and is still kept: the limit counts
  // units, not bytes.
  EXPECT_EQ(TermQuote::LeafName(std::string(199, 'n') + "한"), std::string(199, 'n') + "한");
  // The rules hold for what is left after the cut to 200 units.
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string(200, '.') + "x", TermQuote::LeafDefault},             // only dots are left
      {std::string(199, 'n') + " x", std::string(199, 'n')},              // no trailing space
      {"   " + std::string(199, 'n') + " x", std::string(199, 'n')},      // leading spaces go first
      {std::string(200, ' ') + "name", "name"},
      {std::string(199, '.') + "?" + "tail", std::string(199, '.') + "_"},  // a replaced character counts
  };
  // The order of steps decides these results. In the third case the three leading blanks go before
  // the cut; cutting first would leave only 197 letters. Trailing blanks and the dots-only check
  // come after it: 199 letters, a blank and x are cut to 200 units, then the blank goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    std::string got = TermQuote::LeafName(c.in);
    EXPECT_EQ(got, c.out);
    // size() counts bytes, which equals units here because these results are all ASCII.
    EXPECT_LE(got.size(), TermQuote::LeafMaxUnits);
  }
}

TEST(TermQuote, RiskyNames) {
  // Case does not matter, and dots and blanks after the extension are skipped, as Windows drops
  // them too when it opens a file.
  for (const char* risky : {"setup.EXE", "run.bat. . ", "x.ps1", "app.desktop", "install.sh", "tool.AppImage",
                            "dir.d\\evil.lnk", "pkg.deb"})
    EXPECT_TRUE(TermQuote::IsRisky(risky)) << risky;
  // Only the extension of the last path part counts, so an .exe folder does not make the file in
  // it risky.
  for (const char* safe : {"notes.txt", "photo.jpeg", "README", "archive.tar.gz", "evil.exe/inside", "dir.exe\\name"})
    EXPECT_FALSE(TermQuote::IsRisky(safe)) << safe;
  // The entries are lower case and include the dot, so a lookup must use the same form.
  EXPECT_EQ(TermQuote::RiskyExtensions().count(".exe"), 1u);
}

TEST(TermQuote, RiskyLocalFiles) {
  std::filesystem::path dir = Tests::MakeTempDir("risky");
  std::filesystem::path plain = Tests::WriteFile(dir / "data", "just text");
  std::filesystem::path script = Tests::WriteFile(dir / "tool", "#!/bin/sh\necho hi\n");
  // The literal is split after \x7F because the E would otherwise be read as another hex digit.
  std::filesystem::path elf = Tests::WriteFile(dir / "program", std::string("\x7F" "ELF\x02\x01\x01", 7));
  std::filesystem::path exec = Tests::WriteFile(dir / "marked", "text");
  ::chmod(plain.c_str(), 0600);
  ::chmod(script.c_str(), 0600);
  ::chmod(elf.c_str(), 0600);
  ::chmod(exec.c_str(), 0700);
  // None of these names has an extension, so the name rule cannot decide. The first three files
  // have no execute bit, which leaves their content as the only difference; marked holds plain
  // text and is risky by its mode alone.
  EXPECT_FALSE(TermQuote::IsRiskyFile(plain));
  EXPECT_TRUE(TermQuote::IsRiskyFile(script));
  EXPECT_TRUE(TermQuote::IsRiskyFile(elf));
  EXPECT_TRUE(TermQuote::IsRiskyFile(exec));
  // A file that does not exist is judged by its name only, so the missing file without an
  // extension gives false.
  EXPECT_TRUE(TermQuote::IsRiskyFile(dir / "missing.desktop"));
  EXPECT_FALSE(TermQuote::IsRiskyFile(dir / "missing"));
}

}  // namespace
}  // namespace Pylonar::Text
