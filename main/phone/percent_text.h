// Percent-encoding of texts for URLs and the desktop's trash records: every byte but ASCII
// letters, digits, '-', '_', '.', '~' and the `keep` characters becomes %XX (upper-case hex).
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace Pylonar::Link {

inline std::string PercentEncoded(std::string_view text, std::string_view keep = {}) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out += Sys::Hex(&c, 1, true);
    }
  }
  return out;
}

}  // namespace Pylonar::Link
