// The host's rules against recording fakes of the service connection, the direct server,
// the console guard and the virtual display, on the fake clock. The device links are real
// link channels over loopback; the carried stream is a stand-in that ends when the host
// closes the local connection or the test ends it.
#include "main/rdphost/pylonar_rdp.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/link/messages.h"
#include "main/link/test_util.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::RdpHost {
namespace {

using Tests::Link::Handshake;
using Tests::Link::LinkedPair;
using Tests::Link::Listener;

struct Record {
  std::mutex mu;
  std::vector<std::string> lines;
  void Add(const std::string& s) {
    std::lock_guard hold(mu);
    lines.push_back(s);
  }
  size_t Count(const std::string& s) {
    std::lock_guard hold(mu);
    size_t n = 0;
    for (const auto& l : lines) n += l == s;
    return n;
  }
};

struct FakeSource : Companion::ShadowLink {
  Record& rec;
  char reply;
  bool open = false;
  FakeSource(Record& r, char reply) : rec(r), reply(reply) {}
  bool Connect() override {
    open = true;
    return true;
  }
  bool IsOpen() override { return open; }
  char StartShadow(uint16_t, bool udp) override {
    rec.Add(std::string("service start") + (udp ? " udp" : ""));
    return reply;
  }
  void StopShadow() override { rec.Add("service stop"); }
  void Arm() override { rec.Add("arm"); }
  int MoveToConsole() override {
    rec.Add("move");
    return 0;
  }
  void Dispose() override { open = false; }
};

struct FakeDirect : DirectServer {
  Record& rec;
  bool killed = false;
  explicit FakeDirect(Record& r) : rec(r) {}
  bool Exited() override { return killed; }
  pid_t Pid() override { return 4242; }
  void Kill() override {
    killed = true;
    rec.Add("direct stop");
  }
};

struct FakeDisplay : Companion::VirtualDisplay {
  Record& rec;
  explicit FakeDisplay(Record& r) : rec(r) {}
  bool ApplyMode(int w, int h, std::string&) override {
    rec.Add("mode " + std::to_string(w) + "x" + std::to_string(h));
    return true;
  }
  std::shared_ptr<Companion::ShadowLink> Link() override { return nullptr; }
  void Dispose() override { rec.Add("display off"); }
};

struct FakeMonitor : Companion::VirtualMonitor {
  Record& rec;
  explicit FakeMonitor(Record& r) : rec(r) {}
  bool IsAvailable() override { return true; }
  std::optional<std::string> InstallDriver(bool) override { return std::nullopt; }
  std::unique_ptr<Companion::VirtualDisplay> Open(int w, int h, int rate, std::function<bool()>, int dpi,
                                                  int) override {
    rec.Add("display " + std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(rate) + " dpi " +
            std::to_string(dpi));
    return std::make_unique<FakeDisplay>(rec);
  }
};

class RdpHostRules : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = {};
    p_.setting = [this](const std::string& key, bool def) {
      std::lock_guard hold(mu_);
      auto it = settings_.find(key);
      return it == settings_.end() ? def : it->second;
    };
    p_.newSource = [this] { return std::make_shared<FakeSource>(rec_, serviceReply_); };
    p_.serviceUsable = [this] { return service_; };
    p_.serviceInstalled = [this] { return service_; };
    p_.serviceOutdated = [] { return false; };
    p_.sessionDisconnected = [this] { return detached_; };
    p_.canOpenInputDesktop = [] { return true; };
    p_.lockWorkStation = [this] {
      rec_.Add("lock");
      return true;
    };
    p_.markLockedLater = [this] { rec_.Add("locked report"); };
    p_.guardBegin = [this](bool block, bool hide, std::function<void()>) {
      rec_.Add(std::string("guard ") + (block ? "block" : "-") + (hide ? " hide" : ""));
    };
    p_.guardHold = [this](bool on) { rec_.Add(on ? "hold on" : "hold off"); };
    p_.guardStop = [this] { rec_.Add("guard stop"); };
    p_.directFound = [this] { return direct_; };
    p_.startDirect = [this](uint16_t) -> std::unique_ptr<DirectServer> {
      rec_.Add("direct start");
      return std::make_unique<FakeDirect>(rec_);
    };
    p_.listenerReady = [this](uint16_t, pid_t) { return listening_.load(); };
    p_.connectLocal = [this](uint16_t, int64_t) -> std::shared_ptr<TcpClient> {
      auto c = TcpClient::Connect(Link::IpAddress(boost::asio::ip::address_v4::loopback()), server_.Port(), 2000);
      accepted_.push_back(server_.Accept());
      return c;
    };
    p_.freePort = [] { return uint16_t{45000}; };
    p_.bridge = [this](const ChannelPtr& ch, const std::shared_ptr<TcpClient>& tcp) {
      // Carries until the host closes the local side or the test ends this device: End wakes
      // it at once; the client's disposal raises nothing, so that is looked at now and then.
      std::unique_lock hold(mu_);
      for (;;) {
        auto it = ends_.find(ch->PeerId());
        if (it != ends_.end()) {
          bool orderly = it->second;
          ends_.erase(it);
          return orderly;
        }
        if (tcp->Disposed()) return false;
        ended_.wait_for(hold, std::chrono::milliseconds(20));
      }
    };
    p_.sendJson = [this](const ChannelPtr& ch, const nlohmann::json& j) {
      {
        std::lock_guard hold(mu_);
        replies_[ch->PeerId()].push_back(j);
      }
      events_.Add();
    };
    p_.runLater = [](std::function<void()> fn) { fn(); };
  }

  std::unique_ptr<PylonarRdp> MakeHost() {
    auto h = std::make_unique<PylonarRdp>(p_);
    h->Changed.connect([this](bool on, const std::string& name) {
      rec_.Add(std::string(on ? "on " : "off ") + name);
      events_.Add();
    });
    return h;
  }

  // A device's request on a fresh link; returns the future of Handle.
  std::future<bool> Ask(PylonarRdp& host, const std::string& id, nlohmann::json request = nlohmann::json::object()) {
    {
      std::lock_guard hold(mu_);
      replies_[id].clear();  // LastReply waits for this request's reply
    }
    pairs_.push_back(Handshake("account-secret", "Phone " + id, "Desk PC", id, "server-id"));
    ChannelPtr link = pairs_.back().Server;
    request[Link::Msg::Type] = Link::Msg::Desktop;
    return std::async(std::launch::async, [&host, link, request] { return host.Handle(link, request); });
  }
  nlohmann::json LastReply(const std::string& id) {
    EXPECT_TRUE(events_.WaitUntil([&] {
      std::lock_guard hold(mu_);
      return !replies_[id].empty();
    }));
    std::lock_guard hold(mu_);
    return replies_[id].empty() ? nlohmann::json() : replies_[id].back();
  }
  size_t Replies(const std::string& id) {
    std::lock_guard hold(mu_);
    return replies_[id].size();
  }
  void End(const std::string& id, bool orderly) {
    {
      std::lock_guard hold(mu_);
      ends_[id] = orderly;
    }
    ended_.notify_all();
  }
  bool Carried(PylonarRdp& host, size_t n) {
    // The host's count changes before each of its changes is announced.
    return events_.WaitUntil([&] { return host.Count() == n; });
  }
  static std::string Type(const nlohmann::json& j) { return j.value(Link::Msg::Type, ""); }

  Tests::ScopedFakeClock clock_;
  Record rec_;
  // Raised after each reply the host sends and each change of its carried links it announces.
  Tests::EventCount events_;
  std::mutex mu_;
  std::condition_variable ended_;
  std::map<std::string, bool> settings_;
  std::map<std::string, std::vector<nlohmann::json>> replies_;
  std::map<std::string, bool> ends_;
  std::vector<LinkedPair> pairs_;
  Listener server_;
  std::vector<std::shared_ptr<TcpClient>> accepted_;
  PylonarRdpNeighbours p_;
  bool service_ = true, direct_ = true, detached_ = false;
  char serviceReply_ = 'Y';
  std::atomic<bool> listening_{true};
};

