// Reading and writing the shell start-up block, and its banner.
#include "main/text/shell_block.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "main/base/lang.h"

namespace Pylonar::Text {
namespace {

using Block = BashrcBlock;

// Returning std::string lets the tests write B() + "\n"; the constants are plain char pointers,
// which cannot be added to a literal.
std::string B() { return Block::BeginMarker; }
std::string E() { return Block::EndMarker; }
// The text goes in unchecked after a single space, so a test can also pass something that is not
// Base64.
std::string Greeting(const std::string& base64) { return std::string(Block::GreetingPrefix) + " " + base64; }
std::string Options(const std::string& rest) { return std::string(Block::OptionsPrefix) + " " + rest; }

// Order and duplicates are kept, so comparing the result also checks the order in which Parse
// found the aliases.
std::vector<std::string> Names(const std::vector<Block::Alias>& aliases) {
  std::vector<std::string> out;
  for (const auto& a : aliases) out.push_back(a.Name);
  return out;
}

TEST(BashrcBlock, NoBlock) {
  auto [setup, outside] = Block::Parse("");
  EXPECT_FALSE(setup.has_value());
  EXPECT_TRUE(outside.empty());

  // An end marker alone opens no block, so both alias lines count as outside. The list keeps file
  // order and repeats: ll is defined twice and appears twice.
  std::tie(setup, outside) = Block::Parse("alias ll='ls -l'\nexport X=1\nalias ll='ls -la'  # again\n" + E() + "\n");
  EXPECT_FALSE(setup.has_value());
  EXPECT_EQ(outside, (std::vector<std::string>{"ll", "ll"}));
}

TEST(BashrcBlock, OnlyMarkers) {
  // Two bare marker lines already give a Setup, filled with the struct's defaults. Having a value
  // therefore means that a begin marker was found, not that the block has content.
  auto [setup, outside] = Block::Parse(B() + "\n" + E() + "\n");
  ASSERT_TRUE(setup.has_value());
  EXPECT_TRUE(setup->Aliases.empty());
  EXPECT_EQ(setup->Greeting, "");
  EXPECT_EQ(setup->CommandAlias, Block::DefaultCommandAlias);
  EXPECT_TRUE(setup->ShowAliases);
  EXPECT_TRUE(setup->UseColor);
}

TEST(BashrcBlock, FullBlock) {
  // Every line ends in CRLF and the begin marker has blanks on both sides, so this case also
  // covers line end conversion and marker trimming. Neighbouring literals join before + is
  // applied, which is why some lines need no operator between them.
  std::string text = "alias gs='git status'\r\n"
                     "  " + B() + " \t\r\n" +
                     Options(std::string(Block::ShowAliasesOff)) + "\r\n" +
                     Greeting("7JWI64WV7ZWY7IS47JqUIQ==") + "\r\n"
                     "alias up='cd ..'  # go up\r\n"
                     "alias say='echo '\\''hi'\\'' there'\r\n"
                     "alias m='pylonar_menu'  # " + Block::CommandAliasMark + "\r\n"
                     "if [ -n \"$PS1\" ]; then echo; fi\r\n"
                     "\r\n" +
                     E() + "\r\n"
                     "alias after='true'\r\n";
  auto [setup, outside] = Block::Parse(text);
  ASSERT_TRUE(setup.has_value());
  // Five kinds of line stand in the block, yet only up and say are aliases: the line carrying the
  // help mark goes to CommandAlias, and the if line and the blank line are passed over.
  ASSERT_EQ(setup->Aliases.size(), 2u);
  EXPECT_EQ(setup->Aliases[0], (Block::Alias{"up", "cd ..", "go up"}));
  EXPECT_EQ(setup->Aliases[1], (Block::Alias{"say", "echo 'hi' there", ""}));
  EXPECT_EQ(setup->Greeting, "안녕하세요!");
  EXPECT_EQ(setup->CommandAlias, "m");
  // The options line holds just the word that turns the alias list off, so colour keeps its
  // default of true.
  EXPECT_FALSE(setup->ShowAliases);
  EXPECT_TRUE(setup->UseColor);
  EXPECT_EQ(outside, (std::vector<std::string>{"gs", "after"}));
}

TEST(BashrcBlock, MarkersOptionsAndGreetings) {
  // A begin marker without an end: everything after it is inside.
  auto [setup, outside] = Block::Parse(B() + "\nalias a='1'\nalias b='2'");
  ASSERT_TRUE(setup.has_value());
  // The text stops right after b='2' with no line feed, and b is still read: the end of the text
  // ends a line too.
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(outside.empty());

  // A marker with other text on its line is no marker; an end before any begin changes
  // nothing.
  std::tie(setup, outside) = Block::Parse(E() + "\n" + B() + " extra\nalias a='1'\n");
  EXPECT_FALSE(setup.has_value());
  // Since the begin line was refused, no block is open and a is reported as an outside alias.
  EXPECT_EQ(outside, (std::vector<std::string>{"a"}));

  // Two blocks: aliases gathered, the rest takes the last value; a second options line wins;
  // a bad greeting keeps the earlier one; the last command-alias line wins.
  std::string text = B() + "\n" + Options(std::string(Block::ShowAliasesOff) + " " + Block::UseColorOff) + "\n" +
                     Greeting("aGk=") + "\nalias one='1'\nalias x='menu'  # " + Block::CommandAliasMark + "\n" + E() +
                     "\nalias between='b'\n" + B() + "\n" + Options(Block::UseColorOff) + "\n" + Greeting("not base64!") +
                     "\nalias two='2'\nalias y='menu'  # " + Block::CommandAliasMark + "\n" + E() + "\n";
  std::tie(setup, outside) = Block::Parse(text);
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"one", "two"}));
  // An options line sets both options afresh instead of adding to the earlier one. The first
  // turned off list and colour, the second names only no-color, so the list is on again and colour
  // stays off.
  EXPECT_TRUE(setup->ShowAliases);
  EXPECT_FALSE(setup->UseColor);
  EXPECT_EQ(setup->Greeting, "hi");
  EXPECT_EQ(setup->CommandAlias, "y");
  EXPECT_EQ(outside, (std::vector<std::string>{"between"}));

  // Broken UTF-8 in the greeting becomes replacement characters.
  std::tie(setup, outside) = Block::Parse(B() + "\n" + Greeting("/w==") + "\n");
  ASSERT_TRUE(setup.has_value());
  // The greeting decodes to the single byte FF, which can never occur in UTF-8. It becomes U+FFFD,
  // whose UTF-8 form is the three bytes expected here.
  EXPECT_EQ(setup->Greeting, "\xEF\xBF\xBD");
}

