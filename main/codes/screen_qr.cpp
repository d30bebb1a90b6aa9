// GCC 12 reports a false "may be used uninitialized" inside std::function when it inlines the
// regular-expression compiler with the sanitizers on; the code is sound.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "main/codes/screen_qr.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "main/base/platform_hooks.h"
#include "main/codes/otp_import.h"
#include "main/codes/otp_text.h"
#include "main/codes/qr_module.h"
#include "platform/text.h"

namespace Pylonar::Codes {

namespace {

// The host of a link's authority, as the Web rule takes it; empty when there is none.
std::string HostOf(std::string_view authority) {
  // The last '@' ends the user information, so in "a@b@host" the host is "host". WebLink splits at
  // the same place, and the two must stay in step.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (!authority.empty() && authority.front() == '[') {
    // An IPv6 address keeps its brackets and loses the port: "[::1]:8080" gives "[::1]". Cutting
    // at the first ':' as below would break it.
    size_t close = authority.find(']');
    host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return {};
  for (const char* excluded : ScreenQr::ExcludedHosts) {
    if (host == excluded) return {};
  }
  std::string name(host);
  char* ascii = nullptr;
  // An international name becomes its ASCII form, as "bücher.example" becomes
  // "xn--bcher-kva.example". A name the library cannot convert is kept as written and only
  // lower-cased.
  if (idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) == IDN2_OK && ascii) {
    name = ascii;
  }
  if (ascii) idn2_free(ascii);
  return OtpText::Lower(name);
}

struct WifiFields {
  std::map<std::string, std::string> values;  // upper-cased key -> first value
};

// Gives nothing unless the text has the prefix and an S field. After the prefix,
// "S:My\;Net;P:a:b;;" gives S = "My;Net" and P = "a:b", since only the first plain ':' of a field
// separates key and value.
std::optional<WifiFields> ReadWifi(std::string_view t) {
  if (!OtpText::StartsWithNoCase(t, ScreenQr::WifiPrefix)) return std::nullopt;
  std::string_view rest = t.substr(std::string_view(ScreenQr::WifiPrefix).size());
  // Split at unescaped ';'; a backslash takes the next character as it is. Each field keeps
  // track of where its first unescaped ':' lies.
  struct Field {
    std::string text;
    size_t colon = std::string::npos;
  };
  std::vector<Field> fields(1);
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // An escaped character skips the tests below, so an escaped ';' or ':' never splits anything.
    // A backslash at the very end has nothing to escape and is kept as a character.
    if (c == '\\' && i + 1 < rest.size()) {
      fields.back().text += rest[++i];
    } else if (c == ';') {
      fields.emplace_back();
    } else {
      // The position counts in the unescaped text, because the field is cut from that text later;
      // an index into `rest` would be off after an escape.
      if (c == ':' && fields.back().colon == std::string::npos) fields.back().colon = fields.back().text.size();
      fields.back().text += c;
    }
  }
  WifiFields out;
  for (const Field& f : fields) {
    // Drops parts without a key, among them the empty ones that a closing ";;" leaves.
    if (f.colon == std::string::npos || f.colon == 0) continue;
    std::string key = OtpText::Upper(f.text.substr(0, f.colon));
    std::string value = f.text.substr(f.colon + 1);
    // The length test keeps a value that is a single quote mark from counting as both the opening
    // and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out.values.emplace(key, value);  // the first value of a key wins
  }
  if (!out.values.count("S")) return std::nullopt;
  return out;
}

// Decides which bytes of a link's path, query and fragment stay as written. '%' is kept, so
// existing escapes are not encoded a second time.
bool KeepInLink(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
    default: return true;
  }
}

}  // namespace

