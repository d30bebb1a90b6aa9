// The service's terminal page as a person uses it: headless Chromium signs in at My PCs and
// opens the PC's terminal; the PC is this process, its web remote serving the browser through
// the program's SSH gateway, which reaches Debian's sshd on loopback. The page's language is the
// browser's (Japanese here).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "cloud_service/test_support.h"
#include "main/base/prefs.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/webremote/gateway/web_gateway.h"
#include "main/webremote/web_remote.h"
#include "tests/together/pages/page_pc.h"
#include "testsupport/helpers.h"
#include "testsupport/loopback_http.h"

namespace Pylonar::Tests {
namespace {

using nlohmann::json;
using Hosts::Host;
using Hosts::Protocol;
constexpr const char* Email = "term@example.test";
constexpr const char* Password = "correct horse battery";  // the fixture's accounts'

// A loopback port that nothing listens on.
uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 1;
}

Host SavedHost(const std::string& id, const std::string& name, Protocol p, uint16_t port, const std::string& user) {
  Host h;
  h.Id = id;
  h.Name = name;
  h.Protocol = p;
  h.Address = "127.0.0.1";
  h.Port = port;
  h.User = user;
  return h;
}

class CloudTerminal : public CloudFixture {
 protected:
  void SetUp() override {
    PYLONAR_REQUIRE_TOOL("chromium");
    PYLONAR_REQUIRE_TOOL("node");
    std::string why;
    if (!sshd_.Start(&why)) GTEST_SKIP() << why;
    if (!sshd_.OwnUser()) GTEST_SKIP() << "needs a test user of its own (run as root)";
    CloudFixture::SetUp();
    // The host's key was accepted in the program before: the browser never accepts one.
    Ssh::SshClient c({"127.0.0.1", sshd_.Port(), sshd_.User()});
    Ssh::KnownHosts::AttachQuiet(c, Ssh::KnownHosts::Identity("127.0.0.1", sshd_.Port()), std::nullopt, true, {});
    c.Connect();
    // The saved hosts: the build box (no saved password), one that does not answer, and a
    // remote desktop, which the terminal's host choice leaves out.
    hosts_ = {SavedHost("build", "Build box", Protocol::SSH, sshd_.Port(), sshd_.User()),
              SavedHost("gone", "Old box", Protocol::SSH, ClosedPort(), sshd_.User()),
              SavedHost("meeting", "Meeting room", Protocol::RDP, 3389, "")};
    pc_ = Register(Email, "pc-term");
    Base::Prefs::SetBool(Web::WebRemote::GatewaySetting, false);  // until the driver has seen it off
    Web::WebRemote::Neighbours wn;
    wn.cloud = std::make_shared<PagePcCloud>([this](const std::string& m, const std::string& p, const json& b) {
      return Api(m, p, b.is_null() ? std::string() : b.dump(), pc_.Headers());
    });
    Web::AddGateway(wn, {}, [this] {
      Web::WebGateway::Neighbours n;
      n.hosts = [this] {
        std::lock_guard lock(hostsMu_);
        return hosts_;
      };
      n.find = [this](const std::string& id) -> std::optional<Host> {
        std::lock_guard lock(hostsMu_);
        for (const Host& h : hosts_)
          if (h.Id == id) return h;
        return std::nullopt;
      };
      n.deviceName = [] { return std::string("Study PC"); };
      return n;
    });
    web_ = std::make_shared<Web::WebRemote>(std::move(wn));
    mailbox_ = std::make_unique<PagePcMailbox>(
        Hub(pc_), [this] { return Api("GET", "/notes?owner=" + pc_.id, {}, pc_.Headers()).Json(); }, web_);
  }
  void TearDown() override {
    mailbox_.reset();
    if (web_) {
      if (auto s = web_->Current()) s->Hangup(Web::WebRemote::EndedByHost, false);
      EXPECT_TRUE(web_->WaitCleanup(Tests::Scaled(10'000)));
    }
    web_.reset();
    CloudFixture::TearDown();
  }

  int Shells() {
    const std::string out = Ssh::Tests::RunTool({"pgrep", "-c", "-f", sshd_.SessionPattern()});
    return out.empty() ? 0 : std::stoi(out);
  }

  // The driver's questions: what the typed command wrote on the host, how many shells of the
  // host's user run, and whether the PC ended the session when the page did.
  LoopbackHttp::Handler Step(const std::string& step) {
    return [this, step](const std::string&) -> std::string {
      if (step == "typed") {
        const auto file = sshd_.Home() / "typed.txt";
        std::string text;
        WaitUntil([&] {
          std::ifstream in(file);
          text.assign(std::istreambuf_iterator<char>(in), {});
          return !text.empty() && text.back() == '\n';
        });
        return json{{"text", text}}.dump();
      }
      if (step == "shells") return json{{"count", Shells()}}.dump();
      if (step == "gateway-on") {
        Base::Prefs::SetBool(Web::WebRemote::GatewaySetting, true);
        return "{}";
      }
      if (step == "ended") {
        const bool pc =
            WaitUntil([&] { return web_->Current() == nullptr; }, 5000) && web_->WaitCleanup(Tests::Scaled(10'000));
        const bool shells = WaitUntil([&] { return Shells() == 0; }, 15000);
        return json{{"pc", pc}, {"shells", shells}}.dump();
      }
      return "{}";
    };
  }

  Ssh::Tests::SshServer sshd_;
  std::mutex hostsMu_;
  std::vector<Host> hosts_;
  TestDevice pc_;
  std::shared_ptr<Web::WebRemote> web_;
  std::unique_ptr<PagePcMailbox> mailbox_;
};

// From My PCs to the PC's terminal: a PC whose gateway is off says so, and is asked again once
// it is on; the host choice lists the SSH hosts saved on the PC, a host
// without a saved password asks for it (again after a wrong one), a typed command runs on the
// host and its output shows, a host that does not answer is said to fail, a shell's end is
// said, and ending the session ends the host's shell.
TEST_P(CloudTerminal, ThePersonChoosesAHostTypesACommandAndEndsTheSession) {
  LoopbackHttp control({{"/gateway-on", {"application/json", Step("gateway-on")}},
                        {"/typed", {"application/json", Step("typed")}},
                        {"/shells", {"application/json", Step("shells")}},
                        {"/ended", {"application/json", Step("ended")}}});
  const std::string url = "https://127.0.0.1:" + std::to_string(server_->Port()) + "/v1/app";
  const std::string shots = std::string(PYLONAR_SHOTS) + "/cloud-terminal";
  auto run = Sys::RunProcess(
      {*FindTool("node"), std::string(PYLONAR_SOURCE_DIR) + "/tests/together/pages/terminal_driver.mjs", url,
       "http://127.0.0.1:" + std::to_string(control.Port()), shots, Email, Password, sshd_.Password(), "ja-JP"},
      // Within the test's own limit, above the driver's longest wait.
      {.timeoutMs = Tests::Scaled(360'000)});
  const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
  const json seen = json::parse(last, nullptr, false);
  ASSERT_TRUE(seen.is_object()) << run.out << run.err;
  EXPECT_FALSE(seen.contains("error")) << seen.dump(1) << "\n" << run.err;

  const std::string policy = seen.value("policy", "");
  EXPECT_EQ(0u, policy.find("default-src 'none'; script-src 'self';")) << policy;
  EXPECT_EQ(std::string::npos, policy.find("unsafe")) << policy;
  EXPECT_EQ(0, seen.value("pageErrors", 0)) << run.err;

  // The page speaks the browser's language.
  EXPECT_EQ("ja", seen.value("lang", ""));
  EXPECT_EQ(0u, seen.value("refusal", "").find("このPCはターミナルセッションを受け付けません。")) << seen.dump(1);
  EXPECT_EQ("このPCではブラウザー用SSHゲートウェイがオフです", seen.value("offTitle", "")) << seen.dump(1);
  EXPECT_EQ("ホストを選択", seen.value("title", ""));
  EXPECT_EQ(json({"build: Build box", "gone: Old box"}), seen.value("hosts", json())) << seen.dump(1);
  EXPECT_EQ("Build box のパスワードを入力してください。", seen.value("asked", ""));
  EXPECT_EQ("サーバーはパスワードを受け付けませんでした。 Build box のパスワードを入力してください。", seen.value("refused", ""));
  // xterm's own colours reach the terminal under the page's policy.
  EXPECT_EQ("rgb(255, 255, 255)", seen.value("rowColour", "")) << seen.dump(1);

  EXPECT_EQ("page-42 한국어\n", seen.value("ran", "")) << seen.dump(1);
  ASSERT_EQ(2u, seen.value("sizes", json::array()).size()) << seen.dump(1);
  for (const json& s : seen["sizes"]) EXPECT_TRUE(s.value("shown", false)) << s.dump() << ": the shell's size is the page's";
  EXPECT_NE(seen["sizes"][0].value("want", ""), seen["sizes"][1].value("want", ""));
  EXPECT_EQ(0u, seen.value("gone", "").find("ホストに接続できませんでした")) << seen.dump(1);
  EXPECT_EQ("ホストとの接続が終了しました。", seen.value("closed", "")) << seen.dump(1);
  EXPECT_TRUE(seen.value("lastLines", false)) << seen.dump(1);

  EXPECT_GE(seen.value("shells", 0), 1) << seen.dump(1);
  EXPECT_EQ("セッションを終了しました。", seen.value("notice", "")) << seen.dump(1);
  EXPECT_EQ(json({{"pc", true}, {"shells", true}}), seen.value("ended", json())) << seen.dump(1);
}

class CloudTerminalCalls : public CloudFixture {
 protected:
  HttpResult Browser(const std::string& method, const std::string& path, const json& body = nullptr) {
    return Api(method, path, body.is_null() ? std::string() : body.dump(), {{"Authorization", "Bearer " + browser_.idToken}});
  }
  // A browser session of `mode` offered to `pc`, which answers it with `answer` or refuses it
  // with `reason`; the PC list as the browser reads it then.
  json Answered(const TestDevice& pc, const std::string& mode, const std::string& answer, const std::string& reason) {
    const json opened = Browser("POST", "/web/sessions", {{"device", pc.id}, {"mode", mode}, {"name", "Ann's browser"}}).Json();
    const std::string session = opened.value("session", "");
    const std::string base = "/web/sessions/" + opened.value("origin", "") + "/" + session;
    EXPECT_EQ(200, Browser("POST", base + "/offer", {{"sdp", "v=0"}}).status);
    EXPECT_EQ(200, As(pc, "PUT", "/notes/web-" + session, {{"json", json{{"answer", answer}, {"reason", reason}}.dump()}}).status);
    EXPECT_EQ(answer, Browser("GET", base + "/answer?wait=5000").Json().value("answer", "?"));
    return Browser("GET", "/web/pcs").Json()["pcs"][0];
  }
  TestDevice browser_;
};

// The PC's desk and its terminal gateway are switched on apart, so My PCs keeps each one's last
// answer: a refused desk leaves the terminal open, and the other way round.
TEST_P(CloudTerminalCalls, ThePcListKeepsTheTerminalsLastAnswerApartFromTheDesks) {
  TestDevice pc = Register("apart@example.test", "pc-apart");
  browser_ = SignIn("apart@example.test", "", false);
  json listed = Answered(pc, "pc", "", "switched-off");
  EXPECT_EQ("switched-off", listed.value("browser", "")) << listed.dump();
  EXPECT_FALSE(listed.contains("terminal")) << listed.dump();
  listed = Answered(pc, "ssh", "v=0 answer", "");
  EXPECT_EQ("yes", listed.value("terminal", "")) << listed.dump();
  EXPECT_EQ("switched-off", listed.value("browser", "")) << listed.dump();
  listed = Answered(pc, "ssh", "", "switched-off");
  EXPECT_EQ("switched-off", listed.value("terminal", "")) << listed.dump();
  listed = Answered(pc, "pc", "v=0 answer", "");
  EXPECT_EQ("yes", listed.value("browser", "")) << listed.dump();
  EXPECT_EQ("switched-off", listed.value("terminal", "")) << listed.dump();
}

// The terminal page under the pages' policy, with its scripts, xterm's bundle and the words as
// files of the service; the words' script carries the four tables in front of the lookup.
TEST_P(CloudTerminalCalls, TheTerminalPageAndItsFilesComeFromTheService) {
  auto page = Api("GET", "/terminal?pc=x");
  ASSERT_EQ(200, page.status);
  EXPECT_EQ("text/html; charset=utf-8", page.headers["content-type"]);
  EXPECT_EQ(0u, page.headers["content-security-policy"].find("default-src 'none'; script-src 'self'; style-src 'self';"));
  for (size_t at = page.body.find("<script"); at != std::string::npos; at = page.body.find("<script", at + 1)) {
    const std::string tag = page.body.substr(at, page.body.find('>', at) - at);
    EXPECT_NE(std::string::npos, tag.find(" src=\"")) << tag;
  }
  EXPECT_EQ(std::string::npos, page.body.find("<style")) << "no inline style";
  for (const auto& [file, type] : std::vector<std::pair<std::string, std::string>>{{"/terminal.js", "text/javascript"}, {"/xterm.js", "text/javascript"},
                                                                                  {"/link.js", "text/javascript"}, {"/texts.js", "text/javascript"},
                                                                                  {"/terminal.css", "text/css"}, {"/xterm.css", "text/css"}}) {
    auto r = Api("GET", file);
    EXPECT_EQ(200, r.status) << file;
    EXPECT_EQ(type + "; charset=utf-8", r.headers["content-type"]) << file;
    EXPECT_EQ("nosniff", r.headers["x-content-type-options"]) << file;
    EXPECT_GT(r.body.size(), 100u) << file;
  }
  // xterm.js is a module that the terminal's module imports the terminal and its fit addon from.
  const std::string xterm = Api("GET", "/xterm.js").body;
  for (const char* name : {"as Terminal", "as FitAddon"}) EXPECT_NE(std::string::npos, xterm.find(name)) << name;
  const std::string texts = Api("GET", "/texts.js").body;
  EXPECT_EQ(0u, texts.find("self.PylonarTextTables = {\"ko\": {")) << texts.substr(0, 80);
  for (const char* code : {"\"en\": {", "\"ja\": {", "\"zh\": {", "export function t("}) EXPECT_NE(std::string::npos, texts.find(code)) << code;
}

INSTANTIATE_TEST_SUITE_P(Sqlite, CloudTerminalCalls, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });
INSTANTIATE_TEST_SUITE_P(Sqlite, CloudTerminal, ::testing::Values("sqlite"), [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
