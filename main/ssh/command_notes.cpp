/*
 * Recognises well-known shell failures by the wording of an output's first non-blank line, and
 * commands for which printing nothing is an ordinary result. Both checks are plain text matching
 * without state, so a failure worded in another language gets no note.
 */
#include "main/ssh/command_notes.h"

#include <array>
#include <string_view>

#include "platform/text.h"

namespace Pylonar::Ssh {

namespace {

bool Has(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// The missing name of "bash: htop: command not found", "sh: 1: htop: not found" or zsh's
// "zsh: command not found: htop".
std::optional<std::string> MissingName(std::string_view line) {
  constexpr std::string_view zsh = "command not found: ";
  if (auto at = line.find(zsh); at != std::string_view::npos) return std::string(Sys::TrimAscii(line.substr(at + zsh.size())));
  // These endings must close the line. "sh: 1: htop: not found" loses its tail to give "sh: 1:
  // htop", and the part after the last ": " is "htop".
  for (std::string_view tail : {std::string_view(": command not found"), std::string_view(": not found")}) {
    if (line.size() <= tail.size() || line.substr(line.size() - tail.size()) != tail) continue;
    std::string_view head = line.substr(0, line.size() - tail.size());
    if (auto colon = head.rfind(": "); colon != std::string_view::npos) head = head.substr(colon + 2);
    head = Sys::TrimAscii(head);
    if (!head.empty()) return std::string(head);
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandNote> ShellNotes::Classify(const std::string& output) const {
  std::string_view rest = output, line;
  // Blank lines are skipped; the line is still empty afterwards only when the whole output is
  // blank.
  while (!rest.empty() && line.empty()) {
    const size_t end = rest.find('\n');
    line = Sys::TrimAscii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (line.empty()) return std::nullopt;
  using K = CommandNote::NoteKind;
  // The first match wins, so order matters: "Failed to connect to bus: No such file or directory"
  // is reported as missing systemd, not as a missing file.
  if (Has(line, "System has not been booted with systemd") || Has(line, "Failed to connect to bus"))
    return CommandNote{K::NoSystemd, {}};
  if (auto name = MissingName(line)) return CommandNote{K::NotFound, *name};
  if (Has(line, "no crontab for")) return CommandNote{K::NoCrontab, {}};
  if (Has(line, "not a git repository")) return CommandNote{K::NotGitRepo, {}};
  if (Has(line, "Permission denied") || Has(line, "Operation not permitted")) return CommandNote{K::Denied, {}};
  if (Has(line, "No such file or directory")) return CommandNote{K::NoSuchFile, {}};
  // The whole line must match here, so "-- No entries -- today" gets no note.
  if (line == "-- No entries --") return CommandNote{K::NoEntries, {}};
  return std::nullopt;
}

bool ShellNotes::QuietCommand(const std::string& command) const {
  static constexpr std::array<std::string_view, 12> quiet{"grep", "egrep", "fgrep", "zgrep", "rg",  "find",
                                                          "locate", "pgrep", "diff", "cmp",   "which", "comm"};
  std::string_view rest = command;
  for (;;) {
    // Each '|' ends a stage, and one quiet stage is enough: "ps aux | grep sshd" is quiet through
    // its second. "||" merely yields an empty stage, which matches nothing.
    const size_t bar = rest.find('|');
    std::string_view stage = Sys::TrimAscii(rest.substr(0, bar));
    if (stage.rfind("sudo ", 0) == 0) stage = Sys::TrimAscii(stage.substr(5));
    // The first word is compared whole, so "grepx foo" is not taken for grep.
    const std::string_view word = stage.substr(0, stage.find_first_of(" \t"));
    for (std::string_view q : quiet)
      if (word == q) return true;
    if (bar == std::string_view::npos) return false;
    rest = rest.substr(bar + 1);
  }
}

}  // namespace Pylonar::Ssh
