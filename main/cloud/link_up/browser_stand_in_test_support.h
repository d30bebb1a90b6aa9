// A browser stand-in for the tests (header only): what the sign-in page does once the person
// signed in at the identity provider, posting the result to the page's loopback listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Tests {

// Posts `result` to "/done/<state>" of the page address "http://127.0.0.1:<port>/<state>";
// the answer's status (0 when none came).
inline int PostSignInResult(const std::string& pageUrl, const nlohmann::json& result) {
  size_t colon = pageUrl.rfind(':'), slash = pageUrl.rfind('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon) return 0;
  int port = std::stoi(pageUrl.substr(colon + 1, slash - colon - 1));
  std::string body = result.dump();
  std::string raw = "POST /done/" + pageUrl.substr(slash + 1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return 0;
  }
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string in;
  char buffer[1024];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) in.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return in.rfind("HTTP/1.1 ", 0) == 0 && in.size() >= 12 ? std::stoi(in.substr(9, 3)) : 0;
}

}  // namespace Pylonar::Tests
