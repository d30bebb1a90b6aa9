// Wraps a compiled PCRE2 expression that is only read after construction, while each call makes
// its own match data, so threads can share one object. All does the scanning, and Last and Remove
// work from its list. Offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "main/ssh/text_pattern.h"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace Pylonar::Ssh {

TextPattern::TextPattern(const std::string& expression, bool multiline) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Text that is not valid UTF-8 is matched byte by byte (no UTF mode), which keeps every
  // expression usable on raw terminal output.
  uint32_t options = multiline ? PCRE2_MULTILINE : 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.c_str()), expression.size(), options, &error, &offset,
                        nullptr);
  if (!code_) throw std::invalid_argument("bad expression: " + expression);
}

TextPattern::~TextPattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::vector<TextPattern::Match> TextPattern::All(std::string_view text) const {
  std::vector<Match> out;
  auto* code = static_cast<pcre2_code*>(code_);
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  size_t start = 0;
  while (start <= text.size()) {
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data.get(), nullptr);
    // Negative means no further match or a matching error; either way the matches found so far are
    // returned.
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
    Match m;
    m.Begin = ov[0];
    m.End = ov[1];
    for (int i = 0; i < rc; ++i) {
      if (ov[2 * i] == PCRE2_UNSET) m.Groups.emplace_back(std::nullopt);
      else m.Groups.emplace_back(std::string(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i])));
    }
    // rc stops at the last group that took part: (a)|(b) on "a" gives 2, so group 2 is added here
    // as unset to keep Groups at full length.
    uint32_t count = pcre2_get_ovector_count(data.get());
    while (m.Groups.size() < count) m.Groups.emplace_back(std::nullopt);
    // Stepping past an empty match keeps the loop from finding it for ever: x* on "axb" matches at
    // 0-0, 1-2, 2-2 and 3-3, then start is 4 and the loop ends.
    start = m.End > m.Begin ? m.End : m.End + 1;
    out.push_back(std::move(m));
  }
  return out;
}

bool TextPattern::Search(std::string_view text) const {
  auto* code = static_cast<pcre2_code*>(code_);
  std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
      pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free);
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data.get(), nullptr) >= 0;
}

std::optional<TextPattern::Match> TextPattern::Last(std::string_view text) const {
  // Last of the non-overlapping matches: aa on "aaa" gives 0-2, not 1-3.
  auto all = All(text);
  if (all.empty()) return std::nullopt;
  return all.back();
}

std::string TextPattern::Remove(std::string_view text) const {
  std::string out;
  size_t at = 0;
  for (const auto& m : All(text)) {
    out.append(text.substr(at, m.Begin - at));
    at = m.End;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace Pylonar::Ssh
