#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/signin_test_support.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace Pylonar::Cloud {

int SignInTest::Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::pair<int, std::string> SignInTest::Exchange(int fd, const std::string& raw) {
  if (fd < 0) return {0, ""};
  (void)::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string in;
  char buffer[4096];
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) in.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  if (in.rfind("HTTP/1.1 ", 0) != 0) return {0, in};
  size_t end = in.find("\r\n\r\n");
  return {std::stoi(in.substr(9, 3)), end == std::string::npos ? "" : in.substr(end + 4)};
}

namespace {

using Answer = Tests::CloudDouble::Answer;

const char* GoodResult = R"({"uid":"acct-7","email":"mina@example.test","idToken":"id-7","refreshToken":"refresh-7"})";

TEST_F(SignInTest, TheListenerAnswersOnlyWhatTheProtocolAllows) {
  Base::Prefs::SetThemeModeSetting(Base::Prefs::DarkMode);
  signIn->SignIn();
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  std::string url = NextPage();
  ASSERT_FALSE(url.empty());
  uint16_t port = PortOf(url);
  std::string state = StateOf(url);
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(port) + "/" + state);
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);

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
  EXPECT_EQ(Exchange(retry, PostText("/done/" + state, R"({"uid":"other","refreshToken":"r-other"})")).first, 204);
  signIn->WaitIdle();
  EXPECT_TRUE(account->Record().IsSignedIn());
  EXPECT_EQ(account->Record().AccountId(), "acct-7");
  EXPECT_EQ(account->Record().AccountName(), "mina@example.test");
  EXPECT_EQ(account->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or(""), "refresh-7");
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
TEST_F(SignInTest, AnotherUsersConnectionIsRefusedAndTheSignInGoesOn) {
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
    return std::atoi(Sys::RunProcess(argv, {.timeoutMs = 60'000}).out.c_str());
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
TEST_F(SignInTest, TheListenerHoldsItsConnectionsOnOneThreadWithABound) {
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
  for (size_t i = 0; i < AccountSignIn::MaxConnections; ++i) idle.push_back(Connect(port));
  // The bound's near miss: the connections past it are turned away, each at once.
  for (int i = 0; i < 24; ++i) EXPECT_EQ(Get(port, "/" + StateOf(url)).first, 503) << i;
  EXPECT_LE(threads(), before) << "no thread per connection";
  clock->Advance(AccountSignIn::ConnectionIdleMs + 1);
  EXPECT_TRUE(Tests::WaitUntil([&] { return Get(port, "/" + StateOf(url)).first == 200; }));
  for (int fd : idle) ::close(fd);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  EXPECT_EQ(Post(port, "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_TRUE(account->Record().IsSignedIn());
}

TEST_F(SignInTest, TheBrowserTokenIsHeldForFiftyMinutes) {
  signIn->SignIn();
  std::string url = NextPage();
  ASSERT_EQ(Post(PortOf(url), "/done/" + StateOf(url), GoodResult).first, 204);
  signIn->WaitIdle();
  EXPECT_EQ(account->Tokens().HeldToken(2'999'999).value_or(""), "id-7");
  EXPECT_FALSE(account->Tokens().HeldToken(3'000'000));
}

TEST_F(SignInTest, APageThatReportsNoRefreshTokenFailsTheSignIn) {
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

TEST_F(SignInTest, TheWaitEndsAfterFiveMinutes) {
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

TEST_F(SignInTest, ASecondSignInSilencesTheFirst) {
  std::vector<AccountState::Kind> kinds;
  std::mutex kindsMu;
  account->StateChanged.connect([&](const AccountState& s) {
    std::lock_guard lock(kindsMu);
    kinds.push_back(s.kind);
  });
  signIn->SignIn();
  std::string first = NextPage();
  signIn->SignIn();
  std::string second = NextPage();
  ASSERT_NE(StateOf(first), StateOf(second));
  // The first listener closes without a Failed state; its page can no longer post.
  ASSERT_TRUE(Tests::WaitUntil([&] { return Get(PortOf(first), "/" + StateOf(first)).first == 0; }));
  EXPECT_EQ(Post(PortOf(first), "/done/" + StateOf(first), GoodResult).first, 0);
  EXPECT_EQ(Kind(), AccountState::Kind::SigningIn);
  clock->Advance(300'000);
  signIn->WaitIdle();
  std::lock_guard lock(kindsMu);
  EXPECT_EQ(kinds, (std::vector<AccountState::Kind>{AccountState::Kind::SigningIn, AccountState::Kind::SigningIn,
                                                    AccountState::Kind::Failed}));
}

TEST_F(SignInTest, ABrowserThatCannotStartFailsTheSignIn) {
  browser = [](const std::string&) { throw std::runtime_error("no browser here"); };
  signIn->SignIn();
  signIn->WaitIdle();
  EXPECT_EQ(account->CurrentState().kind, AccountState::Kind::Failed);
  EXPECT_EQ(account->CurrentState().message, "no browser here");
}

// The desktop's opener (xdg-open) on PATH as a stand-in. One that stays until the browser it
// started ends is not the sign-in's wait: the page posts while it still runs, and the sign-in
// leaves it running. One that fails before the page was asked for ends the sign-in.
TEST_F(SignInTest, TheDesktopsOpenerRunsOnItsOwn) {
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
  opener(std::string("curl -sf \"$1\" > /dev/null || exit 9\n") +
         "curl -sf --data-binary '" + GoodResult + "' \"${1%/*}/done/${1##*/}\" || exit 9\n" +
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
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(opened[0].rfind(base + "/signin?", 0), 0u) << opened[0];
  }
  std::vector<Tests::HttpExchange> asked = server.Requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].path, "/healthz");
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
