// A small HTTP/1.1 server on 127.0.0.1 for pages that a test's headless browser loads (one
// handler per path, one request per connection), and the browser's command line for such
// pages: WebRTC on loopback, no calls of its own to outside services.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

class LoopbackHttp {
 public:
  using Handler = std::function<std::string(const std::string& body)>;
  explicit LoopbackHttp(std::map<std::string, std::pair<std::string, Handler>> routes) : routes_(std::move(routes)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::thread([this, c] { Serve(c); }).detach();
    }
  }
  void Serve(int c) {
    timeval tv{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string req;
    char buf[65536];
    size_t headerEnd = std::string::npos;
    size_t length = 0;
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = req.find("\r\n\r\n")) != std::string::npos) {
        auto cl = req.find("Content-Length: ");
        if (cl == std::string::npos) cl = req.find("content-length: ");
        if (cl != std::string::npos && cl < headerEnd) length = std::stoul(req.substr(cl + 16));
      }
      if (headerEnd != std::string::npos && req.size() >= headerEnd + 4 + length) break;
    }
    std::string path = req.substr(req.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    std::string body = headerEnd == std::string::npos ? "" : req.substr(headerEnd + 4);
    std::string type = "text/plain", out;
    int status = 404;
    if (auto it = routes_.find(path); it != routes_.end()) {
      type = it->second.first;
      out = it->second.second(body);
      status = 200;
    }
    std::string resp = "HTTP/1.1 " + std::to_string(status) + " OK\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(out.size()) + "\r\nConnection: close\r\n\r\n" + out;
    send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
    close(c);
  }

  std::map<std::string, std::pair<std::string, Handler>> routes_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Script lines for the pages: `post` (path, text) and `gathered` (a peer connection), which
// waits for the end of its ICE gathering, at most 5 s.
inline constexpr const char* PageHelpers = R"(
const post = (p, t) => fetch(p, {method: 'POST', body: t});
const gathered = pc => new Promise(r => {
  if (pc.iceGatheringState === 'complete') r();
  pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') r(); };
  setTimeout(r, 5000);
});
)";

// A page of one script: the helpers, then `script`.
inline std::string ScriptPage(const std::string& script) {
  return "<!doctype html><html><body><script>" + std::string(PageHelpers) + script + "</script></body></html>";
}

// Headless Chromium on the page at `url` with its own profile folder below the test's root.
inline std::vector<std::string> HeadlessChromium(const std::string& profile, const std::string& url) {
  std::vector<std::string> argv = {*FindTool("chromium"),
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + (TestRoot() / profile).string(),
                                   "--allow-loopback-in-peer-connection",
                                   "--disable-features=WebRtcHideLocalIpsWithMdns",
                                   url};
  if (geteuid() == 0) argv.insert(argv.begin() + 1, "--no-sandbox");
  return argv;
}

}  // namespace Pylonar::Tests
