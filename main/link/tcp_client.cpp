/*
 * Connects TCP sockets within a time limit, then reads and writes them as blocking streams and
 * turns failures into IoError. Both ways of connecting end in the same attempt on one address,
 * which waits on a non-blocking socket and hands back a blocking one. The disposed flag is shared
 * between threads: it is set before the socket is shut down, so a reader woken by this sees the
 * end of the stream, and later writes are refused.
 */
#include "main/link/tcp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "main/link/link_errors.h"
#include "platform/write_all.h"
#include "platform/clock.h"

namespace Pylonar::Link {
namespace {

std::string ErrText(int err) { return std::strerror(err); }

// Connects one socket address; returns the descriptor or -1 with errno-like `err`.
int ConnectOne(const sockaddr* sa, socklen_t len, int64_t timeoutMs, int& err) {
  Sys::UniqueFd fd(::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    err = errno;
    return -1;
  }
  int rc = ::connect(fd.get(), sa, len);
  if (rc != 0 && errno != EINPROGRESS) {
    err = errno;
    return -1;
  }
  if (rc != 0) {
    pollfd p{fd.get(), POLLOUT, 0};
    // poll takes a negative time as no limit, so one is raised to 0.
    const int waited = ::poll(&p, 1, static_cast<int>(timeoutMs < 0 ? 0 : timeoutMs));
    if (waited <= 0) {
      err = waited == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    // Writable only means that the attempt has ended; SO_ERROR tells how, for instance 0 for
    // success or ECONNREFUSED.
    int soErr = 0;
    socklen_t sl = sizeof soErr;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &sl);
    if (soErr != 0) {
      err = soErr;
      return -1;
    }
  }
  // Read and WriteAllV rely on a blocking socket: left non-blocking, a read with nothing waiting
  // would give EAGAIN and be taken for a time-out.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

}  // namespace

IpAddress Unmapped(const IpAddress& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  return a;
}

std::optional<IpEndpoint> ToEndpoint(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* s = reinterpret_cast<const sockaddr_in*>(&ss);
    boost::asio::ip::address_v4::bytes_type b;
    // The address bytes are in network order on both sides and are copied as they are; only the
    // port is converted.
    std::memcpy(b.data(), &s->sin_addr, 4);
    return IpEndpoint{boost::asio::ip::address_v4(b), ntohs(s->sin_port)};
  }
  if (ss.ss_family == AF_INET6) {
    const auto* s = reinterpret_cast<const sockaddr_in6*>(&ss);
    boost::asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &s->sin6_addr, 16);
    return IpEndpoint{boost::asio::ip::address_v6(b, s->sin6_scope_id), ntohs(s->sin6_port)};
  }
  return std::nullopt;
}

TcpClient::TcpClient(int fd) : fd_(fd) {}

TcpClient::~TcpClient() = default;

std::unique_ptr<TcpClient> TcpClient::Connect(const std::string& host, uint16_t port, int64_t timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) throw IoError("Cannot resolve " + host + ": " + ::gai_strerror(gai));
  const int64_t deadline = Sys::TickMs() + timeoutMs;
  int err = EHOSTUNREACH;
  int fd = -1;
  // One deadline covers all the addresses. With 2000 ms, a first address that takes 1500 leaves
  // 500 for the next, and err keeps the reason of the last try.
  for (addrinfo* it = res; it && fd < 0; it = it->ai_next) {
    const int64_t left = deadline - Sys::TickMs();
    if (left <= 0) {
      err = ETIMEDOUT;
      break;
    }
    fd = ConnectOne(it->ai_addr, it->ai_addrlen, left, err);
  }
  ::freeaddrinfo(res);
  if (fd < 0) throw IoError("Cannot connect to " + host + " port " + service + ": " + ErrText(err));
  return std::make_unique<TcpClient>(fd);
}

std::unique_ptr<TcpClient> TcpClient::Connect(const IpAddress& address, uint16_t port, int64_t timeoutMs) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (address.is_v4()) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    const auto b = address.to_v4().to_bytes();
    std::memcpy(&s->sin_addr, b.data(), 4);
    len = sizeof(sockaddr_in);
  } else {
    auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
    s->sin6_family = AF_INET6;
    s->sin6_port = htons(port);
    const auto b = address.to_v6().to_bytes();
    std::memcpy(&s->sin6_addr, b.data(), 16);
    // A link-local address is only usable with its scope, which tells the interface it belongs to.
    s->sin6_scope_id = address.to_v6().scope_id();
    len = sizeof(sockaddr_in6);
  }
  int err = 0;
  const int fd = ConnectOne(reinterpret_cast<sockaddr*>(&ss), len, timeoutMs, err);
  if (fd < 0)
    throw IoError("Cannot connect to " + address.to_string() + " port " + std::to_string(port) + ": " + ErrText(err));
  return std::make_unique<TcpClient>(fd);
}