TEST_F(RdpHostRules, RefusalsOfTheGateAndTheWays) {
  struct Case {
    const char* name;
    bool hostOn, service, direct, listening;
    char reply;
    const char* want;  // the mode of an acceptance, or a word of the refusal
  };
  const Case cases[] = {
      {"host switched off", false, true, true, true, 'Y', "꺼져"},
      {"service starts it", true, true, true, true, 'Y', PylonarRdp::ModeService},
      {"service not armed: direct", true, true, true, true, 'a', PylonarRdp::ModeDirect},
      {"service missing: direct", true, false, true, true, 'Y', PylonarRdp::ModeDirect},
      {"nothing installed", true, false, false, true, 'Y', "설치"},
      {"no listener of the server", true, true, true, false, 'Y', "시작할 수 없습니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_[PylonarRdp::HostSetting] = c.hostOn;
    service_ = c.service;
    direct_ = c.direct;
    listening_ = c.listening;
    serviceReply_ = c.reply;
    auto host = MakeHost();
    const std::string id = std::string("dev-") + c.name;
    auto done = Ask(*host, id);
    nlohmann::json reply = LastReply(id);
    if (Type(reply) == Link::Msg::Ok) {
      EXPECT_EQ(reply.value(PylonarRdp::ModeKey, ""), c.want);
      EXPECT_EQ(reply.value(PylonarRdp::DisplayKey, ""), PylonarRdp::DisplayNone);
      EXPECT_EQ(host->WatchRunning(), std::string(c.want) == PylonarRdp::ModeService) << "only the service way arms";
      End(id, true);
    } else {
      EXPECT_EQ(Type(reply), Link::Msg::Error);
      const std::string text = reply.value(Link::Msg::Message, "");
      EXPECT_EQ(text, reply.value(Link::Msg::Code, "")) << "both members carry the reason";
      EXPECT_NE(text.find(c.want), std::string::npos) << text;
      EXPECT_FALSE(host->IsRunning());
    }
    EXPECT_TRUE(done.get());
  }
}

TEST_F(RdpHostRules, IdleStopAfterOrderlyAndBrokenEndsAndTheWatchArms) {
  auto host = MakeHost();
  auto first = Ask(*host, "a");
  ASSERT_EQ(Type(LastReply("a")), Link::Msg::Ok);
  ASSERT_TRUE(Carried(*host, 1));
  clock_->Advance(PylonarRdp::WatchMs);
  EXPECT_EQ(rec_.Count("arm"), 1u) << "the watch re-arms the service connection";
  End("a", true);
  first.get();
  EXPECT_TRUE(host->StopPending());
  clock_->Advance(PylonarRdp::OrderlyIdleMs - 1);
  EXPECT_TRUE(host->IsRunning());
  // A new request within the delay keeps the server.
  auto second = Ask(*host, "a");
  ASSERT_TRUE(Carried(*host, 1));
  clock_->Advance(5000);
  EXPECT_TRUE(host->IsRunning());
  EXPECT_EQ(rec_.Count("service start"), 1u);
  End("a", false);
  second.get();
  clock_->Advance(PylonarRdp::BrokenIdleMs - 1);
  EXPECT_TRUE(host->IsRunning()) << "a broken end waits 10 s";
  clock_->Advance(1);
  EXPECT_FALSE(host->IsRunning());
  EXPECT_EQ(rec_.Count("service stop"), 1u);
  EXPECT_EQ(rec_.Count("lock"), 1u) << "the session is locked after RDP";
  EXPECT_EQ(rec_.Count("on Phone a"), 2u);
  EXPECT_EQ(rec_.Count("off Phone a"), 2u);
}

TEST_F(RdpHostRules, TheHostGoesOnlyOnceAnIdleStopOnAnotherThreadHasEnded) {
  // As the program runs it: the idle stop on a thread of its own, which may still be locking
  // the session when the host is ended.
  p_.runLater = [](std::function<void()> fn) { std::thread(std::move(fn)).detach(); };
  Tests::Gate locking, gone;
  std::atomic<bool> goneWhileLocking{false};
  p_.lockWorkStation = [&] {
    locking.Open();
    // Long enough for a host that does not wait to be gone.
    goneWhileLocking = gone.WaitFor(1000);
    rec_.Add("lock");
    return true;
  };
  auto host = MakeHost();
  auto first = Ask(*host, "a");
  ASSERT_EQ(Type(LastReply("a")), Link::Msg::Ok);
  ASSERT_TRUE(Carried(*host, 1));
  End("a", true);
  first.get();
  clock_->Advance(PylonarRdp::OrderlyIdleMs);
  ASSERT_TRUE(locking.WaitFor()) << "the idle stop locks the session";
  std::async(std::launch::async, [&] {
    host.reset();
    gone.Open();
  }).get();
  EXPECT_FALSE(goneWhileLocking) << "the host went while its idle stop still ran";
  EXPECT_EQ(rec_.Count("lock"), 1u);
}

TEST_F(RdpHostRules, TakeOverRefusesTheEarlierDeviceForAMinuteUnlessForced) {
  auto host = MakeHost();
  auto a = Ask(*host, "a");
  ASSERT_TRUE(Carried(*host, 1));
  // The same device again: its old connection ends without a record.
  auto again = Ask(*host, "a");
  EXPECT_TRUE(a.get());
  ASSERT_TRUE(Carried(*host, 1));
  EXPECT_TRUE(host->Blocked().empty());
  // Another device takes over.
  auto b = Ask(*host, "b");
  EXPECT_TRUE(again.get());
  ASSERT_EQ(Type(LastReply("b")), Link::Msg::Ok);
  ASSERT_TRUE(Carried(*host, 1));
  auto blocked = host->Blocked();
  ASSERT_EQ(blocked.count("a"), 1u);
  EXPECT_EQ(blocked["a"].first, "Phone b");
  EXPECT_EQ(rec_.Count("service start"), 1u) << "same size: the server keeps running";

  auto refused = Ask(*host, "a");
  EXPECT_TRUE(refused.get());
  nlohmann::json r = LastReply("a");
  EXPECT_EQ(Type(r), Link::Msg::Error);
  EXPECT_NE(r.value(Link::Msg::Message, "").find("Phone b"), std::string::npos);
  EXPECT_EQ(host->Count(), 1u) << "the refusal leaves b carried";

  // After the minute the record runs out; with force it is passed at once.
  clock_->Advance(PylonarRdp::BlockMs);
  auto late = Ask(*host, "a");
  ASSERT_TRUE(Tests::WaitUntil([&] { return host->Blocked().count("b") == 1; }));
  End("a", true);
  EXPECT_TRUE(late.get());
  EXPECT_TRUE(b.get());
  auto forced = Ask(*host, "b", {{Link::Msg::Flag, true}});
  ASSERT_EQ(Type(LastReply("b")), Link::Msg::Ok);
  EXPECT_TRUE(host->Blocked().empty());
  End("b", true);
  forced.get();
}

TEST_F(RdpHostRules, StopAllRefusesEveryRequestForAMinute) {
  auto host = MakeHost();
  auto a = Ask(*host, "a");
  ASSERT_TRUE(Carried(*host, 1));
  host->StopAll();
  EXPECT_FALSE(host->IsRunning());
  End("a", false);
  a.get();
  struct Case {
    int64_t after;
    bool force;
    bool carried;
  };
  // A device's force flag does not end the window the person here set; the minute does.
  for (const Case& c : {Case{1000, false, false}, Case{57000, true, false}, Case{1000, false, false},
                        Case{1000, false, true}}) {
    clock_->Advance(c.after);
    const std::string id = "x" + std::to_string(clock_->TickMs());
    nlohmann::json req = nlohmann::json::object();
    if (c.force) req[Link::Msg::Flag] = true;
    auto f = Ask(*host, id, req);
    EXPECT_EQ(Type(LastReply(id)), c.carried ? Link::Msg::Ok : Link::Msg::Error) << c.after;
    if (c.carried) {
      End(id, true);
    }
    f.get();
  }
}

TEST_F(RdpHostRules, ANewSizeRestartsTheServerOrChangesTheDisplayMode) {
  for (bool display : {false, true}) {
    SCOPED_TRACE(display ? "with a virtual display" : "without one");
    if (display) p_.monitor = std::make_shared<FakeMonitor>(rec_);
    rec_.lines.clear();
    auto host = MakeHost();
    auto a = Ask(*host, "a", {{"width", 1280}, {"height", 720}, {"scale", 150}});
    ASSERT_EQ(Type(LastReply("a")), Link::Msg::Ok);
    if (display) {
      EXPECT_EQ(rec_.Count("display 1280x720@60 dpi 240"), 1u);
      EXPECT_EQ(LastReply("a").value(PylonarRdp::DisplayKey, ""), PylonarRdp::DisplayOpen);
    }
    auto b = Ask(*host, "b", {{"width", 1920}, {"height", 1080}, {"scale", 99}});
    ASSERT_EQ(Type(LastReply("b")), Link::Msg::Ok);
    a.get();
    EXPECT_EQ(rec_.Count("service start"), display ? 1u : 2u);
    EXPECT_EQ(rec_.Count("mode 1920x1080"), display ? 1u : 0u);
    End("b", true);
    b.get();
    clock_->Advance(PylonarRdp::OrderlyIdleMs);
    EXPECT_EQ(rec_.Count("display off"), display ? 1u : 0u) << "the display closes with the idle stop";
  }
  EXPECT_EQ(PylonarRdp::DpiOf(99), 0);
  EXPECT_EQ(PylonarRdp::DpiOf(100), 160);
  EXPECT_EQ(PylonarRdp::DpiOf(150), 240);
}

TEST_F(RdpHostRules, ADetachedSessionMovesToTheConsoleUnderTheGuardAndIsLockedAfterwards) {
  detached_ = true;
  settings_[PylonarRdp::LockAfterSetting] = false;
  auto host = MakeHost();
  auto a = Ask(*host, "a");
  ASSERT_EQ(Type(LastReply("a")), Link::Msg::Ok);
  EXPECT_EQ(rec_.Count("move"), 1u);
  EXPECT_TRUE(host->MovedToConsole());
  EXPECT_EQ(rec_.Count("guard block"), 1u) << "block on, hide off by default";
  End("a", true);
  a.get();
  clock_->Advance(PylonarRdp::OrderlyIdleMs);
  EXPECT_EQ(rec_.Count("guard stop"), 1u);
  EXPECT_EQ(rec_.Count("lock"), 1u) << "a moved session is locked even with the setting off";
  EXPECT_EQ(rec_.Count("locked report"), 1u);
  EXPECT_FALSE(host->MovedToConsole());
  EXPECT_FALSE(host->GuardActive());
}

TEST_F(RdpHostRules, AvailabilityIsKeptForAMinuteAndForgottenOnAServiceChange) {
  auto host = MakeHost();
  service_ = false;
  direct_ = true;
  EXPECT_TRUE(host->IsAvailable());
  direct_ = false;
  clock_->Advance(PylonarRdp::AvailableCacheMs - 1);
  EXPECT_TRUE(host->IsAvailable());
  clock_->Advance(1);
  EXPECT_FALSE(host->IsAvailable());
  service_ = true;
  EXPECT_FALSE(host->IsAvailable());
  host->ShadowChanged();
  EXPECT_TRUE(host->IsAvailable());
}

}  // namespace
}  // namespace Pylonar::RdpHost
