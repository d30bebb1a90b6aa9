// Reading the remote shell's folder and user, and the mark filter.
#include <gtest/gtest.h>

#include "main/ssh/shell_state.h"

namespace Pylonar::Ssh {
namespace {

using From = PromptInfo::From;

// The rows run with login user kim and no home, so "~" becomes "/home/kim". They show when one
// source gives way to the next: "%2" breaks the report and the title answers, while "etc" in
// brackets is no full path, so only the user is found. A space passes in a report and is refused
// in a prompt.
TEST(PromptInfo, SourcesInTheirOrderOfTrust) {
  struct Case {
    std::string raw;
    std::optional<std::string> cwd;
    From source;
    std::optional<std::string> user;
  } cases[] = {
      {"\x1b]7;file://box/srv/my%20files\x07kim@box:~$ ", "/srv/my files", From::Osc7, "kim"},
      {"\x1b]7;file://box/srv/x%2\x07\x1b]0;kim@box: ~/proj\x07", "/home/kim/proj", From::Title, std::nullopt},
      {"\x1b]7;file://box/a%ff\x1b\\", std::nullopt, From::None, std::nullopt},
      {"\x1b]2;kim@box: ~\x07", "/home/kim", From::Title, std::nullopt},
      {"kim@box:/var/log$ ", "/var/log", From::Prompt, "kim"},
      {"\x1b[01;32mkim@box\x1b[00m:\x1b[01;34m~/src\x1b[00m$ ", "/home/kim/src", From::Prompt, "kim"},
      {"[root@box etc]# ", std::nullopt, From::None, "root"},
      {"[kim@box ~/w]$ ", "/home/kim/w", From::Prompt, "kim"},
      {"kim@box:/tmp/a@b$ ", std::nullopt, From::None, "kim"},
      {"kim@box:/tmp/a b$ ", std::nullopt, From::None, "kim"},
      {"#", std::nullopt, From::None, "root"},
      {"plain output\n", std::nullopt, From::None, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = PromptInfo::Parse(c.raw, PromptInfo::CleanText(c.raw), std::string("kim"), std::nullopt);
    EXPECT_EQ(r.Cwd, c.cwd) << c.raw;
    EXPECT_EQ(r.Source, c.source) << c.raw;
    EXPECT_EQ(r.User, c.user) << c.raw;
  }
}

TEST(PromptInfo, HelpersFollowTheirRules) {
  EXPECT_EQ(PromptInfo::HomeFor(std::string("root")), "/root");
  EXPECT_EQ(PromptInfo::HomeFor(std::string("kim")), "/home/kim");
  EXPECT_EQ(PromptInfo::HomeFor(std::nullopt), "/home/user");
  EXPECT_EQ(PromptInfo::ExpandHome("~", "/home/kim"), "/home/kim");
  EXPECT_EQ(PromptInfo::ExpandHome("~/a", "/home/kim//"), "/home/kim/a");
  EXPECT_EQ(PromptInfo::ExpandHome("/etc", "/home/kim"), "/etc");
  EXPECT_EQ(PromptInfo::ExpandHome("etc", "/home/kim"), std::nullopt);
  EXPECT_EQ(PromptInfo::PercentDecode("/a%20b/%ED%95%9C"), "/a b/한");
  EXPECT_EQ(PromptInfo::PercentDecode("/plain"), "/plain");
  EXPECT_EQ(PromptInfo::PercentDecode("/x%2"), std::nullopt);
  EXPECT_EQ(PromptInfo::PercentDecode("/x%zz"), std::nullopt);
  EXPECT_EQ(PromptInfo::PercentDecode("/x%C3"), std::nullopt);
  // The first backspace takes the "b"; the second stands at a line start and takes nothing. The CR
  // and both style sequences vanish.
  EXPECT_EQ(PromptInfo::CleanText("ab\bc\n\bd\r\n\x1b[1mx\x1b[0m"), "ac\nd\nx");
  EXPECT_TRUE(PromptInfo::EndsWithPrompt("out\nkim@box:~$ \n"));
  EXPECT_TRUE(PromptInfo::EndsWithPrompt("PS C:\\> "));
  EXPECT_FALSE(PromptInfo::EndsWithPrompt("> "));
  EXPECT_FALSE(PromptInfo::EndsWithPrompt("compiling...\n"));
  EXPECT_FALSE(PromptInfo::EndsWithPrompt(""));
}

TEST(ShellCwdTracker, FeedsBoundedWindowsAndReportsChangesOnce) {
  ShellCwdTracker t;
  t.LoginUser = "kim";
  EXPECT_FALSE(t.Feed(""));
  EXPECT_TRUE(t.Feed("kim@box:~/a$ "));
  EXPECT_EQ(t.Cwd, "/home/kim/a");
  EXPECT_FALSE(t.Feed("kim@box:~/a$ "));
  // The window still holds the prompts for ~/a, but the report is tried first and wins.
  EXPECT_TRUE(t.Feed("\x1b]7;file://box/tmp\x07"));
  EXPECT_EQ(t.Source, From::Osc7);

  std::string big(10000, 'x');
  // Cut to 4096 characters, then to 512 for the tail. The report's BEL is the last old byte, so
  // the patterns run once more over the window and read /tmp again.
  t.Feed(big);
  EXPECT_EQ(t.Tail.size(), ShellCwdTracker::TailMax);
  EXPECT_EQ(t.Cwd, "/tmp");  // nothing matched: the folder stays

  // A prompt without a readable folder marks PromptSeen, unless it asks for a password.
  t.Reset();
  EXPECT_EQ(t.LoginUser, "kim");
  // The ending "2$ " looks like a prompt, yet the line names no folder.
  t.Feed("bash-5.2$ ");
  EXPECT_TRUE(t.PromptSeen);
  t.Reset();
  t.Feed("[sudo] password for kim: $ ");
  EXPECT_FALSE(t.PromptSeen);
  EXPECT_EQ(ShellCwdTracker::LastLine("a\nb\n\n"), "b");
}

// Cuts each text at each position, both ends included, where one chunk is empty and Feed ignores
// it. The folder must come out the same wherever the cut falls.
TEST(ShellCwdTracker, FindsPromptsSplitAcrossChunksAfterBulkOutput) {
  struct Case {
    const char* name;
    std::string text;
    std::string cwd;
  } cases[] = {
      {"plain", "kim@box:~/src$ ", "/home/kim/src"},
      {"coloured, bracketed paste on",
       "\x1b[01;32mkim@box\x1b[00m:\x1b[01;34m~/src\x1b[00m$ \x1b[?2004h", "/home/kim/src"},
      {"brackets", "[kim@box ~/logs]# ", "/home/kim/logs"},
      {"folder report", "\x1b]7;file://box/srv/a%20b\x07", "/srv/a b"},
      {"title", "\x1b]0;kim@box: /etc\x07plain> ", "/etc"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      ShellCwdTracker t;
      t.LoginUser = "kim";
      // Longer than ChunkMax, with a "$" in mid-line that must not count as a prompt. The 300 "b"
      // fill the 256 bytes searched for a prompt mark. In the plain row they also run into the
      // prompt's user name, but "~" expands from LoginUser, so the folder is unaffected.
      t.Feed(std::string(20000, 'a') + "\r\nline$ of output\r\n" + std::string(300, 'b'));
      EXPECT_FALSE(t.Cwd) << c.name;
      t.Feed(c.text.substr(0, cut));
      t.Feed(c.text.substr(cut));
      EXPECT_EQ(t.Cwd, c.cwd) << c.name << " cut at " << cut;
    }
  }
  // A prompt line that output has followed is no longer where the shell waits.
  EXPECT_FALSE(ShellCwdTracker::MayHoldPrompt("kim@box:~/src$ ls\r\nfile\r\n"));
  // CleanText strips the trailing sequence first, which leaves "$" at the end.
  EXPECT_TRUE(ShellCwdTracker::MayHoldPrompt("file\r\nkim@box:~/src$ \x1b[?2004h"));
  // A title that came with the prompt was read then: the keys typed after it bring nothing
  // new, unless they finish a title that was cut.
  const std::string titled = "\x1b]0;kim@box: ~\x07kim@box:~$ ";
  // The title's BEL lies well before the new byte and the text ends in "l", so neither test
  // applies.
  EXPECT_FALSE(ShellCwdTracker::MayHoldPrompt(titled + "l", titled.size()));
  EXPECT_TRUE(ShellCwdTracker::MayHoldPrompt(titled + "l", 0));
  EXPECT_TRUE(ShellCwdTracker::MayHoldPrompt("\x1b]0;kim@box: ~\x07", 8));
  EXPECT_TRUE(ShellCwdTracker::MayHoldPrompt("\x1b]0;kim@box: ~\x1b\\", 15));  // only the ST's backslash is new
  // One byte later the whole ST is old: 14 + 1 is below 16.
  EXPECT_FALSE(ShellCwdTracker::MayHoldPrompt("\x1b]0;kim@box: ~\x1b\\l", 16));
  // The ESC is the last old byte, at index 3, and the search starts there.
  EXPECT_TRUE(ShellCwdTracker::MayHoldPrompt("abc\x1b]7;file://box/srv\x07", 4));
  ShellCwdTracker t;
  t.LoginUser = "kim";
  t.Feed(titled);
  EXPECT_EQ(t.Cwd, "/home/kim");
  // A typed key is no prompt mark, so Feed returns early and leaves Cwd alone.
  t.Feed("l");
  t.Feed("s");
  EXPECT_EQ(t.Cwd, "/home/kim");
}

TEST(ShellMarks, MarksAcrossChunksAndBoundedCarry) {
  ShellMarks m;
  std::vector<ShellMarks::Mark> marks;
  std::string a = "out\x1b]pylonar;cwd=/srv/a=b";
  std::string b = "\x07more\x1b]pylonar;ready\x1b\\\x1b]0;title\x07";
  EXPECT_EQ(m.Process(a.data(), a.size(), marks), a);  // bytes pass unchanged
  EXPECT_TRUE(marks.empty());
  // The BEL completes the carried mark, yet only this chunk's bytes are returned. The title at the
  // end is passed over because it lacks MarkPrefix.
  EXPECT_EQ(m.Process(b.data(), b.size(), marks), b);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[0].Name, "cwd");
  EXPECT_EQ(marks[0].Value, "/srv/a=b");
  EXPECT_EQ(marks[1].Name, "ready");
  EXPECT_EQ(marks[1].Value, "");

  // An unterminated command above the carry limit is dropped, not held.
  marks.clear();
  // 12 + 5000 bytes exceed the CarryMax of 4096, so nothing is carried and the later BEL has no
  // start to close.
  std::string longOne = "\x1b]pylonar;x=" + std::string(5000, 'y');
  m.Process(longOne.data(), longOne.size(), marks);
  std::string end = "\x07";
  m.Process(end.data(), end.size(), marks);
  EXPECT_TRUE(marks.empty());
  // A lone ESC at the end waits for its next byte.
  std::string esc = "\x1b";
  std::string rest = "]pylonar;k=v\x07";
  m.Process(esc.data(), esc.size(), marks);
  m.Process(rest.data(), rest.size(), marks);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].Value, "v");
}

