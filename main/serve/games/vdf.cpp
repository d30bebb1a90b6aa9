#include "main/serve/games/vdf.h"
#include "platform/text.h"

namespace Pylonar::Games {

namespace {


// Reads a quoted text whose opening quote is at `at`; false when it never closes.
bool Quoted(std::string_view text, size_t& at, std::string& out) {
  out.clear();
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i];
      out += text[++i];
    } else if (text[i] == '"') {
      at = i + 1;
      return true;
    } else {
      out += text[i];
    }
  }
  return false;
}

}  // namespace

std::vector<VdfPair> VdfPairs(std::string_view text) {
  std::vector<VdfPair> pairs;
  std::string key, value;
  size_t at = 0;
  while ((at = text.find('"', at)) != std::string_view::npos) {
    if (!Quoted(text, at, key)) break;
    size_t next = at;
    while (next < text.size() && Sys::IsAsciiSpace(text[next])) ++next;
    if (next == at || next >= text.size() || text[next] != '"') continue;  // a key before a brace
    if (!Quoted(text, next, value)) break;
    pairs.emplace_back(key, value);
    at = next;
  }
  return pairs;
}

std::string VdfUnescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
    out += value[i];
  }
  return out;
}

}  // namespace Pylonar::Games
