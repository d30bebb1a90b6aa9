// The browser gateway against Debian's sshd on loopback: a recording channel stands in for the
// browser in most cases; the last case goes through a whole web session with the program's own
// WebRTC peer as the browser.
#include "main/webremote/gateway/web_gateway.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/webremote/web_remote.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Hosts::Host;
using Hosts::Protocol;
using Ssh::Tests::SshServer;
using Tests::WaitUntil;
using G = WebGateway;

// What the gateway sent: JSON messages and data frames, in order (`took` is raised after each).
struct Channel {
  std::mutex mu;
  Tests::EventCount took;
  std::vector<Json> json;
  std::map<uint32_t, std::vector<size_t>> frameSizes;
  std::map<uint32_t, std::string> data;
  std::atomic<bool> open{true};

  bool Take(const uint8_t* d, size_t n) {
    if (!open) return false;
    {
      std::lock_guard lock(mu);
      if (d[0] == G::JsonFrame) {
        json.push_back(Json::parse(d + 1, d + n));
      } else {
        const uint32_t id = (uint32_t{d[1]} << 24) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 8) | d[4];
        frameSizes[id].push_back(n - 5);
        data[id].append(reinterpret_cast<const char*>(d + 5), n - 5);
      }
    }
    took.Add();
    return true;
  }
  std::optional<Json> Find(const std::function<bool(const Json&)>& pred) {
    std::lock_guard lock(mu);
    for (const auto& j : json)
      if (pred(j)) return j;
    return std::nullopt;
  }
  // The first message of a kind (with that id or request id, when given).
  std::optional<Json> Wait(const std::string& kind, std::optional<uint32_t> id = std::nullopt, int64_t ms = 20000) {
    std::optional<Json> found;
    took.WaitUntil(
        [&] {
          found = Find([&](const Json& j) {
            if (j.value(G::TypeKey, "") != kind) return false;
            if (!id) return true;
            return j.value(G::IdKey, -1LL) == *id || j.value(G::RequestKey, -1LL) == *id;
          });
          return found.has_value();
        },
        ms);
    return found;
  }
  std::string Data(uint32_t id) {
    std::lock_guard lock(mu);
    return data[id];
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return json.size();
  }
};

