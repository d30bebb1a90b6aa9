// Shell quoting and local file names for the SSH file panes.
//
// Posix quotes a text as one word for a POSIX shell on the remote host: plain single quotes
// (every POSIX shell reads them), with control characters written as $'\ooo' pieces, which
// bash, zsh, ksh and busybox read (shells without that form, such as Debian 12's dash,
// cannot take control characters in an argument from a command line at all). Windows wraps
// a text for a Windows remote shell, or refuses it when that cannot be done safely. LeafName
// makes a safe local file name from a remote path, and IsRisky tells whether opening a file
// of that name could run code.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace Pylonar::Text {

class TermQuote {
 public:
  static constexpr const char* PosixOpen = "'";
  static constexpr const char* PosixEscapePrefix = "'$'\\";
  static constexpr const char* PosixEscapeSuffix = "''";
  static constexpr const char* PosixApostrophe = "'\\''";
  static constexpr const char* WindowsQuote = "\"";
  static constexpr const char* LeafReplacement = "_";
  static constexpr const char* LeafDefault = "download";
  static constexpr size_t LeafMaxUnits = 200;

  static std::string Posix(std::string_view text);
  static std::optional<std::string> Windows(std::string_view text);
  static std::string LeafName(std::string_view path);
  // The name's extension (trailing dots and spaces ignored) is in the risky set.
  static bool IsRisky(std::string_view name);
  // IsRisky of the file's name, or the local file is a program or script by itself: an
  // execute permission bit, an ELF header or a "#!" line at its start.
  static bool IsRiskyFile(const std::filesystem::path& file);
  static const std::set<std::string>& RiskyExtensions();
};

}  // namespace Pylonar::Text
