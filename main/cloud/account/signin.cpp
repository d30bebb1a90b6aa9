// The browser sign-in, storing a sign-in result, and the token refresh.
#include "main/cloud/account/signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "main/base/json_fields.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/assets.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/service_problem.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/write_all.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string NewState() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the sign-in state");
  return Sys::Hex(bytes, sizeof bytes);
}

// The desktop's opener, started on its own. xdg-open may stay until the browser it started
// ends (no browser ran before), so its end is no measure of the sign-in: the sign-in waits for
// the person, and the opener is only watched for an early failure (no browser at all).
struct OpenerWatch {
  std::atomic<bool> failed{false};
};

// `ended` is called (on the watching thread) when the opener failed.
std::shared_ptr<OpenerWatch> OpenBrowserDetached(const std::string& url, std::function<void()> ended) {
  auto fail = [] { return std::runtime_error(Base::Lang::Tr("웹 브라우저를 열 수 없습니다.")); };
  std::optional<std::string> program = Sys::FindProgram("xdg-open");
  if (!program) throw fail();
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) throw fail();
  Sys::SpawnSetup setup;
  setup.stdinFd = setup.stdoutFd = setup.stderrFd = null;
  // Its own process group: nothing that ends this program's group takes the browser along.
  setup.newProcessGroup = true;
  std::string arg0 = "xdg-open", arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int error = Sys::SpawnProgram(pid, *program, argv, environ, setup);
  ::close(null);
  if (error != 0) throw fail();
  auto watch = std::make_shared<OpenerWatch>();
  std::thread([pid, watch, ended = std::move(ended)] {
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done != pid || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
    watch->failed = true;
    ended();
  }).detach();
  return watch;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// base64url without padding.
std::string Base64Url(const unsigned char* bytes, size_t n) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (size_t i = 0; i < n; ++i) {
    value = (value << 8) | bytes[i];
    bits += 8;
    while (bits >= 6) out += alphabet[(value >> (bits -= 6)) & 63];
  }
  if (bits > 0) out += alphabet[(value << (6 - bits)) & 63];
  return out;
}

// The kernel's socket diagnostics (NETLINK_SOCK_DIAG), asked for one socket by its exact
// 4-tuple: no table of the machine's sockets is read, so a check costs the same however many
// connections there are.
class SocketOwners {
 public:
  SocketOwners() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    timeval limit{1, 0};
    if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~SocketOwners() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketOwners(const SocketOwners&) = delete;
  SocketOwners& operator=(const SocketOwners&) = delete;
  bool Usable() const { return fd_ >= 0; }

  // The user owning the other end of the loopback connection `fd`: the socket whose local
  // side is this connection's remote one and whose remote side is this connection's local
  // one. None when the kernel knows no such socket, answers for another one, or the peer's
  // socket is no longer open in any process (what remains of a closed socket answers as
  // root's).
  std::optional<uid_t> PeerOf(int fd) {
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

 private:
  // Whether the kernel's answer is for the asked 4-tuple, as an IPv4 socket or as an IPv6 one
  // connected to the address mapped.
  static bool Same(const inet_diag_msg& m, const sockaddr_in& peer, const sockaddr_in& mine) {
    if (m.id.idiag_sport != peer.sin_port || m.id.idiag_dport != mine.sin_port) return false;
    auto address = [&](const __be32 (&a)[4], uint32_t want) {
      if (m.idiag_family == AF_INET) return a[0] == want;
      return m.idiag_family == AF_INET6 && a[0] == 0 && a[1] == 0 && a[2] == htonl(0xFFFF) && a[3] == want;
    };
    return address(m.id.idiag_src, peer.sin_addr.s_addr) && address(m.id.idiag_dst, mine.sin_addr.s_addr);
  }

  int fd_;
  uint32_t sequence_ = 0;
};

// The origin (scheme, host and port, the default port left out) of an absolute https address.
std::string OriginOf(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return {};
  std::string authority = address.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  authority = Sys::AsciiLower(authority);
  const std::string name = Sys::AsciiLower(address.substr(0, scheme));
  if (name == "https" && authority.size() > 4 && authority.compare(authority.size() - 4, 4, ":443") == 0) authority.resize(authority.size() - 4);
  return name + "://" + authority;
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

}  // namespace

// One browser sign-in: the listener, the page and the one-shot result.
struct AccountSignIn::Context {
  std::string state;
  int port = 0;
  // The code flow of an own service: the verifier never leaves this program but to the
  // service, with the code; the challenge is its S256.
  bool codeFlow = false;
  std::string verifier, challenge;
  // The provider's flow: the page this listener serves.
  std::string page;
  // The browser opens this listener's address with a random path of this sign-in, which it
  // answers with a redirect to `target`: the service's page (the code flow) or the page it
  // serves itself. Nothing of the sign-in stands on the opener's command line but that.
  std::string openPath, target;
  // Posts are taken only from the page the listener expects: the service's origin, or its own.
  std::string origin;
  int listener = -1;
  CancelSource cancel;
  std::atomic<bool> stopped{false};
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> pageServed{false};
  nlohmann::json result;
  std::string error;
  std::string redeemed;  // the code that signed in (a retry of its post is answered as done)
  // Redeems a code at the service, or has the provider prove its tokens: the answer (uid,
  // email, idToken, refreshToken); throws CodeRefused when the service or the provider
  // refuses it, and what the client throws.
  std::function<nlohmann::json(const std::string& proof, const nlohmann::json& post)> redeem;