TEST(BashrcBlock, LongLinesAreReadSafely) {
  std::string huge = "alias big='" + std::string(200000, 'x') + "'";
  // The name part "alias long='" takes 12 characters and the closing quote one more, hence the 13.
  // The line is exactly MaxAliasLine long and must still be read, so the limit is inclusive. The
  // huge line is passed over without losing the lines after it; std::regex matchers commonly
  // recurse with the input length, so such a line should not reach one.
  std::string longest = "alias long='" + std::string(Block::MaxAliasLine - 13, 'y') + "'";
  ASSERT_EQ(longest.size(), Block::MaxAliasLine);
  auto [setup, outside] = Block::Parse(B() + "\n" + huge + "\n" + longest + "\nalias ok='1'\n");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"long", "ok"}));
}

// What a block reads back as: the setup without unwritable aliases, descriptions on one
// line, an empty command alias as the default one.
Block::Setup ReadBack(Block::Setup s) {
  // Both parts are needed for an alias line, so a row lacking either one is expected to vanish
  // while the others keep their order.
  std::erase_if(s.Aliases, [](const Block::Alias& a) { return a.Name.empty() || a.Command.empty(); });
  // A description is written as a comment at the end of the alias line, where a line feed would
  // turn its remainder into a shell command. "first\nsecond" is thus expected back as "first
  // second".
  for (auto& a : s.Aliases) std::replace(a.Description.begin(), a.Description.end(), '\n', ' ');
  if (s.CommandAlias.empty()) s.CommandAlias = Block::DefaultCommandAlias;
  return s;
}

