// A regular expression over UTF-8 text (PCRE2), built once and shared by every thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Ssh {

class TextPattern {
 public:
  struct Match {
    size_t Begin = 0;
    size_t End = 0;
    std::vector<std::optional<std::string>> Groups;  // [0] the whole match
    std::string Group(size_t i) const { return i < Groups.size() && Groups[i] ? *Groups[i] : std::string(); }
  };

  // Throws std::invalid_argument when the expression does not compile.
  explicit TextPattern(const std::string& expression, bool multiline = false);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  bool Search(std::string_view text) const;
  // Every match, left to right (an empty match advances by one character).
  std::vector<Match> All(std::string_view text) const;
  std::optional<Match> Last(std::string_view text) const;
  std::string Remove(std::string_view text) const;

 private:
  void* code_ = nullptr;
};

}  // namespace Pylonar::Ssh
