// Reading the page's messages and the paste rule.
#include "main/ssh/ui/term_page_messages.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::Ssh {

namespace {

using Json = nlohmann::json;

namespace JsonFields = ::Pylonar::Base::JsonFields;

using JsonFields::Number;

// A value that is missing, below 1 or above 100000 gives `def`. The bounds come before the cast,
// so it can't overflow; a fraction is cut off, 90.7 giving 90.
int Count(const Json& o, const char* key, int def) {
  auto v = Number(o, key);
  if (!v || !(*v >= 1) || *v > 100000) return def;
  return static_cast<int>(*v);
}

// Characters (code points) of a UTF-8 text, cut at `limit`.
std::string CutChars(const std::string& s, size_t limit, bool* cut) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character. Skipping them means the cut below falls on
    // a first byte and never splits a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Checked only when one more character starts, so a text of exactly `limit` characters comes
    // back whole, without the cut mark.
    if (chars == limit) {
      *cut = true;
      return s.substr(0, i);
    }
    ++chars;
  }
  *cut = false;
  return s;
}

}  // namespace

bool TermPageMessages::IsOpenableLink(const std::string& uri) {
  const std::string lower = Sys::AsciiLower(uri.substr(0, 8));
  return (lower.rfind("http://", 0) == 0 && uri.size() > 7) || (lower.rfind("https://", 0) == 0 && uri.size() > 8);
}

bool TermPageMessages::Dispatch(std::string_view json, ITermPageView& view) {
  // With exceptions off, malformed text becomes a discarded value, which is not an object, so one
  // check turns away both cases.
  Json o = Json::parse(json, nullptr, false);
  if (!o.is_object()) return false;
  const std::string t = JsonFields::Text(o, "t");
  try {
    if (t == "ready") view.OnReady();
    else if (t == "size") view.OnSize(Count(o, "cols", DefaultCols), Count(o, "rows", DefaultRows));
    else if (t == "in") view.OnInput(JsonFields::Text(o, "d"));
    else if (t == "link") {
      std::string uri = JsonFields::Text(o, "uri");
      if (!IsOpenableLink(uri)) return false;
      view.OnLink(uri);
    } else if (t == "bell") view.OnBell();
    else if (t == "title") view.OnTitle(JsonFields::Text(o, "s"));
    else if (t == "focus") view.OnFocus();
    else if (t == "copy") {
      std::string s = JsonFields::Text(o, "s");
      // An empty copy stops here, so the view never gets an empty text to copy.
      if (s.empty()) return false;
      view.OnCopy(s);
    } else if (t == "paste") view.OnPaste();
    else if (t == "cmd") {
      std::string id = JsonFields::Text(o, "id");
      if (id == FullScreenId) view.OnFullScreen();
      else view.OnCommand(id);
    } else if (t == "font") view.OnFont(Number(o, "size").value_or(DefaultFontSize));
    else return false;
  } catch (...) {
    // A closed shell, a lost clipboard: the page is not told.
  }
  // Also reached after a swallowed exception: true means the message was accepted, not that the
  // action succeeded.
  return true;
}

std::vector<std::string> TermPaste::Lines(const std::string& text) {
  std::string body = text;
  while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.pop_back();
  std::vector<std::string> lines;
  if (body.empty()) return lines;
  size_t start = 0;
  while (true) {
    size_t nl = body.find('\n', start);
    // Splits at LF only, so a CR before it stays on the line: "a\r\nb" gives "a\r" and "b".
    // Preview takes that CR off.
    lines.push_back(body.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string TermPaste::Preview(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size() && i < PreviewLines; ++i) {
    std::string line = lines[i];
    // Must come before the cut, or the CR would count as a character and a line of exactly 70
    // would gain an ellipsis.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool cut = false;
    line = CutChars(line, PreviewWidth, &cut);
    if (cut) line += Ellipsis;
    if (i) out += Separator;
    out += line;
  }
  return out;
}

std::string TermPaste::Payload(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the pair is folded; a lone CR or LF passes through, so "a\r\nb\nc\r" becomes
    // "a\rb\nc\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace Pylonar::Ssh
