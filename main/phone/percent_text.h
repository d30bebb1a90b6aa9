// Percent-encoding of texts for URLs and the desktop's trash records: every byte but ASCII
// letters, digits, '-', '_', '.', '~' and the `keep` characters becomes %XX (upper-case hex).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace Pylonar::Link {

inline std::string PercentEncoded(std::string_view text, std::string_view keep = {}) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace Pylonar::Link
