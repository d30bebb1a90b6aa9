// Shell quoting and download leaf names. A quoted argument read back the way bash reads it
// gives the original bytes; a leaf name is a usable single file name.
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "main/text/shell_quote.h"

using namespace Pylonar;
using namespace Pylonar::Text;

namespace {

// Reads one shell word made of plain characters, '...' pieces, \x escapes and $'...' pieces
// with \ooo, \\ and \' escapes: the forms the quoting writes. None for anything else.
std::optional<std::string> ReadWord(std::string_view w) {
  std::string out;
  size_t i = 0;
  while (i < w.size()) {
    char c = w[i];
    if (c == '\'') {
      size_t end = w.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(w.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '$' && i + 1 < w.size() && w[i + 1] == '\'') {
      i += 2;
      while (true) {
        if (i >= w.size()) return std::nullopt;
        if (w[i] == '\'') { ++i; break; }
        if (w[i] != '\\') { out += w[i++]; continue; }
        if (i + 1 >= w.size()) return std::nullopt;
        char e = w[i + 1];
        if (e >= '0' && e <= '7') {
          int v = 0, n = 0;
          i += 1;
          while (n < 3 && i < w.size() && w[i] >= '0' && w[i] <= '7') v = v * 8 + (w[i++] - '0'), ++n;
          out += static_cast<char>(v);
        } else if (e == '\\' || e == '\'') {
          out += e;
          i += 2;
        } else {
          return std::nullopt;
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= w.size()) return std::nullopt;
      out += w[i + 1];
      i += 2;
    } else {
      // Characters the shell gives a meaning outside quotes must not appear bare.
      if (std::string_view(" \t\n|&;<>()$`\"*?[]#~{}!").find(c) != std::string_view::npos) return std::nullopt;
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = Fuzz::Text(data, size);

  std::string quoted = TermQuote::Posix(text);
  auto back = ReadWord(quoted);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == text);

  if (auto w = TermQuote::Windows(text)) FUZZ_CHECK(w->size() == text.size() + 2);

  std::string leaf = TermQuote::LeafName(text);
  FUZZ_CHECK(!leaf.empty());
  FUZZ_CHECK(leaf.find_first_of("/\\<>:\"|?*") == std::string::npos);
  for (unsigned char c : leaf) FUZZ_CHECK(c >= 32 && c != 127);
  FUZZ_CHECK(leaf.find_first_not_of('.') != std::string::npos);
  FUZZ_CHECK(leaf.front() != ' ' && leaf.back() != ' ');
  return 0;
}
