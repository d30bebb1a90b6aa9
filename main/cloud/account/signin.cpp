// The browser sign-in, storing a sign-in result, and the token refresh.
#include "main/cloud/account/signin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <openssl/rand.h>
#include <system_error>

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
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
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

}  // namespace

// One browser sign-in: the listener, the page and the one-shot result.
struct AccountSignIn::Context {
  std::string state;
  std::string page;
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
  std::vector<std::thread> handlers;

  explicit Context(std::function<bool()> parent) : cancel(std::move(parent)) {}
  // The accept loop ends with the stop; a connection accepted before it may still finish
  // within StopGraceMs (the page's retry of a POST whose answer was lost), unless cancelled.
  std::atomic<int64_t> stoppedAt{0};
  static constexpr int64_t StopGraceMs = 2000;
  std::function<bool()> Halted() {
    return [this, token = cancel.Token()] {
      if (token() || timedOut.load()) return true;
      int64_t at = stoppedAt.load();
      return at != 0 && Sys::TickMs() - at > StopGraceMs;
    };
  }
  void Settle(nlohmann::json value, std::string failure) {
    std::lock_guard lock(mu);
    if (settled) return;
    settled = true;
    result = std::move(value);
    error = std::move(failure);
    cv.notify_all();
  }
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
  if (Endpoints::OwnService()) CheckService();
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
  context->page = Page(context->state);

  // The wait's time-out is a timer of the process clock.
  auto timer = Sys::GetClock().Schedule(BrowserWaitMs, 0, [context] {
    std::lock_guard lock(context->mu);
    context->timedOut = true;
    context->cv.notify_all();
  });

  // An own service shows its own sign-in page, which posts the result to this listener as
  // the program's page does; otherwise the browser opens the program's page from the listener.
  std::string url = Endpoints::OwnSignInUrl(ntohs(address.sin_port), context->state, Base::Prefs::ThemeMode() == Base::Prefs::DarkMode);
  if (url.empty()) url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/" + context->state;
  std::shared_ptr<OpenerWatch> opener;
  if (browser_) browser_(url);
  else
    opener = OpenBrowserDetached(url, [weak = std::weak_ptr<Context>(context)] {
      if (auto c = weak.lock()) {
        std::lock_guard lock(c->mu);
        c->cv.notify_all();
      }
    });

  std::thread acceptor([context] {
    auto halted = context->Halted();
    while (!context->stopped && !halted()) {
      pollfd p{context->listener, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int connection = ::accept4(context->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::lock_guard lock(context->mu);
      context->handlers.emplace_back([context, connection] { Serve(context, connection); });
    }
  });

  auto finish = [&] {
    // Stop the listener (and the accept loop), then let the handlers end.
    context->stoppedAt = Sys::TickMs();
    context->stopped = true;
    acceptor.join();
    timer->Cancel();
    // Handlers still serving finish on their own; WaitIdle and the destructor join them.
    std::lock_guard lock(context->mu);
    std::lock_guard mine(mu_);
    for (auto& t : context->handlers) workers_.push_back(std::move(t));
    context->handlers.clear();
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

void AccountSignIn::Serve(const std::shared_ptr<Context>& context, int fd) {
  FdCloser closer{fd};
  MiniHttp::SocketStream stream(fd, context->Halted());
  try {
    MiniHttp::Request request = MiniHttp::Read(stream);
    const std::string done = DonePrefix + context->state;
    if (request.method == "POST" && request.path == done) {
      nlohmann::json body = Base::JsonFields::ReadOrThrow<nlohmann::json>(request.body);  // not JSON: no answer
      auto token = body.is_object() ? body.find("refreshToken") : body.end();
      if (body.is_object() && token != body.end() && !token->is_null()) {
        context->Settle(body, {});
      } else {
        auto error = body.is_object() ? body.find("error") : body.end();
        context->Settle({}, error != body.end() && error->is_string() && !error->get<std::string>().empty()
                                ? error->get<std::string>()
                                : Base::Lang::Tr("로그인하지 못했습니다."));
      }
      MiniHttp::Write(stream, 204, EmptyType, "");
    } else if (request.path == "/" + context->state) {
      context->pageServed = true;
      MiniHttp::Write(stream, 200, HtmlType, context->page);
    } else {
      MiniHttp::Write(stream, 404, EmptyType, "");
    }
  } catch (const OperationCancelled&) {
  } catch (const std::exception& e) {
    Base::App::Log(std::string(ServeLogPrefix) + e.what());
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
