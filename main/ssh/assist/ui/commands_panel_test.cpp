// The commands panel over a real shell of this machine: what a command prints, or the card that
// explains a failure, an empty output, a run that failed or one that did not answer in time.
#include "main/ssh/assist/ui/commands_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "main/base/lang.h"
#include "main/ssh/assist/ui/assist_host.h"
#include "main/ssh/command_notes.h"
#include "main/kit/kit_test_app.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

using Base::Lang;

// Runs each command with this machine's shell; `fails` makes a run give nothing, after
// `waitMs` of the program's clock.
struct ShellHost : AssistHost {
  std::optional<std::string> Run(const std::string& command, int seconds) override {
    if (fails) {
      if (clock) (*clock)->Advance(waitMs);
      return std::nullopt;
    }
    auto r = Sys::RunProcess({"/bin/sh", "-c", command}, {.timeoutMs = Tests::Scaled(int64_t{seconds} * 1000)});
    return r.out + r.err;
  }
  void Transcript(std::function<void(std::string)> done) override { done(""); }
  void Type(const std::string&) override {}
  std::string DisplayName() const override { return "this PC"; }
  std::string HostId() const override { return "shell"; }
  std::optional<std::string> PickRemotePath(QWidget*) override { return picked; }
  std::optional<std::string> picked;
  bool fails = false;
  int64_t waitMs = 0;
  Tests::ScopedFakeClock* clock = nullptr;
};

std::string CardTitle(CommandsPanel& panel) {
  QWidget* card = panel.Card();
  if (!card) return {};
  auto* title = card->findChild<QLabel*>("title");
  return title ? title->text().toStdString() : std::string("?");
}

std::string RunIn(CommandsPanel& panel, const std::string& command) {
  panel.Line()->setText(QString::fromStdString(command));
  panel.RunLine();
  EXPECT_TRUE(Tests::PumpUntil([&] { return !panel.Running(); }, 20000)) << command;
  return CardTitle(panel);
}

// The path button puts the picked path in at the caret as a word of its own; a closed picker
// changes nothing.
TEST(CommandsPanel, APickedPathGoesInAtTheCaret) {
  Tests::KitApp();
  ShellHost host;
  CommandsPanel panel(host);
  auto* pick = panel.findChild<QPushButton*>("pickPath");
  ASSERT_TRUE(pick);
  struct Case {
    const char* line;
    int caret;
    std::optional<std::string> picked;
    const char* after;
  } cases[] = {
      {"", 0, "/var/log", "/var/log"},
      {"tail -n 5", 9, "'/srv/it'\\''s here'", "tail -n 5 '/srv/it'\\''s here'"},
      {"ls  -l", 3, "/tmp", "ls /tmp -l"},
      {"cp x", 2, "/etc", "cp /etc x"},
      {"cat", 3, std::nullopt, "cat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    panel.Line()->setText(c.line);
    panel.Line()->setCursorPosition(c.caret);
    host.picked = c.picked;
    pick->click();
    EXPECT_EQ(panel.Line()->text().toStdString(), c.after);
  }
}

TEST(CommandsPanel, AnOutputOrTheCardThatExplainsIt) {
  Tests::KitApp();
  ShellHost host;
  CommandsPanel panel(host);
  struct Case {
    const char* command;
    std::string title;  // empty: the output itself shows
  };
  const Case cases[] = {
      {"echo hello", ""},
      {"nosuchtool-pl", Lang::TrFormat("{0} 명령이 서버에 없습니다", "nosuchtool-pl")},
      {"cat /nonexistent-pl", ""},  // filled below: the missing file's card
      {"grep nothing-here /dev/null", Lang::Tr("찾은 것이 없습니다")},
      {"true", Lang::Tr("출력이 없습니다")},
  };
  const std::string missingFile = RunIn(panel, "cat /nonexistent-pl");
  EXPECT_FALSE(missingFile.empty()) << "no card for a missing file";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string title = RunIn(panel, c.command);
    if (std::string(c.command) == "cat /nonexistent-pl") {
      EXPECT_EQ(title, missingFile);
      continue;
    }
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(panel.Output()->isVisibleTo(&panel), c.title.empty());
  }
  EXPECT_EQ(panel.Output()->toPlainText().toStdString(), "");
  RunIn(panel, "echo hello");
  EXPECT_EQ(panel.Output()->toPlainText().toStdString(), "hello\n");
  EXPECT_EQ(panel.Card(), nullptr) << "an old card stayed over a good output";
}

// A run that gives nothing is a failure, unless it took the whole wait: then the command did not
// answer in time. One millisecond short of the wait is still a failure.
TEST(CommandsPanel, NothingBackIsAFailureOrNoAnswerInTime) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock;
  ShellHost host;
  host.fails = true;
  host.clock = &clock;
  CommandsPanel panel(host);
  const std::string failed = Lang::Tr("명령을 실행하지 못했습니다");
  const std::string slow = Lang::TrFormat("{0}초 안에 답이 없습니다", CommandsPanel::RunSeconds);
  host.waitMs = int64_t{CommandsPanel::RunSeconds} * 1000 - 1;
  EXPECT_EQ(RunIn(panel, "sleep 100"), failed);
  host.waitMs = int64_t{CommandsPanel::RunSeconds} * 1000;
  EXPECT_EQ(RunIn(panel, "sleep 100"), slow);
  host.waitMs = 0;
  EXPECT_EQ(RunIn(panel, "uptime"), failed);
}

TEST(ShellNotes, FirstLineNamesTheFailure) {
  using K = CommandNote::NoteKind;
  const ShellNotes notes;
  struct Case {
    const char* output;
    std::optional<K> kind;
    const char* detail;
  };
  const Case cases[] = {
      {"bash: htop: command not found\n", K::NotFound, "htop"},
      {"sh: 1: htop: not found\n", K::NotFound, "htop"},
      {"zsh: command not found: htop", K::NotFound, "htop"},
      {"\n  \ncat: /etc/shadow: Permission denied\n", K::Denied, ""},
      {"no crontab for kim\n", K::NoCrontab, ""},
      {"ls: cannot access 'x': No such file or directory\n", K::NoSuchFile, ""},
      {"System has not been booted with systemd as init system (PID 1). Can't operate.\n", K::NoSystemd, ""},
      {"fatal: not a git repository (or any of the parent directories): .git\n", K::NotGitRepo, ""},
      {"-- No entries --\n", K::NoEntries, ""},
      // Near misses: the failure not on the first line, a look-alike, nothing at all.
      {"total 0\nbash: htop: command not found\n", std::nullopt, ""},
      {"found: command not founds\n", std::nullopt, ""},
      {"-- No entries -- today\n", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto note = notes.Classify(c.output);
    ASSERT_EQ(note.has_value(), c.kind.has_value());
    if (!note) continue;
    EXPECT_EQ(note->Kind, *c.kind);
    EXPECT_EQ(note->Detail, c.detail);
  }
  for (const char* quiet : {"grep x /etc/hosts", "  sudo find / -name x", "ps aux | grep sshd", "diff a b"})
    EXPECT_TRUE(notes.QuietCommand(quiet)) << quiet;
  for (const char* loud : {"ls", "grepx foo", "echo grep", "cat a || tail b"}) EXPECT_FALSE(notes.QuietCommand(loud)) << loud;
}

}  // namespace
}  // namespace Pylonar::Ssh