// A screen that records what it was asked to do.
struct FakeScreen final : WebScreen {
  std::shared_ptr<std::vector<std::string>> calls;
  Setup setup;
  explicit FakeScreen(std::shared_ptr<std::vector<std::string>> c) : calls(std::move(c)) {}
  void Note(const std::string& s) { calls->push_back(s); }
  void Init(Setup s) override { setup = std::move(s); }
  void Start() override { Note("start"); }
  bool Up() const override { return true; }
  bool Finished() const override { return false; }
  const Hosts::Host& Host() const override { return setup.host; }
  bool IsVnc() const override { return setup.host.Protocol == Protocol::VNC; }
  void Pointer(const std::string& e, const std::string&, double, double) override { Note("pointer " + e); }
  void Wheel(int32_t d, bool) override { Note("wheel " + std::to_string(d)); }
  void Key(const std::string& c, const std::string&, bool down) override {
    Note("key " + c + (down ? " down" : " up"));
  }
  void TypeText(const std::string& t) override { Note("text " + std::to_string(t.size())); }
  void ReleaseKeys() override { Note("release"); }
  void CtrlAltDel() override { Note("cad"); }
  void Resize(int32_t w, int32_t h, double) override { Note("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void SetPaused(bool) override { Note("pause"); }
  void KeyFrame() override { Note("key frame"); }
  void SendClipboard() override { Note("clipboard out"); }
  void PutClipboard(const std::string& t) override { Note("clipboard " + t); }
  void Dispose() override { Note("dispose"); }
};

Host MakeHost(const std::string& id, Protocol p, const std::string& address = "127.0.0.1", int port = 22) {
  Host h;
  h.Id = id;
  h.Name = "host " + id;
  h.Protocol = p;
  h.Address = address;
  h.Port = port;
  return h;
}

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { Base::Prefs::SetString(G::Term::CharsetSetting, ""); }
  void TearDown() override {
    if (gateway_) gateway_->Dispose();
  }
  std::shared_ptr<G> Gateway(bool relayed = false) {
    G::Neighbours n;
    n.hosts = [this] {
      std::lock_guard lock(hostsMu_);
      return hosts_;
    };
    n.find = [this](const std::string& id) -> std::optional<Host> {
      std::lock_guard lock(hostsMu_);
      for (const auto& h : hosts_)
        if (h.Id == id) return h;
      return std::nullopt;
    };
    n.put = [this](const Host& h) {
      std::lock_guard lock(hostsMu_);
      for (auto& x : hosts_)
        if (x.Id == h.Id) x = h;
    };
    n.deviceName = [] { return std::string("Desk PC"); };
    n.screens = [this](Protocol) -> std::shared_ptr<WebScreen> {
      if (!fakeScreens_) return nullptr;
      return std::make_unique<FakeScreen>(screenCalls_);
    };
    gateway_ = std::make_shared<G>(
        "Browser One", true, [this](const uint8_t* d, size_t len) { return ch_.Take(d, len); },
        [] { return int64_t{0}; }, [relayed] { return relayed; }, n);
    gateway_->OnStatus([this](const std::string& s) {
      {
        std::lock_guard lock(hostsMu_);
        status_ = s;
      }
      ch_.took.Add();
    });
    return gateway_;
  }
  std::string Status() {
    std::lock_guard lock(hostsMu_);
    return status_;
  }
  void Add(const Host& h) {
    std::lock_guard lock(hostsMu_);
    hosts_.push_back(h);
  }
  void UseFakeScreens() { fakeScreens_ = true; }
  static void Open(G& g, uint32_t id, const std::string& host, const std::string& password = "") {
    Json m{{G::TypeKey, G::OpenKind}, {G::IdKey, id}, {G::HostKey, host}, {"cols", 80}, {"rows", 24}};
    if (!password.empty()) m["password"] = password;
    g.Handle(m);
  }

  Channel ch_;
  std::mutex hostsMu_;
  std::vector<Host> hosts_;
  std::string status_ = "-";
  std::shared_ptr<std::vector<std::string>> screenCalls_ = std::make_shared<std::vector<std::string>>();
  std::atomic<bool> fakeScreens_{false};
  std::shared_ptr<G> gateway_;
};

TEST_F(GatewayTest, GreetsThenListsTheSavedHostsWithoutReferringOnes) {
  Host ssh = MakeHost("a", Protocol::SSH);
  ssh.User = "me";
  Host keyed = MakeHost("b", Protocol::SSH);
  keyed.PrivateKey = "  ";  // white space only: nothing saved
  Host vnc = MakeHost("c", Protocol::VNC);
  Host app = MakeHost("d", Protocol::RDP);
  app.RemoteAppProgram = "notepad";
  Host copy = MakeHost("e", Protocol::SSH);
  copy.SourceHostId = "a";
  for (const auto& h : {ssh, keyed, vnc, app, copy}) Add(h);
  Base::Prefs::SetString(G::AnnouncementSetting, "Maintenance tonight");
  Gateway()->Hello(true);

  ASSERT_EQ(ch_.Count(), 2u);
  const Json greet = ch_.json[0];
  EXPECT_EQ(greet[G::TypeKey], G::GreetingKind);
  EXPECT_EQ(greet["name"], "Desk PC");
  EXPECT_EQ(greet["kinds"], Json({"ssh", "rdp", "vnc"}));
  EXPECT_EQ(greet["relayed"], true);
  EXPECT_EQ(greet["grant"], true);
  EXPECT_EQ(greet["announcement"]["text"], "Maintenance tonight");
  const Json list = ch_.json[1]["list"];
  ASSERT_EQ(list.size(), 4u);  // the host that refers to another is left out
  EXPECT_EQ(list[0]["protocol"], "ssh");
  EXPECT_EQ(list[0]["endpoint"], "me@127.0.0.1");
  EXPECT_EQ(list[0]["credentials"], G::Ask);
  EXPECT_EQ(list[1]["credentials"], G::Ask);
  EXPECT_EQ(list[2]["credentials"], G::Saved);  // VNC never needs typed credentials
  EXPECT_EQ(list[3]["openable"], false);
  EXPECT_EQ(list[0]["openable"], true);

  // The browser's own request gets the list again.
  gateway_->Handle(Json{{G::TypeKey, G::HostsKind}});
  EXPECT_EQ(ch_.Count(), 3u);
}

TEST_F(GatewayTest, RefusedOpensOpenNothing) {
  Host every = MakeHost("every", Protocol::SSH);
  every.Password = "saved";
  every.SetAskBeforeConnect(true);
  Host bare = MakeHost("bare", Protocol::SSH);
  Host app = MakeHost("app", Protocol::RDP);
  app.RemoteAppProgram = "calc";
  Host rdp = MakeHost("rdp", Protocol::RDP);
  rdp.Password = "saved";
  Host copy = MakeHost("copy", Protocol::SSH);
  copy.SourceHostId = "bare";
  for (const auto& h : {every, bare, app, rdp, copy}) Add(h);
  auto g = Gateway();
  struct Case {
    std::string host, state;
    std::optional<std::string> reason;
  } cases[] = {
      {"nothing", G::NotFound, std::nullopt},
      {"Every", G::NotFound, std::nullopt},  // ids are exact
      {"app", G::Unsupported, std::nullopt},
      {"rdp", G::Unsupported, std::nullopt},  // no screens in this build of the test
      {"every", G::Credentials, std::string(G::AskEveryTime)},
      {"bare", G::Credentials, std::string(G::Missing)},
      {"copy", G::Credentials, std::string(G::Missing)},  // found although not listed
  };
  uint32_t id = 1;
  for (const auto& c : cases) {
    Open(*g, id, c.host);
    auto s = ch_.Wait(G::StatusKind, id, 1000);
    ASSERT_TRUE(s) << c.host;
    EXPECT_EQ((*s)["state"], c.state) << c.host;
    EXPECT_EQ(s->contains("reason") ? std::optional((*s)["reason"].get<std::string>()) : std::nullopt, c.reason)
        << c.host;
    ++id;
  }
  EXPECT_EQ(Status(), "-");  // nothing opened, no status raised
}

TEST_F(GatewayTest, ScreenMessagesReachTheirScreenWithinBounds) {
  Add(MakeHost("v", Protocol::VNC));
  UseFakeScreens();
  auto g = Gateway();
  g->Handle(Json{{G::TypeKey, G::OpenKind}, {G::IdKey, 3}, {G::HostKey, "v"}, {"width", 800}, {"height", 600}});
  ASSERT_EQ(screenCalls_->size(), 1u);
  const std::string long2001(2001, 'x');
  const Json msgs[] = {
      {{G::TypeKey, G::WheelKind}, {G::IdKey, 3}, {"delta", 120}},
      {{G::TypeKey, G::WheelKind}, {G::IdKey, 3}, {"delta", -999}},
      {{G::TypeKey, G::TextKind}, {G::IdKey, 3}, {"value", std::string(2000, 'y')}},
      {{G::TypeKey, G::TextKind}, {G::IdKey, 3}, {"value", long2001}},
      {{G::TypeKey, G::TextKind}, {G::IdKey, 3}, {"value", ""}},
      {{G::TypeKey, G::CombinationKind}, {G::IdKey, 3}, {"name", "alt-f4"}},
      {{G::TypeKey, G::CombinationKind}, {G::IdKey, 3}, {"name", G::CtrlAltDelName}},
      {{G::TypeKey, G::KeyKind}, {G::IdKey, 4}, {"code", "KeyA"}, {"down", true}},  // no such screen
      {{G::TypeKey, G::KeyKind}, {G::IdKey, 3}, {"code", "KeyA"}, {"down", true}},
  };
  for (const auto& m : msgs) g->Handle(m);
  EXPECT_EQ(*screenCalls_,
            (std::vector<std::string>{"start", "wheel 20", "wheel -20", "text 2000", "cad", "key KeyA down"}));
  EXPECT_EQ(Status(), "-");
  g->Handle(Json{{G::TypeKey, G::CloseKind}, {G::IdKey, 3}});
  EXPECT_TRUE(ch_.took.WaitUntil([&] { return Status().empty(); }));
  EXPECT_EQ(screenCalls_->back(), "dispose");
}

TEST(GatewayFrames, TerminalOutputGoesOutInFramesOfAtMost16KiB) {
  std::vector<size_t> sizes;
  ASSERT_TRUE(
      G::Term::SendChunks([&](const char*, size_t n) { return sizes.push_back(n), true; }, std::string(40000, 'a')));
  EXPECT_EQ(sizes, (std::vector<size_t>{16384, 16384, 7232}));
  int calls = 0;
  EXPECT_FALSE(G::Term::SendChunks([&](const char*, size_t) { return ++calls < 2; }, std::string(40000, 'a')));
  EXPECT_EQ(calls, 2);  // the loop stops at the first frame that was not sent
}

TEST(GatewayUpload, DataIsHeldToTheAnnouncedSizeAndTheQueue) {
  G::Upload none(0);
  EXPECT_FALSE(none.Add({1}));
  EXPECT_TRUE(none.Failure().has_value());
  EXPECT_FALSE(none.Add({1}));  // stays failed

  G::Upload small(4);
  EXPECT_TRUE(small.Add({1, 2}));
  EXPECT_FALSE(small.Add({3, 4, 5}));
  EXPECT_EQ(small.Next(), std::nullopt);  // a failed upload hands out nothing more

  G::Upload big(1LL << 40);
  int accepted = 0;
  while (big.Add(std::vector<uint8_t>(1024)) && accepted < 1000) ++accepted;
  EXPECT_EQ(accepted, 256);  // no writer takes them: the 257th chunk is refused
  G::Upload heavy(1LL << 40);
  EXPECT_TRUE(heavy.Add(std::vector<uint8_t>(8'000'000)));
  EXPECT_FALSE(heavy.Add(std::vector<uint8_t>(400'000)));  // over 8 MiB waiting

  G::Upload ends(3);
  EXPECT_TRUE(ends.Add({1, 2, 3}));
  EXPECT_TRUE(ends.Finish());
  EXPECT_EQ(ends.Next(), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(ends.Next(), std::nullopt);
  EXPECT_FALSE(ends.Failure());
}

TEST_F(GatewayTest, DisposedGatewayIgnoresEverything) {
  Add(MakeHost("v", Protocol::VNC));
  UseFakeScreens();
  auto g = Gateway();
  Open(*g, 1, "v");
  g->Dispose();
  const size_t sent = ch_.Count();
  g->Hello(false);
  Open(*g, 2, "v");
  g->OnData({G::TermData, 0, 0, 0, 1, 'x'});
  EXPECT_EQ(ch_.Count(), sent);
  EXPECT_EQ(*screenCalls_, (std::vector<std::string>{"start", "release", "dispose"}));
}

// ---- against sshd ----

class GatewaySshTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    if (!server_.OwnUser()) GTEST_SKIP() << "needs a test user of its own (run as root)";
    host_ = MakeHost("target", Protocol::SSH, "127.0.0.1", server_.Port());
    host_.User = server_.User();
    Add(host_);
  }
  // The key is accepted elsewhere in the program: the SSH views' asking check said yes.
  static void Trust(const SshServer& s) {
    Ssh::SshClient c({"127.0.0.1", s.Port(), s.User()});
    Ssh::KnownHosts::AttachQuiet(c, Ssh::KnownHosts::Identity("127.0.0.1", s.Port()), std::nullopt, true, {});
    c.Connect();
  }
  std::string Known() {
    std::ifstream f(Ssh::KnownHosts::Path());
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Opens terminal `id` with the typed password and waits for its shell.
  bool OpenTerm(uint32_t id, const std::string& host = "target") {
    Open(*gateway_, id, host, server_.Password());
    return ch_.Wait(G::TermOpenedKind, id).has_value();
  }
  void Type(uint32_t id, const std::string& text) {
    std::vector<uint8_t> f{G::TermData, uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    f.insert(f.end(), text.begin(), text.end());
    gateway_->OnData(f);
  }
  bool Shows(uint32_t id, const std::string& needle) {
    return ch_.took.WaitUntil([&] { return ch_.Data(id).find(needle) != std::string::npos; }, 15000);
  }
  Json Request(const Json& m) {
    static uint32_t next = 100;
    Json r = m;
    r[G::RequestKey] = ++next;
    gateway_->Handle(r);
    std::optional<Json> got;
    ch_.took.WaitUntil(
        [&] {
          got = ch_.Find([&](const Json& j) {
            const std::string k = j.value(G::TypeKey, "");
            return j.value(G::RequestKey, -1LL) == next &&
                   (k == G::ResultKind || k == G::DoneKind || k == G::UploadProgressKind || k == G::UploadDoneKind ||
                    k == G::DownloadEndKind || (k == G::ListKind && j.contains("entries")));
          });
          return got.has_value();
        },
        20000);
    return got.value_or(Json{{"timeout", true}, {G::RequestKey, next}});
  }
  SshServer server_;
  Host host_;
};

TEST_F(GatewaySshTest, HostKeysMustBeRecordedAlready) {
  auto g = Gateway();
  Open(*g, 1, "target", server_.Password());
  auto s = ch_.Wait(G::StatusKind, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["state"], G::HostKeyState);
  EXPECT_EQ((*s)["reason"], G::Unknown);
  EXPECT_EQ(Known().find(std::to_string(server_.Port())), std::string::npos);  // nothing stored

  Trust(server_);
  const std::string trusted = Known();
  EXPECT_TRUE(OpenTerm(2));

  std::string why;
  ASSERT_TRUE(server_.SwapHostKey(&why)) << why;
  Open(*g, 3, "target", server_.Password());
  s = ch_.Wait(G::StatusKind, 3);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["state"], G::HostKeyState);
  EXPECT_EQ((*s)["reason"], G::Changed);
  EXPECT_EQ(Known(), trusted);  // the recorded key is not replaced
}

TEST_F(GatewaySshTest, RefusedLogInsTellTypedFromSaved) {
  Trust(server_);
  {
    std::lock_guard lock(hostsMu_);
    hosts_[0].Password = "not-the-password";
  }
  auto g = Gateway();
  Open(*g, 1, "target", "wrong-typed");
  Open(*g, 2, "target");
  for (auto [id, reason] : {std::pair<uint32_t, const char*>{1, G::Typed}, {2, G::Saved}}) {
    auto s = ch_.Wait(G::StatusKind, id);
    ASSERT_TRUE(s) << id;
    EXPECT_EQ((*s)["state"], G::Credentials);
    EXPECT_EQ((*s)["reason"], reason);
    EXPECT_EQ((*s)["detail"], G::PasswordDetail);
  }
}

TEST_F(GatewaySshTest, TerminalFollowsTheBrowserAndEndsWithItsShell) {
  Trust(server_);
  auto g = Gateway();
  ASSERT_TRUE(OpenTerm(1));
  EXPECT_TRUE(ch_.Wait(G::TermStateKind, 1));
  EXPECT_TRUE(ch_.took.WaitUntil([&] { return Status() == "host target"; }));
  {
    std::lock_guard lock(hostsMu_);
    EXPECT_GT(hosts_[0].LastConnected, 0);  // the last use is stored
  }
  g->Handle(Json{{G::TypeKey, G::ResizeKind}, {G::IdKey, 1}, {"cols", 10}, {"rows", 400}});
  Type(1, "stty size\n");
  EXPECT_TRUE(Shows(1, "300 20")) << ch_.Data(1);
  Type(1, "exit\n");
  auto s = ch_.Wait(G::StatusKind, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["state"], G::Closed);
  EXPECT_TRUE(ch_.took.WaitUntil([&] { return Status().empty(); }));
}

TEST_F(GatewaySshTest, OpensAreLimitedToEightAndFourScreens) {
  Trust(server_);
  Add(MakeHost("v", Protocol::VNC));
  UseFakeScreens();
  auto g = Gateway();
  for (uint32_t id = 1; id <= 4; ++id) Open(*g, id, "v");
  Open(*g, 5, "v");
  auto s = ch_.Wait(G::StatusKind, 5, 1000);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["state"], G::Limit);
  EXPECT_NE((*s)["message"].get<std::string>().find('4'), std::string::npos);
  for (uint32_t id = 5; id <= 8; ++id) ASSERT_TRUE(OpenTerm(id));
  Open(*g, 9, "target", server_.Password());
  Open(*g, 6, "v");  // an id in use
  for (uint32_t id : {9u, 6u}) {
    s = ch_.Find(
        [&](const Json& j) { return j.value(G::TypeKey, "") == G::StatusKind && j.value(G::IdKey, -1LL) == id; });
    ASSERT_TRUE(s) << id;
    EXPECT_EQ((*s)["state"], G::Limit);
    EXPECT_NE((*s)["message"].get<std::string>().find('8'), std::string::npos);
  }
  // Closing a terminal while another connects ends it without a report.
  g->Handle(Json{{G::TypeKey, G::CloseKind}, {G::IdKey, 8}});
  Open(*g, 10, "target", server_.Password());
  g->Handle(Json{{G::TypeKey, G::CloseKind}, {G::IdKey, 10}});
  EXPECT_TRUE(OpenTerm(11));
  EXPECT_FALSE(ch_.Find(
      [](const Json& j) { return j.value(G::TypeKey, "") == G::StatusKind && j.value(G::IdKey, -1LL) == 10; }));
}

TEST_F(GatewaySshTest, CodePage949OutputReachesTheBrowserAsUtf8) {
  Trust(server_);
  Base::Prefs::SetString(G::Term::CharsetSetting, G::Term::Cp949Charset);
  Gateway();
  ASSERT_TRUE(OpenTerm(1));
  Type(1, "printf 'k=\\260\\241=k\\n'\n");  // U+AC00 in code page 949
  EXPECT_TRUE(Shows(1, "k=\xEA\xB0\x80=k")) << ch_.Data(1);
}

TEST_F(GatewaySshTest, JumpHostCarriesTheTerminal) {
  SshServer jump;
  std::string why;
  ASSERT_TRUE(jump.Start(&why)) << why;
  Trust(jump);
  Host j = MakeHost("jump", Protocol::SSH, "127.0.0.1", jump.Port());
  j.User = jump.User();
  j.Password = jump.Password();
  Add(j);
  Host behind = MakeHost("behind", Protocol::SSH, "127.0.0.1", server_.Port());
  behind.User = server_.User();
  behind.Password = server_.Password();
  behind.JumpHostId = "jump";
  Add(behind);
  Trust(server_);  // the target's key under its own address, as the route names it
  Gateway();
  Open(*gateway_, 1, "behind");
  auto opened = ch_.Wait(G::TermOpenedKind, 1);
  ASSERT_TRUE(opened) << (ch_.Wait(G::StatusKind, 1, 10) ? ch_.Wait(G::StatusKind, 1, 10)->dump() : "");
  Type(1, "echo via-$SSH_CONNECTION\n");
  EXPECT_TRUE(Shows(1, "via-127.0.0.1"));

  // A jump host that asks every time gets the prompt for itself.
  {
    std::lock_guard lock(hostsMu_);
    hosts_[1].SetAskBeforeConnect(true);
  }
  Open(*gateway_, 2, "behind");
  auto s = ch_.Wait(G::StatusKind, 2);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["state"], G::Credentials);
  EXPECT_EQ((*s)["title"], "host jump");
}

TEST_F(GatewaySshTest, FileOperationsOnTheTerminalsConnection) {
  Trust(server_);
  auto g = Gateway();
  ASSERT_TRUE(OpenTerm(1));
  namespace fs = std::filesystem;
  const fs::path home = server_.Home();
  fs::create_directories(home / "many" / "Sub");
  for (int i = 0; i < 6000; ++i) std::ofstream(home / "many" / ("f" + std::to_string(i))) << "x";
  fs::create_directories(home / "many" / "aDir");
  std::ofstream(home / "keep.txt") << "original";
  for (const auto& p : {home / "many", home / "many" / "Sub", home / "many" / "aDir"})
    fs::permissions(p, fs::perms::all);

  Json r = Request({{G::TypeKey, G::ListKind}, {G::IdKey, 1}, {"path", "many"}});  // relative to the home folder
  ASSERT_TRUE(r.contains("entries")) << r.dump();
  EXPECT_EQ(r["path"], (home / "many").string());
  ASSERT_EQ(r["entries"].size(), 5000u);
  EXPECT_EQ(r["entries"][0]["name"], "aDir");
  EXPECT_EQ(r["entries"][1]["name"], "Sub");
  EXPECT_EQ(r["entries"][1]["permissions"], "folderrwxrwxrwx");
  EXPECT_EQ(r["entries"][2]["name"], "f0");
  r = Request({{G::TypeKey, G::ListKind}, {G::IdKey, 1}, {"path", ""}});
  EXPECT_EQ(r["path"], home.string());

  auto upload = [&](const std::string& name, int64_t size, const std::string& bytes, bool overwrite, bool end) {
    Json p = Request({{G::TypeKey, G::UploadKind},
                      {G::IdKey, 1},
                      {"folder", ""},
                      {"name", name},
                      {"size", size},
                      {"overwrite", overwrite}});
    if (p.value(G::TypeKey, "") != G::UploadProgressKind) return p;
    const uint32_t req = p[G::RequestKey];
    std::vector<uint8_t> f{G::UploadData, uint8_t(req >> 24), uint8_t(req >> 16), uint8_t(req >> 8), uint8_t(req)};
    f.insert(f.end(), bytes.begin(), bytes.end());
    if (!bytes.empty()) g->OnData(f);
    if (end) g->Handle(Json{{G::TypeKey, G::UploadEndKind}, {G::RequestKey, req}});
    std::optional<Json> out;
    ch_.took.WaitUntil(
        [&] {
          out = ch_.Find([&](const Json& j) {
            const std::string k = j.value(G::TypeKey, "");
            return j.value(G::RequestKey, -1LL) == req && (k == G::ResultKind || k == G::UploadDoneKind);
          });
          return out.has_value();
        },
        15000);
    return out.value_or(Json{{"timeout", true}});
  };
  auto dirty = [&] {
    for (const auto& e : fs::directory_iterator(home))
      if (e.path().filename().string().find(".pylonar-part-") != std::string::npos) return true;
    return false;
  };
  r = upload("C:\\docs\\new.txt", 5, "hello", false, true);  // only the last part of the name
  EXPECT_EQ(r[G::TypeKey], G::UploadDoneKind) << r.dump();
  EXPECT_EQ(Tests::ReadFile(home / "new.txt"), "hello");
  r = upload("keep.txt", 3, "new", false, true);
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  EXPECT_EQ(r["exists"], true);
  r = upload("sub/..", 3, "new", true, true);
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  EXPECT_FALSE(r.contains("exists"));
  r = upload("keep.txt", 2, "toolong", true, false);  // more than announced
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  r = upload("keep.txt", 10, "short", true, true);  // ends early: nothing replaced
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  EXPECT_EQ(Tests::ReadFile(home / "keep.txt"), "original");
  r = upload("empty.txt", 0, "", false, true);
  EXPECT_EQ(r[G::TypeKey], G::UploadDoneKind);
  EXPECT_TRUE(fs::exists(home / "empty.txt"));
  r = upload("keep.txt", 8, "replaced", true, true);
  EXPECT_EQ(r[G::TypeKey], G::UploadDoneKind);
  EXPECT_EQ(Tests::ReadFile(home / "keep.txt"), "replaced");
  EXPECT_TRUE(WaitUntil([&] { return !dirty(); }));

  std::string big(100'000, 'z');
  std::ofstream(home / "big.bin") << big;
  r = Request({{G::TypeKey, G::DownloadKind}, {G::IdKey, 1}, {"path", (home / "big.bin").string()}});
  EXPECT_EQ(r[G::TypeKey], G::DownloadEndKind) << r.dump();
  EXPECT_EQ(ch_.Data(r[G::RequestKey]), big);
  for (size_t n : ch_.frameSizes[r[G::RequestKey]]) EXPECT_LE(n, 32768u);
  r = Request({{G::TypeKey, G::DownloadKind}, {G::IdKey, 1}, {"path", home.string()}});
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);

  EXPECT_EQ(Request({{G::TypeKey, G::MakeFolderKind}, {G::IdKey, 1}, {"path", (home / "made").string()}})[G::TypeKey],
            G::DoneKind);
  EXPECT_EQ(Request({{G::TypeKey, G::RenameKind},
                     {G::IdKey, 1},
                     {"from", (home / "made").string()},
                     {"to", (home / "moved").string()}})[G::TypeKey],
            G::DoneKind);
  EXPECT_EQ(Request({{G::TypeKey, G::RemoveKind},
                     {G::IdKey, 1},
                     {"path", (home / "moved").string()},
                     {"folder", true}})[G::TypeKey],
            G::DoneKind);
  EXPECT_FALSE(fs::exists(home / "moved"));
  r = Request({{G::TypeKey, G::RemoveKind}, {G::IdKey, 1}, {"path", (home / "gone").string()}});
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  r = Request({{G::TypeKey, G::ListKind}, {G::IdKey, 9}, {"path", ""}});
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);  // no such terminal
}

TEST_F(GatewaySshTest, RelayedTransfersStopAtOneHundredMebibytes) {
  Trust(server_);
  auto g = Gateway(true);
  ASSERT_TRUE(OpenTerm(1));
  const auto home = server_.Home();
  for (auto [name, size] :
       {std::pair<const char*, uint64_t>{"at.bin", G::RelayedLimit}, {"over.bin", G::RelayedLimit + 1}}) {
    std::filesystem::resize_file(Tests::WriteFile(home / name, ""), size);
  }
  Json r = Request({{G::TypeKey, G::DownloadKind}, {G::IdKey, 1}, {"path", (home / "over.bin").string()}});
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  r = Request({{G::TypeKey, G::UploadKind},
               {G::IdKey, 1},
               {"folder", home.string()},
               {"name", "up.bin"},
               {"size", G::RelayedLimit + 1}});
  EXPECT_EQ(r[G::TypeKey], G::ResultKind);
  r = Request({{G::TypeKey, G::UploadKind},
               {G::IdKey, 1},
               {"folder", home.string()},
               {"name", "up.bin"},
               {"size", G::RelayedLimit}});
  EXPECT_EQ(r[G::TypeKey], G::UploadProgressKind);
  g->Handle(Json{{G::TypeKey, G::CancelKind}, {G::RequestKey, r[G::RequestKey]}});
  // The list asked right after the download waits for it: one operation per terminal at a time.
  g->Handle(
      Json{{G::TypeKey, G::DownloadKind}, {G::IdKey, 1}, {G::RequestKey, 999}, {"path", (home / "at.bin").string()}});
  r = Request({{G::TypeKey, G::ListKind}, {G::IdKey, 1}, {"path", ""}});
  ASSERT_TRUE(r.contains("entries"));
  auto end =
      ch_.Find([](const Json& j) { return j.value(G::TypeKey, "") == G::DownloadEndKind && j[G::RequestKey] == 999; });
  ASSERT_TRUE(end);
  EXPECT_EQ(ch_.Data(999).size(), G::RelayedLimit);
  EXPECT_FALSE(std::filesystem::exists(home / "up.bin"));
}

// ---- a whole web session ----

TEST_F(GatewaySshTest, BrowserReachesATerminalThroughAWebSession) {
  Trust(server_);
  Link::RtcTest::UseLoopbackOnly();
  Base::Prefs::SetBool(WebRemote::GatewaySetting, true);
  struct Cloud final : WebCloud {
    std::function<void(const Json&)> onAnswer;
    Check WebCheck(const std::string&, const std::string&) override {
      return {true, false, true, WebRemote::GatewayMode, "Browser One"};
    }
    Json RelayIceWeb(const std::string&) override { return Json::object(); }
    void WebEnd(const std::string&, const std::string&) override {}
    void PutNote(const std::string&, const Json& note) override {
      if (onAnswer && !note.value(WebRemote::AnswerKey, "").empty()) onAnswer(note);
    }
  };
  auto cloud = std::make_shared<Cloud>();
  std::mutex statusMu;
  std::string tip;
  Channel got;
  WebRemote::Neighbours web;
  web.cloud = cloud;
  AddGateway(
      web,
      [&](const std::string& name, const std::string& status) {
        {
          std::lock_guard lock(statusMu);
          tip = name + ": " + status;
        }
        got.took.Add();
      },
      [this] {
        G::Neighbours n;
        n.hosts = [this] {
          std::lock_guard lock(hostsMu_);
          return hosts_;
        };
        return n;
      });
  WebRemote service(std::move(web));

  auto peer = Link::RtcPeer::Create({}, true);
  Link::RtcPeer::PipePtr pipe;
  Tests::Gate piped;  // opened once `pipe` is set
  cloud->onAnswer = [&](const Json& note) {
    std::thread([&, note] {
      peer->SetRemote(note[WebRemote::AnswerKey].get<std::string>());
      auto p = peer->AwaitPipe(Tests::Scaled(15000));
      if (!p) return;
      p->SetHandler([&](std::vector<uint8_t> m) {
        if (!m.empty()) got.Take(m.data(), m.size());
      });
      pipe = p;
      piped.Open();
    }).detach();
  };
  const std::string offer = peer->Offer();
  service.Offer(Json{{WebRemote::OriginKey, "origin-1"},
                     {WebRemote::SessionKey, "s-1"},
                     {WebRemote::SdpKey, offer},
                     {WebRemote::ModeKey, WebRemote::GatewayMode}},
                "note-1");
  ASSERT_TRUE(piped.WaitFor(15000));
  auto send = [&](const Json& j) {
    const std::string t = j.dump();
    pipe->Send(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  };
  send(Json{{"type", "hello"}, {"mode", WebRemote::GatewayMode}});
  ASSERT_TRUE(got.Wait(G::HostsKind));
  EXPECT_EQ(got.json[0][G::TypeKey], G::GreetingKind);
  send(Json{{G::TypeKey, G::OpenKind}, {G::IdKey, 7}, {G::HostKey, "target"}, {"password", server_.Password()}});
  ASSERT_TRUE(got.Wait(G::TermOpenedKind, 7));
  const std::string line = "echo web-$((6*7))\n";
  std::vector<uint8_t> f{G::TermData, 0, 0, 0, 7};
  f.insert(f.end(), line.begin(), line.end());
  pipe->Send(f);
  EXPECT_TRUE(got.took.WaitUntil([&] { return got.Data(7).find("web-42") != std::string::npos; }, 15000));
  EXPECT_TRUE(got.took.WaitUntil([&] {
    std::lock_guard lock(statusMu);
    return tip == "Browser One: host target";
  }));

  // Hang-up ends the terminal with the session.
  service.PokeSession();
  EXPECT_TRUE(service.WaitCleanup(Tests::Scaled(5000)));
  {
    std::lock_guard lock(statusMu);
    tip.clear();
  }
  EXPECT_TRUE(WaitUntil([&] { return Ssh::Tests::RunTool({"pgrep", "-f", server_.SessionPattern()}).empty(); }, 15000));
  {
    std::lock_guard lock(statusMu);
    EXPECT_EQ(tip, "");  // the ended terminal does not bring the gateway's tip back
  }
  peer->Dispose();
}

}  // namespace
}  // namespace Pylonar::Web
