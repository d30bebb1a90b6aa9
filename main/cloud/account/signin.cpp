// The browser sign-in: the service asked, the page opened, the posts redeemed, the result stored.
#include "main/cloud/account/signin.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/json_fields.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/assets.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/service_problem.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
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
  Sys::UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) throw fail();
  Sys::SpawnSetup setup;
  setup.stdinFd = setup.stdoutFd = setup.stderrFd = null.get();
  // Its own process group: nothing that ends this program's group takes the browser along.
  setup.newProcessGroup = true;
  std::string arg0 = "xdg-open", arg1 = url;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int error = Sys::SpawnProgram(pid, *program, argv, environ, setup);
  null.reset();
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

}  // namespace

// One browser sign-in: its state, the posts the listener took, and the one-shot result.
struct AccountSignIn::Context {
  std::string state;
  int port = 0;
  // The code flow of an own service: the verifier never leaves this program but to the
  // service, with the code; the challenge is its S256.
  bool codeFlow = false;
  std::string verifier, challenge;
  Sys::CancelSource cancel;
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> heldBack{false};  // the failure is the service's hold on unknown devices
  nlohmann::json result;
  std::string error;
  std::string redeemed;  // the code that signed in (a retry of its post is answered as done)
  // The posts the listener took, in their order, until it ended (under mu).
  std::deque<TakenPost> posts;
  bool listenerEnded = false;
  // Redeems a code at the service, or has the provider prove its tokens: the answer (uid,
  // email, idToken, refreshToken); throws CodeRefused when the service or the provider
  // refuses it, and what the client throws.
  std::function<nlohmann::json(const std::string& proof, const nlohmann::json& post)> redeem;

  explicit Context(std::function<bool()> parent) : cancel(std::move(parent)) {}
  bool Cancelled() { return cancel.IsCancelled() || timedOut.load(); }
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
  // On the listener's thread: queues a post for the redeeming thread, or turns it away when
  // as many wait as the listener holds connections.
  void Take(TakenPost post) {
    std::unique_lock lock(mu);
    if (posts.size() >= SignInListener::MaxConnections) {
      lock.unlock();
      return post.Answer(503, SignInListener::EmptyType, "");
    }
    posts.push_back(std::move(post));
    cv.notify_all();
  }
  void ListenerEnded() {
    std::lock_guard lock(mu);
    listenerEnded = true;
    cv.notify_all();
  }
};

struct AccountSignIn::CodeRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The service takes no password from devices the account does not know for now.
struct AccountSignIn::HeldBack : InvalidOperation {
  using InvalidOperation::InvalidOperation;
};

namespace {
// What the person reads when the service holds back unknown devices' passwords.
constexpr const char* HeldBackWords =
    "알 수 없는 기기에서 이 계정의 잘못된 비밀번호가 너무 많이 입력되어, 지금은 새 기기의 비밀번호를 받지 않습니다. "
    "비밀번호 없이 로그인하려면 “QR 코드로 로그인”을 누르고 이미 로그인한 휴대폰이나 PC로 코드를 스캔하세요.";
}  // namespace

