// The text tools: JSON with comments and trailing commas, strict compacting with its line,
// XML formatting and its line, the YAML check, and the suggested commands with their quoting.
#include <gtest/gtest.h>

#include "main/editor/tools.h"

namespace Pylonar::Editor {
namespace {

// The same text goes through both tools, to show that one accepts what the other refuses. Key b
// stands before a, so sorted keys would fail the comparison.
TEST(EditorJson, FormatAcceptsCommentsAndTrailingCommasCompactRejectsThem) {
  const std::string relaxed = "{\n  // name\n  \"b\": [1, 2,],\n  \"a\": \"<é>\", /* last */\n}";
  EXPECT_EQ(FormatJson(relaxed), "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": \"<é>\"\n}");
  try {
    CompactJson(relaxed);
    FAIL() << "strict JSON took a comment";
  } catch (const SyntaxError& e) {
    EXPECT_EQ(e.Of, SyntaxError::Kind::Json);
    // The strict parser stops at the first thing it does not allow, the comment on the second
    // line, before it reaches the trailing commas.
    EXPECT_EQ(e.Line, 2);
  }
  EXPECT_EQ(CompactJson("{ \"k\" : [ 1 , {\"q\":\"a\\\"b\\n\"} ] }"), "{\"k\":[1,{\"q\":\"a\\\"b\\n\"}]}");
  // A comma inside a string is not a trailing comma.
  EXPECT_EQ(FormatJson("[\",]\",]"), "[\n  \",]\"\n]");
  // Already formatted text comes back unchanged.
  const std::string formatted = "{\n  \"x\": 1\n}";
  // Formatting its own output must change nothing, including the missing line feed at the end.
  EXPECT_EQ(FormatJson(formatted), formatted);
}

TEST(EditorJson, ErrorsCountLinesFromOne) {
  for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{{"{x}", 1}, {"{\n\"a\": 1\n\"b\": 2}", 3}, {"", 1}}) {
    try {
      FormatJson(text);
      ADD_FAILURE() << text;
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.Line, line) << text << ": " << e.what();
      EXPECT_FALSE(std::string(e.what()).empty());
    }
  }
}

TEST(EditorXml, FormatsKeepsCommentsAndReportsTheLine) {
  // The declaration is dropped and the comment stays. The input has no line feed at the end, so
  // neither has the result.
  EXPECT_EQ(FormatXml("<?xml version=\"1.0\"?><a x=\"1\"><!-- c --><b>t</b><c/></a>"),
            "<a x=\"1\">\n  <!-- c -->\n  <b>t</b>\n  <c />\n</a>");
  for (const auto& [text, line] : std::vector<std::pair<std::string, int>>{{"<a><b></a>", 1}, {"<a>\n<b>\n</c></a>", 3}}) {
    try {
      FormatXml(text);
      ADD_FAILURE() << text;
    } catch (const SyntaxError& e) {
      EXPECT_EQ(e.Of, SyntaxError::Kind::Xml);
      EXPECT_EQ(e.Line, line) << text;
    }
  }
}

TEST(EditorYaml, CheckFindsTheFirstProblem) {
  EXPECT_EQ(CheckYaml(""), std::nullopt);
  // The tab is accepted because it stands before a comment.
  EXPECT_EQ(CheckYaml("a:\n  b: 1\n\n\t# tab comment\n  c: [x]\n"), std::nullopt);
  // The first colon after the key is the one that counts; it has a space behind it, so the later
  // colons in the values are not looked at.
  EXPECT_EQ(CheckYaml("url: http://x\nk: \"a:b\"\n"), std::nullopt);
  const auto odd = CheckYaml("a:\n  b: 1\n   c: 2\n");
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("3"), std::string::npos);
  const auto tab = CheckYaml("a:\n\tb: 1\n");
  ASSERT_TRUE(tab);
  EXPECT_NE(tab->find("2"), std::string::npos);
  EXPECT_NE(CheckYaml("key:value\n"), std::nullopt);
  EXPECT_NE(*CheckYaml("a:\n\tb: 1\n   c: 2\n"), *CheckYaml("a:\n  b: 1\n   c: 2\n"));
}

TEST(EditorSuggestions, RulesInOrderQuoteThePathAsTyped) {
  EXPECT_TRUE(SuggestCommands("/home/me/notes.txt").empty());
  auto nginx = SuggestCommands("/etc/nginx/sites-enabled/default");
  ASSERT_EQ(nginx.size(), 2u);
  EXPECT_EQ(nginx[0].Command, "sudo nginx -t");
  auto script = SuggestCommands("/srv/it's.SH");
  ASSERT_EQ(script.size(), 2u);
  // The upper-case ending still matches the script rule and is kept in the command. An apostrophe
  // cannot stand inside single quotes, so the quoting closes them, adds an escaped one and opens
  // them again.
  EXPECT_EQ(script[0].Command, "bash -n '/srv/it'\\''s.SH'");
  auto compose = SuggestCommands("/opt/my app/docker-compose.yml");
  ASSERT_EQ(compose.size(), 2u);
  EXPECT_EQ(compose[0].Command, "cd '/opt/my app' && docker compose config -q");
  auto unit = SuggestCommands("/etc/systemd/system/web.service");
  ASSERT_EQ(unit.size(), 2u);
  // The restart asks for confirmation; the status command beside it does not.
  EXPECT_TRUE(unit[0].Confirm);
  EXPECT_FALSE(unit[1].Confirm);
  EXPECT_EQ(unit[1].Command, "systemctl status --no-pager web");
  // A line end in a name cannot end the typed line early.
  auto odd = SuggestCommands("/tmp/a\nrm -rf x.sh");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[0].Command.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Editor
