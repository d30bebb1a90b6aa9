/*
 * Turns the byte stream of a connection into request heads, bodies and byte ranges. HttpIn buffers
 * what its source gives; ReadHead takes lines from it up to the blank one, and a Body built on
 * those headers goes on reading from the same HttpIn, so both share one position in the stream. A
 * body has to be read to its end before the next ReadHead, or its leftover bytes would be parsed
 * as a request line. ParseRange and the text helpers keep no state.
 */
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "main/link/link_errors.h"
#include "main/phone/drive/phone_drive_http.h"
#include "platform/text.h"

namespace Pylonar::Link::DriveHttp {

// Makes header names equal whatever their case, so a lookup of "Connection" also finds a stored
// "connection".
bool CaseLess::operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Text of blanks only must end here, since substr from npos would throw.
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::optional<int64_t> ParseLong(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  const size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  // A sign alone is refused. Up to 18 digits fit an int64_t, so stoll cannot overflow.
  if (i == t.size() || t.size() - i > 18) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  return std::stoll(t);
}

std::optional<std::string> PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: in "a%4" the '%' is at 1, and 1 + 2 reaches the size
    // 3, so the result is none.
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

size_t HttpIn::Read(uint8_t* into, size_t n) {
  // The source is asked only when the buffer is used up, so bytes already received are handed out
  // without waiting for more. Fewer than n bytes is therefore a normal result, not the end.
  if (pos_ == len_) {
    pos_ = 0;
    len_ = source_(buf_, sizeof buf_);
    if (len_ == 0) return 0;
  }
  const size_t k = std::min(n, len_ - pos_);
  std::memcpy(into, buf_ + pos_, k);
  pos_ += k;
  return k;
}

std::optional<std::string> HttpIn::ReadLine() {
  std::string line;
  for (;;) {
    uint8_t c;
    if (Read(&c, 1) == 0) {
      // Bytes that end without a line feed still count as a last line.
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() > LineMax) throw IoError("An HTTP line is too long.");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<RequestHead> ReadHead(HttpIn& in) {
  auto line = in.ReadLine();
  if (!line || line->empty()) return std::nullopt;
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const auto sp = line->find(' ', start);
    parts.push_back(line->substr(start, sp == std::string::npos ? std::string::npos : sp - start));
    if (sp == std::string::npos) break;
    start = sp + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  RequestHead head;
  head.method = Sys::AsciiUpper(parts[0]);
  head.target = parts[1];
  size_t headBytes = line->size();
  while (auto header = in.ReadLine()) {
    if (header->empty()) break;
    // The 2 is the CR LF that ReadLine took off; the request line was counted without its own.
    headBytes += header->size() + 2;
    if (headBytes > HeadMax) throw IoError("An HTTP request head is too long.");
    const auto colon = header->find(':');
    if (colon == std::string::npos || colon < 1) continue;
    head.headers[Trim(header->substr(0, colon))] = Trim(header->substr(colon + 1));
  }
  auto conn = head.headers.find("Connection");
  head.keepAlive = conn == head.headers.end() || Lower(conn->second) != "close";
  return head;
}

Body::Body(HttpIn& in, const Headers& h) : in_(in) {
  auto te = h.find("Transfer-Encoding");
  chunked_ = te != h.end() && Lower(te->second).find("chunked") != std::string::npos;
  auto cl = h.find("Content-Length");
  // Chunked coding wins over a length. remaining_ then stays 0, which makes the first Read look
  // for a chunk size.
  if (!chunked_ && cl != h.end()) remaining_ = std::max<int64_t>(0, ParseLong(cl->second).value_or(0));
}

size_t Body::Read(uint8_t* into, size_t n) {
  if (done_) return 0;
  if (chunked_ && remaining_ == 0) {
    auto line = in_.ReadLine();
    // The CR LF that closes a chunk's data is still unread here and shows up as an empty line. For
    // "5", "hello", "0" the second size is found this way, after the line end behind "hello".
    if (line && line->empty()) line = in_.ReadLine();
    if (!line) throw IoError("The body ended before its last chunk.");
    const std::string size = Trim(line->substr(0, line->find(';')));
    // 15 hex digits are 60 bits, so the size fits an int64_t.
    if (size.empty() || size.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos || size.size() > 15)
      throw IoError("A bad chunk size.");
    remaining_ = std::stoll(size, nullptr, 16);
    if (remaining_ == 0) {
      // Trailer lines are read and dropped up to the blank one, so that the stream stands at the
      // next request.
      while (auto trailer = in_.ReadLine())
        if (trailer->empty()) break;
      done_ = true;
      return 0;
    }
  }
  if (remaining_ > 0) {
    const size_t got = in_.Read(into, static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(n))));
    // Throwing, not returning 0, lets a caller tell a body cut short from a complete one.
    if (got == 0) throw IoError("The body ended before its announced length.");
    remaining_ -= static_cast<int64_t>(got);
    return got;
  }
  done_ = true;
  return 0;
}

std::string Body::ReadAll() {
  std::string out;
  uint8_t b[LineMax];
  // The size is checked before each read, so the result can pass ReadAllMax by up to one buffer;
  // what lies beyond stays unread in the stream.
  while (out.size() <= ReadAllMax) {
    const size_t n = Read(b, sizeof b);
    if (n == 0) break;
    out.append(reinterpret_cast<char*>(b), n);
  }
  return out;
}

void Body::Drain() {
  uint8_t b[LineMax];
  while (Read(b, sizeof b) > 0) {
  }
}

namespace {
// Digits only (a byte position or a suffix length), at most 18 of them.
std::optional<int64_t> Position(const std::string& text) {
  const std::string t = Trim(text);
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoll(t);
}
}  // namespace

Range ParseRange(const std::optional<std::string>& header, int64_t size) {
  Range r;
  size = std::max<int64_t>(0, size);
  r.last = size - 1;
  if (!header || Lower(header->substr(0, 6)) != "bytes=" || header->find(',') != std::string::npos) return r;
  const std::string bounds = header->substr(6);
  const auto dash = bounds.find('-');
  const std::string a = bounds.substr(0, dash), b = dash == std::string::npos ? std::string() : bounds.substr(dash + 1);
  if (Trim(a).empty()) {
    if (auto n = Position(b)) {
      // A suffix counts from the end: of 50 bytes, "-10" starts at 40, and "-100" is cut to the
      // whole file.
      r.first = *n >= size ? 0 : size - *n;
      r.ranged = true;
    }
  } else if (auto f = Position(a)) {
    r.first = *f;
    r.ranged = true;
    if (dash != std::string::npos && !Trim(b).empty())
      if (auto l = Position(b)) r.last = std::min(size - 1, *l);
  }
  // Of 50 bytes, "60-70" has last cut to 49 and first at 60, so it cannot be met. An empty file
  // has last = -1, so "0-" fails as well.
  r.unsatisfiable = r.ranged && (r.last < r.first || r.first >= size);
  return r;
}

}  // namespace Pylonar::Link::DriveHttp
