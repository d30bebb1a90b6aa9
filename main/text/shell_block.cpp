// Reading and writing of the shell start-up block, and its banner.
// GCC 12 reports a false "may be used uninitialized" inside std::function when it inlines the
// regular-expression compiler with the sanitizers on; the code is sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "main/text/shell_block.h"

#include <algorithm>
#include <cstdint>

#include "main/base/lang.h"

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
        std::string command = ReplaceAll(m[2].str(), QuoteEscape, QuoteMark);
        setup.Aliases.push_back(Alias{m[1].str(), command, description});
      }
    }
  }
  if (!found) return {std::nullopt, outside};
  return {setup, outside};
}

std::string BashrcBlock::Quote(std::string_view text) {
  return QuoteMark + ReplaceAll(std::string(text), QuoteMark, QuoteEscape) + QuoteMark;
}

namespace {

bool Writable(const BashrcBlock::Alias& a) { return !a.Name.empty() && !a.Command.empty(); }

std::string BlockText(const BashrcBlock::Setup& setup) {
  using B = BashrcBlock;
  std::string out = std::string(B::BeginMarker) + "\n";
  out += std::string(B::OptionsPrefix) + " " + (setup.ShowAliases ? B::ShowAliasesOn : B::ShowAliasesOff) + " " +
         (setup.UseColor ? B::UseColorOn : B::UseColorOff) + B::ReplaceTo;
  if (!setup.Greeting.empty())
    out += std::string(B::GreetingPrefix) + " " + Base::Sealing::Base64Encode(setup.Greeting) + "\n";
  for (const auto& a : setup.Aliases) {
    if (!Writable(a)) continue;
    out += B::AliasLead + a.Name + B::NameSeparator + B::Quote(a.Command);
    if (!a.Description.empty()) {
      std::string d = a.Description;
      std::replace(d.begin(), d.end(), '\n', ' ');
      out += B::CommentLead + d;
    }
    out += B::ReplaceTo;
  }
  if (!setup.CommandAlias.empty())
    out += B::AliasLead + setup.CommandAlias + B::NameSeparator + B::Quote(B::HelpCommand) + B::CommentLead +
           B::CommandAliasMark + B::ReplaceTo;
  out += B::Tail;
  out += std::string(B::EndMarker) + "\n";
  return out;
}

// [start, end) of the first line at or after `from` whose trimmed text is `marker`; the end
// takes the line feed.
std::optional<std::pair<size_t, size_t>> MarkerLine(const std::string& all, size_t from, std::string_view marker) {
  size_t pos = from;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    size_t next = end == std::string::npos ? all.size() : end + 1;
    if (HostText::Trim(std::string_view(all).substr(pos, (end == std::string::npos ? all.size() : end) - pos)) == marker)
      return std::make_pair(pos, next);
    pos = next;
  }
  return std::nullopt;
}

}  // namespace

std::string BashrcBlock::Build(std::string_view text, const Setup& setup) {
  std::string all = ReplaceAll(std::string(text), ReplaceFrom, ReplaceTo);
  std::string block = BlockText(setup);
  // Markers count only as whole lines, as the reader sees them. The block replaced ends at the
  // first end marker after a begin marker and starts at the last begin marker before that end,
  // so a lone begin marker above a written block is left as it is, with the text under it.
  std::optional<std::pair<size_t, size_t>> begin = MarkerLine(all, 0, BeginMarker), end;
  if (begin) end = MarkerLine(all, begin->second, EndMarker);
  if (begin && end) {
    for (auto later = MarkerLine(all, begin->second, BeginMarker); later && later->first < end->first;
         later = MarkerLine(all, later->second, BeginMarker))
      begin = later;
    return all.substr(0, begin->first) + block + all.substr(end->second);
  }
  if (all.empty()) return block;
  return all + (all.back() == '\n' ? ReplaceTo : std::string(ReplaceTo) + ReplaceTo) + block;
}

std::vector<BashrcBlock::BannerLine> BashrcBlock::BannerLines(const Setup& setup) {
  std::vector<BannerLine> out;
  out.push_back({FrameText, BannerKind::Frame});
  std::string message = ReplaceAll(setup.Greeting, ReplaceFrom, ReplaceTo);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  size_t pos = 0;
  do {
    size_t end = message.find('\n', pos);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(pos, end - pos);
    size_t first = line.find_first_not_of(" \t");
    out.push_back({line, first != std::string::npos && line[first] == '[' ? BannerKind::Heading : BannerKind::Plain});
    pos = end + 1;
  } while (pos <= message.size());

  std::vector<const Alias*> listed;
  for (const auto& a : setup.Aliases)
    if (Writable(a)) listed.push_back(&a);
  if (setup.ShowAliases && !listed.empty()) {
    out.push_back({SeparatorText, BannerKind::Frame});
    out.push_back({Base::Lang::Tr("등록한 별칭"), BannerKind::Heading});
    size_t width = 0;
    for (const Alias* a : listed) width = std::max(width, Sys::Utf8ToU32(a->Name).size());
    for (const Alias* a : listed)
      out.push_back({EntryLead + a->Name + std::string(width - Sys::Utf8ToU32(a->Name).size(), ' ') + EntrySeparator +
                         (a->Description.empty() ? a->Command : a->Description),
                     BannerKind::Entry});
  }
  if (!setup.CommandAlias.empty()) {
    out.push_back({SeparatorText, BannerKind::Frame});
    out.push_back({Base::Lang::TrFormat("{0}을(를) 입력하면 이 안내를 다시 봅니다", setup.CommandAlias), BannerKind::Hint});
  }
  out.push_back({FrameText, BannerKind::Frame});
  return out;
}

std::string BashrcBlock::BannerText(const Setup& setup) {
  std::string out;
  for (const auto& line : BannerLines(setup)) {
    const char* colour = nullptr;
    switch (line.Kind) {
      case BannerKind::Frame: colour = FrameColour; break;
      case BannerKind::Heading: colour = HeadingColour; break;
      case BannerKind::Entry: colour = EntryColour; break;
      case BannerKind::Hint: colour = HintColour; break;
      case BannerKind::Plain: break;
    }
    if (setup.UseColor && colour)
      out += colour + line.Text + ColourEnd + "\n";
    else
      out += line.Text + "\n";
  }
  return out;
}

}  // namespace Pylonar::Text
