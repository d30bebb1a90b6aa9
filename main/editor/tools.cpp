// The editor's text tools.
#include "main/editor/tools.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "main/base/lang.h"
#include "main/text/shell_quote.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;
using Json = nlohmann::ordered_json;  // keys keep the document's order

namespace {

int LineAt(const std::string& text, size_t byte) {
  byte = std::min(byte, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// Blanks every comma that only a closing bracket follows (white space and comments between),
// so the parser, which skips comments, also accepts trailing commas. Offsets stay as they were.
std::string BlankTrailingCommas(std::string s) {
  size_t pending = std::string::npos;  // the last comma seen outside strings
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      // A string is a value, so the comma before it was a separator and not a trailing one.
      pending = std::string::npos;
      // Stops on the closing quote, which the outer loop then steps over. A backslash skips the
      // next character, so an escaped quote does not end the string.
      for (++i; i < s.size() && s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      const size_t end = s.find("*/", i + 2);
      i = end == std::string::npos ? s.size() : end + 1;
    } else if (c == ',') {
      pending = i;
    } else if (c == '}' || c == ']') {
      // In "[1,2,]" the digit 2 clears the comma at index 2, so the bracket finds the one at index
      // 4 and the result is "[1,2 ]".
      if (pending != std::string::npos) s[pending] = ' ';
      pending = std::string::npos;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      pending = std::string::npos;
    }
  }
  return s;
}

// The relaxed flag switches two things together: blanking trailing commas here and skipping
// comments in the parser. Parser errors leave as SyntaxError, with the line counted in the text as
// the caller passed it.
Json ParseJson(const std::string& text, bool relaxed) {
  try {
    return Json::parse(relaxed ? BlankTrailingCommas(text) : text, nullptr, true, relaxed);
  } catch (const Json::parse_error& e) {
    std::string message = e.what();
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..." -> the reason.
    if (const size_t colon = message.find(": "); colon != std::string::npos) message = message.substr(colon + 2);
    // The parser counts bytes from 1, and LineAt wants an index from 0; the test keeps 0 from
    // wrapping round.
    const size_t at = e.byte > 0 ? e.byte - 1 : 0;
    throw SyntaxError(SyntaxError::Kind::Json, LineAt(text, at), message);
  }
}

// A mapping key glued to its value ("key:value"), a frequent slip that YAML reads as one text:
// an optional "- ", a plain key of letters, digits, "_", "." and "-", a colon, then anything
// but white space, "/" or another colon (so "http://" and "a::b" pass).
bool GluedKey(std::string_view line) {
  // Takes off one list dash, so "- key:value" is checked as "key:value".
  if (line.size() >= 2 && line[0] == '-' && (line[1] == ' ' || line[1] == '\t')) line = Sys::TrimAscii(line.substr(1));
  size_t i = 0;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '.' || line[i] == '-')) ++i;
  // The length test comes before line[i] is read, so a line that is all key characters stays in
  // range. It also lets "key:" pass, where the value follows on later lines.
  if (i == 0 || i + 1 >= line.size() || line[i] != ':') return false;
  const char next = line[i + 1];
  return next != ' ' && next != '\t' && next != '/' && next != ':';
}

}  // namespace

// Two spaces a level; letters such as é are written as they are and not as escapes. The replace
// handler makes dump substitute bytes that are not valid UTF-8 where it would otherwise throw.
std::string FormatJson(const std::string& text) {
  return ParseJson(text, true).dump(2, ' ', false, Json::error_handler_t::replace);
}