  explicit Context(std::function<bool()> parent) : cancel(std::move(parent)) {}
  // The listener ends with the stop; a connection made before it may still finish within
  // StopGraceMs (the page's retry of a POST whose answer was lost), unless cancelled.
  std::atomic<int64_t> stoppedAt{0};
  static constexpr int64_t StopGraceMs = 2000;
  bool Cancelled() { return cancel.IsCancelled() || timedOut.load(); }
  bool PastGrace() {
    int64_t at = stoppedAt.load();
    return at != 0 && Sys::TickMs() - at > StopGraceMs;
  }
  bool Settled() {
    std::lock_guard lock(mu);
    return settled;
  }
  void Settle(nlohmann::json value, std::string failure, std::string code = {}) {
    std::lock_guard lock(mu);
    if (settled) return;
    settled = true;
    result = std::move(value);
    error = std::move(failure);
    redeemed = std::move(code);
    cv.notify_all();
  }
};

struct AccountSignIn::CodeRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

AccountSignIn::AccountSignIn(Account* account, Browser browser) : account_(account), browser_(std::move(browser)) {
  account_->Tokens().SetTokenRefresher([this](int64_t margin) { return Token(margin); });
}

AccountSignIn::~AccountSignIn() {
  {
    std::lock_guard lock(mu_);
    if (current_) current_->Cancel();
  }
  WaitIdle();
  account_->Tokens().SetTokenRefresher(nullptr);
}

void AccountSignIn::WaitIdle() {
  for (;;) {
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      if (workers_.empty()) return;
      workers.swap(workers_);
    }
    for (auto& t : workers) {
      if (t.joinable()) t.join();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// SignIn

void AccountSignIn::SignIn() {
  if (!account_->IsConfigured()) return;
  auto source = std::make_shared<CancelSource>();
  {
    std::lock_guard lock(mu_);
    if (current_) current_->Cancel();
    current_ = source;
  }
  account_->SetState(AccountState::Of(AccountState::Kind::SigningIn));
  std::lock_guard lock(mu_);
  workers_.emplace_back([this, source] { RunSignIn(source); });
}

void AccountSignIn::Cancel() {
  std::lock_guard lock(mu_);
  if (current_) current_->Cancel();
  current_.reset();
}

void AccountSignIn::RunSignIn(const std::shared_ptr<CancelSource>& source) {
  try {
    nlohmann::json result = BrowserSignIn(source->Token());
    StoreResult(Base::JsonFields::Text(result, "idToken"), Sys::UnixMs() + BrowserTokenLifetimeMs,
                Base::JsonFields::Text(result, "uid"), Base::JsonFields::Text(result, "refreshToken"),
                Base::JsonFields::Text(result, "email"));
    account_->Loop().Start();
  } catch (const OperationCancelled&) {
    // A newer sign-in took over; it alone reports.
  } catch (const std::exception& e) {
    std::lock_guard lock(mu_);
    if (current_ != source || source->IsCancelled()) return;
    AccountState failed = AccountState::Of(AccountState::Kind::Failed);
    failed.message = e.what();
    account_->SetState(failed);
  }
}

void AccountSignIn::StoreResult(const std::string& idToken, int64_t expiresAt, const std::string& accountId,
                                const std::string& refreshToken, const std::string& email) {
  account_->Tokens().SetIdToken(idToken, expiresAt);
  // The account id first: the sealed entries below are tagged with it.
  account_->Record().EditRecord([&](nlohmann::json& r) {
    r[AccountRecord::AccountIdEntry] = accountId;
    r[AccountRecord::EmailEntry] = email;
    r[AccountRecord::ServiceEntry] = Endpoints::ApiBase();
  });
  account_->Record().PutSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember, refreshToken);
  account_->Record().SaveAccount();
}

std::string AccountSignIn::Page(const std::string& state) const {
  std::string page = Assets::Text(PageResource).value_or("");
  const auto& [apiKey, project] = account_->Config();
  ReplaceAll(page, "{{API_KEY}}", apiKey);
  ReplaceAll(page, "{{PROJECT}}", project);
  ReplaceAll(page, "{{NONCE}}", state);
  std::string theme = Base::Prefs::ThemeMode() == Base::Prefs::DarkMode ? "dark" : "light";
  ReplaceAll(page, "<html lang=\"ko\">", "<html lang=\"ko\" data-theme=\"" + theme + "\">");
  return page;
}

std::pair<std::string, std::string> AccountSignIn::NewVerifier() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the sign-in verifier");
  std::string verifier = Base64Url(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return {verifier, ChallengeOf(verifier)};
}

std::string AccountSignIn::ChallengeOf(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64Url(digest, sizeof digest);
}

// Posts `body` to the own service's `path` over its identity client: the answer; a failure to
// reach the service throws InvalidOperation with ServiceProblem's words.
Network::HttpResponse AccountSignIn::PostToService(const char* path, const nlohmann::json& body, std::function<bool()> cancelled) {
  Network::HttpRequest request;
  request.method = "POST";
  request.url = Endpoints::ApiBase() + path;
  request.headers.emplace_back("Content-Type", AccountApi::MediaType);
  request.body = body.dump();
  request.cancelled = std::move(cancelled);
  try {
    return account_->Api().SendIdentity(std::move(request));
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (auto words = ServiceProblem::Words(error, Endpoints::ApiBase(), Endpoints::CaFile())) throw InvalidOperation(*words);
    throw;
  }
}

nlohmann::json AccountSignIn::RedeemCode(const std::string& code, const std::string& verifier, const std::string& state, int port,
                                         std::function<bool()> cancelled) {
  Network::HttpResponse answer = PostToService(
      CodePath, {{"code", code}, {"verifier", verifier}, {"state", state}, {"port", std::to_string(port)}}, std::move(cancelled));
  if (answer.status == 400) throw CodeRefused("the service refused the code");
  if (!answer.Success()) throw InvalidOperation(Base::Lang::Tr("로그인하지 못했습니다."));
  nlohmann::json tokens = Base::JsonFields::Read<nlohmann::json>(answer.body);
  if (!tokens.is_object() || Base::JsonFields::Text(tokens, "refreshToken").empty() || Base::JsonFields::Text(tokens, "uid").empty())
    throw InvalidOperation(Base::Lang::Tr("로그인하지 못했습니다."));
  return tokens;
}

void AccountSignIn::AskService(const std::string& challenge, const std::string& state, int port, std::function<bool()> cancelled) {
  Network::HttpResponse answer = PostToService(
      AskPath,
      {{"challenge", challenge}, {"state", state}, {"port", std::to_string(port)}, {"name", account_->Registration().DeviceName()}},
      std::move(cancelled));
  if (!answer.Success()) throw InvalidOperation(Base::Lang::Tr("로그인하지 못했습니다."));
}

nlohmann::json AccountSignIn::ProveTokens(const std::string& refreshToken, const nlohmann::json& post) {
  // The provider's own refresh over TLS: only it can tell which account a refresh token is
  // of, and the tokens held are the ones it gives.
  nlohmann::json answer;
  try {
    answer = account_->Api().PostForm(Endpoints::SecureTokenUrl(account_->Config().first),
                                      {{"grant_type", "refresh_token"}, {"refresh_token", refreshToken}});
  } catch (const InvalidOperation& e) {
    throw CodeRefused(e.what());
  } catch (const Refused& e) {
    throw CodeRefused(e.what());
  }
  const std::string idToken = Base::JsonFields::Text(answer, "id_token");
  auto [uid, email] = AccountOfToken(idToken);
  const std::string named = Base::JsonFields::Text(answer, "user_id");
  if (!named.empty() && !uid.empty() && named != uid) throw CodeRefused("the provider's answer names two accounts");
  if (uid.empty()) uid = named;
  if (idToken.empty() || uid.empty()) throw CodeRefused("the provider's answer names no account");
  // The address shown is the token's; the page's only for the account the provider named.
  if (email.empty() && Base::JsonFields::Text(post, "uid") == uid) email = Base::JsonFields::Text(post, "email");
  const std::string rotated = Base::JsonFields::Text(answer, "refresh_token");
  return {{"uid", uid}, {"email", email}, {"idToken", idToken}, {"refreshToken", rotated.empty() ? refreshToken : rotated}};
}

std::pair<std::string, std::string> AccountSignIn::AccountOfToken(const std::string& idToken) {
  nlohmann::json claims = IdToken::TokenClaims(idToken);
  std::string accountId = Base::JsonFields::Text(claims, "user_id");
  if (accountId.empty()) accountId = Base::JsonFields::Text(claims, "sub");
  std::string email = Base::JsonFields::Text(claims, "email");
  if (email.empty()) email = Base::JsonFields::Text(claims, SecondEmailClaim);
  return {accountId, email};
}

// ---------------------------------------------------------------------------------------------
// BrowserSignIn

void AccountSignIn::CheckService() {
  // An own service is asked before the browser opens: a wrong address or a certificate this
  // PC does not trust is said here, in words, rather than by the browser later. Any answer
  // means the service was reached (the health route may sit behind a proxy of its own).
  const std::string base = Endpoints::ApiBase();
  const size_t path = base.find('/', base.find("://") + 3);
  Network::HttpRequest request;
  request.url = base.substr(0, path) + HealthPath;
  try {
    (void)account_->Api().SendOpen(std::move(request));
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    if (auto words = ServiceProblem::Words(error, base, Endpoints::CaFile())) throw InvalidOperation(*words);
    throw;
  }
}

nlohmann::json AccountSignIn::BrowserSignIn(std::function<bool()> cancelled) {
  const bool own = Endpoints::OwnService();
  if (own) CheckService();
  if (cancelled && cancelled()) throw OperationCancelled("the sign-in was cancelled");
  auto context = std::make_shared<Context>(cancelled);
  context->state = NewState();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "sign-in listener");
  context->listener = fd;
  FdCloser closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::system_error(errno, std::generic_category(), "sign-in listener");
  }
  context->port = ntohs(address.sin_port);
  context->openPath = NewState();
  const std::string self = "http://127.0.0.1:" + std::to_string(context->port);
  if (own) {
    context->codeFlow = true;
    std::tie(context->verifier, context->challenge) = NewVerifier();
    context->origin = OriginOf(Endpoints::ApiBase());
    context->target =
        Endpoints::OwnSignInUrl(context->port, context->state, context->challenge, Base::Prefs::ThemeMode() == Base::Prefs::DarkMode);
    context->redeem = [this, weak = std::weak_ptr<Context>(context)](const std::string& code, const nlohmann::json&) {
      auto c = weak.lock();
      if (!c) throw OperationCancelled("the sign-in ended");
      return RedeemCode(code, c->verifier, c->state, c->port, [c] { return c->Cancelled(); });
    };
    // The service learns of this sign-in before any page can ask for it.
    AskService(context->challenge, context->state, context->port, cancelled);
    if (cancelled && cancelled()) throw OperationCancelled("the sign-in was cancelled");
  } else {
    context->page = Page(context->state);
    context->origin = self;
    context->target = "/" + context->state;
    context->redeem = [this](const std::string& refreshToken, const nlohmann::json& post) { return ProveTokens(refreshToken, post); };
  }

