#include "main/cloud/account/signin_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "main/base/json_fields.h"
#include "platform/clock.h"
#include "platform/write_all.h"

namespace Pylonar::Cloud {
namespace {

void Log(const std::string& line) { Base::App::Log(std::string(SignInListener::LogPrefix) + line); }

// Whether the kernel's answer is for the asked 4-tuple, as an IPv4 socket or as an IPv6 one
// connected to the address mapped.
bool Same(const inet_diag_msg& m, const sockaddr_in& peer, const sockaddr_in& mine) {
  if (m.id.idiag_sport != peer.sin_port || m.id.idiag_dport != mine.sin_port) return false;
  auto address = [&](const __be32 (&a)[4], uint32_t want) {
    if (m.idiag_family == AF_INET) return a[0] == want;
    return m.idiag_family == AF_INET6 && a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF) && a[3] == want;
  };
  return address(m.id.idiag_src, peer.sin_addr.s_addr) && address(m.id.idiag_dst, mine.sin_addr.s_addr);
}

// A stream over the bytes a connection has sent so far: the request is read again from the
// start each time more arrive, until it is whole. Past the end it throws NeedMore, or gives
// the end of the stream once the peer has closed.
struct NeedMore {};
class BufferStream final : public MiniHttp::Stream {
 public:
  BufferStream(const std::string& bytes, bool closed, int fd) : bytes_(bytes), closed_(closed), fd_(fd) {}
  size_t ReadSome(char* buffer, size_t n) override {
    if (at_ >= bytes_.size()) {
      if (closed_) return 0;
      throw NeedMore{};
    }
    n = std::min(n, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  void WriteAll(std::string_view bytes) override {
    if (!Sys::SendAll(fd_, bytes)) throw std::system_error(errno, std::generic_category(), "send");
  }

 private:
  const std::string& bytes_;
  bool closed_;
  int fd_;
  size_t at_ = 0;
};

// An answer on `fd`; a failure to send is logged.
void Write(int fd, int status, std::string_view type, std::string_view body, const MiniHttp::Headers& headers = {}) {
  std::string none;
  BufferStream out(none, true, fd);
  try {
    MiniHttp::Write(out, status, type, body, headers);
  } catch (const std::exception& e) {
    Log(e.what());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SocketOwners

SocketOwners::SocketOwners() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
  timeval limit{1, 0};
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

SocketOwners::~SocketOwners() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<uid_t> SocketOwners::PeerOf(int fd) {
  sockaddr_in peer{}, mine{};
  socklen_t pl = sizeof peer, ml = sizeof mine;
  if (fd_ < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 || peer.sin_family != AF_INET || mine.sin_family != AF_INET)
    return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.header.nlmsg_seq = ++sequence_;
  ask.request.sdiag_family = AF_INET;
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = ~0U;
  ask.request.id.idiag_sport = peer.sin_port;
  ask.request.id.idiag_dport = mine.sin_port;
  ask.request.id.idiag_src[0] = peer.sin_addr.s_addr;
  ask.request.id.idiag_dst[0] = mine.sin_addr.s_addr;
  ask.request.id.idiag_cookie[0] = ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd_, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != static_cast<ssize_t>(sizeof ask))
    return std::nullopt;
  alignas(nlmsghdr) char answer[8192];
  for (;;) {
    ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // NLMSG_OK and NLMSG_NEXT written out: the macros compare the length's sign both ways.
    size_t left = static_cast<size_t>(n);
    const auto whole = [&left](const nlmsghdr* h) {
      return left >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= left;
    };
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); whole(h);
         left -= std::min<size_t>(left, NLMSG_ALIGN(h->nlmsg_len)),
              h = reinterpret_cast<nlmsghdr*>(reinterpret_cast<char*>(h) + NLMSG_ALIGN(h->nlmsg_len))) {
      if (h->nlmsg_seq != sequence_) continue;  // the late answer to an earlier ask
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (!Same(*m, peer, mine) || m->idiag_inode == 0) return std::nullopt;
      return m->idiag_uid;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TakenPost

TakenPost::TakenPost(int fd, nlohmann::json body, MiniHttp::Headers cors) : fd_(fd), body_(std::move(body)), cors_(std::move(cors)) {}

TakenPost::~TakenPost() {
  if (fd_ >= 0) ::close(fd_);
}

TakenPost::TakenPost(TakenPost&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), body_(std::move(other.body_)), cors_(std::move(other.cors_)) {}

void TakenPost::Answer(int status, std::string_view type, std::string_view body) { Write(fd_, status, type, body, cors_); }

// ---------------------------------------------------------------------------------------------
// SignInListener

SignInListener::SignInListener(PeerOwner owner) : owner_(std::move(owner)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::system_error(errno, std::generic_category(), "sign-in listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, SOMAXCONN) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener_);
    throw std::system_error(error, std::generic_category(), "sign-in listener");
  }
  port_ = ntohs(address.sin_port);
}

SignInListener::~SignInListener() {
  if (listener_ >= 0) ::close(listener_);
}

std::thread SignInListener::Start(Pages pages, Taker take, std::function<bool()> cancelled, std::function<void()> ended) {
  pages_ = std::move(pages);
  take_ = std::move(take);
  cancelled_ = std::move(cancelled);
  return std::thread([self = shared_from_this(), ended = std::move(ended)] {
    self->Listen();
    if (ended) ended();
  });
}

void SignInListener::Stop() {
  stoppedAt_ = Sys::TickMs();
  stopped_ = true;
}

bool SignInListener::PastGrace() const {
  const int64_t at = stoppedAt_.load();
  return at != 0 && Sys::TickMs() - at > StopGraceMs;
}

void SignInListener::Listen() {
  struct Connection {
    int fd;
    std::string bytes;
    int64_t until;
  };
  std::vector<Connection> open;
  auto drop = [&](size_t i) {
    ::close(open[i].fd);
    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  };
  SocketOwners owners;
  if (!owner_ && !owners.Usable()) Log("no socket diagnostics: every connection is refused");
  auto peerOf = [&](int fd) { return owner_ ? owner_(fd) : owners.PeerOf(fd); };
  auto cancelled = [&] { return cancelled_ && cancelled_(); };
  // The listening socket does not block: each round accepts what waits, up to AcceptBatch.
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  bool listening = true;
  for (;;) {
    const bool stopped = stopped_.load();
    if (stopped && listening) {
      // No connection more: a later one is refused at once.
      ::close(listener_);
      listener_ = -1;
      listening = false;
    }
    if (cancelled() || (stopped && (open.empty() || PastGrace()))) break;
    std::vector<pollfd> wanted;
    wanted.push_back({listening ? listener_ : -1, POLLIN, 0});
    for (const Connection& c : open) wanted.push_back({c.fd, POLLIN, 0});
    if (::poll(wanted.data(), wanted.size(), 100) < 0 && errno != EINTR) break;
    const int64_t now = Sys::TickMs();

    for (size_t i = open.size(); i-- > 0;) {
      Connection& c = open[i];
      const short events = wanted[i + 1].revents;
      if (events == 0) {
        if (now > c.until) drop(i);
        continue;
      }
      char buffer[MiniHttp::ReadBufferBytes];
      ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      const bool closed = got <= 0;
      if (got > 0) c.bytes.append(buffer, static_cast<size_t>(got));
      if (c.bytes.size() > MaxRequestBytes) {
        drop(i);
        continue;
      }
      BufferStream in(c.bytes, closed, c.fd);
      MiniHttp::Request request;
      try {
        request = MiniHttp::Read(in);
      } catch (const NeedMore&) {
        if (closed) drop(i);
        continue;
      } catch (const std::exception& e) {
        // No request at all: no answer, and the sign-in goes on.
        Log(e.what());
        drop(i);
        continue;
      }
      if (!request.Empty()) Serve(c.fd, request);
      drop(i);
    }

    if (listening && (wanted[0].revents & POLLIN)) {
      // Every waiting connection, its user checked first: another user's takes no place and
      // is answered at once without waiting on it, so that a flood of them holds nothing of
      // the person's up.
      size_t refused = 0;
      for (size_t taken = 0; taken < AcceptBatch; ++taken) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        if (peerOf(fd) != ::getuid()) {
          static constexpr std::string_view forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)::send(fd, forbidden.data(), forbidden.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          ::close(fd);
          ++refused;
          continue;
        }
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (open.size() >= MaxConnections) {
          Write(fd, 503, EmptyType, "");
          ::close(fd);
        } else {
          open.push_back({fd, {}, now + ConnectionIdleMs});
        }
      }
      if (refused > 0) Log("refused " + std::to_string(refused) + " connection(s) of another user");
    }
  }
  for (const Connection& c : open) ::close(c.fd);
  if (listening) {
    ::close(listener_);
    listener_ = -1;
  }
}

void SignInListener::Serve(int fd, const MiniHttp::Request& request) {
  const std::string done = DonePrefix + pages_.state;
  if (request.path == "/" + pages_.openPath) {
    // The address the browser was given: on to the page, which alone learns the sign-in.
    pageServed_ = true;
    Write(fd, 303, EmptyType, "", {{"Location", pages_.target}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
  } else if ((request.path == done || request.path == ProofPrefix + pages_.state) &&
             (request.method == "POST" || request.method == "OPTIONS")) {
    // Only the page the listener expects: another page in the person's browser (the
    // browser connects as the person's own user) sends its own origin, and a program sends
    // none. It is refused and the sign-in goes on.
    if (request.origin != pages_.origin) {
      Log(request.origin.empty() ? "refused a post without an origin" : "refused a post of another origin");
      return Write(fd, 403, EmptyType, "");
    }
    MiniHttp::Headers cors = {{"Access-Control-Allow-Origin", pages_.origin}, {"Vary", "Origin"}};
    if (request.method == "OPTIONS") {
      // A browser's preflight (one that asks before a page of a public address reaches the
      // loopback address).
      cors.insert(cors.end(), {{"Access-Control-Allow-Methods", "POST"},
                               {"Access-Control-Allow-Headers", "Content-Type"},
                               {"Access-Control-Allow-Private-Network", "true"},
                               {"Access-Control-Max-Age", "60"}});
      return Write(fd, 204, EmptyType, "", cors);
    }
    // The program's device proof, for the page to send with the password: this page alone
    // learns it, as it learns the sign-in.
    if (request.path != done) return Write(fd, 200, JsonType, nlohmann::json{{"proof", pages_.proof}}.dump(), cors);
    nlohmann::json body = Base::JsonFields::Read<nlohmann::json>(request.body);
    if (body.is_discarded()) return;  // not JSON: no answer
    // The taker answers on a connection of its own: the listener closes its copy.
    const int answer = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (answer < 0) {
      Log(std::string("no descriptor for a post: ") + std::strerror(errno));
      return Write(fd, 503, EmptyType, "", cors);
    }
    try {
      take_(TakenPost(answer, std::move(body), std::move(cors)));
    } catch (const std::exception& e) {
      Log(e.what());
    }
  } else if (pages_.page && request.path == "/" + pages_.state) {
    Write(fd, 200, HtmlType, *pages_.page);
  } else {
    Write(fd, 404, EmptyType, "");
  }
}

}  // namespace Pylonar::Cloud
