// Reading of the shell start-up block.
// GCC 12 reports a false "may be used uninitialized" inside std::function when it inlines the
// regular-expression compiler with the sanitizers on; the code is sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "main/text/shell_block.h"

#include <cstdint>

#include "main/text/host_text.h"
#include "main/base/sealing.h"
#include "platform/utf.h"

namespace Pylonar::Text {
namespace {

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Strict Base64 (standard alphabet, padding only at the end) with line breaks and blanks
// allowed anywhere; none when the text is not.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') clean += c;
  return Base::Sealing::Base64Decode(clean);
}

using Sys::CleanUtf8;

}  // namespace

const std::regex& BashrcBlock::AliasLine() {
  static const std::regex pattern(R"(^alias\s+([^\s='"]+)='((?:[^']|'\\'')*)'(?:\s+#\s*(.*))?$)");
  return pattern;
}

std::pair<std::optional<BashrcBlock::Setup>, std::vector<std::string>> BashrcBlock::Parse(std::string_view text) {
  std::string all = ReplaceAll(std::string(text), ReplaceFrom, ReplaceTo);
  bool inside = false, found = false;
  Setup setup;
  std::vector<std::string> outside;

  size_t pos = 0;
  while (pos <= all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = HostText::Trim(std::string_view(all).substr(pos, end - pos));
    pos = end + 1;

    if (line == BeginMarker) {
      found = inside = true;
      continue;
    }
    if (line == EndMarker) {
      inside = false;
      continue;
    }
    std::smatch m;
    // The pattern is anchored at "alias", so other lines cannot match; it is not run on
    // lines too long for the regular-expression engine's recursion.
    bool matched = line.starts_with("alias") && line.size() <= MaxAliasLine && std::regex_search(line, m, AliasLine());
    if (!inside) {
      if (matched) outside.push_back(m[1].str());
      continue;
    }
    if (line.starts_with(OptionsPrefix)) {
      setup.ShowAliases = line.find(ShowAliasesOff) == std::string::npos;
      setup.UseColor = line.find(UseColorOff) == std::string::npos;
    } else if (line.starts_with(GreetingPrefix)) {
      std::optional<std::string> bytes = DecodeBase64(HostText::Trim(line.substr(std::string_view(GreetingPrefix).size())));
      if (bytes) setup.Greeting = CleanUtf8(*bytes);
    } else if (matched) {
      std::string description = m[3].matched ? m[3].str() : std::string();
      if (description == CommandAliasMark) {
        setup.CommandAlias = m[1].str();
      } else {
        std::string command = ReplaceAll(m[2].str(), QuoteEscape, Quote);
        setup.Aliases.push_back(Alias{m[1].str(), command, description});
      }
    }
  }
  if (!found) return {std::nullopt, outside};
  return {setup, outside};
}

}  // namespace Pylonar::Text
