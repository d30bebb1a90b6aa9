/*
 * Bounds socket I/O and name lookups in time, and reads interface and route data from the kernel.
 * Reads and writes turn a time-out into one absolute deadline and alternate between WaitFd and a
 * non-blocking call until done. ConnectTcpHost resolves a name through ResolveHost, then tries
 * each address with what is left of the same time budget; both ConnectTcp forms end in
 * ConnectAddr. Resolver calls cannot be given a deadline, so RunBounded moves them to a detached
 * thread that may outlive its caller.
 */
#include "platform/net_socket/net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace Pylonar::Sys {
namespace {

// Real time, not the program clock: these are kernel waits that a fake clock cannot move.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Gives a positive value when the descriptor is ready or has an error to report, 0 at the deadline
// and -1 when poll fails. A negative deadline waits without limit; one already reached returns 0
// without polling.
int WaitFd(int fd, short events, int64_t deadline) {
  for (;;) {
    int64_t left = deadline < 0 ? -1 : deadline - NowMs();
    if (deadline >= 0 && left <= 0) return 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, static_cast<int>(left < 0 ? -1 : std::min<int64_t>(left, 1 << 30)));
    // The time left is worked out again on each pass, so repeated signals do not lengthen the
    // wait.
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Runs `fn` on a thread of its own and waits at most `timeoutMs` for it; the thread finishes
// in the background when the wait gives up (resolver calls cannot be interrupted).
template <class T, class Fn>
std::optional<T> RunBounded(Fn fn, int64_t timeoutMs) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> value;
  };
  // Both sides own the state, so a thread that finishes after the caller gave up still writes to
  // live memory. For the same reason `fn` must hold its data by value.
  auto shared = std::make_shared<Shared>();
  std::thread([shared, fn = std::move(fn)]() mutable {
    // The slow call runs before the lock is taken; otherwise the waiter could not get the mutex
    // back when its time is up.
    T v = fn();
    std::lock_guard lock(shared->mu);
    shared->value = std::move(v);
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->mu);
  shared->cv.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, timeoutMs)), [&] { return shared->value.has_value(); });
  return shared->value;
}

}  // namespace

std::array<uint8_t, 4> Ipv4::Bytes() const {
  std::array<uint8_t, 4> b{};
  std::memcpy(b.data(), &be, 4);
  return b;
}

Ipv4 Ipv4::FromBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  Ipv4 r;
  uint8_t bytes[4] = {a, b, c, d};
  std::memcpy(&r.be, bytes, 4);
  return r;
}

std::string FormatIpv4(Ipv4 address) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address.be;
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::optional<Ipv4> ParseIpv4(const std::string& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return Ipv4{a.s_addr};
}

bool IsIpLiteral(const std::string& text) {
  in6_addr a6{};
  // inet_pton takes no scope suffix, so "fe80::1%eth0" does not count as a literal.
  return ParseIpv4(text).has_value() || ::inet_pton(AF_INET6, text.c_str(), &a6) == 1;
}