// An indent of -1 puts everything on one line. Parsing is strict, so a comment or trailing comma
// ends in a SyntaxError.
std::string CompactJson(const std::string& text) {
  return ParseJson(text, false).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatXml(const std::string& text) {
  pugi::xml_document doc;
  // Comments, instructions and the document type stay; white space between elements goes.
  const unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
  const pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  // The encoding is fixed to UTF-8, so pugixml does not convert the text first and its offset can
  // be used on the original bytes.
  if (!r) throw SyntaxError(SyntaxError::Kind::Xml, LineAt(text, static_cast<size_t>(std::max<ptrdiff_t>(0, r.offset))), r.description());
  // pugixml hands over its output in pieces, so write has to append.
  struct Out : pugi::xml_writer {
    std::string s;
    void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
  } out;
  doc.save(out, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  // The indented output ends with a line feed. It stays when the input ended with one, so
  // formatting does not change how the file ends.
  if (!out.s.empty() && out.s.back() == '\n' && (text.empty() || text.back() != '\n')) out.s.pop_back();
  return out.s;
}

// Looks at each line by itself and returns at the first problem. Within a line the tab check comes
// first, then the odd indent, then the glued key.
std::optional<std::string> CheckYaml(const std::string& text) {
  int number = 0;
  size_t at = 0;
  // Equality is let in so that text after the last line feed, even an empty piece, gets its round;
  // after it, at is one past the size and the loop ends.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    const std::string_view trimmed = Sys::TrimAscii(line);
    // Blank lines and comments leave before the indent checks, so a tab in front of a comment is
    // accepted.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const size_t indent = line.find_first_not_of(" \t");
    const std::string lead = line.substr(0, indent);
    if (lead.find('\t') != std::string::npos) return Lang::TrFormat("{0}번째 줄: 들여쓰기에 탭이 있습니다", number);
    // Checks parity alone, without comparing with the line above: three spaces are reported, four
    // under a parent with none are not.
    if (lead.size() % 2 == 1)
      return Lang::TrFormat("{0}번째 줄: 들여쓰기가 홀수({1}칸)입니다", number, static_cast<int64_t>(lead.size()));
    if (GluedKey(trimmed)) return Lang::TrFormat("{0}번째 줄: 콜론 뒤에 빈칸이 없습니다", number);
  }
  return std::nullopt;
}

// The first matching rule wins, so their order matters: a script under /etc/nginx/ gets the nginx
// commands and not the shell ones. Matching uses lower-case copies, while the commands carry the
// path as it was given.
std::vector<Suggestion> SuggestCommands(const std::string& path) {
  using Text::TermQuote;
  const std::string lower = Sys::AsciiLower(path);
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string lowerName = Sys::AsciiLower(name);
  // "x.yml" gives ".", "/x.yml" gives "/", and "/opt/app/x.yml" gives "/opt/app".
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  auto has = [&](const char* part) { return lower.find(part) != std::string::npos; };
  auto tr = [](const char* s) { return Lang::Tr(s); };
  if (has("/nginx/") || lowerName == "nginx.conf")
    return {{tr("nginx 설정 검사"), "sudo nginx -t", false}, {tr("nginx 다시 읽기"), "sudo systemctl reload nginx", false}};
  if (lowerName == "sshd_config" || has("/sshd_config.d/"))
    return {{tr("sshd 설정 검사"), "sudo sshd -t", false}, {tr("sshd 다시 읽기"), "sudo systemctl reload ssh", false}};
  if (has("/apache2/") || has("/httpd/"))
    return {{tr("Apache 설정 검사"), "sudo apachectl configtest", false},
            {tr("Apache 다시 읽기"), "sudo systemctl reload apache2", false}};
  if (lowerName == "caddyfile")
    return {{tr("Caddyfile 검사"), "caddy validate --config " + TermQuote::Posix(path), false},
            {tr("Caddy 다시 읽기"), "sudo systemctl reload caddy", false}};
  if (lowerName == "docker-compose.yml" || lowerName == "docker-compose.yaml" || lowerName == "compose.yml" ||
      lowerName == "compose.yaml")
    return {{tr("Compose 설정 검사"), "cd " + TermQuote::Posix(folder) + " && docker compose config -q", false},
            {tr("Compose 다시 올리기"), "cd " + TermQuote::Posix(folder) + " && docker compose up -d", false}};
  if (lower.rfind("/etc/systemd/", 0) == 0 && has(".service")) {
    const size_t dot = name.rfind('.');
    const std::string unit = dot == std::string::npos ? name : name.substr(0, dot);
    // The unit name has lost its last extension, so web.service becomes web, which systemctl reads
    // as the service. This restart is the one suggestion with Confirm set.
    return {{tr("유닛 다시 읽고 다시 시작"),
             "sudo systemctl daemon-reload && sudo systemctl restart " + TermQuote::Posix(unit), true},
            {tr("유닛 상태"), "systemctl status --no-pager " + TermQuote::Posix(unit), false}};
  }
  if (lowerName.size() > 3 && lowerName.compare(lowerName.size() - 3, 3, ".sh") == 0)
    return {{tr("문법 검사"), "bash -n " + TermQuote::Posix(path), false},
            {tr("실행 권한 주기"), "chmod +x " + TermQuote::Posix(path), false}};
  return {};
}

}  // namespace Pylonar::Editor