  // The wait's time-out is a timer of the process clock.
  auto timer = Sys::GetClock().Schedule(BrowserWaitMs, 0, [context] {
    std::lock_guard lock(context->mu);
    context->timedOut = true;
    context->cv.notify_all();
  });

  // The address goes on the opener's command line, which every user can read: its random path
  // is worth nothing to another user, as the listener serves this user only, and what it
  // redirects to (the state, the challenge) reaches only the browser that asked.
  const std::string url = self + "/" + context->openPath;
  std::shared_ptr<OpenerWatch> opener;
  if (browser_) browser_(url);
  else
    opener = OpenBrowserDetached(url, [weak = std::weak_ptr<Context>(context)] {
      if (auto c = weak.lock()) {
        std::lock_guard lock(c->mu);
        c->cv.notify_all();
      }
    });

  // The listener's thread closes the listening socket (at the stop, while it may still finish
  // the connections it holds).
  closer.fd = -1;
  std::thread listener([context] { Listen(context); });

  auto finish = [&] {
    // Stop the listener: it takes no connection more, and ends once those it holds are done
    // or the grace is over; WaitIdle and the destructor join it.
    context->stoppedAt = Sys::TickMs();
    context->stopped = true;
    timer->Cancel();
    std::lock_guard mine(mu_);
    workers_.push_back(std::move(listener));
  };