void ExpectSame(const Block::Setup& got, const Block::Setup& want) {
  // Setup has no comparison of its own, so the fields are compared one by one. A field added to
  // Setup needs a line here, or the round trip will not check it.
  EXPECT_EQ(got.Aliases, want.Aliases);
  EXPECT_EQ(got.Greeting, want.Greeting);
  EXPECT_EQ(got.CommandAlias, want.CommandAlias);
  EXPECT_EQ(got.ShowAliases, want.ShowAliases);
  EXPECT_EQ(got.UseColor, want.UseColor);
}

TEST(BashrcBlock, WhatIsWrittenReadsBackAndWritingTwiceChangesNothing) {
  struct Case {
    const char* what;
    Block::Setup setup;
  };
  // The values follow the field order of Setup: aliases, greeting, command alias, show aliases,
  // use colour. Reordering the two bools there would compile and silently change these cases.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"options off", {{}, "", "h", false, false}},
      {"quotes, comments and a multi-line description",
       {{{"say", "echo 'hi' && printf '%s' \"$HOME\"", "first\nsecond"}, {"up", "cd ..", ""}}, "", "menu", true, false}},
      {"rows left out", {{{"", "ls", "x"}, {"ll", "", "y"}, {"ok", "true", ""}}, "", "p", false, true}},
      {"greeting on lines, no help alias", {{{"a", "b", "c"}}, "[안녕]\r\nsecond line\n\n", "", true, true}},
      {"description equal to the help mark", {{{"q", "exit", Block::CommandAliasMark}}, "", "", true, true}},
  };
  // The first three texts make Build append, with and without a final line feed. The last one
  // holds a block already, so Build must replace it and keep the tail.
  const std::vector<std::string> around = {"", "export A=1\n", "export A=1", "# x\n" + B() + "\nalias old='1'\n" + E() + "\ntail\n"};
  for (const auto& c : cases) {
    for (const auto& text : around) {
      SCOPED_TRACE(std::string(c.what) + " in [" + text + "]");
      std::string once = Block::Build(text, c.setup);
      // The second write finds the block of the first and must put the same bytes in its place,
      // without adding another blank line before it.
      EXPECT_EQ(Block::Build(once, c.setup), once);
      auto [setup, outside] = Block::Parse(once);
      ASSERT_TRUE(setup.has_value());
      Block::Setup want = ReadBack(c.setup);
      // The std::string makes this compare the characters; two char pointers would be compared by
      // address.
      if (c.what == std::string("description equal to the help mark")) {
        // It reads back as the help alias.
        want.Aliases.clear();
        // The line written for q has the same form as a help alias line, so Parse cannot tell them
        // apart. This case leaves CommandAlias empty, so no later help line replaces q.
        want.CommandAlias = "q";
      }
      ExpectSame(*setup, want);
      // The surrounding texts define no alias outside a block, and old must have gone with the
      // block that was replaced. Anything listed here would be a leftover of the write.
      EXPECT_TRUE(outside.empty());
    }
  }
}

TEST(BashrcBlock, WritingPlacesTheBlockAndKeepsTheRestOfTheFile) {
  Block::Setup s;
  s.Aliases = {{"gs", "git status", ""}};
  // The block written into an empty text is the expected piece for all comparisons below, so its
  // first and last lines are checked before it is used.
  const std::string block = Block::Build("", s);
  ASSERT_TRUE(block.starts_with(B() + "\n"));
  ASSERT_TRUE(block.ends_with(E() + "\n"));
  EXPECT_EQ(Block::Build("a\n", s), "a\n\n" + block);
  // A missing final line feed is supplied first, then one blank line separates the block, so "a"
  // and "a\n" give the same result.
  EXPECT_EQ(Block::Build("a", s), "a\n\n" + block);
  // The conversion to plain line feeds covers the person's own lines as well, not just the block.
  EXPECT_EQ(Block::Build("a\r\nb\r\n", s), "a\nb\n\n" + block);

  // In the middle: the block and one line feed after its end marker; with surrounding blanks
  // the marker lines still count, and the whole lines go.
  EXPECT_EQ(Block::Build("top\n" + B() + "\nalias x='1'\n" + E() + "\nbottom\n", s), "top\n" + block + "bottom\n");
  // Two line feeds follow the end marker. The first goes with the old block and the second stays,
  // which leaves the blank line before bottom.
  EXPECT_EQ(Block::Build("top\n  " + B() + "\t\n" + E() + "  \n\nbottom", s), "top\n" + block + "\nbottom");
  EXPECT_EQ(Block::Build("top\n" + B() + "\n" + E(), s), "top\n" + block);

  // A marker inside another line is the person's text, never a block.
  std::string mid = "echo '" + B() + "'\nkeep me\n" + E() + "\n";
  // The end marker does stand on its own line here, but with no begin marker line before it there
  // is nothing to replace, so the block is appended.
  EXPECT_EQ(Block::Build(mid, s), mid + "\n" + block);

  // A lone begin marker: the block is appended and the marker stays with the text under it,
  // also on the next write.
  std::string lone = "top\n" + B() + "\nmine\n";
  std::string once = Block::Build(lone, s);
  EXPECT_EQ(once, lone + "\n" + block);
  // The text now has two begin markers and one end marker. Pairing that end with the lone begin
  // would delete "mine", so the end must belong to the nearest begin above it.
  EXPECT_EQ(Block::Build(once, s), once);

  // Two blocks: the first is replaced, the second stays.
  std::string second = B() + "\nalias two='2'\n" + E() + "\n";
  EXPECT_EQ(Block::Build(B() + "\nalias one='1'\n" + E() + "\nmid\n" + second, s), block + "mid\n" + second);
  auto [setup, outside] = Block::Parse(block + "mid\n" + second);
  // Unlike Build, which touches the first block only, Parse gathers the aliases of both.
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"gs", "two"}));

  EXPECT_EQ(Block::Quote("it's"), "'it'\\''s'");
}

