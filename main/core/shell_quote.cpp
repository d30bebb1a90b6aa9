// Shell quoting, local file names and risky extensions. Every rule is a plain loop over the
// characters: the text comes from peers and files and has no bound.
#include "main/core/shell_quote.h"

#include <algorithm>
#include <fstream>
#include <string_view>

#include "main/app/host_text.h"

namespace Pylonar::Core {
namespace {

// Lowers ASCII letters only, whatever the locale; the bytes of UTF-8 characters pass through
// unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

// An entry needs its leading dot and can hold only that one, because IsRisky looks up the text
// from the last dot on.
const std::set<std::string>& TermQuote::RiskyExtensions() {
  // Programs, installers, scripts, shortcuts and documents that run code when opened on
  // Windows, and programs, scripts, packages and desktop entries on Linux. Compared in
  // lower case.
  static const std::set<std::string> set = {
      // Windows
      ".exe", ".com", ".bat", ".cmd", ".scr", ".pif", ".msi", ".msp", ".mst", ".msc", ".cpl", ".dll",
      ".ocx", ".sys", ".drv", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh", ".wsc", ".ws", ".ps1",
      ".ps1xml", ".ps2", ".ps2xml", ".psc1", ".psc2", ".psm1", ".psd1", ".hta", ".jar", ".lnk", ".url",
      ".reg", ".inf", ".scf", ".chm", ".hlp", ".application", ".appref-ms", ".gadget", ".msh", ".msh1",
      ".msh2", ".vb", ".shs", ".shb", ".sct", ".iso", ".img", ".vhd", ".vhdx", ".docm", ".xlsm", ".pptm",
      ".appx", ".msix",
      // Linux
      ".desktop", ".sh", ".bash", ".zsh", ".ksh", ".csh", ".fish", ".run", ".bin", ".elf", ".out",
      ".appimage", ".deb", ".rpm", ".snap", ".flatpakref", ".so", ".py", ".pyc", ".pl", ".rb", ".php",
      ".lua", ".tcl", ".command", ".jnlp"};
  return set;
}

std::string TermQuote::Posix(std::string_view text) {
  // Words of letters, digits and _@%+=:,./- need no quotes.
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  };
  // all_of is true for an empty range, so without the first test an empty argument would vanish
  // from the command instead of being quoted.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out = PosixOpen;
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes are negative and would pass for control characters without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) {
      // Three octal digits, high bits first, and the terminator that += needs: 27 gives 0, 3, 3
      // and so "033"; 127 gives "177".
      char digits[4] = {static_cast<char>('0' + ((c >> 6) & 7)), static_cast<char>('0' + ((c >> 3) & 7)),
                        static_cast<char>('0' + (c & 7)), 0};
      out += PosixEscapePrefix;
      out += digits;
      out += PosixEscapeSuffix;
    } else if (c == '\'') {
      out += PosixApostrophe;
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

// Refuses the whole text instead of escaping it: a double quote would end the quoting, and $, %
// and the backtick can still expand inside double quotes. "50%" therefore gives nullopt, which the
// caller must handle.
std::optional<std::string> TermQuote::Windows(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == '"' || c == '$' || c == '%' || c == '`') return std::nullopt;
  }
  return std::string(WindowsQuote) + std::string(text) + WindowsQuote;
}

std::string TermQuote::LeafName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched in what follows the last slash, so both separators count on every platform: "a/b\c:d"
  // leaves "c:d", whose colon is then replaced.
  size_t back = leaf.rfind('\\');
  if (back != std::string_view::npos) leaf = leaf.substr(back + 1);
  std::string name;
  name.reserve(leaf.size());
  for (char ch : leaf) {
    auto c = static_cast<unsigned char>(ch);
    bool bad = c < 32 || c == 127 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos;
    if (bad) name += LeafReplacement;
    else name += ch;
  }
  // Cut first, then check what is left: a cut may end in a space or leave only dots.
  name = HostText::Trim(name);
  if (HostText::Utf16Length(name) > LeafMaxUnits) name = HostText::Trim(HostText::CutUtf16(name, LeafMaxUnits));
  // Also true for an empty name, so "", ".." and a path ending in a separator all become
  // LeafDefault.
  if (name.find_first_not_of('.') == std::string::npos) name = LeafDefault;
  return name;
}

// Windows drops trailing dots and spaces from file names, so "a.exe. " is judged as "a.exe". Only
// the last extension counts: "a.exe.txt" is looked up as ".txt".
bool TermQuote::IsRisky(std::string_view name) {
  std::string_view n = name;
  while (!n.empty() && (n.back() == '.' || n.back() == ' ')) n.remove_suffix(1);
  size_t dot = n.rfind('.');
  if (dot == std::string_view::npos) return false;
  size_t sep = n.find_last_of("/\\");
  // The dot belongs to a folder: in "my.sh/readme" the separator at 5 lies after the dot at 2.
  if (sep != std::string_view::npos && sep > dot) return false;
  return RiskyExtensions().count(Lower(n.substr(dot))) > 0;
}

// Tries the name first, then the permissions, then the first bytes. With a harmless name, a
// missing file or a folder gives false.
bool TermQuote::IsRiskyFile(const std::filesystem::path& file) {
  if (IsRisky(file.filename().string())) return true;
  std::error_code ec;
  // Follows symbolic links, so the target is judged; the error_code form reports failure without
  // throwing.
  auto st = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return false;
  using std::filesystem::perms;
  if ((st.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none) return true;
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  // A short or unopenable file leaves fewer than four bytes, so each signature test checks the
  // count first; a two-byte "#!" file still counts as a script.
  std::streamsize got = in.gcount();
  if (got >= 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return got >= 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace Pylonar::Core