// The deadline covers the whole read, not each piece. On false, bytes already received are gone
// from the stream and their number is not reported, so the caller cannot resume at a known place.
// With n = 0 it returns true without touching the socket.
bool Socket::ReadExact(void* buf, size_t n, int64_t timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  auto* p = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < n) {
    if (WaitFd(fd_.get(), POLLIN, deadline) <= 0) return false;
    // The descriptor itself is normally blocking; MSG_DONTWAIT keeps recv from hanging past the
    // deadline when poll reported data that is no longer there. EAGAIN then leads back to the
    // wait.
    ssize_t r = ::recv(fd_.get(), p + got, n - got, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

long Socket::ReadSome(void* buf, size_t n, int64_t timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    if (WaitFd(fd_.get(), POLLIN, deadline) <= 0) return -1;
    ssize_t r = ::recv(fd_.get(), buf, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return r < 0 ? -1 : static_cast<long>(r);
  }
}

// False may come after part of the data was sent, so repeating the call with the same buffer could
// send bytes twice.
bool Socket::WriteAll(const void* buf, size_t n, int64_t timeoutMs) {
  int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t sent = 0;
  while (sent < n) {
    if (WaitFd(fd_.get(), POLLOUT, deadline) <= 0) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, which
    // by default ends the process.
    ssize_t r = ::send(fd_.get(), p + sent, n - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

namespace {

// Starts a non-blocking connect and polls for its outcome, so that the time-out and the cancel
// flag can end it. Each failure returns an empty Socket, and the destructor of `s` closes the
// descriptor.
Socket ConnectAddr(const sockaddr* addr, socklen_t len, const ConnectOptions& options, int* error) {
  // The errno value is copied into `e` before `s` is destroyed, as closing the descriptor may
  // change errno.
  auto fail = [&](int e) {
    if (error) *error = e;
    return Socket();
  };
  Socket s(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) return fail(errno);
  if (options.noDelay) {
    int one = 1;
    ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // The binding has to come before connect, which picks the route and the source address.
  if (!options.device.empty() &&
      ::setsockopt(s.Fd(), SOL_SOCKET, SO_BINDTODEVICE, options.device.c_str(),
                   static_cast<socklen_t>(options.device.size())) != 0)
    return fail(errno);
  if (::connect(s.Fd(), addr, len) != 0 && errno != EINPROGRESS) return fail(errno);
  int64_t deadline = NowMs() + std::max<int64_t>(0, options.timeoutMs);
  for (;;) {
    if (options.cancel && options.cancel->load()) return fail(ECANCELED);
    // With a cancel flag the wait is cut into slices of at most 20 ms: a 50 ms limit gives about
    // 20, 20 and 10. Without one, a single poll covers all the time left.
    int64_t step = std::min<int64_t>(deadline - NowMs(), options.cancel ? 20 : deadline - NowMs());
    if (step <= 0) return fail(ETIMEDOUT);
    pollfd p{s.Fd(), POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(step));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    if (r == 0) continue;
    // Writable means only that the attempt has ended; SO_ERROR tells how, for example
    // ECONNREFUSED.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    ::getsockopt(s.Fd(), SOL_SOCKET, SO_ERROR, &soerr, &sl);
    if (soerr != 0) return fail(soerr);
    // Blocking again: callers use the deadline helpers or their own time-outs.
    ::fcntl(s.Fd(), F_SETFL, ::fcntl(s.Fd(), F_GETFL) & ~O_NONBLOCK);
    if (error) *error = 0;
    return s;
  }
}

}  // namespace

Socket ConnectTcp(Ipv4 address, uint16_t port, const ConnectOptions& options, int* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = address.be;
  return ConnectAddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, options, error);
}

Socket ConnectTcp(const std::string& literal, uint16_t port, const ConnectOptions& options, int* error) {
  // IPv4 is tried first; text that is neither form ends below with EINVAL before a socket is
  // opened.
  if (auto v4 = ParseIpv4(literal)) return ConnectTcp(*v4, port, options, error);
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, literal.c_str(), &sa.sin6_addr) != 1) {
    if (error) *error = EINVAL;
    return Socket();
  }
  return ConnectAddr(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, options, error);
}

std::vector<std::string> ResolveHost(const std::string& host, bool v4Only, int64_t timeoutMs, int* error) {
  struct Answer {
    int code = 0;
    std::vector<std::string> list;
  };
  auto answer = RunBounded<Answer>(
      [host, v4Only] {
        Answer a;
        addrinfo hints{};
        hints.ai_family = v4Only ? AF_INET : AF_UNSPEC;
        // Without a socket type, getaddrinfo would list each address once for every type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        a.code = ::getaddrinfo(host.c_str(), nullptr, &hints, &res);
        if (a.code != 0) return a;
        for (addrinfo* it = res; it; it = it->ai_next) {
          char buf[INET6_ADDRSTRLEN] = {};
          if (it->ai_family == AF_INET)
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr, buf, sizeof buf);
          else if (it->ai_family == AF_INET6)
            ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr, buf, sizeof buf);
          else
            continue;
          std::string text = buf;
          bool seen = false;
          // Repeats are dropped while the resolver's order of preference is kept, which is the
          // order ConnectTcpHost tries.
          for (auto& t : a.list) seen = seen || t == text;
          if (!seen) a.list.push_back(text);
        }
        ::freeaddrinfo(res);
        return a;
      },
      timeoutMs);
  if (!answer) {
    if (error) *error = EAI_AGAIN;
    return {};
  }
  if (error) *error = answer->code;
  return answer->list;
}

Socket ConnectTcpHost(const std::string& host, uint16_t port, const ConnectOptions& options, int* error) {
  if (IsIpLiteral(host)) return ConnectTcp(host, port, options, error);
  int64_t start = NowMs();
  int code = 0;
  auto list = ResolveHost(host, false, options.timeoutMs, &code);
  if (list.empty()) {
    // EAI_AGAIN, which ResolveHost also gives for its own time-out, is reported as ETIMEDOUT; any
    // other code becomes EHOSTUNREACH.
    if (error) *error = code == EAI_AGAIN ? ETIMEDOUT : EHOSTUNREACH;
    return Socket();
  }
  int last = EHOSTUNREACH;
  for (const auto& a : list) {
    ConnectOptions o = options;
    // The lookup and all attempts share one budget: of 1500 ms, a 400 ms lookup and a 600 ms
    // failed attempt leave 500 ms for the next address.
    o.timeoutMs = options.timeoutMs - (NowMs() - start);
    if (o.timeoutMs <= 0) {
      last = ETIMEDOUT;
      break;
    }
    Socket s = ConnectTcp(a, port, o, &last);
    if (s.Valid()) {
      if (error) *error = 0;
      return s;
    }
    // The remaining addresses would meet the same cancel flag, so the loop stops here.
    if (last == ECANCELED) break;
  }
  if (error) *error = last;
  return Socket();
}

std::optional<std::string> ReverseLookup(Ipv4 address, int64_t timeoutMs) {
  // Two layers of optional: the outer one is empty on time-out, the inner one when the lookup
  // fails.
  auto answer = RunBounded<std::optional<std::string>>(
      [address]() -> std::optional<std::string> {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = address.be;
        char host[NI_MAXHOST] = {};
        // With flags 0, getnameinfo gives the numeric address as text when it finds no name, so a
        // result is not always a real host name.
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, 0) != 0)
          return std::nullopt;
        return std::string(host);
      },
      timeoutMs);
  if (!answer) return std::nullopt;
  return *answer;
}

