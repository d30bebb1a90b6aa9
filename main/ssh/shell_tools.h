// The rules of the commands the terminal view runs beside its shell, without any connection:
// the command prefix, the server's operating system from its identification, the shell's
// process and folder, the folder prefix of commands, the shell integration script and its
// marks, and the running command read from the terminal's rows.
//
// Folders and file names come from the server's output or from a person and may hold any
// character: they reach a command line only through Quote, the exact POSIX single-quote form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/hosts/host.h"

namespace Pylonar::Ssh {

class ShellTools {
 public:
  // Put before every command run on a host that is not a Windows host: the system folders
  // that a non-interactive shell's path may lack.
  static constexpr const char* CommandPrefix = "PATH=\"$PATH:/usr/local/sbin:/usr/sbin:/sbin\"; ";
  // A server whose identification holds this text (any case) runs Windows.
  static constexpr const char* WindowsMarker = "windows";

  // The processes of the logged-in account: id, elapsed seconds, terminal, program name.
  static constexpr const char* ProcessListCommand = "ps -o pid=,etimes=,tty=,comm= -u \"$(id -u)\" 2>/dev/null";
  // The terminal column of a process without a terminal.
  static constexpr const char* NoTerminal = "?";
  static constexpr int ListingTimeoutSec = 8;
  static constexpr int64_t ListingEveryMs = 20000;
  static constexpr int64_t AgeToleranceSec = 15;
  static const std::vector<std::string>& ShellProgramNames();

  // The home folder and the login shell, one a line.
  static constexpr const char* ShellProbeCommand = "printf '%s\\n%s\\n' \"$HOME\" \"$SHELL\"";
  static constexpr const char* ProbeDroppedText = "\r";
  static constexpr int ProbeTimeoutSec = 8;

  // Quoting for a POSIX shell: the text in single quotes, each quote inside as '\''.
  static constexpr const char* QuoteText = "'";
  static constexpr const char* QuoteEscape = "'\\''";
  static constexpr const char* HomeSign = "~";
  static constexpr const char* HomeCd = "cd ~ 2>/dev/null; ";
  static constexpr const char* CdStart = "cd -- ";
  static constexpr const char* CdEnd = " 2>/dev/null; ";

  // The marks of the integration script (after ShellMarks::MarkPrefix).
  static constexpr const char* ReadyMark = "ready";
  static constexpr const char* ListMark = "cmd";
  static constexpr const char* ValueMark = "done";
  // Typed into a bash or zsh shell at its prompt; ends with ShellMarks::EndMarker.
  static const std::string& IntegrationScript();

  // ---- commands ----
  static std::string Prefixed(const std::string& command, Hosts::HostOs os);
  static std::string Quote(std::string_view text);

  // ---- the server's operating system ----
  static bool ServerRunsWindows(std::string_view identification);
  // The host's operating system after the identification arrived.
  static Hosts::HostOs OsAfter(Hosts::HostOs current, bool serverWindows);

  // ---- the shell's folder ----
  // The id of the interactive shell among the listed processes: the shell whose elapsed time
  // is nearest to the session's age, when that is within the tolerance.
  static std::optional<int> ShellProcess(std::string_view listing, int64_t sessionAgeSec);
  static std::string FolderCommand(int pid);
  static std::optional<std::string> FolderOf(std::string_view output);
  // (home, login shell) of the probe's output.
  static std::optional<std::pair<std::string, std::string>> ParseProbe(std::string_view output);
  // The folder for command prefixes: the tracked one, else the title's, else the home sign.
  static std::string FolderFromTitle(const std::optional<std::string>& tracked, const std::string& title);
  // "cd" to the folder before a command.
  static std::string CwdPrefix(const std::string& folder);

  // ---- marks ----
  static std::vector<std::string> SplitList(std::string_view value);

  // ---- the terminal's rows (newest first, the cursor's row at [0]) ----
  static bool IsPromptRow(std::string_view row);
  // A shell's own prompt only: a prompt sign ($, #, %) right after a name, a folder or a
  // bracket (a REPL's ">" or a question does not count).
  static bool IsShellPrompt(std::string_view line);
  // The command typed after a prompt on the row, or none.
  static std::optional<std::string> CommandOfRow(std::string_view row);
  // None: nothing runs; an empty text: something runs whose command line is not in view.
  static std::optional<std::string> RunningFromRows(const std::vector<std::string>& rows);
  // When the cursor's row is a prompt: the lines that tell what ended (oldest first, joined by
  // DoneSeparator); none while a command still runs.
  static std::optional<std::string> DoneFromRows(const std::vector<std::string>& rows);
  static constexpr const char* DoneSeparator = " · ";
};

}  // namespace Pylonar::Ssh
