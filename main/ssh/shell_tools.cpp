/*
 * Pure text work for the terminal view: it builds command lines and reads what the server printed
 * or the terminal shows, keeping no state but tables, patterns and a script built on first use. A
 * caller runs a text such as FolderCommand's and hands its output to the matching reader,
 * FolderOf. The parsers of server output answer nullopt when the text does not fit. The row
 * readers share IsPromptRow and CommandOfRow, which tell a waiting prompt from a command line.
 */
#include "main/ssh/shell_tools.h"

#include <algorithm>
#include <cstdlib>

#include "main/ssh/shell_state.h"
#include "main/ssh/text_pattern.h"
#include "main/ssh/text_util.h"
#include "platform/text.h"

namespace Pylonar::Ssh {
namespace {

// Empty fields are kept: "a,,b" gives three, and "" gives one empty string. Text that ends in the
// separator gets a last empty field, because the loop also runs with at equal to the size.
std::vector<std::string> Split(std::string_view text, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t next = text.find(by, at);
    if (next == std::string_view::npos) next = text.size();
    out.emplace_back(text.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

// Drops the empty pieces, so the padding between the columns of a listing counts as one gap.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> out;
  for (auto& w : Split(line, ' '))
    if (!w.empty()) out.push_back(w);
  return out;
}

std::string TrimEnd(std::string_view s) { return std::string(Sys::TrimAsciiEnd(s)); }

std::string TrimStart(std::string_view s) { return std::string(Sys::TrimAsciiStart(s)); }

struct Patterns {
  // A terminal title of the form "user@host: folder".
  TextPattern Title{R"(^[^@\s]+@[^:\s]+:\s*(.+)$)"};
  // A prompt followed by the command typed after it.
  TextPattern ShellPrompt{R"([\w~/\])][$#%] ?$)"};
  // The sign must start the row or touch the character before it, and needs a space and some text
  // after it: "ana@box:~$ ls" captures "ls", while "a $ b" does not match.
  TextPattern CommandLine{R"(^(?:.*?\S)?[$#%] (.*\S.*)$)"};
  // A row that ends in a prompt sign (the folder in it may end in any character).
  TextPattern PromptRow{R"((?:^|\S)[$#%]$)"};
};
// Built on the first call and then shared; the language makes this first construction safe between
// threads.
const Patterns& P() {
  static const Patterns p;
  return p;
}

}  // namespace

const std::vector<std::string>& ShellTools::ShellProgramNames() {
  static const std::vector<std::string> names = {"bash", "zsh", "sh", "dash", "ksh", "mksh", "fish", "tcsh", "csh", "ash"};
  return names;
}

// In bash, __pyl_at arms the report: __pyl_post sets it last, just before the prompt, and the
// first command clears it, so "make; ls" reports only make. PROMPT_COMMAND saves $? first, since
// the person's own prompt commands that run next would overwrite it.
const std::string& ShellTools::IntegrationScript() {
  // One line, led by a space so that shells that skip such lines keep it out of the history.
  // bash: a DEBUG trap reports the first command after each prompt (the program's own
  // helpers and the prompt commands are skipped), PROMPT_COMMAND reports the end; zsh: its
  // preexec and precmd neighbours. The end marker is printed in two pieces so that the echo of
  // this very line never holds it.
  static const std::string script = std::string(
      " if [ -n \"$ZSH_VERSION\" ]; then "
      "__pyl_pre(){ local c=\"${1%% *}\"; printf '\\033]pylonar;cmd=%s\\007' \"${c//,/}\"; }; "
      "__pyl_post(){ printf '\\033]pylonar;done=%s\\007' \"$?\"; }; "
      "autoload -Uz add-zsh-hook; add-zsh-hook preexec __pyl_pre; add-zsh-hook precmd __pyl_post; "
      "elif [ -n \"$BASH_VERSION\" ]; then "
      "__pyl_at=; "
      "__pyl_pre(){ [ -n \"$__pyl_at\" ] || return 0; case \"$BASH_COMMAND\" in __pyl_*) return 0;; esac; "
      "__pyl_at=; local c=\"${BASH_COMMAND%% *}\"; printf '\\033]pylonar;cmd=%s\\007' \"${c//,/}\"; }; "
      "__pyl_post(){ local s=$__pyl_st; __pyl_at=1; printf '\\033]pylonar;done=%s\\007' \"$s\"; }; "
      "trap '__pyl_pre' DEBUG; "
      "PROMPT_COMMAND=\"__pyl_st=\\$?;__pyl_at=;${PROMPT_COMMAND:+$PROMPT_COMMAND;}__pyl_post\"; "
      "fi; printf '\\033]pylonar;ready\\007__PYLONAR_%s__' READY\r");
  return script;
}

std::string ShellTools::Prefixed(const std::string& command, Hosts::HostOs os) {
  return os == Hosts::HostOs::WINDOWS ? command : std::string(CommandPrefix) + command;
}

// A POSIX shell expands nothing between single quotes, so only the quote itself needs work: close,
// escaped quote, open again. Empty text becomes '' and stays an argument.
std::string ShellTools::Quote(std::string_view text) {
  std::string out = QuoteText;
  for (char c : text) {
    if (c == '\'') out += QuoteEscape;
    else out += c;
  }
  return out + QuoteText;
}

bool ShellTools::ServerRunsWindows(std::string_view identification) {
  return Text::Lower(identification).find(WindowsMarker) != std::string::npos;
}

// The identification can only disprove a saved WINDOWS, which falls back to LINUX. It does not
// tell the other systems apart, so MAC or OTHER stays.
Hosts::HostOs ShellTools::OsAfter(Hosts::HostOs current, bool serverWindows) {
  if (serverWindows) return Hosts::HostOs::WINDOWS;
  return current == Hosts::HostOs::WINDOWS ? Hosts::HostOs::LINUX : current;
}

std::optional<int> ShellTools::ShellProcess(std::string_view listing, int64_t sessionAgeSec) {
  std::optional<int> best;
  int64_t bestGap = 0;
  for (const auto& line : Split(listing, '\n')) {
    auto parts = Words(TrimEnd(line));
    if (parts.size() < 4 || parts[2] == NoTerminal) continue;
    char* end = nullptr;
    long pid = std::strtol(parts[0].c_str(), &end, 10);
    // A leftover character after the number rejects rows such as "x1 60 pts/4 bash"; the upper
    // bound keeps the later cast to int exact.
    if (*end || pid <= 0 || pid > 0x7fffffff) continue;
    double elapsed = std::strtod(parts[1].c_str(), &end);
    if (*end || parts[1].empty()) continue;
    std::string name = parts[3];
    // A login shell is listed with a leading dash: "-bash" is looked up as "bash".
    name.erase(0, name.find_first_not_of('-'));
    const auto& shells = ShellProgramNames();
    if (std::find(shells.begin(), shells.end(), name) == shells.end()) continue;
    int64_t gap = std::llabs(static_cast<int64_t>(elapsed) - sessionAgeSec);
    // On equal gaps the process listed first stays. With age 60, elapsed 61 (gap 1) beats 70 (gap
    // 10).
    if (!best || gap < bestGap) best = static_cast<int>(pid), bestGap = gap;
  }
  if (best && bestGap < AgeToleranceSec) return best;
  return std::nullopt;
}

// Errors are discarded, so a process that has gone leaves empty output, which FolderOf turns into
// nullopt.
std::string ShellTools::FolderCommand(int pid) { return "readlink /proc/" + std::to_string(pid) + "/cwd 2>/dev/null"; }

std::optional<std::string> ShellTools::FolderOf(std::string_view output) {
  // A folder name may end in spaces; only the line end is trimmed.
  std::string f(output);
  while (!f.empty() && (f.back() == '\n' || f.back() == '\r')) f.pop_back();
  // Only one absolute path passes; a line break left inside means more than one line, or a name
  // that cannot be told from that.
  if (f.empty() || f[0] != '/' || f.find('\n') != std::string::npos) return std::nullopt;
  return f;
}

std::optional<std::pair<std::string, std::string>> ShellTools::ParseProbe(std::string_view output) {
  auto lines = Split(Text::RemoveAll(output, ProbeDroppedText), '\n');
  // The second line may be empty: "/home/ana\n" gives the home with an empty login shell.
  if (lines.size() < 2 || lines[0].rfind('/', 0) != 0) return std::nullopt;
  return std::make_pair(Text::Trim(lines[0]), Text::Trim(lines[1]));
}

std::string ShellTools::FolderFromTitle(const std::optional<std::string>& tracked, const std::string& title) {
  if (tracked && !tracked->empty()) return *tracked;
  if (auto m = P().Title.Last(title)) {
    std::string f = Text::Trim(m->Group(1));
    // "/var/log/" becomes "/var/log", but the root "/" keeps its only character.
    if (f.size() > 1 && f.back() == '/') f.pop_back();
    if (!f.empty()) return f;
  }
  return HomeSign;
}

std::string ShellTools::CwdPrefix(const std::string& folder) {
  if (folder == HomeSign) return HomeCd;
  // The shell expands a tilde only outside quotes, so "~/" stays bare and just the rest is quoted.
  // The "--" in CdStart keeps a folder such as "-rf" from being read as options.
  if (folder.rfind("~/", 0) == 0) return std::string(CdStart) + "~/" + Quote(folder.substr(2)) + CdEnd;
  return std::string(CdStart) + Quote(folder) + CdEnd;
}

std::vector<std::string> ShellTools::SplitList(std::string_view value) {
  std::vector<std::string> out;
  for (auto& e : Split(value, ','))
    if (auto t = Text::Trim(e); !t.empty()) out.push_back(t);
  return out;
}

bool ShellTools::IsPromptRow(std::string_view row) {
  // PromptRow expects the sign at the very end, so the blanks after it go first; one space is put
  // back for EndsWithPrompt.
  std::string t = TrimEnd(row);
  return P().PromptRow.Search(t) || PromptInfo::EndsWithPrompt(t + " ");
}

bool ShellTools::IsShellPrompt(std::string_view line) { return P().ShellPrompt.Search(line); }

std::optional<std::string> ShellTools::CommandOfRow(std::string_view row) {
  if (auto m = P().CommandLine.Last(TrimEnd(row))) return Text::Trim(m->Group(1));
  return std::nullopt;
}

std::optional<std::string> ShellTools::RunningFromRows(const std::vector<std::string>& rows) {
  if (rows.empty()) return std::nullopt;
  // A cursor row with a prompt, or with a command still being typed, means that the shell is
  // waiting.
  if (IsPromptRow(rows[0]) || CommandOfRow(rows[0])) return std::nullopt;
  for (size_t i = 1; i < rows.size(); ++i)
    if (auto c = CommandOfRow(rows[i])) return c;
  return std::string();
}

std::optional<std::string> ShellTools::DoneFromRows(const std::vector<std::string>& rows) {
  if (rows.empty() || !IsPromptRow(rows[0])) return std::nullopt;
  std::string prompt = Text::Trim(rows[0]);
  std::vector<std::string> lines;  // newest first
  for (size_t i = 1; i < rows.size() && lines.size() < 2; ++i) {
    std::string row = TrimStart(rows[i]);
    // A row that starts with the current prompt is the earlier command line, where the output
    // begins. A one-character prompt such as "$" is too likely to start an output row as well, so
    // it is not compared.
    if (prompt.size() > 1 && row.rfind(prompt, 0) == 0) {
      // Without output the typed command stands in for it: "ana@box:~$ touch x" yields "touch x".
      if (lines.empty()) {
        std::string typed = Text::Trim(std::string_view(row).substr(prompt.size()));
        if (!typed.empty()) lines.push_back(typed);
      }
      break;
    }
    if (IsPromptRow(row)) break;
    if (!Text::Trim(row).empty()) lines.push_back(TrimEnd(rows[i]));
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += (out.empty() ? "" : DoneSeparator) + *it;
  return out;
}

}  // namespace Pylonar::Ssh