  // The opener failing before the browser asked for the page: no browser could be opened.
  auto noBrowser = [&] { return opener && opener->failed && !context->pageServed; };
  std::unique_lock lock(context->mu);
  while (!context->settled && !context->timedOut && !(cancelled && cancelled()) && !noBrowser()) {
    context->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  bool settled = context->settled;
  nlohmann::json result = context->result;
  std::string error = context->error;
  lock.unlock();
  finish();

  if (!settled) {
    if (cancelled && cancelled()) throw OperationCancelled("the sign-in was cancelled");
    if (noBrowser()) throw InvalidOperation(Base::Lang::Tr("웹 브라우저를 열 수 없습니다."));
    throw InvalidOperation(Base::Lang::Tr("로그인 시간이 지났습니다. 다시 시도해 주세요."));
  }
  if (!error.empty()) throw InvalidOperation(error);
  return result;
}

void AccountSignIn::Listen(const std::shared_ptr<Context>& context) {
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
  auto answer = [](int fd, int status, std::string_view type, std::string_view body) {
    std::string none;
    BufferStream out(none, true, fd);
    try {
      MiniHttp::Write(out, status, type, body);
    } catch (const std::exception& e) {
      Base::App::Log(std::string(ServeLogPrefix) + e.what());
    }
  };
  SocketOwners owners;
  if (!owners.Usable()) Base::App::Log(std::string(ServeLogPrefix) + "no socket diagnostics: every connection is refused");
  // The listening socket does not block: each round accepts what waits, up to AcceptBatch.
  ::fcntl(context->listener, F_SETFL, ::fcntl(context->listener, F_GETFL) | O_NONBLOCK);
  bool listening = true;
  for (;;) {
    const bool stopped = context->stopped.load();
    if (stopped && listening) {
      // No connection more: a later one is refused at once.
      ::close(context->listener);
      listening = false;
    }
    if (context->Cancelled() || (stopped && (open.empty() || context->PastGrace()))) break;
    std::vector<pollfd> wanted;
    wanted.push_back({listening ? context->listener : -1, POLLIN, 0});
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
        Base::App::Log(std::string(ServeLogPrefix) + e.what());
        drop(i);
        continue;
      }
      if (!request.Empty()) Serve(*context, c.fd, request);
      drop(i);
    }