void TcpClient::Dispose() {
  // The flag goes first, so that a Read failing because of the shutdown finds it set and returns 0
  // instead of throwing. The exchange lets one caller alone do the shutdown.
  if (!disposed_.exchange(true)) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool TcpClient::Connected() const {
  if (disposed_.load()) return false;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  pollfd p{fd_.get(), POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
    // The peer has finished sending, but what it sent may still wait here: after 100 bytes and a
    // normal close, this stays true until those 100 are read.
    if (p.revents & POLLRDHUP) {
      int pending = 0;
      ::ioctl(fd_.get(), FIONREAD, &pending);
      if (pending == 0) return false;
    }
  }
  return true;
}

size_t TcpClient::Read(void* buf, size_t n) {
  // A closed connection reads as its end, whichever side closed it.
  if (disposed_.load()) return 0;
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buf, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    // On a blocking socket this means that SO_RCVTIMEO has run out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw IoError("The connection timed out.");
    if (disposed_.load()) return 0;
    throw IoError("Reading from the connection failed: " + ErrText(errno));
  }
}

void TcpClient::WriteAll(const void* buf, size_t n) {
  if (disposed_.load()) throw IoError("The connection is closed.");
  if (!Sys::SendAll(fd_.get(), buf, n)) throw IoError("Writing to the connection failed: " + ErrText(errno));
}

void TcpClient::WriteAllV(const iovec* pieces, size_t count) {
  if (disposed_.load()) throw IoError("The connection is closed.");
  while (count > 0) {
    // A working copy, because a partial send changes the pieces and the caller's are const. 40
    // pieces go out in rounds of 16, 16 and 8.
    iovec left[16];
    size_t n = 0;
    for (; n < count && n < 16; ++n) left[n] = pieces[n];
    pieces += n;
    count -= n;
    msghdr m{};
    m.msg_iov = left;
    m.msg_iovlen = n;
    while (m.msg_iovlen > 0) {
      // MSG_NOSIGNAL makes a write to a connection the peer has closed fail with EPIPE; otherwise
      // SIGPIPE could end the process.
      const ssize_t sent = ::sendmsg(fd_.get(), &m, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) throw IoError("Writing to the connection failed: " + ErrText(sent < 0 ? errno : EIO));
      // Skips what went out: whole pieces, then the start of a piece.
      auto done = static_cast<size_t>(sent);
      // For pieces of 10, 20 and 30 bytes and 25 sent, the first is dropped, done falls to 15, and
      // the second is moved on to its last 5 bytes.
      while (m.msg_iovlen > 0 && done >= m.msg_iov->iov_len) {
        done -= m.msg_iov->iov_len;
        ++m.msg_iov;
        --m.msg_iovlen;
      }
      if (m.msg_iovlen > 0) {
        m.msg_iov->iov_base = static_cast<uint8_t*>(m.msg_iov->iov_base) + done;
        m.msg_iov->iov_len -= done;
      }
    }
  }
}

void TcpClient::SetReceiveTimeoutMs(int64_t ms) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us.
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void TcpClient::SetNoDelay() {
  int on = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

namespace {

// net.core.wmem_max or rmem_max: the most a socket may ask for; 0 when unknown.
int64_t BufferLimit(const char* path) {
  std::ifstream in(path);
  int64_t v = 0;
  // An unreadable file gives 0, and SetBufferBytes then leaves that buffer alone for a positive
  // size.
  return in >> v ? v : 0;
}

}  // namespace

void TcpClient::SetBufferBytes(int bytes) {
  // A size set by hand ends the system's own tuning of that buffer, so it is set only where
  // the system grants all of it.
  static const int64_t sendLimit = BufferLimit("/proc/sys/net/core/wmem_max");
  // Both limits are read once, at the first call, and kept for the whole process; a later change
  // of the setting goes unnoticed.
  static const int64_t receiveLimit = BufferLimit("/proc/sys/net/core/rmem_max");
  for (const auto& [option, limit] : {std::pair{SO_SNDBUF, sendLimit}, std::pair{SO_RCVBUF, receiveLimit}}) {
    if (limit < bytes) continue;
    // For 1048576 asked and 4194304 reported, half is 2097152, so the larger buffer is kept.
    int now = 0;
    socklen_t len = sizeof now;
    // The system reports twice the value set (the doubling covers its bookkeeping).
    if (::getsockopt(fd_.get(), SOL_SOCKET, option, &now, &len) == 0 && now / 2 >= bytes) continue;
    ::setsockopt(fd_.get(), SOL_SOCKET, option, &bytes, sizeof bytes);
  }
}

void TcpClient::SetKeepAlive() {
  int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// Empty when the socket has no peer any more. An IPv4-mapped address comes back as IPv6; Unmapped
// turns it into IPv4.
std::optional<IpEndpoint> TcpClient::Remote() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return ToEndpoint(ss);
}

std::optional<IpEndpoint> TcpClient::Local() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
  return ToEndpoint(ss);
}

}  // namespace Pylonar::Link