TEST(ShellMarks, HidingHoldsUntilTheEndMarker) {
  ShellMarks m;
  std::vector<ShellMarks::Mark> marks;
  EXPECT_EQ(m.TakeHidden(), "");
  m.BeginHide();
  std::string a = "echo typed script";
  EXPECT_EQ(m.Process(a.data(), a.size(), marks), "");
  // The dots and the marker are thrown away with the text held so far; only what follows the
  // marker comes out, behind the line erase.
  std::string b = std::string("...") + ShellMarks::EndMarker + "kim@box:~$ ";
  EXPECT_EQ(m.Process(b.data(), b.size(), marks), "\r\x1b[2Kkim@box:~$ ");
  std::string c = "plain";
  EXPECT_EQ(m.Process(c.data(), c.size(), marks), "plain");
  // This round never sees EndMarker: TakeHidden gives the text back and ends hiding, so the last
  // call passes its bytes through.
  m.BeginHide();
  m.Process(c.data(), c.size(), marks);
  EXPECT_EQ(m.TakeHidden(), "plain");
  EXPECT_EQ(m.Process(c.data(), c.size(), marks), "plain");
}

TEST(ShellMarks, SupportedShells) {
  EXPECT_TRUE(ShellMarks::Supported(true, false, false, "/bin/bash"));
  EXPECT_TRUE(ShellMarks::Supported(true, false, false, " -zsh "));
  EXPECT_FALSE(ShellMarks::Supported(true, false, false, "/usr/bin/fish"));
  EXPECT_FALSE(ShellMarks::Supported(true, false, false, "  "));
  // One flag alone is enough to refuse a shell that is otherwise accepted.
  EXPECT_FALSE(ShellMarks::Supported(false, false, false, "/bin/bash"));
  EXPECT_FALSE(ShellMarks::Supported(true, true, false, "/bin/bash"));
  EXPECT_FALSE(ShellMarks::Supported(true, false, true, "/bin/bash"));
}

}  // namespace
}  // namespace Pylonar::Ssh
