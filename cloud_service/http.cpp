/*
 * Builds the replies that handlers return and parses what requests bring: cursors, waits, JSON
 * bodies and query strings. A Reply with status 0 is not an answer yet: WaitReply fills in a key
 * to wait on, PasswordReply a step to run first. Input that does not parse is thrown as BadRequest
 * by CursorOf, WaitOf and ParseBody, while ParseLimited leaves that decision to its caller.
 */
#include "cloud_service/http.h"

#include <algorithm>

#include "platform/json_fields.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

Reply JsonReply(int status, const nlohmann::json& body) {
  Reply r;
  r.status = status;
  // Invalid UTF-8 in a string is replaced; the default handler would throw and lose the reply.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

Reply ErrorReply(int status, const std::string& code, nlohmann::json extra) {
  if (!extra.is_object()) extra = nlohmann::json::object();
  // Set last, so that `code` wins over an "error" member in `extra`.
  extra["error"] = code;
  return JsonReply(status, extra);
}

Reply BusyReply() {
  Reply r = ErrorReply(503, "busy", {{"retryAfter", 1}});
  r.retryAfterS = 1;
  return r;
}

int64_t CursorOf(const Request& req) {
  const std::string c = req.Query("cursor");
  if (c.empty()) return 0;
  // Eighteen nines still fit in int64_t, so stoll cannot overflow below; the digit test also
  // refuses signs and spaces.
  if (c.size() > 18 || c.find_first_not_of("0123456789") != std::string::npos)
    throw BadRequest("cursor must be a number");
  return std::stoll(c);
}

int64_t WaitOf(const Request& req) {
  const std::string asked = req.Query("wait");
  if (asked.empty()) return MaxWaitMs;
  try {
    // "-5" becomes 0 and "60000" becomes 25000; a number too large for stoll throws and ends as
    // BadRequest.
    return std::clamp<int64_t>(std::stoll(asked), 0, MaxWaitMs);
  } catch (const std::exception&) {
    throw BadRequest("wait must be a number");
  }
}

Reply WaitReply(std::string key, uint64_t generation, int64_t until) {
  Reply r;
  r.status = 0;
  r.waitKey = std::move(key);
  r.waitGeneration = generation;
  r.waitUntil = until;
  return r;
}

Reply PasswordReply(std::function<void()> run, std::function<Reply()> then) {
  Reply r;
  r.status = 0;
  r.password = std::make_shared<PasswordStep>();
  r.password->run = std::move(run);
  r.password->then = std::move(then);
  return r;
}

void PasswordStep::Run() noexcept {
  try {
    run();
  } catch (...) {
    // Kept because an exception leaving a noexcept function would end the process.
    failed = std::current_exception();
  }
}

nlohmann::json ParseLimited(const std::string& text) {
  return Base::JsonFields::Read(text, nullptr, {.MaxBytes = size_t{64} << 20, .MaxDepth = MaxJsonDepth});
}

nlohmann::json ParseBody(const std::string& text) {
  if (Sys::TrimAscii(text).empty()) return nlohmann::json::object();
  nlohmann::json j = ParseLimited(text);
  // Malformed JSON ends here too, since a discarded value is no object.
  if (!j.is_object()) throw BadRequest("the body is not a JSON object");
  return j;
}

std::string CutText(std::string text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // With "aé" (bytes 61 C3 A9) and maxBytes 2, text[2] is a continuation byte, so the cut moves to
  // 1 and leaves "a".
  size_t cut = maxBytes;
  // Back over continuation bytes to the lead byte of the character the cut would split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string PercentDecode(const std::string& s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it stays as it is: "%4" and "%zz" pass through, while
    // "%41" gives 4 * 16 + 1 = 65, 'A'.
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else if (plusIsSpace && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> ParseQuery(const std::string& q) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t end = q.find('&', start);
    if (end == std::string::npos) end = q.size();
    std::string part = q.substr(start, end - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      // Decoded after the split, so an escaped "%26" or "%3D" stays inside its name or value.
      std::string k = PercentDecode(part.substr(0, eq), true);
      std::string v = eq == std::string::npos ? std::string() : PercentDecode(part.substr(eq + 1), true);
      // emplace keeps the first value of a repeated name: "a=1&a=2" gives "1".
      out.emplace(std::move(k), std::move(v));
    }
    start = end + 1;
  }
  return out;
}

}  // namespace Pylonar::CloudService