TEST(BashrcBlock, BannerLinesAndText) {
  using K = Block::BannerKind;
  Block::Setup s;
  s.Greeting = "";
  s.CommandAlias = "";
  s.ShowAliases = true;
  auto lines = Block::BannerLines(s);
  // The alias list is switched on but has no entries, so it brings neither heading nor separator.
  // The empty greeting still gives one empty plain line between the frames.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (Block::BannerLine{Block::FrameText, K::Frame}));
  EXPECT_EQ(lines[1], (Block::BannerLine{"", K::Plain}));
  EXPECT_EQ(lines[2], (Block::BannerLine{Block::FrameText, K::Frame}));

  // The leading blanks are kept and do not stop the bracketed line from being a heading; the
  // carriage return and the empty lines at the end are dropped.
  s.Greeting = "  [Lab]\r\nplain\n\n";
  // Names are padded to the longest one shown: gs gets four spaces to match the six letters of
  // longer. An entry without a description shows its command instead, and the nameless row is left
  // out.
  s.Aliases = {{"gs", "git status", "state"}, {"", "skipped", ""}, {"longer", "ls -la", ""}};
  s.CommandAlias = "p";
  lines = Block::BannerLines(s);
  std::vector<Block::BannerLine> want = {
      {Block::FrameText, K::Frame},
      {"  [Lab]", K::Heading},
      {"plain", K::Plain},
      {Block::SeparatorText, K::Frame},
      {Base::Lang::Tr("등록한 별칭"), K::Heading},
      {std::string(Block::EntryLead) + "gs    " + Block::EntrySeparator + "state", K::Entry},
      {std::string(Block::EntryLead) + "longer" + Block::EntrySeparator + "ls -la", K::Entry},
      {Block::SeparatorText, K::Frame},
      {Base::Lang::TrFormat("{0}을(를) 입력하면 이 안내를 다시 봅니다", "p"), K::Hint},
      {Block::FrameText, K::Frame},
  };
  EXPECT_EQ(lines, want);

  std::string coloured = Block::BannerText(s);
  // The colour is reset before the line feed, so no colour runs on into the next line.
  EXPECT_TRUE(coloured.starts_with(std::string(Block::FrameColour) + Block::FrameText + Block::ColourEnd + "\n"));
  EXPECT_NE(coloured.find("\nplain\n"), std::string::npos) << "plain lines are never coloured";
  s.UseColor = false;
  s.ShowAliases = false;
  std::string bare = Block::BannerText(s);
  EXPECT_EQ(bare.find('\x1b'), std::string::npos);
  EXPECT_EQ(bare.find("gs"), std::string::npos);
  EXPECT_TRUE(bare.ends_with(std::string(Block::FrameText) + "\n"));
}

}  // namespace
}  // namespace Pylonar::Text
