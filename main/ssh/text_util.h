// Small text helpers shared by the SSH area's readers of server output.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace Pylonar::Ssh::Text {

inline std::string Trim(std::string_view s) { return std::string(Sys::TrimAscii(s)); }

// ASCII lower case (locale names and identifiers; the invariant culture's rule).
inline std::string Lower(std::string_view s) { return Sys::AsciiLower(s); }

inline std::string RemoveAll(std::string_view text, std::string_view what) {
  std::string out;
  size_t at = 0;
  for (size_t f; (f = text.find(what, at)) != std::string_view::npos; at = f + what.size()) out.append(text.substr(at, f - at));
  out.append(text.substr(at));
  return out;
}

// A name or address of this machine's loopback (localhost, ::1, 127.x.y.z), case ignored.
inline bool IsLoopback(std::string_view address) {
  const std::string a = Lower(address);
  return a == "localhost" || a == "::1" || a.rfind("127.", 0) == 0;
}

inline bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

inline bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace Pylonar::Ssh::Text
