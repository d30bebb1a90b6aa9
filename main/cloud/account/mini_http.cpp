// One request in, one response out, over a byte stream.
#include "main/cloud/account/mini_http.h"

#include <cerrno>
#include <charconv>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <vector>

#include "platform/text.h"
#include "platform/write_all.h"

namespace Pylonar::Cloud {
namespace {

std::string_view Trim(std::string_view s) { return Sys::TrimAscii(s); }

bool SameNoCase(std::string_view a, std::string_view b) { return Sys::AsciiIEquals(a, b); }

}  // namespace

size_t MiniHttp::SocketStream::ReadSome(char* buffer, size_t n) {
  for (;;) {
    if (cancelled_ && cancelled_()) throw Sys::OperationCancelled("the read was cancelled");
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (r == 0) continue;
    ssize_t got = ::recv(fd_, buffer, n, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw std::system_error(errno, std::generic_category(), "recv");
    }
    return static_cast<size_t>(got);
  }
}

void MiniHttp::SocketStream::WriteAll(std::string_view bytes) {
  if (!Sys::SendAll(fd_, bytes)) throw std::system_error(errno, std::generic_category(), "send");
}

int32_t MiniHttp::ParseLength(std::string_view text) {
  std::string_view t = Trim(text);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) throw std::invalid_argument("Content-Length is not a number");
  int64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec == std::errc::result_out_of_range) throw std::out_of_range("Content-Length is out of range");
  if (ec != std::errc() || end != t.data() + t.size()) throw std::invalid_argument("Content-Length is not a number");
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) throw std::out_of_range("Content-Length is out of range");
  return static_cast<int32_t>(value);
}

MiniHttp::Request MiniHttp::Read(Stream& stream) {
  std::vector<char> buffer(ReadBufferBytes);
  std::string header;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    size_t got = stream.ReadSome(buffer.data(), buffer.size());
    if (got == 0) return {};
    // Only the newly arrived bytes and the three before them can complete the empty line.
    size_t from = header.size() < 3 ? 0 : header.size() - 3;
    header.append(buffer.data(), got);
    end = header.find("\r\n\r\n", from);
    if (end == std::string::npos && header.size() > MaxHeaderBytes) throw std::length_error("request header too large");
  }
  if (end > MaxHeaderBytes) throw std::length_error("request header too large");

  Request request;
  std::string_view head(header.data(), end);
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    size_t next = head.find("\r\n", at);
    lines.push_back(head.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  std::string_view first = lines.front();
  size_t space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  if (space == std::string_view::npos) {
    request.path = "/";
  } else {
    std::string_view rest = first.substr(space + 1);
    request.path = std::string(rest.substr(0, rest.find(' ')));
  }

  int32_t length = 0;
  bool lengthSeen = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trim(lines[i].substr(0, colon));
    if (SameNoCase(name, "Origin")) {
      if (!request.origin.empty()) request.origin += ", ";
      request.origin += Trim(lines[i].substr(colon + 1));
    } else if (!lengthSeen && SameNoCase(name, "Content-Length")) {
      length = ParseLength(lines[i].substr(colon + 1));
      lengthSeen = true;
    }
  }
  if (length > 0 && static_cast<size_t>(length) > MaxBodyBytes) throw std::length_error("request body too large");

  request.body = header.substr(end + 4);
  while (request.body.size() < static_cast<size_t>(std::max<int32_t>(length, 0))) {
    size_t got = stream.ReadSome(buffer.data(), buffer.size());
    if (got == 0) break;
    request.body.append(buffer.data(), got);
    if (request.body.size() > MaxBodyBytes + ReadBufferBytes) throw std::length_error("request body too large");
  }
  return request;
}

const char* MiniHttp::Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

void MiniHttp::Write(Stream& stream, int status, std::string_view contentType, std::string_view body, const Headers& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  head += "Content-Type: " + std::string(contentType) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  stream.WriteAll(head);
  if (!body.empty()) stream.WriteAll(body);
}

}  // namespace Pylonar::Cloud
