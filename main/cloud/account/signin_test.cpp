#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/signin_stand_in_test_support.h"
#include "main/cloud/account/signin_test_support.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/socket_peer.h"
#include "testsupport/wait_limit.h"

namespace Pylonar::Cloud {

int SignInTest::Connect(uint16_t port) { return Tests::ConnectListener(port); }

std::pair<int, std::string> SignInTest::Exchange(int fd, const std::string& raw) { return Tests::AnswerStatus(Tests::ListenerAnswer(fd, raw, 5)); }

std::string SignInTest::Target(const std::string& url) { return Tests::ListenerTarget(url); }

namespace {

using Answer = Tests::CloudDouble::Answer;

const char* GoodResult = R"({"uid":"acct-7","email":"mina@example.test","idToken":"id-7","refreshToken":"refresh-7"})";

// The browser sign-in with the identity provider: the provider (the cloud double) proves the
// refresh tokens it made, refresh-7 of acct-7 and refresh-8 of acct-8, and refuses any other.
// `held` is refused only once ReleaseHangs lets it go.
class BrowserSignIn : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    if (IsSkipped()) return;
    cloud.OnIdentity("POST", "/v1/token", [](const Tests::CloudDouble::Request& r) {
      for (const char* n : {"7", "8"}) {
        if (r.body == std::string("grant_type=refresh_token&refresh_token=refresh-") + n)
          return Answer{200, nlohmann::json{{"id_token", ProvenToken(n)}, {"refresh_token", std::string("refresh-") + n},
                                            {"expires_in", "3600"}, {"user_id", std::string("acct-") + n}}
                                 .dump()};
      }
      Answer refused{400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"};
      refused.hang = r.body.find("refresh_token=held") != std::string::npos;
      return refused;
    });
  }
  // The ID token the provider gives for refresh-<n>.
  static std::string ProvenToken(const std::string& n) {
    return IdTokenOf({{"user_id", "acct-" + n}, {"sub", "acct-" + n}, {"email", n == "7" ? "mina@example.test" : "eve@example.test"}});
  }
};

TEST_F(BrowserSignIn, TheListenerAnswersOnlyWhatTheProtocolAllows) {
  Base::Prefs::SetThemeModeSetting(Base::Prefs::DarkMode);
  signIn->SignIn();
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  uint16_t port = PortOf(url);
  // The browser is given the listener's random address of this sign-in, which sends it on to
  // the page; the state is not in that address.
  const std::string open = OpenPathOf(url);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/" + open);
  std::string state = StateOf(url);
  for (const std::string& random : {open, state}) {
    EXPECT_EQ(random.size(), 32u);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  EXPECT_NE(open, state);

  // The page, twice (a prefetching browser), with every placeholder filled.
  for (int i = 0; i < 2; ++i) {
    auto [status, page] = Get(port, "/" + state);
    EXPECT_EQ(status, 200);
    EXPECT_NE(page.find("<html lang=\"ko\" data-theme=\"dark\">"), std::string::npos);
    EXPECT_NE(page.find("apiKey: \"test-api-key\""), std::string::npos);
    EXPECT_NE(page.find("authDomain: \"pylonar-test.firebaseapp.com\""), std::string::npos);
    EXPECT_NE(page.find("var nonce = \"" + state + "\""), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"GET", "/"},
      {"GET", "/" + state + "?x=1"},
      {"GET", "/" + state.substr(0, 31)},
      {"POST", "/done/" + std::string(32, '0')},
      {"POST", "/DONE/" + state},
      {"PUT", "/done/" + state},
  };
  for (const auto& [method, path] : refused) {
    auto [status, body] = Call(port, method + " " + path + " HTTP/1.1\r\nContent-Length: " +
                                         std::to_string(strlen(GoodResult)) + "\r\n\r\n" + GoodResult);
    EXPECT_EQ(status, 404) << method << " " << path;
    EXPECT_TRUE(body.empty());
  }
  // Not JSON: no answer at all, and the sign-in goes on waiting; so does a bad length.
  EXPECT_EQ(Post(port, "/done/" + state, "").first, 0);
  EXPECT_EQ(Post(port, "/done/" + state, "{not json").first, 0);
  EXPECT_EQ(Call(port, "POST /done/" + state + " HTTP/1.1\r\nContent-Length: x\r\n\r\n").first, 0);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);

  // The result, then the page's retry on a connection made before the answer: both 204, the
  // first one counts.
  int retry = Connect(port);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Get(port, "/" + state).first == 200; }));
  EXPECT_EQ(Post(port, "/done/" + state, GoodResult).first, 204);
  EXPECT_EQ(Exchange(retry, PostText("/done/" + state, R"({"uid":"other","refreshToken":"r-other"})", OwnOrigin(port))).first, 204);
  signIn->WaitIdle();
  EXPECT_TRUE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
  EXPECT_EQ(account->Record().AccountName(), "mina@example.test");
  EXPECT_EQ(account->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or(""), "refresh-7");
  EXPECT_EQ(account->Tokens().HeldToken(0).value_or(""), ProvenToken("7")) << "the provider's token, not the page's";
  EXPECT_EQ(account->Record().RecordCopy().value(AccountRecord::ServiceEntry, ""), Endpoints::ApiBase()) << "the session's service";
  // The listener is gone once the sign-in ended.
  EXPECT_EQ(Get(port, "/" + state).first, 0);

  // The saved record holds the refresh token sealed, and a restart still reads it.
  std::ifstream file(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  std::string saved((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(saved.find("refresh-7"), std::string::npos);
  signIn.reset();
  account = std::make_unique<Account>(vault.get(), nullptr);
  EXPECT_TRUE(account->Record().IsSignedIn());
  EXPECT_FALSE(account->Tokens().HeldToken(0));
}

// The listener serves only connections of this program's user: another user's, with the port
// and state it read from the opener's command line, gets 403 whatever it asks, and the sign-in
// goes on to the person's post. The near miss is the person's own post, refused one step
// earlier only by the user.
TEST_F(BrowserSignIn, AnotherUsersConnectionIsRefusedAndTheSignInGoesOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  if (!Tests::FindTool("curl")) GTEST_SKIP() << "no curl";
  signIn->SignIn();
  std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const std::string base = "http://127.0.0.1:" + std::to_string(PortOf(url));
  auto asNobody = [&](std::vector<std::string> curl) {
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "curl", "-s", "-o", "/dev/null",
                                     "-w", "%{http_code}", "--max-time", "30"};
    argv.insert(argv.end(), curl.begin(), curl.end());
    return std::atoi(Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(60'000)}).out.c_str());
  };
  EXPECT_EQ(asNobody({base + "/" + StateOf(url)}), 403) << "the page";
  EXPECT_EQ(asNobody({"--data-binary", R"({"uid":"stranger","refreshToken":"r-stranger"})", base + "/done/" + StateOf(url)}), 403);
  EXPECT_EQ(asNobody({"--data-binary", R"({"error":"spoilt"})", base + "/done/" + StateOf(url)}), 403);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  EXPECT_EQ(Post(PortOf(url), "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
}

// One thread holds every connection of the listener, at most MaxConnections at a time: more
// are answered 503 and closed at once; a held one that sends nothing goes after
// ConnectionIdleMs, and then the page is served again.
TEST_F(BrowserSignIn, TheListenerHoldsItsConnectionsOnOneThreadWithABound) {
  auto threads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  signIn->SignIn();
  std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  ASSERT_TRUE(Tests::WaitUntil([&] { return Get(port, "/" + StateOf(url)).first == 200; }));
  const size_t before = threads();
  std::vector<int> idle;
  for (size_t i = 0; i < SignInListener::MaxConnections; ++i) idle.push_back(Connect(port));
  // The bound's near miss: the connections past it are turned away, each at once.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(Get(port, "/" + StateOf(url)).first, 503) << i;
  EXPECT_LE(threads(), before) << "no thread per connection";
  clock->Advance(SignInListener::ConnectionIdleMs + 1);
  EXPECT_TRUE(Tests::WaitUntil([&] { return Get(port, "/" + StateOf(url)).first == 200; }));
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  EXPECT_EQ(Post(port, "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_TRUE(account->Record().IsSignedIn());
}

TEST_F(BrowserSignIn, TheBrowserTokenIsHeldForFiftyMinutes) {
  signIn->SignIn();
  std::string url = NextPage();
  ASSERT_EQ(Post(PortOf(url), "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Tokens().HeldToken(2'999'999).value_or(""), ProvenToken("7"));
  EXPECT_FALSE(account->Tokens().HeldToken(3'000'000));
}

TEST_F(BrowserSignIn, APageThatReportsNoRefreshTokenFailsTheSignIn) {
  struct Case {
    const char* body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"uid":"a","refreshToken":null})", "로그인하지 못했습니다."},
      {R"({"error":"popup closed"})", "popup closed"},
      {R"({"error":17})", "로그인하지 못했습니다."},
      {R"([1,2])", "로그인하지 못했습니다."},
  };
  for (const auto& c : cases) {
    signIn->SignIn();
    std::string url = NextPage();
    EXPECT_EQ(Post(PortOf(url), "/done/" + StateOf(url), c.body).first, 204) << c.body;
    signIn->WaitIdle();
    AccountState s = account->CurrentState();
    EXPECT_EQ(s.kind, AccountState::Kind::Failed) << c.body;
    EXPECT_EQ(s.message, c.message) << c.body;
    EXPECT_FALSE(account->Record().IsSignedIn());
  }
}

TEST_F(BrowserSignIn, TheWaitEndsAfterFiveMinutes) {
  signIn->SignIn();
  std::string url = NextPage();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Get(PortOf(url), "/" + StateOf(url)).first == 200; }));
  clock->Advance(299'999);
  EXPECT_EQ(Get(PortOf(url), "/" + StateOf(url)).first, 200);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  clock->Advance(1);
  signIn->WaitIdle();
  AccountState s = account->CurrentState();
  EXPECT_EQ(s.kind, AccountState::Kind::Failed);
  EXPECT_EQ(s.message, "로그인 시간이 지났습니다. 다시 시도해 주세요.");
  EXPECT_EQ(Get(PortOf(url), "/" + StateOf(url)).first, 0);
}

TEST_F(BrowserSignIn, ASecondSignInSilencesTheFirst) {
  std::vector<AccountState::Kind> kinds;
  std::mutex kindsMu;
  account->StateChanged.connect([&](const AccountState& s) {
    std::lock_guard lock(kindsMu);
    kinds.push_back(s.kind);
  });
  signIn->SignIn();
  std::string first = NextPage();
  const std::string firstState = StateOf(first);
  signIn->SignIn();
  std::string second = NextPage();
  ASSERT_NE(OpenPathOf(first), OpenPathOf(second));
  // The first listener closes without a Failed state; its page can no longer post.
  ASSERT_TRUE(Tests::WaitUntil([&] { return Get(PortOf(first), "/" + firstState).first == 0; }));
  EXPECT_EQ(Post(PortOf(first), "/done/" + firstState, GoodResult).first, 0);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  clock->Advance(300'000);
  signIn->WaitIdle();
  std::lock_guard lock(kindsMu);
  EXPECT_EQ(kinds, (std::vector<AccountState::Kind>{AccountState::Kind::SigningIn, AccountState::Kind::SigningIn,
                                                    AccountState::Kind::Failed}));
}

TEST_F(BrowserSignIn, ABrowserThatCannotStartFailsTheSignIn) {
  browser = [](const std::string&) { throw std::runtime_error("no browser here"); };
  signIn->SignIn();
  signIn->WaitIdle();
  EXPECT_EQ(account->CurrentState().kind, AccountState::Kind::Failed);
  EXPECT_EQ(account->CurrentState().message, "no browser here");
}

// The desktop's opener (xdg-open) on PATH as a stand-in. One that stays until the browser it
// started ends is not the sign-in's wait: the page posts while it still runs, and the sign-in
// leaves it running. One that fails before the page was asked for ends the sign-in.
TEST_F(BrowserSignIn, TheDesktopsOpenerRunsOnItsOwn) {
  if (!Tests::FindTool("curl")) GTEST_SKIP() << "no curl";
  namespace fs = std::filesystem;
  const fs::path bin = Sys::HomeDir() / "opener-bin", pidFile = Sys::HomeDir() / "opener.pid",
                 hold = Sys::HomeDir() / "opener.hold";
  fs::create_directories(bin);
  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  struct Restore {
    std::string path;
    ~Restore() { ::setenv("PATH", path.c_str(), 1); }
  } restore{path};
  auto opener = [&](const std::string& body) {
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho $$ > " << pidFile.string() << ".new && mv "
                                    << pidFile.string() << ".new " << pidFile.string() << "\n" << body;
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  };
  auto openerPid = [&] {
    std::ifstream in(pidFile);
    pid_t pid = 0;
    in >> pid;
    return pid;
  };

  // A browser that was not running: its opener stays until the test lets it go.
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  opener(std::string("state=$(curl -sf -o /dev/null -w '%{redirect_url}' \"$1\") || exit 9\n") +
         "curl -sf -H \"Origin: ${1%/*}\" --data-binary '" + GoodResult + "' \"${1%/*}/done/${state##*/}\" || exit 9\n" +
         "read line < " + hold.string() + "\n");
  AccountSignIn desktop(account.get());
  desktop.SignIn();
  ASSERT_TRUE(Tests::WaitUntil([&] { return account->Record().IsSignedIn(); }));
  desktop.WaitIdle();
  pid_t pid = openerPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(::kill(pid, 0), 0) << "the browser's opener goes on after the sign-in";
  EXPECT_NE(::getpgid(pid), ::getpgrp()) << "in a process group of its own";
  std::ofstream(hold) << "go\n";
  ASSERT_TRUE(Tests::WaitUntil([&] { return ::kill(pid, 0) != 0; }));

  // No browser at all: the opener fails at once, and so does the sign-in, in words.
  account->SignOut(false, false);
  fs::remove(pidFile);
  opener("exit 3\n");
  desktop.SignIn();
  ASSERT_TRUE(Tests::WaitUntil([&] { return Kind() == AccountState::Kind::Failed; }));
  EXPECT_EQ(account->CurrentState().message, "웹 브라우저를 열 수 없습니다.");
  desktop.WaitIdle();
}

// The listener takes a result only from its own page's origin, and tokens only once the
// provider has proved them: another page in the person's browser (which connects as the
// person's own user) and a program that sends no Origin are refused with 403, made-up tokens
// with 400, and the sign-in goes on to the person's post, of whose account the provider's
// answer alone speaks. The near miss is that post, exactly of the listener's origin.
TEST_F(BrowserSignIn, APostOfAnotherPageOrOfTokensTheProviderDoesNotKnowIsRefused) {
  signIn->SignIn();
  const std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  const std::string done = "/done/" + StateOf(url), own = OwnOrigin(port);
  const std::string other = R"({"uid":"acct-8","email":"eve@example.test","refreshToken":"refresh-8"})";
  const std::vector<std::pair<const char*, std::string>> origins = {
      {"no origin", ""},
      {"another port", "http://127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1)},
      {"another host name", "http://localhost:" + std::to_string(port)},
      {"another scheme", "https://127.0.0.1:" + std::to_string(port)},
      {"an opaque origin", "null"},
      {"a path after it", own + "/"},
      {"two origins", own + "\r\nOrigin: " + own},
  };
  for (const auto& [what, origin] : origins) {
    EXPECT_EQ(Call(port, PostText(done, other, origin)).first, 403) << what;
    const std::string preflight = "OPTIONS " + done + " HTTP/1.1\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n";
    EXPECT_EQ(Call(port, preflight).first, 403) << what;
  }
  EXPECT_EQ(Post(port, done, R"({"uid":"acct-7","email":"mina@example.test","idToken":"id-7","refreshToken":"made-up"})").first, 400)
      << "tokens the provider does not know";
  EXPECT_EQ(Post(port, done, R"({"uid":"acct-7","refreshToken":7})").first, 400) << "a refresh token that is no text";
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);

  // The listener's own page: its preflight and its post are answered for that origin alone.
  const std::string preflight = Tests::ListenerAnswer(Connect(port), "OPTIONS " + done + " HTTP/1.1\r\nOrigin: " + own + "\r\n\r\n");
  EXPECT_EQ(preflight.rfind("HTTP/1.1 204 ", 0), 0u) << preflight;
  EXPECT_EQ(Tests::AnswerHeader(preflight, "Access-Control-Allow-Origin"), own);
  const std::string taken =
      Tests::ListenerAnswer(Connect(port), PostText(done, R"({"uid":"acct-8","email":"eve@example.test","refreshToken":"refresh-7"})", own));
  EXPECT_EQ(taken.rfind("HTTP/1.1 204 ", 0), 0u) << taken;
  EXPECT_EQ(Tests::AnswerHeader(taken, "Access-Control-Allow-Origin"), own);
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7") << "the provider's account, not the page's";
  EXPECT_EQ(account->Record().AccountName(), "mina@example.test");
}

// The provider's proof names one account: an answer whose account differs from its token's is
// refused, and the sign-in goes on. A token without an address takes the page's address only
// where the page named the account the provider proved.
class ProviderProof : public BrowserSignIn {
 protected:
  void SetUp() override {
    BrowserSignIn::SetUp();
    if (IsSkipped()) return;
    cloud.OnIdentity("POST", "/v1/token", [](const Tests::CloudDouble::Request& r) {
      const auto token = [&r](const std::string& account, const std::string& named) {
        return Answer{200, nlohmann::json{{"id_token", IdTokenOf({{"user_id", account}, {"sub", account}})},
                                          {"refresh_token", r.body.substr(r.body.rfind('=') + 1)},
                                          {"expires_in", "3600"},
                                          {"user_id", named}}
                               .dump()};
      };
      if (r.body.ends_with("=refresh-two")) return token("acct-9", "acct-8");
      if (r.body.ends_with("=refresh-bare")) return token("acct-9", "acct-9");
      return Answer{400, R"({"error":{"code":400,"message":"INVALID_REFRESH_TOKEN"}})"};
    });
  }
  // A sign-in where the page first posts tokens of which the provider's answer names two
  // accounts, then `post`: the account's id and name after it.
  std::pair<std::string, std::string> SignedInAfter(const std::string& post) {
    signIn->SignIn();
    const std::string url = NextPage();
    EXPECT_FALSE(url.empty());
    const uint16_t port = PortOf(url);
    const std::string done = "/done/" + StateOf(url);
    EXPECT_EQ(Post(port, done, R"({"uid":"acct-8","email":"eve@example.test","refreshToken":"refresh-two"})").first,
              400)
        << "an answer of two accounts";
    EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
    EXPECT_EQ(Post(port, done, post).first, 204);
    signIn->WaitIdle();
    return {account->Record().AccountId(), account->Record().AccountName()};
  }
};

TEST_F(ProviderProof, TheAddressOfAnAccountThePageNamesIsNotTakenForAnother) {
  const auto [id, name] = SignedInAfter(R"({"uid":"acct-8","email":"eve@example.test","refreshToken":"refresh-bare"})");
  EXPECT_EQ(id, "acct-9");
  EXPECT_NE(name, "eve@example.test");
}

TEST_F(ProviderProof, TheAddressOfTheAccountThePageNamesIsTakenWhereTheTokenHasNone) {
  const auto [id, name] = SignedInAfter(R"({"uid":"acct-9","email":"ida@example.test","refreshToken":"refresh-bare"})");
  EXPECT_EQ(id, "acct-9");
  EXPECT_EQ(name, "ida@example.test") << "the near miss: the page names the proved account";
}

// A child process as the user nobody (the test runs as root) runs `work`, which may only make
// system calls; its file limit is raised first. Its pid.
pid_t AsNobody(const std::function<int()>& work) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  rlimit files{16'384, 16'384};
  if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
  ::_exit(work());
}

int ExitOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Another user's 6 000 connections, made at once and held open, delay the person's sign-in by
// nothing that counts: each is told apart by one question to the kernel and shed before it
// takes a place. The bound is generous to a loaded machine; the time it took is printed
// against the goal of a second.
TEST_F(BrowserSignIn, AFloodOfAnotherUsersConnectionsHoldsUpNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  constexpr int Flood = 6000;
  signIn->SignIn();
  const std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  const std::string done = "/done/" + StateOf(url);
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const sockaddr_in listener = Loopback(port);
  const pid_t flood = AsNobody([&] {
    ::close(ready[0]);
    ::close(hold[1]);
    for (int i = 0; i < Flood; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (fd < 0) return 91;
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) != 0 && errno != EINPROGRESS) return 92;
    }
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(hold[0], &c, 1);  // held until the test lets go
    return 0;
  });
  ASSERT_GT(flood, 0);
  ::close(ready[1]);
  ::close(hold[0]);
  struct Release {
    int fd;
    pid_t pid;
    ~Release() {
      ::close(fd);
      ExitOf(pid);
    }
  } release{hold[1], flood};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the flood did not start";
  ::close(ready[0]);

  const auto posted = std::chrono::steady_clock::now();
  EXPECT_EQ(Post(port, done, GoodResult).first, 204);
  ASSERT_TRUE(Tests::WaitUntil([&] { return account->Record().IsSignedIn(); }, Tests::Scaled(20'000)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted).count();
  std::printf("signed in %lld ms after the post, beside %d connections of another user (goal: 1000 ms)\n", static_cast<long long>(took), Flood);
  RecordProperty("signed_in_ms", std::to_string(took));
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
}

// A connection is its user's by its whole address pair: another user's connection from the
// very address and port of one of the person's own sockets (connected elsewhere) is refused,
// and the person's post is taken.
TEST_F(BrowserSignIn, AConnectionIsJudgedByItsWholeAddressPair) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  signIn->SignIn();
  const std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  const std::string post = PostText("/done/" + StateOf(url), R"({"refreshToken":"refresh-8"})", OwnOrigin(port));

  // The person's socket, on a port of its own and connected to another listener.
  const int elsewhere = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), mine = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  const int on = 1;
  ASSERT_EQ(::bind(elsewhere, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(elsewhere, 4), 0);
  ASSERT_EQ(::getsockname(elsewhere, reinterpret_cast<sockaddr*>(&a), &length), 0);
  ::setsockopt(mine, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = Loopback(0);
  ASSERT_EQ(::bind(mine, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(mine, reinterpret_cast<sockaddr*>(&local), &length), 0);
  ASSERT_EQ(::connect(mine, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  // Another user's, on that same address and port, to the sign-in's listener.
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const sockaddr_in listener = Loopback(port);
  const pid_t other = AsNobody([&] {
    ::close(said[0]);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 93;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) != 0) return 94;
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
    char answer[16] = {};
    const ssize_t n = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
    (void)!::write(said[1], answer, n > 0 ? static_cast<size_t>(n) : 0);
    return 0;
  });
  ASSERT_GT(other, 0);
  ::close(said[1]);
  std::string answer(15, '\0');
  const ssize_t n = ::read(said[0], answer.data(), answer.size());
  ::close(said[0]);
  answer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  EXPECT_EQ(ExitOf(other), 0);
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 403") << answer;
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  ::close(mine);
  ::close(elsewhere);
  EXPECT_EQ(Post(port, "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
}

// What is left of a socket its process closed speaks for no one (the kernel names root as its
// owner): another user's post whose socket was closed before the listener looked is refused,
// even by a listener running as root. The listener asks the kernel late here, once the other
// socket has come to its remnant.
TEST_F(BrowserSignIn, AClosedPeerSocketSpeaksForNoOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The kernel's answer, held while `late` is closed.
  struct LatePeers {
    std::atomic<bool> late{false};
    Tests::Gate go;
    Sys::SocketOwners kernel;  // asked on the listener's thread only
  };
  auto peers = std::make_shared<LatePeers>();
  signIn.reset();
  signIn = std::make_unique<AccountSignIn>(account.get(), [this](const std::string& url) { browser(url); }, [peers](int fd) {
    if (peers->late) (void)peers->go.WaitFor();
    return peers->kernel.PeerOf(fd);
  });
  signIn->SignIn();
  const std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  const std::string done = "/done/" + StateOf(url);
  ASSERT_NE(done, "/done/");
  peers->late = true;
  // Another user connects, posts the other account's tokens and closes at once.
  const std::string post = PostText(done, R"({"refreshToken":"refresh-8"})", OwnOrigin(port));
  const sockaddr_in listener = Loopback(port);
  int said[2];
  ASSERT_EQ(::pipe(said), 0);
  const pid_t other = AsNobody([&] {
    ::close(said[0]);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&listener), sizeof listener) != 0) return 94;
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
    (void)::send(fd, post.data(), post.size(), MSG_NOSIGNAL);
    ::close(fd);
    (void)!::write(said[1], &mine.sin_port, sizeof mine.sin_port);
    return 0;
  });
  ::close(said[1]);
  in_port_t from = 0;
  EXPECT_EQ(::read(said[0], &from, sizeof from), static_cast<ssize_t>(sizeof from));
  ::close(said[0]);
  EXPECT_EQ(ExitOf(other), 0);
  // Once its close is acknowledged the kernel keeps only a remnant of its socket, which
  // answers as root's.
  if (Tests::FindTool("ss")) {
    EXPECT_TRUE(Tests::WaitUntil([&] {
      auto run = Sys::RunProcess({"ss", "-Htn", "state", "fin-wait-2", "sport", "=", ":" + std::to_string(ntohs(from))},
                                 {.timeoutMs = Tests::Scaled(10'000)});
      return !run.out.empty();
    })) << "the other user's socket did not come to its remnant";
  }
  peers->go.Open();
  // Two of the person's requests one after the other: the listener has dealt with every
  // connection made before them (one round answers the newest first).
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get(port, "/" + done.substr(6)).first, 200);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  EXPECT_EQ(Post(port, done, GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
}

// The listener hands a post to the redeeming thread: while the provider holds its answer to
// one, the listener goes on serving the page and its preflight, and the held post is answered
// once the provider's refusal comes; the sign-in then takes the person's next post.
TEST_F(BrowserSignIn, TheListenerServesOnWhileTheProviderHoldsAPost) {
  signIn->SignIn();
  const std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  const uint16_t port = PortOf(url);
  const std::string done = "/done/" + StateOf(url);
  std::atomic<bool> answered{false};
  std::thread held([&] {
    EXPECT_EQ(Post(port, done, R"({"refreshToken":"held"})").first, 400);
    answered = true;
  });
  ASSERT_TRUE(Tests::WaitUntil([&] {
    for (const auto& r : cloud.Requests())
      if (r.body.find("refresh_token=held") != std::string::npos) return true;
    return false;
  }));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Get(port, "/" + StateOf(url)).first, 200) << i;
  EXPECT_EQ(Call(port, "OPTIONS " + done + " HTTP/1.1\r\nOrigin: " + OwnOrigin(port) + "\r\n\r\n").first, 204);
  EXPECT_FALSE(answered.load());
  EXPECT_TRUE(Tests::WaitUntil([&] {
    cloud.ReleaseHangs();
    return answered.load();
  }));
  held.join();
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  EXPECT_EQ(Post(port, done, GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
}

// An own service is reached before the browser opens: a certificate this PC does not trust
// is said in words and no browser opens; with the service's own authority the health route
// answers and the service's page opens.
TEST(SignInOwnService, TheServiceIsReachedBeforeTheBrowserOpens) {
  Tests::TestCa served, other;
  std::string why;
  ASSERT_TRUE(served.Make(&why) && other.Make(&why)) << why;
  Tests::TestHttpsServer server;
  ASSERT_TRUE(server.Start(served, [](const Tests::HttpExchange&) { return Tests::HttpAnswer{200, "{\"ok\":true}", {}}; }));
  const std::string base = server.Url("/v1");
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, base);
  Base::Prefs::SetString(Endpoints::CaFileSetting, other.caFile.string());
  struct Restore {
    ~Restore() {
      Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
      Base::Prefs::SetString(Endpoints::CaFileSetting, "");
    }
  } restore;
  Base::Prefs::SetThemeModeSetting(Base::Prefs::LightMode);
  Hosts::Vault vault;
  Account account(&vault, nullptr);
  ASSERT_TRUE(account.IsConfigured());
  std::mutex mu;
  std::vector<std::string> opened;
  AccountSignIn signIn(&account, [&](const std::string& url) {
    std::lock_guard lock(mu);
    opened.push_back(url);
  });

  signIn.SignIn();
  signIn.WaitIdle();
  EXPECT_EQ(account.CurrentState().kind, AccountState::Kind::Failed);
  EXPECT_EQ(account.CurrentState().message,
            Base::Lang::TrFormat("{0}의 인증서를 인증서 파일 {1}로 확인할 수 없습니다. 설정 › 계정에서 서비스의 인증서에 서명한 인증 기관의 파일을 고르세요.",
                                 base, other.caFile.string()));
  EXPECT_TRUE(opened.empty()) << "no browser opens on a service that cannot be reached";

  Base::Prefs::SetString(Endpoints::CaFileSetting, served.caFile.string());
  signIn.SignIn();
  ASSERT_TRUE(Tests::WaitUntil([&] {
    std::lock_guard lock(mu);
    return !opened.empty();
  }));
  EXPECT_EQ(account.CurrentState().kind, AccountState::Kind::SigningIn);
  std::string url;
  {
    std::lock_guard lock(mu);
    url = opened[0];
  }
  // The browser gets the listener's address, which sends it on to the service's page.
  EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  const std::string target = SignInTest::Target(url);
  EXPECT_EQ(target.rfind(base + "/signin?", 0), 0u) << target;
  // Before that the program asked the service over TLS for this very sign-in.
  std::vector<Tests::HttpExchange> asked = server.Requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].path, "/healthz");
  EXPECT_EQ(asked[1].method, "POST");
  EXPECT_EQ(asked[1].path, "/v1/identity/signin-request");
  const nlohmann::json request = nlohmann::json::parse(asked[1].body, nullptr, false);
  ASSERT_TRUE(request.is_object()) << asked[1].body;
  EXPECT_EQ(target, base + "/signin?port=" + request.value("port", "") + "&state=" + request.value("state", "") +
                        "&challenge=" + request.value("challenge", ""));
  EXPECT_EQ(request.value("port", ""), std::to_string(SignInTest::PortOf(url)));
  EXPECT_EQ(request.value("name", ""), account.Registration().DeviceName());
  // The browser trusts the system's authorities: a service whose certificate only the CA file
  // vouches for is not trusted there (the warning is due), and only its own authority vouches.
  EXPECT_FALSE(AccountSignIn::ServiceTrustedBy(""));
  EXPECT_FALSE(AccountSignIn::ServiceTrustedBy(other.caFile.string()));
  EXPECT_TRUE(AccountSignIn::ServiceTrustedBy(served.caFile.string()));

  signIn.Cancel();
  signIn.WaitIdle();
}

// Without a configuration nothing starts.
TEST(SignInUnconfigured, SignInReturnsAtOnce) {
  Hosts::Vault vault;
  Account account(&vault, nullptr);
  bool opened = false;
  AccountSignIn signIn(&account, [&](const std::string&) { opened = true; });
  signIn.SignIn();
  signIn.WaitIdle();
  EXPECT_FALSE(opened);
  EXPECT_EQ(account.CurrentState().kind, AccountState::Kind::Unavailable);
  std::vector<QrLoginStep> steps;
  signIn.QrSignIn([&](const QrLoginStep& s) { steps.push_back(s); }, nullptr);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].kind, QrLoginStep::Error);
  EXPECT_EQ(steps[0].message, "클라우드가 설정되지 않았습니다.");
}

}  // namespace
}  // namespace Pylonar::Cloud
