// Reading the managed block that the SSH server set-up keeps in a shell start-up file.
//
// The block lies between a begin and an end marker line and holds the person's aliases, a
// greeting (Base64 of its UTF-8 bytes), the name of the alias that runs the block's own
// command, and an options line. The fixed texts below are shared with the block writer.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pylonar::Text {

class BashrcBlock {
 public:
  static constexpr const char* BeginMarker = "# >>> pylonar shell set-up >>>";
  static constexpr const char* EndMarker = "# <<< pylonar shell set-up <<<";
  static constexpr const char* OptionsPrefix = "# pylonar-options:";
  static constexpr const char* ShowAliasesOff = "no-alias-list";
  static constexpr const char* UseColorOff = "no-color";
  static constexpr const char* GreetingPrefix = "# pylonar-greeting:";
  static constexpr const char* CommandAliasMark = "pylonar-menu";
  static constexpr const char* Quote = "'";
  static constexpr const char* QuoteEscape = "'\\''";
  // Line ends of files edited on Windows become plain line feeds before anything is read.
  static constexpr const char* ReplaceFrom = "\r\n";
  static constexpr const char* ReplaceTo = "\n";
  static constexpr const char* DefaultCommandAlias = "p";
  // Longer lines are never read as alias lines.
  static constexpr size_t MaxAliasLine = 4096;

  struct Alias {
    std::string Name;
    std::string Command;
    std::string Description;
    bool operator==(const Alias&) const = default;
  };

  struct Setup {
    std::vector<Alias> Aliases;
    std::string Greeting;
    std::string CommandAlias = DefaultCommandAlias;
    bool ShowAliases = true;
    bool UseColor = true;
  };

  // alias NAME='COMMAND' [# DESCRIPTION]; groups: name, inside of the quotes, description.
  static const std::regex& AliasLine();

  // (the block, or none without a begin marker; alias names defined outside the block).
  static std::pair<std::optional<Setup>, std::vector<std::string>> Parse(std::string_view text);
};

}  // namespace Pylonar::Text
