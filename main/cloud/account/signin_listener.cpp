#include "main/cloud/account/signin_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "platform/clock.h"
#include "platform/socket_peer.h"
#include "platform/write_all.h"

namespace Pylonar::Cloud {
namespace {

void Log(const std::string& line) { Base::App::Log(std::string(SignInListener::LogPrefix) + line); }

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
// TakenPost

TakenPost::TakenPost(Sys::UniqueFd fd, nlohmann::json body, MiniHttp::Headers cors)
    : fd_(std::move(fd)), body_(std::move(body)), cors_(std::move(cors)) {}

void TakenPost::Answer(int status, std::string_view type, std::string_view body) {
  Write(fd_.get(), status, type, body, cors_);
}

// ---------------------------------------------------------------------------------------------
// SignInListener

SignInListener::SignInListener(PeerOwner owner)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), owner_(std::move(owner)) {
  if (!listener_) throw std::system_error(errno, std::generic_category(), "sign-in listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::system_error(errno, std::generic_category(), "sign-in listener");
  port_ = ntohs(address.sin_port);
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
  Sys::SocketOwners owners;
  if (!owner_ && !owners.Usable()) Log("no socket diagnostics: every connection is refused");
  const PeerOwner peerOf = owner_ ? owner_ : PeerOwner([&owners](int fd) { return owners.PeerOf(fd); });
  // The listening socket does not block: each round accepts what waits, up to AcceptBatch.
  ::fcntl(listener_.get(), F_SETFL, ::fcntl(listener_.get(), F_GETFL) | O_NONBLOCK);
  std::vector<Connection> open;
  for (;;) {
    const bool stopped = stopped_.load();
    // No connection more: a later one is refused at once.
    if (stopped) listener_.reset();
    if ((cancelled_ && cancelled_()) || (stopped && (open.empty() || PastGrace()))) break;
    std::vector<pollfd> ready = Watched(open);
    if (::poll(ready.data(), ready.size(), 100) < 0 && errno != EINTR) break;
    const int64_t now = Sys::TickMs();
    ReadConnections(open, ready, now);
    if (listener_ && (ready[0].revents & POLLIN)) AcceptWaiting(open, peerOf, now);
  }
  // The connections held close with `open`.
  listener_.reset();
}

std::vector<pollfd> SignInListener::Watched(const std::vector<Connection>& open) const {
  std::vector<pollfd> watched;
  watched.reserve(open.size() + 1);
  watched.push_back({listener_.get(), POLLIN, 0});  // -1 once closed: poll passes it over
  for (const Connection& c : open) watched.push_back({c.fd.get(), POLLIN, 0});
  return watched;
}

void SignInListener::ReadConnections(std::vector<Connection>& open, const std::vector<pollfd>& ready, int64_t now) {
  for (size_t i = open.size(); i-- > 0;) {
    const bool done = ready[i + 1].revents == 0 ? now > open[i].until : ReadRequest(open[i]);
    if (done) open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool SignInListener::ReadRequest(Connection& c) {
  char buffer[MiniHttp::ReadBufferBytes];
  const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return false;
  const bool closed = got <= 0;
  if (got > 0) c.bytes.append(buffer, static_cast<size_t>(got));
  if (c.bytes.size() > MaxRequestBytes) return true;
  BufferStream in(c.bytes, closed, c.fd.get());
  MiniHttp::Request request;
  try {
    request = MiniHttp::Read(in);
  } catch (const NeedMore&) {
    return closed;
  } catch (const std::exception& e) {
    // No request at all: no answer, and the sign-in goes on.
    Log(e.what());
    return true;
  }
  if (!request.Empty()) Serve(c.fd.get(), request);
  return true;
}

void SignInListener::AcceptWaiting(std::vector<Connection>& open, const PeerOwner& peerOf, int64_t now) {
  // Another user's connection takes no place and is answered at once without waiting on it,
  // so that a flood of them holds nothing of the person's up.
  size_t refused = 0;
  for (size_t taken = 0; taken < AcceptBatch; ++taken) {
    Sys::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) break;
    if (peerOf(fd.get()) != ::getuid()) {
      static constexpr std::string_view forbidden =
          "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(fd.get(), forbidden.data(), forbidden.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      ++refused;
      continue;
    }
    timeval limit{2, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (open.size() >= MaxConnections)
      Write(fd.get(), 503, EmptyType, "");
    else
      open.push_back({std::move(fd), {}, now + ConnectionIdleMs});
  }
  if (refused > 0) Log("refused " + std::to_string(refused) + " connection(s) of another user");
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
    Sys::UniqueFd answer(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!answer) {
      Log(std::string("no descriptor for a post: ") + std::strerror(errno));
      return Write(fd, 503, EmptyType, "", cors);
    }
    try {
      take_(TakenPost(std::move(answer), std::move(body), std::move(cors)));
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
