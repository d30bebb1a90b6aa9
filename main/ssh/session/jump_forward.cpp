#include "main/ssh/session/jump_forward.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libssh/libssh.h>

#include "main/base/app.h"
#include "platform/usbip/tcp_table.h"
#include "platform/write_all.h"

namespace Pylonar::Ssh {

namespace {

// Reads exactly `n` bytes, waiting at most `waitMs` for each piece.
bool ReadFull(int fd, uint8_t* out, size_t n, int waitMs) {
  size_t at = 0;
  while (at < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0) return false;
    ssize_t got = ::recv(fd, out + at, n - at, 0);
    if (got <= 0) return false;
    at += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

int ListenOn(const std::string& bindHost, int port, int* boundPort) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(bindHost.empty() ? nullptr : bindHost.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) throw ForwardSocketError(bindHost + ": " + ::gai_strerror(rc), EADDRNOTAVAIL);
  Sys::UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    int e = errno;
    ::freeaddrinfo(found);
    throw ForwardSocketError(std::string("socket: ") + std::strerror(e), e);
  }
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  bool ok = ::bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd.get(), 16) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0;
  int e = errno;
  ::freeaddrinfo(found);
  if (!ok) {
    fd.reset();
    throw ForwardSocketError(bindHost + ":" + std::to_string(port) + ": " + std::strerror(e), e);
  }
  if (boundPort)
    *boundPort = ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port
                                               : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  return fd.release();
}

bool SocksHandshake(int fd, std::string* host, int* port, int waitMs) {
  uint8_t head[2];
  if (!ReadFull(fd, head, 2, waitMs) || head[0] != 5 || head[1] == 0) return false;
  uint8_t methods[255];
  if (!ReadFull(fd, methods, head[1], waitMs)) return false;
  bool none = std::find(methods, methods + head[1], 0) != methods + head[1];
  const char choice[2] = {5, static_cast<char>(none ? 0 : 0xFF)};
  if (!Sys::SendAll(fd, choice, 2) || !none) return false;
  uint8_t req[4];
  if (!ReadFull(fd, req, 4, waitMs) || req[0] != 5) return false;
  if (req[1] != 1) {  // only CONNECT
    SocksReply(fd, 7);
    return false;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (req[3] == 1) {
    uint8_t a[4];
    if (!ReadFull(fd, a, 4, waitMs)) return false;
    ::inet_ntop(AF_INET, a, text, sizeof text);
    *host = text;
  } else if (req[3] == 4) {
    uint8_t a[16];
    if (!ReadFull(fd, a, 16, waitMs)) return false;
    ::inet_ntop(AF_INET6, a, text, sizeof text);
    *host = text;
  } else if (req[3] == 3) {
    uint8_t n;
    if (!ReadFull(fd, &n, 1, waitMs) || n == 0) return false;
    std::string name(n, '\0');
    if (!ReadFull(fd, reinterpret_cast<uint8_t*>(name.data()), n, waitMs)) return false;
    *host = name;
  } else {
    SocksReply(fd, 8);
    return false;
  }
  uint8_t p[2];
  if (!ReadFull(fd, p, 2, waitMs)) return false;
  *port = (p[0] << 8) | p[1];
  return true;
}

void SocksReply(int fd, uint8_t code) {
  const char reply[10] = {5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
  Sys::SendAll(fd, reply, sizeof reply);
}

void PumpChannel(SshClient& through, ssh_channel ch, int fd, const std::atomic<bool>& stop) {
  Sys::UniqueFd owned(fd);
  std::string buf(32768, '\0');
  bool open = true;
  while (open && !stop) {
    bool idle = true;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      idle = false;
      std::string chunk(buf.data(), static_cast<size_t>(n));
      bool ok = through.Post([ch, &chunk](ssh_session) {
        size_t at = 0;
        while (at < chunk.size()) {
          int w = ssh_channel_write(ch, chunk.data() + at, static_cast<uint32_t>(chunk.size() - at));
          if (w <= 0) return false;
          at += static_cast<size_t>(w);
        }
        return true;
      });
      if (!ok) break;
    }
    std::string got = through.Post([ch, &open](ssh_session) {
      std::string out(32768, '\0');
      int n = ssh_channel_read_timeout(ch, out.data(), static_cast<uint32_t>(out.size()), 0, 5);
      if (n < 0 || (n == 0 && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)))) open = false;
      out.resize(n > 0 ? static_cast<size_t>(n) : 0);
      return out;
    });
    if (!got.empty()) {
      idle = false;
      if (!Sys::SendAll(fd, got.data(), got.size())) open = false;
    }
    if (idle) {
      pollfd q{fd, POLLIN, 0};
      ::poll(&q, 1, 5);
    }
  }
  owned.reset();
  through.Post([ch](ssh_session) {
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    return 0;
  });
}

namespace {

// The accepted connection comes from a socket of this user (the kernel's TCP table knows the
// owner of the connecting end).
bool FromThisUser(int fd) {
  sockaddr_in peer{}, mine{};
  socklen_t peerLength = sizeof peer, mineLength = sizeof mine;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 || peer.sin_family != AF_INET)
    return false;
  const auto socket = Sys::TcpConnection(ntohs(peer.sin_port), ntohs(mine.sin_port));
  return socket && socket->uid == ::geteuid();
}

}  // namespace

JumpForward::JumpForward(SshClient& through, std::string targetAddress, int targetPort, const Listen& listen)
    : through_(through),
      address_(std::move(targetAddress)),
      targetPort_(targetPort),
      socks_(listen.Socks),
      thisUserOnly_(listen.ThisUserOnly) {
  listen_.reset(ListenOn(listen.BindHost, listen.BindPort, &port_));
  acceptor_ = std::thread([this] { Accept(); });
}

JumpForward::~JumpForward() { Stop(); }

void JumpForward::Stop() {
  if (stop_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> g(mu_);
    pumps.swap(pumps_);
  }
  for (auto& t : pumps) t.join();
  listen_.reset();
}

void JumpForward::Accept() {
  while (!stop_) {
    pollfd p{listen_.get(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    Sys::UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) continue;
    if (thisUserOnly_ && !FromThisUser(fd.get())) {
      if (!refusedLogged_.exchange(true)) Base::App::Log("Forward: a connection from another user was refused");
      continue;
    }
    std::lock_guard<std::mutex> g(mu_);
    pumps_.emplace_back([this, fd = fd.release()] { Pump(fd); });
  }
}

void JumpForward::Pump(int fd) {
  Sys::UniqueFd connection(fd);
  std::string address = address_;
  int port = targetPort_;
  if (socks_ && !SocksHandshake(fd, &address, &port)) return;
  ssh_channel ch = nullptr;
  try {
    ch = through_.Post([&](ssh_session s) -> ssh_channel {
      ssh_channel c = ssh_channel_new(s);
      if (!c) return nullptr;
      if (ssh_channel_open_forward(c, address.c_str(), port, "127.0.0.1", 0) != SSH_OK) {
        ssh_channel_free(c);
        return nullptr;
      }
      return c;
    });
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Forward failed: ") + e.what());
  }
  if (!ch) {
    Base::App::Log("Forward: the server did not open the channel to " + address + ":" + std::to_string(port));
    if (socks_) SocksReply(fd, 5);
    return;
  }
  if (socks_) SocksReply(fd, 0);
  PumpChannel(through_, ch, connection.release(), stop_);
}

}  // namespace Pylonar::Ssh
