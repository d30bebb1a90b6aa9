// A proxy between X clients and a test's X server that counts what passes: each request of its
// clients by its major opcode, in order, and the server's events by their code; it can keep the
// server's events of one code from its clients. Clients reach it as a display of its own (":N"
// on a local socket, so that what it has written to a client is there for the client's next
// read); it reaches the server on the server's local socket, as a local client that needs no
// authorization.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

class XCountingProxy {
 public:
  // The core events' and requests' codes the tests look for.
  static constexpr uint8_t CoreMappingNotify = 34;
  static constexpr uint8_t ChangeKeyboardMapping = 100, GetKeyboardMapping = 101;

  // Forwards to the X server of display number `display`; Name() is empty when no name of its
  // own could be had.
  explicit XCountingProxy(int display) : display_(display) {
    // A display number of its own above those the tests' X servers take: the abstract socket a
    // client of ":N" tries first, held by the kernel for this socket alone (an X server that
    // would start on the number fails and takes another).
    for (int attempt = 0; attempt < 64 && name_.empty(); ++attempt) {
      const int number =
          30000 + static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u + attempt * 104729u) % 29000u);
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::memcpy(a.sun_path + 1, path.data(), path.size());
      const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(listen_, 8) == 0) {
        name_ = ":" + std::to_string(number);
      } else if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
      }
    }
    if (!name_.empty()) accepter_ = std::thread([this] { Accept(); });
  }
  ~XCountingProxy() {
    {
      std::lock_guard hold(mu_);
      stopping_ = true;
      for (const auto& c : connections_) {
        ::shutdown(c->client, SHUT_RDWR);
        ::shutdown(c->server, SHUT_RDWR);
      }
    }
    if (listen_ >= 0) ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    for (const auto& c : connections_) {
      c->up.join();
      c->down.join();
      ::close(c->client);
      ::close(c->server);
    }
    if (listen_ >= 0) ::close(listen_);
  }
  XCountingProxy(const XCountingProxy&) = delete;
  XCountingProxy& operator=(const XCountingProxy&) = delete;

  // The display name its clients open.
  const std::string& Name() const { return name_; }

  // The server's events of this code (sent by a client or not) no longer reach the clients;
  // 0 lets every event through.
  void Drop(uint8_t code) {
    std::lock_guard hold(mu_);
    drop_ = code;
  }

  // What has passed so far: the major opcodes of the clients' requests in the order the server
  // got them, and the server's events by code, those written to the clients and those kept
  // from them.
  struct Counts {
    std::vector<uint8_t> requests;
    std::map<uint8_t, size_t> passed, dropped;
    size_t Requests(uint8_t opcode) const {
      return static_cast<size_t>(std::count(requests.begin(), requests.end(), opcode));
    }
    size_t Passed(uint8_t code) const { return passed.count(code) != 0 ? passed.at(code) : 0; }
    size_t Dropped(uint8_t code) const { return dropped.count(code) != 0 ? dropped.at(code) : 0; }
  };
  Counts Now() const {
    std::lock_guard hold(mu_);
    return counts_;
  }

  // Waits until `done` holds of the counts, checked after each message that passes; false once
  // `ms` (times the suite's scale) ran out first.
  bool WaitFor(const std::function<bool(const Counts&)>& done, int64_t ms = WaitLimitMs) {
    std::unique_lock hold(mu_);
    return changed_.wait_for(hold, std::chrono::milliseconds(Scaled(ms)), [&] { return done(counts_); });
  }

 private:
  struct Connection {
    int client = -1, server = -1;
    bool bigEndian = false;  // as the client's setup says; the server answers in its order
    std::thread up, down;
  };

  int ConnectServer() const {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display_);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  void Accept() {
    for (;;) {
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const int server = ConnectServer();
      std::lock_guard hold(mu_);
      if (server < 0 || stopping_) {
        ::close(client);
        if (server >= 0) ::close(server);
        if (stopping_) return;
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->client = client;
      c->server = server;
      Connection* raw = c.get();
      c->up = std::thread([this, raw] { Up(*raw); });
      c->down = std::thread([this, raw] { Down(*raw); });
      connections_.push_back(std::move(c));
    }
  }

  static uint32_t Read16(std::string_view b, size_t at, bool big) {
    const auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
    return big ? u(0) << 8 | u(1) : u(1) << 8 | u(0);
  }
  static uint32_t Read32(std::string_view b, size_t at, bool big) {
    return big ? Read16(b, at, true) << 16 | Read16(b, at + 2, true)
               : Read16(b, at + 2, false) << 16 | Read16(b, at, false);
  }
  static size_t Padded(uint32_t n) { return (n + 3u) & ~size_t{3}; }

  static bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // How one message at the start of what a side sent is handed on: its length (0: not whole
  // yet), whether it goes on, and the code of the event it is (0: none), counted once written.
  struct Message {
    size_t size = 0;
    bool pass = true;
    uint8_t event = 0;
  };

  // Reads from `from` and hands each whole message on to `to`, as `cut` tells it.
  void Pump(int from, int to, const std::function<Message(std::string_view)>& cut) {
    std::string buffer;
    std::vector<char> chunk(65536);
    for (;;) {
      const ssize_t n = ::recv(from, chunk.data(), chunk.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk.data(), static_cast<size_t>(n));
      size_t used = 0;
      for (;;) {
        const Message m = cut(std::string_view(buffer).substr(used));
        if (m.size == 0 || buffer.size() - used < m.size) break;
        if (m.pass && !WriteAll(to, buffer.data() + used, m.size)) {
          ::shutdown(from, SHUT_RDWR);
          return;
        }
        used += m.size;
        {
          std::lock_guard hold(mu_);
          if (m.event != 0) ++(m.pass ? counts_.passed : counts_.dropped)[m.event];
        }
        changed_.notify_all();
      }
      buffer.erase(0, used);
    }
    ::shutdown(to, SHUT_WR);
  }

  // The client's side: its setup, then its requests (a length of 0 is the BIG-REQUESTS form,
  // whose 32-bit length follows), each counted before the server has it.
  void Up(Connection& c) {
    bool setup = true;
    Pump(c.client, c.server, [&](std::string_view b) -> Message {
      if (setup) {
        if (b.size() < 12) return {};
        const bool big = b[0] == 'B';
        const size_t size = 12 + Padded(Read16(b, 6, big)) + Padded(Read16(b, 8, big));
        if (b.size() < size) return {};
        std::lock_guard hold(mu_);
        c.bigEndian = big;
        setup = false;
        return {size};
      }
      if (b.size() < 4) return {};
      size_t size = 4 * size_t{Read16(b, 2, c.bigEndian)};
      if (size == 0) {
        if (b.size() < 8) return {};
        size = std::max<size_t>(4, 4 * size_t{Read32(b, 4, c.bigEndian)});
      }
      if (b.size() < size) return {};
      std::lock_guard hold(mu_);
      counts_.requests.push_back(static_cast<uint8_t>(b[0]));
      return {size};
    });
  }

  // The server's side: its setup answer, then 32-byte errors and events, and the replies and
  // generic events whose length says how much more follows.
  void Down(Connection& c) {
    bool setup = true;
    Pump(c.server, c.client, [&](std::string_view b) -> Message {
      bool big = false;
      uint8_t drop = 0;
      {
        std::lock_guard hold(mu_);
        big = c.bigEndian;
        drop = drop_;
      }
      if (setup) {
        if (b.size() < 8) return {};
        const size_t size = 8 + 4 * size_t{Read16(b, 6, big)};
        if (b.size() < size) return {};
        setup = false;
        return {size};
      }
      if (b.size() < 32) return {};
      const uint8_t type = static_cast<uint8_t>(b[0]), code = type & 0x7F;
      const size_t size = type == 1 || code == 35 ? 32 + 4 * size_t{Read32(b, 4, big)} : 32;
      if (type < 2) return {size};  // an error or a reply
      return {size, code != drop, code};
    });
  }

  int display_;
  int listen_ = -1;
  std::string name_;
  std::thread accepter_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool stopping_ = false;
  uint8_t drop_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
  Counts counts_;
};

}  // namespace Pylonar::Tests
