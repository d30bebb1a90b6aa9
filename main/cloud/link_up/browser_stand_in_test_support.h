// A browser stand-in for the tests (header only): what the sign-in page does once the person
// signed in at the identity provider, posting the result to the program's loopback listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace Pylonar::Tests {

// Posts `body` to the program's loopback listener at /done/<state> as the sign-in page does;
// the answer's status and body (status 0 when none came). The listener answers once the
// program redeemed a code at the service, which a loaded machine may take long for.
inline std::pair<int, std::string> PostToListener(int port, const std::string& state, const std::string& body) {
  const std::string raw = "POST /done/" + state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return {0, ""};
  }
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) in.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (in.rfind("HTTP/1.1 ", 0) != 0 || in.size() < 12) return {0, in};
  const size_t end = in.find("\r\n\r\n");
  return {std::stoi(in.substr(9, 3)), end == std::string::npos ? std::string() : in.substr(end + 4)};
}

// Posts `result` to the listener of the page address "http://127.0.0.1:<port>/<state>"; the
// answer's status (0 when none came).
inline int PostSignInResult(const std::string& pageUrl, const nlohmann::json& result) {
  const size_t colon = pageUrl.rfind(':'), slash = pageUrl.rfind('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon) return 0;
  return PostToListener(std::stoi(pageUrl.substr(colon + 1, slash - colon - 1)), pageUrl.substr(slash + 1), result.dump()).first;
}

}  // namespace Pylonar::Tests