AccountSignIn::AccountSignIn(Account* account, Browser browser, SignInListener::PeerOwner peerOwner)
    : account_(account),
      browser_(std::move(browser)),
      peerOwner_(std::move(peerOwner)),
      refresh_(account, [this] { SessionEnded(); }),
      qr_(
          account,
          [this] {
            std::lock_guard lock(mu_);
            if (current_) current_->Cancel();
          },
          [this](const std::string& idToken, int64_t expiresAt, const std::string& accountId,
                 const std::string& refreshToken, const std::string& email, const std::string& deviceProof) {
            StoreResult(idToken, expiresAt, accountId, refreshToken, email);
            KeepProof(deviceProof);
          }) {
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
  auto source = std::make_shared<Sys::CancelSource>();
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

void AccountSignIn::RunSignIn(const std::shared_ptr<Sys::CancelSource>& source) {
  try {
    nlohmann::json result = BrowserSignIn(source->Token());
    StoreResult(Base::JsonFields::Text(result, "idToken"), Sys::UnixMs() + BrowserTokenLifetimeMs,
                Base::JsonFields::Text(result, "uid"), Base::JsonFields::Text(result, "refreshToken"),
                Base::JsonFields::Text(result, "email"));
    KeepProof(Base::JsonFields::Text(result, "deviceProof"));
    account_->Loop().Start();
  } catch (const Sys::OperationCancelled&) {
    // A newer sign-in took over; it alone reports.
  } catch (const HeldBack& e) {
    std::lock_guard lock(mu_);
    if (current_ != source || source->IsCancelled()) return;
    AccountState failed = AccountState::Of(AccountState::Kind::Failed);
    failed.message = e.what();
    failed.reason = {{HeldBackReason, HeldBackUnknownClients}};
    account_->SetState(failed);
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

std::string AccountSignIn::KeptProof() const {
  const nlohmann::json entry = account_->Record().Entry(DeviceProofEntry);
  Hosts::Vault* vault = account_->Record().Vault();
  if (!entry.is_object() || !vault || Base::JsonFields::Text(entry, "service") != Endpoints::ApiBase()) return {};
  const std::string sealed = Base::JsonFields::Text(entry, AccountRecord::ValueMember);
  if (sealed.empty()) return {};
  try {
    return vault->Open(sealed);
  } catch (const std::exception&) {
    Base::App::Log("cloud: the kept device proof does not open");
    return {};
  }
}

void AccountSignIn::KeepProof(const std::string& proof) {
  Hosts::Vault* vault = account_->Record().Vault();
  if (proof.empty() || !vault) return;
  const std::string sealed = vault->Seal(proof);
  account_->Record().EditRecord([&](nlohmann::json& r) {
    r[DeviceProofEntry] = {{"service", Endpoints::ApiBase()}, {AccountRecord::ValueMember, sealed}};
  });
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
  nlohmann::json body = {{"code", code}, {"verifier", verifier}, {"state", state}, {"port", std::to_string(port)}};
  // The proof of this PC's earlier sign-in: the service renews that client's.
  if (std::string proof = KeptProof(); !proof.empty()) body["proof"] = proof;
  Network::HttpResponse answer = PostToService(CodePath, body, std::move(cancelled));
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

bool AccountSignIn::ServiceTrustedBy(const std::string& caFile) {
  const std::string base = Endpoints::ApiBase();
  const size_t path = base.find('/', base.find("://") + 3);
  Network::HttpOptions options;
  options.timeoutMs = 15000;
  options.connectTimeoutMs = 10000;
  options.caFile = caFile;
  Network::HttpClient client(nullptr, options);
  Network::HttpRequest request;
  request.url = base.substr(0, path) + HealthPath;
  try {
    (void)client.Send(request);
    return true;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: the service's certificate is not trusted there: ") + e.what());
    return false;
  }
}

nlohmann::json AccountSignIn::BrowserSignIn(std::function<bool()> cancelled) {
  const bool own = Endpoints::OwnService();
  if (own) CheckService();
  if (cancelled && cancelled()) throw Sys::OperationCancelled("the sign-in was cancelled");
  auto context = std::make_shared<Context>(cancelled);
  context->state = NewState();
  auto listener = std::make_shared<SignInListener>(peerOwner_);
  context->port = listener->Port();
  SignInListener::Pages pages;
  pages.state = context->state;
  pages.openPath = NewState();
  const std::string self = "http://127.0.0.1:" + std::to_string(context->port);
  if (own) {
    context->codeFlow = true;
    std::tie(context->verifier, context->challenge) = NewVerifier();
    pages.origin = OriginOf(Endpoints::ApiBase());
    pages.proof = KeptProof();
    pages.target =
        Endpoints::OwnSignInUrl(context->port, context->state, context->challenge, Base::Prefs::ThemeMode() == Base::Prefs::DarkMode);
    context->redeem = [this, weak = std::weak_ptr<Context>(context)](const std::string& code, const nlohmann::json&) {
      auto c = weak.lock();
      if (!c) throw Sys::OperationCancelled("the sign-in ended");
      return RedeemCode(code, c->verifier, c->state, c->port, [c] { return c->Cancelled(); });
    };
    // The service learns of this sign-in before any page can ask for it.
    AskService(context->challenge, context->state, context->port, cancelled);
    if (cancelled && cancelled()) throw Sys::OperationCancelled("the sign-in was cancelled");
  } else {
    pages.page = Page(context->state);
    pages.origin = self;
    pages.target = "/" + context->state;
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
  const std::string url = self + "/" + pages.openPath;
  std::shared_ptr<OpenerWatch> opener;
  if (browser_) browser_(url);
  else
    opener = OpenBrowserDetached(url, [weak = std::weak_ptr<Context>(context)] {
      if (auto c = weak.lock()) {
        std::lock_guard lock(c->mu);
        c->cv.notify_all();
      }
    });

  // The listener takes the posts on its thread and the redeeming thread asks the service or
  // the provider about them, so that no answer of theirs holds up a connection of the page.
  std::thread redeemer([context] { Redeem(context); });
  std::thread serving = listener->Start(
      std::move(pages), [context](TakenPost post) { context->Take(std::move(post)); },
      [context] { return context->Cancelled(); }, [context] { context->ListenerEnded(); });

  auto finish = [&] {
    // Stop the listener: it takes no connection more, and ends once those it holds are done
    // or the grace is over; the redeeming thread ends after it. WaitIdle and the destructor
    // join them.
    listener->Stop();
    timer->Cancel();
    std::lock_guard mine(mu_);
    workers_.push_back(std::move(serving));
    workers_.push_back(std::move(redeemer));
  };

  // The opener failing before the browser asked for the page: no browser could be opened.
  auto noBrowser = [&] { return opener && opener->failed && !listener->PageServed(); };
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
    if (cancelled && cancelled()) throw Sys::OperationCancelled("the sign-in was cancelled");
    if (noBrowser()) throw InvalidOperation(Base::Lang::Tr("웹 브라우저를 열 수 없습니다."));
    throw InvalidOperation(Base::Lang::Tr("로그인 시간이 지났습니다. 다시 시도해 주세요."));
  }
  if (!error.empty() && context->heldBack) throw HeldBack(error);
  if (!error.empty()) throw InvalidOperation(error);
  return result;
}

void AccountSignIn::Redeem(const std::shared_ptr<Context>& context) {
  for (;;) {
    std::unique_lock lock(context->mu);
    context->cv.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return !context->posts.empty() || context->listenerEnded || context->Cancelled(); });
    // A cancelled sign-in answers no post more: their connections close.
    if (context->Cancelled()) {
      context->posts.clear();
      if (context->listenerEnded) return;
      continue;
    }
    if (context->posts.empty()) {
      if (context->listenerEnded) return;
      continue;
    }
    TakenPost post = std::move(context->posts.front());
    context->posts.pop_front();
    lock.unlock();
    try {
      TakeResult(*context, post);
    } catch (const Sys::OperationCancelled&) {
    } catch (const std::exception& e) {
      Base::App::Log(std::string(SignInListener::LogPrefix) + e.what());
    }
  }
}

void AccountSignIn::TakeResult(Context& context, TakenPost& post) {
  using L = SignInListener;
  const nlohmann::json& body = post.Body();
  auto refuse = [&](const char* why) {
    Base::App::Log(std::string(L::LogPrefix) + why);
    post.Answer(400, L::JsonType, nlohmann::json{{"error", why}}.dump());
  };
  std::string proof;
  if (context.codeFlow) {
    proof = body.is_object() ? Base::JsonFields::Text(body, "code") : std::string();
    if (proof.empty() && body.is_object() && Base::JsonFields::Text(body, HeldBackReason) == HeldBackUnknownClients) {
      // The page was told that the service takes no password from unknown devices now: the
      // sign-in ends in words that offer the QR sign-in.
      context.heldBack = true;  // before the waiting sign-in wakes to read it
      context.Settle({}, Base::Lang::Tr(HeldBackWords));
      return post.Answer(204, L::EmptyType, "");
    }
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
    if (context.Settled()) return post.Answer(204, L::EmptyType, "");
    auto token = body.is_object() ? body.find("refreshToken") : body.end();
    if (!body.is_object() || token == body.end() || token->is_null()) {
      auto error = body.is_object() ? body.find("error") : body.end();
      context.Settle({}, error != body.end() && error->is_string() && !error->get<std::string>().empty() ? error->get<std::string>()
                                                                                                      : Base::Lang::Tr("로그인하지 못했습니다."));
      return post.Answer(204, L::EmptyType, "");
    }
    if (!token->is_string() || token->get<std::string>().empty()) return refuse("refused tokens of no form the provider gives");
    proof = token->get<std::string>();
  }
  {
    std::lock_guard lock(context.mu);
    if (context.settled) {
      // The page's retry of the post that signed in; nothing else counts any more.
      if (!context.redeemed.empty() && proof == context.redeemed) return post.Answer(204, L::EmptyType, "");
      return refuse("refused a code after the sign-in ended");
    }
  }
  try {
    nlohmann::json tokens = context.redeem(proof, body);
    context.Settle(std::move(tokens), {}, proof);
    post.Answer(204, L::EmptyType, "");
  } catch (const CodeRefused&) {
    // Not a code of this sign-in (another's, a second use, expired), or tokens the provider
    // does not know: the sign-in goes on.
    refuse(context.codeFlow ? "the service refused the code" : "the provider refused the tokens");
  } catch (const Sys::OperationCancelled&) {
    throw;
  } catch (const std::exception& e) {
    // The service could not be asked: the sign-in ends with the words of that.
    context.Settle({}, e.what());
    post.Answer(502, L::EmptyType, "");
  }
}

}  // namespace Pylonar::Cloud
