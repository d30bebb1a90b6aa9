// Reading the shell start-up block.
#include "main/text/shell_block.h"

#include <gtest/gtest.h>

namespace Pylonar::Text {
namespace {

using Block = BashrcBlock;

std::string B() { return Block::BeginMarker; }
std::string E() { return Block::EndMarker; }
std::string Greeting(const std::string& base64) { return std::string(Block::GreetingPrefix) + " " + base64; }
std::string Options(const std::string& rest) { return std::string(Block::OptionsPrefix) + " " + rest; }

std::vector<std::string> Names(const std::vector<Block::Alias>& aliases) {
  std::vector<std::string> out;
  for (const auto& a : aliases) out.push_back(a.Name);
  return out;
}

TEST(BashrcBlock, NoBlock) {
  auto [setup, outside] = Block::Parse("");
  EXPECT_FALSE(setup.has_value());
  EXPECT_TRUE(outside.empty());

  std::tie(setup, outside) = Block::Parse("alias ll='ls -l'\nexport X=1\nalias ll='ls -la'  # again\n" + E() + "\n");
  EXPECT_FALSE(setup.has_value());
  EXPECT_EQ(outside, (std::vector<std::string>{"ll", "ll"}));
}

TEST(BashrcBlock, OnlyMarkers) {
  auto [setup, outside] = Block::Parse(B() + "\n" + E() + "\n");
  ASSERT_TRUE(setup.has_value());
  EXPECT_TRUE(setup->Aliases.empty());
  EXPECT_EQ(setup->Greeting, "");
  EXPECT_EQ(setup->CommandAlias, Block::DefaultCommandAlias);
  EXPECT_TRUE(setup->ShowAliases);
  EXPECT_TRUE(setup->UseColor);
}

TEST(BashrcBlock, FullBlock) {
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
  ASSERT_EQ(setup->Aliases.size(), 2u);
  EXPECT_EQ(setup->Aliases[0], (Block::Alias{"up", "cd ..", "go up"}));
  EXPECT_EQ(setup->Aliases[1], (Block::Alias{"say", "echo 'hi' there", ""}));
  EXPECT_EQ(setup->Greeting, "안녕하세요!");
  EXPECT_EQ(setup->CommandAlias, "m");
  EXPECT_FALSE(setup->ShowAliases);
  EXPECT_TRUE(setup->UseColor);
  EXPECT_EQ(outside, (std::vector<std::string>{"gs", "after"}));
}

TEST(BashrcBlock, MarkersOptionsAndGreetings) {
  // A begin marker without an end: everything after it is inside.
  auto [setup, outside] = Block::Parse(B() + "\nalias a='1'\nalias b='2'");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(outside.empty());

  // A marker with other text on its line is no marker; an end before any begin changes
  // nothing.
  std::tie(setup, outside) = Block::Parse(E() + "\n" + B() + " extra\nalias a='1'\n");
  EXPECT_FALSE(setup.has_value());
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
  EXPECT_TRUE(setup->ShowAliases);
  EXPECT_FALSE(setup->UseColor);
  EXPECT_EQ(setup->Greeting, "hi");
  EXPECT_EQ(setup->CommandAlias, "y");
  EXPECT_EQ(outside, (std::vector<std::string>{"between"}));

  // Broken UTF-8 in the greeting becomes replacement characters.
  std::tie(setup, outside) = Block::Parse(B() + "\n" + Greeting("/w==") + "\n");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(setup->Greeting, "\xEF\xBF\xBD");
}

TEST(BashrcBlock, LongLinesAreReadSafely) {
  std::string huge = "alias big='" + std::string(200000, 'x') + "'";
  std::string longest = "alias long='" + std::string(Block::MaxAliasLine - 13, 'y') + "'";
  ASSERT_EQ(longest.size(), Block::MaxAliasLine);
  auto [setup, outside] = Block::Parse(B() + "\n" + huge + "\n" + longest + "\nalias ok='1'\n");
  ASSERT_TRUE(setup.has_value());
  EXPECT_EQ(Names(setup->Aliases), (std::vector<std::string>{"long", "ok"}));
}

}  // namespace
}  // namespace Pylonar::Text