// Group 1 is the authority, which Classify hands to HostOf. It may be empty, and then no host
// results. White space anywhere in the text prevents a match.
const std::regex& ScreenQr::LinkPattern() {
  static const std::regex pattern(R"(^https?://([^/?#\s]*)(?:[/?#]\S*)?$)",
                                  std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
  return pattern;
}

// A command has to stand between white space or the ends of the text, so "curl x" matches and
// "curling" does not. The schemes count only at the start.
const std::regex& ScreenQr::CautionPattern() {
  static const std::regex pattern(
      R"((^|\s)(sudo|curl|wget|powershell|pwsh|iex|Invoke-Expression|certutil|mshta|bash\s+-c|sh\s+-c|rm\s+-rf|chmod\s+\+x)(\s|$)|^(javascript|vbscript|data|file):)",
      std::regex::ECMAScript | std::regex::optimize);
  return pattern;
}

// Tops are grouped into bands so that codes side by side read left to right even when one sits a
// little higher. If BandHeight were 100, tops 110 and 190 would share band 1 and 90 would fall in
// band 0. Comparing with a tolerance instead would not give the consistent order that sorting
// needs.
std::vector<std::string> ScreenQr::InReadingOrder(std::vector<Placed> found) {
  std::stable_sort(found.begin(), found.end(), [](const Placed& a, const Placed& b) {
    int64_t bandA = static_cast<int64_t>(a.MinY) / BandHeight;
    int64_t bandB = static_cast<int64_t>(b.MinY) / BandHeight;
    if (bandA != bandB) return bandA < bandB;
    return a.MinX < b.MinX;
  });
  std::vector<std::string> out;
  for (Placed& p : found) {
    if (OtpText::IsBlank(p.Text)) continue;
    // Duplicates go after sorting, so the first one in reading order is the one that stays.
    if (std::find(out.begin(), out.end(), p.Text) != out.end()) continue;
    out.push_back(std::move(p.Text));
  }
  return out;
}

std::vector<std::string> ScreenQr::Decode(const std::vector<uint8_t>& pixels, int width, int height) {
  return Decode(pixels.data(), pixels.size(), width, height);
}

std::vector<std::string> ScreenQr::Decode(const uint8_t* pixels, size_t size, int width, int height) {
  if (width < 1 || height < 1 || !pixels) return {};
  // Widened before multiplying: 30000 x 4 x 20000 is 2.4 billion, more than an int holds. A buffer
  // shorter than this is refused, because Read gets no size to check against.
  size_t need = size_t(width) * 4 * size_t(height);
  if (size < need) return {};

  std::vector<Placed> found;
  try {
    for (QrRead& read : Qr().Read(pixels, width, height))
      found.push_back({std::move(read.text), double(read.minX), double(read.minY)});
  } catch (const std::runtime_error& e) {
    // Without the module no code is found; the rest of the program goes on.
    Base::Platform::Log(std::string("QR codes on screen: ") + e.what());
    return {};
  }
  return InReadingOrder(std::move(found));
}

// Tries web link, one-time code and Wi-Fi in turn and takes the first that fits. A candidate that
// fails, such as a one-time-code text that does not parse, goes on to the next test and ends as
// plain text.
QrFound ScreenQr::Classify(std::string_view text) {
  QrFound found;
  found.Text = OtpText::Trim(text);
  // `match` will hold positions inside this string, so found.Text must not change before the host
  // is read.
  const std::string& t = found.Text;

  std::smatch match;
  bool link = false;
  // The matcher recurses once per character: only texts of a size a QR code can hold (7089
  // characters at most) are matched, so a longer text from any caller cannot exhaust the stack.
  constexpr size_t MaxMatched = 7089;
  try {
    link = t.size() <= MaxMatched && std::regex_search(t, match, LinkPattern());
  } catch (const std::regex_error&) {
    link = false;  // a text too complex for the matcher is no link
  }
  if (link) {
    // The host is empty when the authority is, or when it is one of the excluded hosts; the text
    // is then no web link.
    std::string host = HostOf(match[1].str());
    if (!host.empty()) {
      found.Kind = QrKind::Web;
      found.Host = host;
      return found;
    }
  }

  if (OtpText::StartsWithNoCase(t, OtpImport::MigrationPrefix) || OtpText::StartsWithNoCase(t, OtpImport::UriPrefix)) {
    std::vector<OtpEntry> entries;
    try {
      entries = OtpImport::Parse(t);
    } catch (const std::exception&) {
      entries.clear();
    }
    if (!entries.empty()) {
      found.Kind = QrKind::Otp;
      found.Entries = std::move(entries);
      return found;
    }
  }

  if (std::optional<WifiFields> wifi = ReadWifi(t)) {
    // A missing field reads as empty text, so an open network without P gets an empty password.
    auto field = [&](const char* key) {
      auto it = wifi->values.find(key);
      return it == wifi->values.end() ? std::string() : it->second;
    };
    found.Kind = QrKind::Wifi;
    found.Ssid = field("S");
    found.Password = field("P");
    found.Security = field("T");
    if (OtpText::IsBlank(found.Security)) found.Security = DefaultWifiSecurity;
    found.Hidden = OtpText::Lower(field("H")) == HiddenWord;
    return found;
  }

  found.Kind = QrKind::Text;
  return found;
}

std::optional<std::string> ScreenQr::WebLink(const QrFound& found) {
  if (found.Kind != QrKind::Web) return std::nullopt;
  std::string_view t = found.Text;
  size_t sep = t.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string scheme = OtpText::Lower(t.substr(0, sep));
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-'));
    if (!ok) return std::nullopt;
  }
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = t.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Some programs read a backslash as a slash, which would end the host at another place, so such
  // an authority is refused and not repaired.
  for (char c : authority) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\' || c == '"' || c == '<' || c == '>') return std::nullopt;
  }

  std::string_view userinfo, hostport = authority;
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
  }
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    size_t colon = hostport.find(':');
    if (colon != std::string_view::npos) port = hostport.substr(colon + 1);
  }
  if (found.Host.empty()) return std::nullopt;
  // Five characters are enough for 65535, and the limit keeps the value well within a long. An
  // empty port, as in "host:/", is accepted and left out.
  if (port.size() > 5) return std::nullopt;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::string portText;
  if (!port.empty()) {
    long value = std::strtol(std::string(port).c_str(), nullptr, 10);
    if (value > 65535) return std::nullopt;
    // The scheme's own port is left out and any other is written from its number, so ":08080"
    // becomes ":8080".
    bool standard = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!standard) portText = ":" + std::to_string(value);
  }

  std::string link = scheme + "://";
  if (at != std::string_view::npos) {
    // An '@' inside the user information would make the host ambiguous.
    for (char ch : userinfo) {
      if (ch == '@') {
        link += "%40";
      } else {
        link += ch;
      }
    }
    link += '@';
  }
  // The converted host replaces the one written in the text, so the link leads to the same name
  // that found.Host holds.
  link += found.Host;
  link += portText;
  // A query or fragment may follow the host directly, and an empty tail needs a path too, so the
  // root slash is added.
  if (tail.empty() || tail.front() != '/') link += '/';
  for (char ch : tail) {
    // Works on bytes, so a character of two UTF-8 bytes becomes two escapes. The unsigned type
    // matters: bytes from 0x80 up would be negative as plain char on some platforms.
    auto c = static_cast<unsigned char>(ch);
    if (KeepInLink(c)) {
      link += ch;
    } else {
      link += '%';
      link += Sys::Hex(&c, 1, true);
    }
  }
  return link;
}

}  // namespace Pylonar::Codes
