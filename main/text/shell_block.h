// The managed block that the SSH server set-up keeps in a shell start-up file, and the login
// banner it shows.
//
// The block lies between a begin and an end marker line and holds the person's aliases, a
// greeting (Base64 of its UTF-8 bytes), the name of the alias that shows the banner again,
// and an options line. The fixed texts below are shared by the reader and the writer:
// whatever Build writes, Parse reads back.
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
  static constexpr const char* QuoteMark = "'";
  static constexpr const char* QuoteEscape = "'\\''";
  // Line ends of files edited on Windows become plain line feeds before anything is read.
  static constexpr const char* ReplaceFrom = "\r\n";
  static constexpr const char* ReplaceTo = "\n";
  static constexpr const char* DefaultCommandAlias = "p";
  // Longer lines are never read as alias lines.
  static constexpr size_t MaxAliasLine = 4096;
  // The options line lists each option's on or off word.
  static constexpr const char* ShowAliasesOn = "alias-list";
  static constexpr const char* UseColorOn = "color";
  static constexpr const char* AliasLead = "alias ";
  static constexpr const char* NameSeparator = "=";
  static constexpr const char* CommentLead = "  # ";
  // The files beside each other in the remote home folder.
  static constexpr const char* StartupSuffix = "/.bashrc";
  static constexpr const char* BackupSuffix = "/.bashrc.pylonar-backup";
  static constexpr const char* BannerSuffix = "/.pylonar_banner";
  // The help alias and the block's last lines show the banner file (interactive shells only).
  static constexpr const char* HelpCommand = "cat ~/.pylonar_banner 2>/dev/null";
  static constexpr const char* Tail = "case $- in *i*) [ -r ~/.pylonar_banner ] && cat ~/.pylonar_banner ;; esac\n";
  // The banner's frame and separator lines, and the lead and separator of an alias entry.
  static constexpr const char* FrameText = "================================================";
  static constexpr const char* SeparatorText = "------------------------------------------------";
  static constexpr const char* EntryLead = "  ";
  static constexpr const char* EntrySeparator = "   ";
  // ANSI colours of the banner's kinds.
  static constexpr const char* FrameColour = "\x1b[36m";
  static constexpr const char* HeadingColour = "\x1b[1;33m";
  static constexpr const char* EntryColour = "\x1b[32m";
  static constexpr const char* HintColour = "\x1b[2m";
  static constexpr const char* ColourEnd = "\x1b[0m";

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

  enum class BannerKind { Frame, Heading, Plain, Entry, Hint };
  struct BannerLine {
    std::string Text;
    BannerKind Kind = BannerKind::Plain;
    bool operator==(const BannerLine&) const = default;
  };

  // alias NAME='COMMAND' [# DESCRIPTION]; groups: name, inside of the quotes, description.
  static const std::regex& AliasLine();

  // (the block, or none without a begin marker; alias names defined outside the block).
  static std::pair<std::optional<Setup>, std::vector<std::string>> Parse(std::string_view text);

  // The text with the block written in place of the first whole block (a begin marker line
  // and the first end marker line after it, with the line feed that follows), else appended.
  // Aliases without a name or a command are left out; an empty CommandAlias writes no help
  // alias.
  static std::string Build(std::string_view text, const Setup& setup);
  // The text in quotes, each quote inside written as the quote escape.
  static std::string Quote(std::string_view text);
  static std::vector<BannerLine> BannerLines(const Setup& setup);
  // The banner file: one line each, coloured by kind when UseColor is set (plain lines never).
  static std::string BannerText(const Setup& setup);
};

}  // namespace Pylonar::Text