std::vector<Route> Ipv4Routes() {
  std::vector<Route> out;
  // thread-self: the namespace of the calling thread (/proc/net follows the main thread).
  std::ifstream in("/proc/thread-self/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    Route r;
    unsigned flags = 0, refcnt = 0, use = 0;
    std::string dst, gw, mask;
    // Only the flags are read as hexadecimal numbers here; the addresses are taken as text and
    // converted below. Columns after the mask are ignored, and a row that does not parse is
    // skipped.
    if (!(row >> r.device >> dst >> gw >> std::hex >> flags >> std::dec >> refcnt >> use >> r.metric >> mask)) continue;
    r.destination.be = static_cast<uint32_t>(std::stoul(dst, nullptr, 16));
    r.gateway.be = static_cast<uint32_t>(std::stoul(gw, nullptr, 16));
    r.mask.be = static_cast<uint32_t>(std::stoul(mask, nullptr, 16));
    r.up = (flags & 0x1) != 0;  // RTF_UP
    out.push_back(r);
  }
  return out;
}

ScopedNoSigpipe::ScopedNoSigpipe() {
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE already pending belongs to someone else, so the destructor must then leave it
  // pending.
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

// Must run on the thread that built the object, since the signal mask belongs to a thread.
ScopedNoSigpipe::~ScopedNoSigpipe() {
  if (!wasPending_) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec zero{0, 0};
    // Takes the signal without waiting. This has to happen before the unblocking below, which
    // would otherwise deliver it.
    while (::sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
    }
  }
  // When SIGPIPE was blocked beforehand it stays blocked, so objects can be nested.
  if (!wasBlocked_) {
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGPIPE);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  }
}

std::string InterfaceName(int index) {
  char buf[IF_NAMESIZE + 1] = {};
  if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), buf)) return {};
  return buf;
}

int InterfaceHardwareType(const std::string& name) {
  // The name becomes one part of a path, so a slash in it is refused.
  if (name.empty() || name.find('/') != std::string::npos) return -1;
  std::ifstream in("/sys/class/net/" + name + "/type");
  int t = -1;
  if (!(in >> t)) return -1;
  return t;
}

}  // namespace Pylonar::Sys
