// What the drive's WebDAV server reads from a connection: request heads, bodies (sized or
// chunked), byte ranges and percent-encoded segments. Bounded: a line is at most 16 384 bytes, a
// request's head at most 65 536, a body read whole at most about 1 MiB; anything malformed is
// an IoError.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Pylonar::Link::DriveHttp {

constexpr size_t LineMax = 16384;
constexpr size_t ReadAllMax = 1'048'576;
constexpr size_t HeadMax = 65'536;
// Connections served at once; one more is closed as soon as it is accepted.
constexpr int ConnectionsMax = 32;

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using Headers = std::map<std::string, std::string, CaseLess>;

std::string Lower(std::string s);
std::string Trim(const std::string& s);
// A decimal number with an optional sign and blanks around it; none for anything else.
std::optional<int64_t> ParseLong(const std::string& text);
// None for a '%' not followed by two hex digits.
std::optional<std::string> PercentDecode(const std::string& s);

// The bytes of a connection through one buffer. `source` reads up to n bytes, 0 at the end.
class HttpIn {
 public:
  using Source = std::function<size_t(uint8_t*, size_t)>;
  explicit HttpIn(Source source) : source_(std::move(source)) {}
  size_t Read(uint8_t* into, size_t n);
  // A line without its CR LF; none at the end of the bytes.
  std::optional<std::string> ReadLine();

 private:
  Source source_;
  uint8_t buf_[LineMax];
  size_t pos_ = 0, len_ = 0;
};

struct RequestHead {
  std::string method;  // upper case
  std::string target;
  Headers headers;
  bool keepAlive = true;
};
// The next request's line and headers; none at the end, or for a line of fewer than three parts.
std::optional<RequestHead> ReadHead(HttpIn& in);

class Body {
 public:
  Body(HttpIn& in, const Headers& headers);
  size_t Read(uint8_t* into, size_t n);
  std::string ReadAll();
  void Drain();

 private:
  HttpIn& in_;
  int64_t remaining_ = 0;
  bool chunked_ = false, done_ = false;
};

// One byte range of a file of `size` bytes; a header that is absent, of several ranges or not
// understood gives the whole file.
struct Range {
  int64_t first = 0, last = -1;
  bool ranged = false;
  bool unsatisfiable = false;  // answered 416
};
Range ParseRange(const std::optional<std::string>& header, int64_t size);

// What a PROPPATCH body asks to set, as the answer names it: an empty element of each
// property's name and namespace; none when the body is not XML.
std::optional<std::string> PropPatchNames(const std::string& xml);

}  // namespace Pylonar::Link::DriveHttp
