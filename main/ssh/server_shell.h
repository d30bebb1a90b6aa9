// The remote side of a terminal before and while its shell starts: the interactive channel
// (ServerShell), the server's locale (ServerLocale), the terminal's character sets
// (TermCharsets) and shells kept in tmux sessions across disconnects (TmuxKeep).
//
// Texts from the server (locale names, session names) only ever reach a command line through
// the POSIX quoting of TermQuote.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/ssh/ssh_client.h"

namespace Pylonar::Ssh {

// Terminal mode opcodes (RFC 4254, section 8) that the terminal sets.
namespace TermMode {
constexpr uint8_t Iutf8 = 42;
}

class ServerShell {
 public:
  static constexpr const char* FallbackLogText = "ssh: shell start fell back to a plain shell: ";
  // The start of the user's login shell, and the mode command put before it for modes that
  // libssh 0.10 cannot carry in its "pty-req" (it always sends its own default modes).
  static constexpr const char* ShellCommand = "exec \"${SHELL:-/bin/sh}\" -l";
  static constexpr const char* Utf8ModeCommand = "stty iutf8 2>/dev/null; ";

  using Env = std::vector<std::pair<std::string, std::string>>;

  // Opens a session channel with a pseudo-terminal, sends the environment and starts the
  // command, the shell with the secondary locale, or the plain shell. Any failure of that
  // set-up is logged and replaced by the client's plain shell; only a failure of that
  // reaches the caller (SshError).
  static std::unique_ptr<ShellStream> Open(SshClient& client, const std::string& term, int cols, int rows,
                                           const TermModes& modes, size_t bufferSize, const Env& env,
                                           const std::optional<std::string>& command);
  // The program that Open starts ("shell" when none is needed); exposed for the tests.
  static std::optional<std::string> StartCommand(const TermModes& modes, const Env& env,
                                                 const std::optional<std::string>& command);
};

class ServerLocale {
 public:
  static constexpr const char* PrimaryVariable = "LANG";
  static constexpr const char* SecondaryVariable = "LC_ALL";
  static constexpr const char* KoreanPrefix = "ko_KR.";
  static constexpr const char* EnglishPrefix = "en_US.";
  static constexpr const char* Utf8Names[3] = {"C.UTF-8", "en_US.UTF-8", "ko_KR.UTF-8"};
  static constexpr const char* Utf8Normal = "utf8";
  static constexpr const char* Utf8Suffix = ".utf8";
  static constexpr const char* Separator = ".";
  static constexpr const char* NormalizeRemoved = "-";
  // Servers whose identification holds this text get no query (not a POSIX shell).
  static constexpr const char* SkipIdentification = "windows";
  static constexpr const char* QueryCommand =
      "printf '%s\\n' \"${LC_ALL:-${LC_CTYPE:-$LANG}}\"; locale -a 2>/dev/null";
  static constexpr int64_t QueryTimeoutMs = 5000;

  static std::optional<std::string> Query(SshClient& client);
  // korean: the program shows Korean (the preferred locale's prefix).
  static ServerShell::Env Choose(bool korean, const std::string& charsetName, const std::optional<std::string>& output);
  static std::string Normalize(std::string_view locale);
};

class TermCharsets {
 public:
  struct Charset {
    std::string Id;
    std::string Label;
    std::string EncodingName;
    std::string LocaleName;
  };
  static const std::vector<Charset>& All();
  static const Charset& Find(std::string_view id);
  // The iconv name of the entry's encoding; "UTF-8" when the system has no such encoding.
  static std::string EncodingOf(std::string_view id);
};

class TmuxKeep {
 public:
  // The host option that keeps the shell in a tmux session on the server (a boolean; absent:
  // the program's setting).
  static constexpr const char* HostOption = "tmuxKeep";
  struct Live {
    std::string Name;
    int32_t Attached = 0;
    int64_t Activity = 0;
    std::string Info;
  };
  struct Probed {
    std::vector<Live> Sessions;
    int64_t Now = 0;
  };
  struct Choice {
    std::string Name;
    bool Exists = false;
    bool Reattach = false;
    std::optional<std::string> NewName;
  };

  static constexpr const char* Header = "PYLONAR-TMUX";
  static constexpr const char* SessionPrefix = "pylonar-";
  // Sessions of closed tabs, free for the next tab to take over.
  static constexpr const char* FreePrefix = "pylonar-free-";
  static constexpr int64_t IdleSeconds = 120;
  static constexpr const char* ProbeCommand =
      "command -v tmux >/dev/null 2>&1 && { echo PYLONAR-TMUX; date +%s; "
      "tmux list-sessions -F '#{session_name} #{session_attached} #{session_activity} #{session_windows}' "
      "2>/dev/null; true; }";
  static constexpr int64_t ProbeTimeoutMs = 5000;
  static constexpr int64_t EndTimeoutMs = 3000;

  static std::optional<Probed> Parse(std::string_view output);
  static Choice Claim(const Probed& probed, const std::optional<std::string>& wanted, const std::string& newName);
  static Choice Choose(const Probed& probed, const std::optional<std::string>& wanted, const std::string& newName);
  static void Release(const std::string& name);
  // A fresh session name of the program.
  static std::string NewSessionName();
  // Attaches to `session` (creating it with `env` when it does not run), renaming it to
  // `newName` first when given.
  static std::string Command(const std::string& session, const std::optional<ServerShell::Env>& env,
                             const std::optional<std::string>& newName);
  // Run when the tab closes: the session is renamed into the free prefix for the next tab.
  static std::string EndCommand(const std::string& session);
};

}  // namespace Pylonar::Ssh
