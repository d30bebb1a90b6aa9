// Test helper: a socket pair's end as a link's pipe, two ends of a device link over a socket
// pair, and a reader of the answers.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "main/base/app.h"
#include "main/link/link.h"

namespace Pylonar::Tests {

// One end of a socket pair as a link's pipe. Dispose shuts the socket down, which wakes a reader
// blocked on it; the descriptor is closed only by the destructor, so no thread reads a reused
// one. `relayed` makes it pass for a relayed data channel.
class SocketPipe final : public Link::IPipe {
 public:
  explicit SocketPipe(int fd, bool relayed = false) : fd_(fd), relayed_(relayed) {}
  ~SocketPipe() override {
    Dispose();
    ::close(fd_);
  }
  size_t Read(void* buf, size_t n) override {
    ssize_t r = ::read(fd_, buf, n);
    return r > 0 ? static_cast<size_t>(r) : 0;
  }
  void Write(const void* buf, size_t n) override {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) throw Link::IoError("pipe closed");
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  void Flush() override {}
  void KeepOpen() override {}
  bool IsClosed() override { return closed_; }
  void Dispose() override {
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }
  bool IsDataChannel() const override { return relayed_; }
  bool IsRelayed() override { return relayed_; }

 private:
  int fd_;
  bool relayed_;
  std::atomic<bool> closed_{false};
};

struct LinkPair {
  std::shared_ptr<Link::PylonarLink::Channel> host, device;
  explicit LinkPair(const std::string& peerId = "phone-1", const std::string& peerName = "Phone") {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    // Room for a whole answer, so that one thread can ask and then read.
    int bytes = 4 << 20;
    for (int fd : fds) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    std::array<uint8_t, 32> key{};
    key[0] = 7;
    host = std::make_shared<Link::PylonarLink::Channel>(std::make_shared<SocketPipe>(fds[0]), key, false, peerName, peerId);
    device = std::make_shared<Link::PylonarLink::Channel>(std::make_shared<SocketPipe>(fds[1]), key, true, "This PC", "pc-1");
  }
  nlohmann::json Answer() { return *Link::PylonarLink::ReceiveJson(*device); }
};

// The program log written so far.
inline std::string ReadLog() {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace Pylonar::Tests