    if (listening && (wanted[0].revents & POLLIN)) {
      // Every waiting connection, its user checked first: another user's takes no place and
      // is answered at once without waiting on it, so that a flood of them holds nothing of
      // the person's up.
      size_t refused = 0;
      for (size_t taken = 0; taken < AcceptBatch; ++taken) {
        int fd = ::accept4(context->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        if (owners.PeerOf(fd) != ::getuid()) {
          static constexpr std::string_view forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
          (void)::send(fd, forbidden.data(), forbidden.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
          ::close(fd);
          ++refused;
          continue;
        }
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (open.size() >= MaxConnections) {
          answer(fd, 503, EmptyType, "");
          ::close(fd);
        } else {
          open.push_back({fd, {}, now + ConnectionIdleMs});
        }
      }
      if (refused > 0) Base::App::Log(std::string(ServeLogPrefix) + "refused " + std::to_string(refused) + " connection(s) of another user");
    }
  }
  for (const Connection& c : open) ::close(c.fd);
  if (listening) ::close(context->listener);
}

void AccountSignIn::Serve(Context& context, int fd, const MiniHttp::Request& request) {
  std::string none;
  BufferStream stream(none, true, fd);
  try {
    const std::string done = DonePrefix + context.state;
    if (request.path == "/" + context.openPath) {
      // The address the browser was given: on to the page, which alone learns the sign-in.
      context.pageServed = true;
      MiniHttp::Write(stream, 303, EmptyType, "",
                      {{"Location", context.target}, {"Cache-Control", "no-store"}, {"Referrer-Policy", "no-referrer"}});
    } else if (request.path == done && (request.method == "POST" || request.method == "OPTIONS")) {
      // Only the page the listener expects: another page in the person's browser (the
      // browser connects as the person's own user) sends its own origin, and a program sends
      // none. It is refused and the sign-in goes on.
      if (request.origin != context.origin) {
        Base::App::Log(std::string(ServeLogPrefix) + (request.origin.empty() ? "refused a post without an origin" : "refused a post of another origin"));
        return MiniHttp::Write(stream, 403, EmptyType, "");
      }
      MiniHttp::Headers cors = {{"Access-Control-Allow-Origin", context.origin}, {"Vary", "Origin"}};
      if (request.method == "OPTIONS") {
        // A browser's preflight (one that asks before a page of a public address reaches the
        // loopback address).
        cors.insert(cors.end(), {{"Access-Control-Allow-Methods", "POST"},
                                 {"Access-Control-Allow-Headers", "Content-Type"},
                                 {"Access-Control-Allow-Private-Network", "true"},
                                 {"Access-Control-Max-Age", "60"}});
        return MiniHttp::Write(stream, 204, EmptyType, "", cors);
      }
      nlohmann::json body = Base::JsonFields::Read<nlohmann::json>(request.body);
      if (body.is_discarded()) return;  // not JSON: no answer
      TakeResult(context, stream, body, cors);
    } else if (!context.codeFlow && request.path == "/" + context.state) {
      MiniHttp::Write(stream, 200, HtmlType, context.page);
    } else {
      MiniHttp::Write(stream, 404, EmptyType, "");
    }
  } catch (const OperationCancelled&) {
  } catch (const std::exception& e) {
    Base::App::Log(std::string(ServeLogPrefix) + e.what());
  }
}

void AccountSignIn::TakeResult(Context& context, MiniHttp::Stream& stream, const nlohmann::json& body, const MiniHttp::Headers& cors) {
  auto refuse = [&](const char* why) {
    Base::App::Log(std::string(ServeLogPrefix) + why);
    MiniHttp::Write(stream, 400, JsonType, nlohmann::json{{"error", why}}.dump(), cors);
  };
  std::string proof;
  if (context.codeFlow) {
    proof = body.is_object() ? Base::JsonFields::Text(body, "code") : std::string();
    if (proof.empty()) {
      // Tokens, or anything else: a page of an older service. This program signs in only
      // with what its own exchange at the service gives; the sign-in goes on waiting for the
      // person's code.
      return refuse(body.is_object() && (body.contains("refreshToken") || body.contains("idToken"))
                        ? "refused tokens: this program takes only a one-time code from its service"
                        : "refused a post without a code");
    }
  } else {
    // The provider's page: the first result counts, a later post changes nothing. Its error
    // ends the sign-in in its words; its tokens count once the provider has proved them.
    if (context.Settled()) return MiniHttp::Write(stream, 204, EmptyType, "", cors);
    auto token = body.is_object() ? body.find("refreshToken") : body.end();
    if (!body.is_object() || token == body.end() || token->is_null()) {
      auto error = body.is_object() ? body.find("error") : body.end();
      context.Settle({}, error != body.end() && error->is_string() && !error->get<std::string>().empty() ? error->get<std::string>()
                                                                                                      : Base::Lang::Tr("로그인하지 못했습니다."));
      return MiniHttp::Write(stream, 204, EmptyType, "", cors);
    }
    if (!token->is_string() || token->get<std::string>().empty()) return refuse("refused tokens of no form the provider gives");
    proof = token->get<std::string>();
  }
  {
    std::lock_guard lock(context.mu);
    if (context.settled) {
      // The page's retry of the post that signed in; nothing else counts any more.
      if (!context.redeemed.empty() && proof == context.redeemed) return MiniHttp::Write(stream, 204, EmptyType, "", cors);
      return refuse("refused a code after the sign-in ended");
    }
  }
  try {
    nlohmann::json tokens = context.redeem(proof, body);
    context.Settle(std::move(tokens), {}, proof);
    MiniHttp::Write(stream, 204, EmptyType, "", cors);
  } catch (const CodeRefused&) {
    // Not a code of this sign-in (another's, a second use, expired), or tokens the provider
    // does not know: the sign-in goes on.
    refuse(context.codeFlow ? "the service refused the code" : "the provider refused the tokens");
  } catch (const OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // The service could not be asked: the sign-in ends with the words of that.
    context.Settle({}, e.what());
    MiniHttp::Write(stream, 502, EmptyType, "", cors);
  }
}

// ---------------------------------------------------------------------------------------------
// Token

std::string AccountSignIn::Token(int64_t marginMs) {
  // One refresh at a time: with rotation, two refreshes in flight could leave a superseded
  // refresh token in the record.
  std::unique_lock lock(refreshMu_);
  if (auto held = account_->Tokens().HeldToken(marginMs)) return *held;
  std::string refresh = account_->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or("");
  if (refresh.empty() || refresh == revokedToken_) throw InvalidOperation(NotSignedIn);

  nlohmann::json answer;
  try {
    answer = account_->Api().PostForm(Endpoints::SecureTokenUrl(account_->Config().first),
                                {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  } catch (const std::exception& e) {
    bool ours = dynamic_cast<const InvalidOperation*>(&e) || dynamic_cast<const Refused*>(&e);
    std::string message = e.what();
    bool revoked = false;
    for (const char* code : RevokingCodes) revoked = revoked || message.find(code) != std::string::npos;
    if (!ours || !revoked) throw;
    // Signing out stops the account loop, which may itself be waiting for this lock: sign out
    // after letting go of it; callers that come meanwhile find the token refused.
    revokedToken_ = refresh;
    std::exception_ptr error = std::current_exception();
    lock.unlock();
    Base::App::Log("cloud: the session was revoked: " + message);
    account_->SignOut(false, false);
    SessionEnded();
    std::rethrow_exception(error);
  }

  std::string idToken = Base::JsonFields::Text(answer, "id_token");
  account_->Tokens().SetIdToken(idToken, ExpiryOf(answer, "expires_in"));
  std::string rotated = Base::JsonFields::Text(answer, "refresh_token");
  if (!rotated.empty() && rotated != refresh) {
    account_->Record().PutSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember, rotated);
    account_->Record().SaveAccount();
  }
  if (idToken.empty()) throw InvalidOperation("cloud: the refresh answer has no ID token");
  return idToken;
}

int64_t AccountSignIn::ExpiryOf(const nlohmann::json& answer, const char* member) {
  int64_t now = Sys::UnixMs();
  std::string lifetime = Base::JsonFields::Text(answer, member);
  if (lifetime.empty()) lifetime = DefaultLifetime;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(lifetime.data(), lifetime.data() + lifetime.size(), seconds);
  if (ec != std::errc() || end != lifetime.data() + lifetime.size() || seconds < 0 || seconds > 31'536'000) {
    throw InvalidOperation("cloud: the token lifetime is not a number: " + lifetime);
  }
  return now + seconds * 1000 - ExpiryMarginMs;
}

bool AccountSignIn::Pause(int64_t ms, const std::function<bool()>& cancelled) {
  struct Waiter {
    std::mutex mu;
    std::condition_variable cv;
    bool due = false;
  };
  auto waiter = std::make_shared<Waiter>();
  auto timer = Sys::GetClock().Schedule(ms, 0, [waiter] {
    std::lock_guard lock(waiter->mu);
    waiter->due = true;
    waiter->cv.notify_all();
  });
  std::unique_lock lock(waiter->mu);
  while (!waiter->due) {
    if (cancelled && cancelled()) break;
    waiter->cv.wait_for(lock, std::chrono::milliseconds(50));
  }
  bool due = waiter->due;
  lock.unlock();
  timer->Cancel();
  return due;
}

}  // namespace Pylonar::Cloud
