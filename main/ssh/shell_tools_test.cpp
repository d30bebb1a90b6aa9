// The shell tools' rules as tables, and the quoting of hostile names through a real shell.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "main/ssh/shell_tools.h"
#include "main/ssh/testdata/ssh_server.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Ssh {
namespace {

namespace fs = std::filesystem;
using Hosts::HostOs;

// Names a person or a server may hand over, each able to run a command when quoted badly.
const std::vector<std::string>& HostileNames() {
  static const std::vector<std::string> names = {
      "it's", "a'b'c", "$(touch pwned)", "`touch pwned`", "x\"; touch pwned; \"", "'; touch pwned; '",
      "-rf", "sp ace  ", "new\nline", "back\\slash'", "$HOME", "~user",
  };
  return names;
}

TEST(ShellTools, HostileNamesReachTheShellAsTheyAre) {
  // Each name becomes a real folder; the prefix changes into it and `pwd` prints it back,
  // and nothing that the names hold runs.
  fs::path root = fs::temp_directory_path() / ("pylonar-quote-" + std::to_string(getpid()));
  fs::create_directories(root);
  for (const auto& name : HostileNames()) {
    fs::path dir = root / name;
    ASSERT_TRUE(fs::create_directories(dir)) << name;
    std::string command = ShellTools::CwdPrefix(dir.string()) + "pwd";
    for (const char* shell : {"/bin/sh", "/bin/bash"}) {
      int status = -1;
      std::string out = Tests::RunTool({shell, "-c", command}, &status);
      EXPECT_EQ(status, 0) << shell << " " << command;
      EXPECT_EQ(out, dir.string() + "\n") << shell << " " << command;
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
  }
  // "~/" stays outside the quotes and still means the home folder.
  int status = -1;
  std::string out = Tests::RunTool({"/bin/sh", "-c", "HOME=" + root.string() + "; " + ShellTools::CwdPrefix("~/it's") + "pwd"}, &status);
  EXPECT_EQ(out, (root / "it's").string() + "\n");
  out = Tests::RunTool({"/bin/sh", "-c", "HOME=" + root.string() + "; " + ShellTools::CwdPrefix("~") + "pwd"}, &status);
  EXPECT_EQ(out, root.string() + "\n");
  fs::remove_all(root);
}

TEST(ShellTools, QuotingAndPrefixes) {
  EXPECT_EQ(ShellTools::Quote("a'b"), "'a'\\''b'");
  EXPECT_EQ(ShellTools::Quote(""), "''");
  EXPECT_EQ(ShellTools::CwdPrefix("~"), ShellTools::HomeCd);
  EXPECT_EQ(ShellTools::CwdPrefix("~/x y"), "cd -- ~/'x y' 2>/dev/null; ");
  EXPECT_EQ(ShellTools::CwdPrefix("/srv/it's"), "cd -- '/srv/it'\\''s' 2>/dev/null; ");
  EXPECT_EQ(ShellTools::Prefixed("ls", HostOs::LINUX), std::string(ShellTools::CommandPrefix) + "ls");
  EXPECT_EQ(ShellTools::Prefixed("dir", HostOs::WINDOWS), "dir");
}

TEST(ShellTools, ServerSystemFromItsIdentification) {
  struct Case {
    const char* ident;
    HostOs saved, after;
  } cases[] = {
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", HostOs::LINUX, HostOs::LINUX},
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", HostOs::WINDOWS, HostOs::LINUX},
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", HostOs::MAC, HostOs::MAC},
      {"SSH-2.0-OpenSSH_for_Windows_8.1", HostOs::LINUX, HostOs::WINDOWS},
      {"SSH-2.0-OpenSSH_9.2 WINDOWS-build", HostOs::OTHER, HostOs::WINDOWS},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellTools::OsAfter(c.saved, ShellTools::ServerRunsWindows(c.ident)), c.after) << c.ident;
}

TEST(ShellTools, ShellProcessNearestToTheSessionsAge) {
  std::string listing =
      "  101   4000 pts/0    bash\n"
      "  202     61 pts/1    -bash\n"
      "  303     60 ?        bash\n"    // no terminal: a command's own shell
      "  404     59 pts/2    vim\n"     // not a shell
      "  505     70 pts/3    zsh\n"
      "garbage line\n"
      "  x1     60 pts/4    bash\n";
  EXPECT_EQ(ShellTools::ShellProcess(listing, 60), 202);
  EXPECT_EQ(ShellTools::ShellProcess(listing, 72), 505);
  // Nothing within 15 s of the age.
  EXPECT_EQ(ShellTools::ShellProcess(listing, 2000), std::nullopt);
  EXPECT_EQ(ShellTools::ShellProcess("", 10), std::nullopt);
  EXPECT_EQ(ShellTools::FolderOf("/srv/a b \n"), "/srv/a b ");
  EXPECT_EQ(ShellTools::FolderOf("readlink: missing\n"), std::nullopt);
  EXPECT_EQ(ShellTools::FolderOf(""), std::nullopt);
  auto probe = ShellTools::ParseProbe("/home/ana\r\n/usr/bin/zsh\r\n");
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->first, "/home/ana");
  EXPECT_EQ(probe->second, "/usr/bin/zsh");
  EXPECT_EQ(ShellTools::ParseProbe("no home\n/bin/sh\n"), std::nullopt);
  EXPECT_EQ(ShellTools::ParseProbe("/home/ana"), std::nullopt);
}

TEST(ShellTools, FolderFromTitleAndMarks) {
  EXPECT_EQ(ShellTools::FolderFromTitle("/srv", "ana@box: /etc"), "/srv");
  EXPECT_EQ(ShellTools::FolderFromTitle(std::nullopt, "ana@box: /var/log/"), "/var/log");
  EXPECT_EQ(ShellTools::FolderFromTitle(std::nullopt, "ana@box: ~/src"), "~/src");
  EXPECT_EQ(ShellTools::FolderFromTitle(std::nullopt, "vim notes.txt"), "~");
  EXPECT_EQ(ShellTools::SplitList(" git , ,docker,"), (std::vector<std::string>{"git", "docker"}));
  EXPECT_TRUE(ShellTools::SplitList("").empty());
}

TEST(ShellTools, RunningAndFinishedCommandsFromTheRows) {
  using Rows = std::vector<std::string>;
  struct Case {
    Rows rows;  // newest first
    std::optional<std::string> running, done;
  } cases[] = {
      // At a prompt: nothing runs; the output's last line is reported...
      {{"ana@box:~$ ", "3 files", "ana@box:~$ ls | wc -l"}, std::nullopt, "3 files"},
      // ... or, without output, the command line.
      {{"ana@box:~$ ", "ana@box:~$ touch x"}, std::nullopt, "touch x"},
      // Output of two lines after the command: the two newest lines, oldest first.
      {{"ana@box:~$ ", "b", "a", "ana@box:~$ printf 'a\\nb\\n'"}, std::nullopt, "a · b"},
      // A command still running under its command line.
      {{"", "ana@box:/srv$ sleep 30"}, "sleep 30", std::nullopt},
      {{"50 percent", "ana@box:/srv$ make -j4"}, "make -j4", std::nullopt},
      // The cursor on a typed but unfinished command line: nothing runs.
      {{"ana@box:~$ vi"}, std::nullopt, std::nullopt},
      // Something runs whose command line scrolled away.
      {{"line", "line", "line"}, std::string(), std::nullopt},
      {{}, std::nullopt, std::nullopt},
      // A one-character prompt is not compared; the rows above it are collected.
      {{"$ ", "done", "$ make"}, std::nullopt, "$ make · done"},
      {{"", "$ sleep 9"}, "sleep 9", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellTools::RunningFromRows(c.rows), c.running) << (c.rows.empty() ? "" : c.rows[0]);
    EXPECT_EQ(ShellTools::DoneFromRows(c.rows), c.done) << (c.rows.empty() ? "" : c.rows[0]);
  }
}

}  // namespace
}  // namespace Pylonar::Ssh
