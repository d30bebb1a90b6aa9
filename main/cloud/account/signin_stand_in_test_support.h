// What a browser does with the program's loopback sign-in listener, for the tests (header
// only): it follows the listener's address to where it sends the browser, and posts a result
// to the listener as a page of a given origin.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace Pylonar::Tests {

// A connection to the listener on the loopback port (-1 when refused).
inline int ConnectListener(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends `raw` on `fd`, reads until the peer closes (at most `waitS` seconds between reads) and
// closes it: the whole answer ("" for none).
inline std::string ListenerAnswer(int fd, const std::string& raw, int waitS = 60) {
  if (fd < 0) return {};
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  timeval tv{waitS, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) in.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return in;
}

// The value of the header `name` in an answer ("" without one).
inline std::string AnswerHeader(const std::string& answer, const std::string& name) {
  const std::string head = answer.substr(0, answer.find("\r\n\r\n"));
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// (status, body) of an answer; status 0 when it is none.
inline std::pair<int, std::string> AnswerStatus(const std::string& in) {
  if (in.rfind("HTTP/1.1 ", 0) != 0 || in.size() < 12) return {0, in};
  const size_t end = in.find("\r\n\r\n");
  return {std::stoi(in.substr(9, 3)), end == std::string::npos ? std::string() : in.substr(end + 4)};
}

// The port of the listener's address "http://127.0.0.1:<port>/<path>" (0 for another form).
inline int ListenerPort(const std::string& url) {
  const size_t colon = url.rfind(':'), slash = url.rfind('/');
  if (url.rfind("http://127.0.0.1:", 0) != 0 || slash == std::string::npos || slash < colon) return 0;
  return std::stoi(url.substr(colon + 1, slash - colon - 1));
}

// Where the listener's address sends the browser ("" when it answers no redirect): the
// service's page, or the path of the listener's own page.
inline std::string ListenerTarget(const std::string& url) {
  const int port = ListenerPort(url);
  if (port == 0) return {};
  const std::string in = ListenerAnswer(ConnectListener(port), "GET " + url.substr(url.rfind('/')) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return in.rfind("HTTP/1.1 303 ", 0) == 0 ? AnswerHeader(in, "Location") : std::string();
}

// The origin of a page the listener serves itself.
inline std::string ListenerOrigin(int port) { return "http://127.0.0.1:" + std::to_string(port); }

// Posts `body` to the listener at /done/<state> as a page of `origin` does (no Origin header
// when empty); the answer's status and body (status 0 when none came). The listener answers
// once the program redeemed a code at the service, which a loaded machine may take long for.
inline std::pair<int, std::string> PostToListener(int port, const std::string& state, const std::string& body, const std::string& origin) {
  const std::string raw = "POST /done/" + state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") +
                          "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return AnswerStatus(ListenerAnswer(ConnectListener(port), raw));
}

}  // namespace Pylonar::Tests
