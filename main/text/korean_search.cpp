// Korean search matching, after the Hangul syllable composition of the Unicode standard:
// syllable S (U+AC00..U+D7A3) has leading index (S - 0xAC00) / 588, vowel index
// ((S - 0xAC00) % 588) / 28 and final index (S - 0xAC00) % 28.
#include "main/text/korean_search.h"

#include <optional>
#include <utility>
#include <vector>

#include "main/text/import_text.h"
#include "main/text/host_text.h"

namespace Pylonar::Text {
namespace {

constexpr char32_t First = 0xAC00;
constexpr char32_t LastSyllable = 0xD7A3;
constexpr char32_t PerLead = 588;
constexpr char32_t Finals = 28;

bool IsSyllable(char32_t c) { return c >= First && c <= LastSyllable; }

// Final index -> (final that stays on the syllable, letter that moves to the next one).
struct Split {
  char32_t Stays;
  char32_t Moves;
};
constexpr Split FinalSplit[28] = {
    {0, 0},       {0, 0x3131},  {0, 0x3132},  {1, 0x3145},  {0, 0x3134},  {4, 0x3148},  {4, 0x314E},
    {0, 0x3137},  {0, 0x3139},  {8, 0x3131},  {8, 0x3141},  {8, 0x3142},  {8, 0x3145},  {8, 0x314C},
    {8, 0x314D},  {8, 0x314E},  {0, 0x3141},  {0, 0x3142},  {17, 0x3145}, {0, 0x3145},  {0, 0x3146},
    {0, 0x3147},  {0, 0x3148},  {0, 0x314A},  {0, 0x314B},  {0, 0x314C},  {0, 0x314D},  {0, 0x314E},
};

std::optional<size_t> InitialIndex(char32_t c) {
  const std::u32string& initials = Hangul::Initials();
  size_t i = initials.find(c);
  if (i == std::u32string::npos) return std::nullopt;
  return i;
}

using Range = std::pair<char32_t, char32_t>;
// One way the last syllable may turn out: a range of characters per position.
using Alternative = std::vector<Range>;

Range LeadRange(size_t lead) {
  char32_t start = First + PerLead * static_cast<char32_t>(lead);
  return {start, start + PerLead - 1};
}

std::vector<Alternative> PieceFor(char32_t c) {
  std::vector<Alternative> out;
  if (std::optional<size_t> lead = InitialIndex(c)) {
    out.push_back({{c, c}});
    out.push_back({LeadRange(*lead)});
  } else if (IsSyllable(c)) {
    char32_t final = (c - First) % Finals;
    if (final == 0) {
      out.push_back({{c, c + Finals - 1}});
    } else {
      Split s = FinalSplit[final];
      char32_t kept = c - final + s.Stays;
      out.push_back({{c, c}});
      if (std::optional<size_t> next = InitialIndex(s.Moves)) out.push_back({{kept, kept}, LeadRange(*next)});
    }
  }
  return out;
}

std::u32string Folded(std::string_view text) { return ImportText::ToU32(HostText::FoldCase(text)); }

}  // namespace

const std::u32string& Hangul::Initials() {
  static const std::u32string initials = {0x3131, 0x3132, 0x3134, 0x3137, 0x3138, 0x3139, 0x3141,
                                          0x3142, 0x3143, 0x3145, 0x3146, 0x3147, 0x3148, 0x3149,
                                          0x314A, 0x314B, 0x314C, 0x314D, 0x314E};
  return initials;
}

bool Hangul::IsInitialsOnly(std::string_view text) {
  std::u32string t = ImportText::ToU32(text);
  if (t.empty()) return false;
  for (char32_t c : t)
    if (!InitialIndex(c)) return false;
  return true;
}

std::string Hangul::InitialsOf(std::string_view text) {
  std::u32string t = ImportText::ToU32(text);
  for (char32_t& c : t)
    if (IsSyllable(c)) c = Initials()[(c - First) / PerLead];
  return ImportText::ToUtf8(t);
}

bool Hangul::Matches(std::string_view text, std::string_view query) {
  if (text.empty()) return false;
  if (HostText::FoldCase(text).find(HostText::FoldCase(query)) != std::string::npos) return true;
  if (IsInitialsOnly(query)) return InitialsOf(text).find(query) != std::string::npos;
  return false;
}

std::string Hangul::TrimComposing(std::string_view query) {
  std::u32string q = ImportText::ToU32(query);
  auto composing = [](char32_t c) {
    return c == U':' || c == 0x00B7 || c == 0x119E || c == 0x11A2 || c == 0x2022 || c == 0x2025 ||
           (c >= 0x314F && c <= 0x3163) || c == 0x318D;
  };
  while (!q.empty() && composing(q.back())) q.pop_back();
  return HostText::Trim(ImportText::ToUtf8(q));
}

std::function<bool(std::string_view)> Hangul::MatcherFor(std::string_view query) {
  std::string whole(query);
  std::u32string q = ImportText::ToU32(query);
  if (q.empty()) return [whole](std::string_view text) { return Matches(text, whole); };
  std::vector<Alternative> piece = PieceFor(q.back());
  if (piece.empty()) return [whole](std::string_view text) { return Matches(text, whole); };
  std::u32string prefix = Folded(ImportText::ToUtf8(std::u32string_view(q).substr(0, q.size() - 1)));

  return [whole, prefix, piece](std::string_view text) {
    if (Matches(text, whole)) return true;
    std::u32string t = Folded(text);
    for (size_t start = 0; start + prefix.size() <= t.size(); ++start) {
      if (t.compare(start, prefix.size(), prefix) != 0) continue;
      size_t at = start + prefix.size();
      for (const Alternative& alt : piece) {
        if (at + alt.size() > t.size()) continue;
        bool ok = true;
        for (size_t k = 0; k < alt.size() && ok; ++k) ok = t[at + k] >= alt[k].first && t[at + k] <= alt[k].second;
        if (ok) return true;
      }
    }
    return false;
  };
}

}  // namespace Pylonar::Text
