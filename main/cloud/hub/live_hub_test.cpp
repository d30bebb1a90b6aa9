#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/account/signed_in_test_support.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "main/cloud/hub/live_hub.h"
#include "main/cloud/hub/play_relay.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/weather/weather.h"
#include "platform/process.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Answer = Tests::CloudDouble::Answer;
using Request = Tests::CloudDouble::Request;

// Signed in as "acct-1" on "dev-1"; the hub watches the test's peer on a thread of its own.
class HubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    if (!peer.Start(cloud.Ca(), &why)) GTEST_SKIP() << "no hub peer: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Account>(vault.get(), &forwards, [this] { return idle.load(); });
    Tests::SignInAccount(*account, cloud, {.tokenMs = 36'000'000});
  }
  void TearDown() override {
    stop.Request();
    if (watcher.joinable()) watcher.join();
    play.reset();
    hub.reset();
    if (account) account->Loop().Stop();
  }
  void Watch(LiveHub::Options o = {}, HubNeighbours neighbours = {}) {
    o.url = peer.Url();
    hub = std::make_unique<LiveHub>(*account, o);
    hub->SetNeighbours(std::move(neighbours));
    play = std::make_shared<PlayRelay>(*account, *hub);
    hub->SetPlay(play.get());
    hub->Nudged.connect([this](const std::string& r) {
      {
        std::lock_guard lock(mu);
        nudges.push_back(r);
      }
      nudged.Add();
    });
    watcher = std::thread([this] { hub->WatchHub("dev-1", nullptr, nullptr, stop); });
  }
  int Nudges(const std::string& reason) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(nudges.begin(), nudges.end(), reason));
  }
  // Moves the fake clock in small steps until `done` holds (bounded).
  bool AdvanceUntil(const std::function<bool()>& done, int64_t stepMs = 250, int64_t maxMs = 120'000) {
    for (int64_t moved = 0; !done() && moved < maxMs; moved += stepMs) {
      clock->Advance(stepMs);
      Tests::WaitUntil(done, 20);
    }
    return done();
  }
  // Connected, and the keep-alive's first ping answered: a test that moves the clock past the
  // ping time-out before the pong is in would see the socket given up.
  bool Connected() {
    return Tests::WaitUntil([&] {
      auto s = hub->Current();
      return peer.Open() && s && s->Pongs() > 0;
    });
  }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::HubPeer peer;
  std::unique_ptr<Hosts::Vault> vault;
  Hosts::ForwardStore forwards;
  // The person's idle time the account reads.
  std::atomic<int64_t> idle{0};
  std::unique_ptr<Account> account;
  std::unique_ptr<LiveHub> hub;
  std::shared_ptr<PlayRelay> play;
  StopFlag stop;
  std::thread watcher;
  std::mutex mu;
  std::vector<std::string> nudges;
  Tests::EventCount nudged;  // raised after each nudge
};

TEST_F(HubTest, ConnectsWithItsHeadersAndParsesAMessageOfSeveralFramesOnce) {
  Watch();
  ASSERT_TRUE(Connected());
  EXPECT_EQ(peer.LastTarget(), "/dev-1/live");
  auto h = peer.LastHeaders();
  EXPECT_EQ(h["authorization"], "Bearer token-1");
  EXPECT_EQ(h["x-pylonar-device"], "dev-1:secret-1");
  EXPECT_EQ(h["x-pylonar-client"], Endpoints::ClientValue());
  EXPECT_TRUE(peer.heard.WaitUntil([&] { return !peer.Received().empty(); }));
  EXPECT_EQ(Json::parse(peer.Received().front())["type"], "ping");

  std::atomic<int> messages{0};
  Tests::EventCount took;
  hub->HubMessage.connect([&](const Json&) {
    ++messages;
    took.Add();
  });
  uint64_t generation = account->Cache().CacheGeneration();
  // This device's own change notice: quiet, and no wake.
  peer.Send(R"({"type":"changed","origin":"dev-1"})");
  // Another device's notice in five frames.
  peer.Send(R"({"type":"changed","origin":"dev-2","padding":")" + std::string(200, 'x') + "\"}", 5);
  ASSERT_TRUE(took.WaitUntil([&] { return messages == 2; }));
  EXPECT_EQ(Nudges("changed by dev-1"), 0);
  EXPECT_EQ(Nudges("changed by dev-2"), 1);
  EXPECT_EQ(account->Cache().CacheGeneration(), generation + 1);
  // A message that is no JSON is logged; receiving goes on.
  peer.Send("{not json");
  peer.Send(R"({"type":"resync"})");
  ASSERT_TRUE(took.WaitUntil([&] { return messages == 3; }));
  EXPECT_TRUE(account->Loop().TakeFullPassRequest());
}

TEST_F(HubTest, Close4000AsksForAFullPassAnd1000DoesNot) {
  Watch();
  ASSERT_TRUE(Connected());
  peer.Send(R"({"type":"welcome"})");
  peer.CloseWith(4000);
  ASSERT_TRUE(Tests::WaitUntil([&] { return hub->Waits() == 1; }));
  EXPECT_EQ(Nudges("hub closed for a full pass"), 1);
  EXPECT_TRUE(account->Loop().TakeFullPassRequest());
  ASSERT_TRUE(AdvanceUntil([&] { return peer.Upgrades() == 2 && peer.Open(); }));
  peer.Send(R"({"type":"welcome"})");
  peer.CloseWith(1000);
  ASSERT_TRUE(Tests::WaitUntil([&] { return hub->Waits() == 2; }));
  EXPECT_EQ(Nudges("hub closed for a full pass"), 1);
  EXPECT_FALSE(account->Loop().TakeFullPassRequest());
}

TEST_F(HubTest, AMissingWelcomeAndFifteenSecondsDownEachWakeTheLoopOnce) {
  Watch();
  ASSERT_TRUE(Connected());
  clock->Advance(4'999);
  EXPECT_EQ(Nudges("no welcome"), 0);
  clock->Advance(1);
  EXPECT_TRUE(nudged.WaitUntil([&] { return Nudges("no welcome") == 1; }));
  peer.RefuseNext(1000);
  peer.CloseWith(1000);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !account->Activity().HubConnected() && hub->Waits() == 1; }));
  AdvanceUntil([&] { return false; }, 500, 14'500);
  EXPECT_EQ(Nudges("hub down"), 0);
  AdvanceUntil([&] { return Nudges("hub down") > 0; }, 500, 2'000);
  AdvanceUntil([&] { return false; }, 1'000, 30'000);
  EXPECT_EQ(Nudges("hub down"), 1);
  EXPECT_EQ(Nudges("no welcome"), 1);
}

// Up for `upMs` after two refused upgrades, then closed by the peer.
struct UptimeCase {
  int64_t upMs;
  int failures;
  int64_t low, high;
  // Named by its time up, not by its bytes (whose padding differs between builds); the test
  // lists take the name.
  friend void PrintTo(const UptimeCase& c, std::ostream* os) { *os << "up " << c.upMs << " ms"; }
};
class HubUptimeTest : public HubTest, public ::testing::WithParamInterface<UptimeCase> {};

TEST_P(HubUptimeTest, AConnectionUpForTwoMinutesReconnectsSoonWithTheBackOffReset) {
  const UptimeCase c = GetParam();
  peer.RefuseNext(2);
  Watch();
  // The clock moves only until the third attempt reached the peer: moved while that connection
  // is being made, it would count into (or out of) the time up.
  ASSERT_TRUE(AdvanceUntil([&] { return peer.Attempts() == 3; }));
  ASSERT_TRUE(Tests::WaitUntil([&] { return peer.Upgrades() == 1 && hub->Current(); }));
  peer.Send(R"({"type":"welcome"})");
  ASSERT_TRUE(Tests::WaitUntil([&] { auto s = hub->Current(); return s && s->Pongs() >= 1; }));
  clock->Advance(c.upMs);
  peer.CloseWith(1000);
  ASSERT_TRUE(Tests::WaitUntil([&] { return hub->Waits() == 3; }));
  EXPECT_EQ(hub->Failures(), c.failures);
  EXPECT_GE(hub->LastWaitMs(), c.low);
  EXPECT_LT(hub->LastWaitMs(), c.high);
}

INSTANTIATE_TEST_SUITE_P(Uptimes, HubUptimeTest,
                         ::testing::Values(UptimeCase{120'000, 1, 1'000, 15'000}, UptimeCase{119'999, 3, 6'400, 8'000}));

// An rtnetlink watch opened inside a network namespace of the test's own.
struct Namespace {
  std::shared_ptr<AddressWatch> watch;
  std::string path;
  int fd = -1;
  std::string why;
  Namespace() {
    std::thread([this] {
      if (::unshare(CLONE_NEWNET) != 0) {
        why = "no network namespace (unshare)";
        return;
      }
      fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
      try {
        watch = std::make_shared<AddressWatch>();
      } catch (const std::exception& e) {
        why = e.what();
      }
    }).join();
    path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd);
  }
  ~Namespace() {
    if (fd >= 0) ::close(fd);
  }
  bool Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"nsenter", "--net=" + path});
    return Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(10'000)}).exitCode == 0;
  }
};

TEST_F(HubTest, ANetworkChangeReconnectsNoSoonerThanTwoSecondsAfterTheWaitBegan) {
  Namespace ns;
  if (!ns.watch) GTEST_SKIP() << ns.why;
  if (!ns.Run({"ip", "link", "set", "lo", "up"})) GTEST_SKIP() << "ip does not run in the namespace";
  peer.RefuseNext(1000);
  Watch({.addresses = ns.watch});
  ASSERT_TRUE(AdvanceUntil([&] { return peer.Attempts() == 3 && hub->Waits() == 3; }));
  ASSERT_GE(hub->LastWaitMs(), 6'400);
  clock->Advance(500);
  ASSERT_TRUE(ns.Run({"ip", "addr", "add", "10.77.0.1/32", "dev", "lo"}));
  // The hub has seen the change and sleeps out the rest of the two seconds on the clock.
  ASSERT_TRUE(clock->WaitForTimers([&] { return hub->NetworkChanges() == 1 && clock->TimerDueIn(1'500); }));
  clock->Advance(1'499);
  EXPECT_FALSE(peer.heard.WaitUntil([&] { return peer.Attempts() == 4; }, 200));
  clock->Advance(1);
  ASSERT_TRUE(Tests::WaitUntil([&] { return peer.Attempts() == 4 && hub->Waits() == 4; }, 30000));
  // The count started again: the refused attempt is the first failure.
  EXPECT_EQ(hub->Failures(), 1);
  EXPECT_LT(hub->LastWaitMs(), 2'000);
}

TEST_F(HubTest, AWeatherRequestGoesAtMostEveryTenMinutesAndNoneWhileIdle) {
  account->Activity().SetActive(true);
  Watch({}, {.wxWanted = [] { return true; }});
  ASSERT_TRUE(Connected());
  auto socket = hub->Current();
  auto asks = [&] {
    auto r = peer.Received();
    return std::count(r.begin(), r.end(), std::string(LiveHub::WxAskText));
  };
  // The connection's weather header counts as the first request.
  EXPECT_EQ(peer.LastHeaders()["x-pylonar-weather"], "1");
  EXPECT_TRUE(hub->WxBeat(socket));
  clock->Advance(599'999);
  EXPECT_TRUE(hub->WxBeat(socket));
  EXPECT_FALSE(peer.heard.WaitUntil([&] { return asks() > 0; }, 200));
  clock->Advance(1);
  idle = 300'000;
  EXPECT_TRUE(hub->WxBeat(socket));
  EXPECT_FALSE(peer.heard.WaitUntil([&] { return asks() > 0; }, 200));
  idle = 0;
  EXPECT_TRUE(hub->WxBeat(socket));
  EXPECT_TRUE(hub->WxBeat(socket));
  EXPECT_TRUE(peer.heard.WaitUntil([&] { return asks() == 1; }));
  EXPECT_FALSE(peer.heard.WaitUntil([&] { return asks() > 1; }, 200));
}

// --- Play saves over REST (no hub socket open) and the relay servers.

class PlayTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    if (IsSkipped()) return;
    hub = std::make_unique<LiveHub>(*account);
    play = std::make_shared<PlayRelay>(*account, *hub);
    Play::PlaySaves s;
    s.games = {"runner"};
    s.exportSave = [this](const std::string&) -> std::optional<Json> { return local; };
    s.importSave = [this](const std::string&, const Json& save) {
      imported.push_back(save);
      return true;
    };
    s.progress = [](const std::string&, const Json& save) { return save.value("steps", int64_t{0}); };
    s.keepAside = [](const std::string&, const Json&) {};
    play->Register(s);
  }
  void Known(int64_t rev) {
    std::lock_guard lock(mu);
    play->TakePlayState(Json{{"play", {{"runner", rev}}}});
  }
  Json local = Json{{"steps", 50}};
  std::vector<Json> imported;
};

TEST_F(PlayTest, ALocalSaveWithMoreProgressIsPushedAndTheIncomingOneNotTaken) {
  cloud.On("GET", "/play", [](const Request&) {
    return Answer{200, Json{{"saves", {{"runner", {{"save", R"({"steps":20})"}, {"seq", 20}, {"rev", 7}}}}}}.dump()};
  });
  std::atomic<int> puts{0};
  Json pushed;
  cloud.On("PUT", "/play", [&](const Request& r) {
    pushed = Json::parse(r.body);
    ++puts;
    return Answer{200, Json{{"saves", {{"runner", {{"rev", 8}, {"accepted", true}, {"seq", 50}}}}}}.dump()};
  });
  Known(7);
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return puts == 1; }));
  EXPECT_EQ(pushed["saves"]["runner"]["seq"], 50);
  EXPECT_EQ(Json::parse(pushed["saves"]["runner"]["save"].get<std::string>()), local);
  EXPECT_TRUE(imported.empty());
  ASSERT_TRUE(Tests::WaitUntil([&] { return play->LastSent("runner").has_value(); }));
  EXPECT_EQ(play->LastSent("runner")->rev, 8);
  // Unchanged since the push, and the account holds nothing newer: neither read nor pushed.
  play->PlayRound("again");
  EXPECT_EQ(puts, 1);
  EXPECT_EQ(cloud.Count("GET", "/play"), 1u);
}

TEST_F(PlayTest, APushRefusedWith400MarksTheSaveUnsendableUntilItChanges) {
  std::atomic<int> puts{0};
  cloud.On("PUT", "/play", [&](const Request&) {
    ++puts;
    return Answer{400, "{}"};
  });
  {
    std::lock_guard lock(mu);
    play->TakePlayState(Json{{"play", Json::object()}});
  }
  ASSERT_TRUE(Tests::WaitUntil([&] { return play->Unsendable("runner").has_value(); }));
  EXPECT_EQ(*play->Unsendable("runner"), PlayRelay::SaveFingerprint(local.dump()));
  play->PlayRound("again");
  EXPECT_EQ(puts, 1);
  local["steps"] = 51;
  play->PlayRound("changed");
  EXPECT_EQ(puts, 2);
}

TEST_F(PlayTest, TheExitPassIsAbandonedAfterEightSeconds) {
  cloud.On("PUT", "/play", [](const Request&) { return Answer{.hang = true}; });
  play->TakePlayState(Json{{"play", Json::object()}});
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("PUT", "/play") == 1; }));
  std::atomic<bool> done{false};
  Tests::Gate finished;
  std::thread exit([&] {
    play->PlayFlush();
    done = true;
    finished.Open();
  });
  EXPECT_FALSE(finished.WaitFor(200));
  AdvanceUntil([&] { return done.load(); }, 1'000, 7'000);
  EXPECT_FALSE(done);
  AdvanceUntil([&] { return done.load(); }, 1'000, 2'000);
  EXPECT_TRUE(done);
  exit.join();
  // The abandoned exit pass still sends once the held push ends: answer it, or the tear-down
  // waits for the HTTP client's time-out.
  cloud.On("PUT", "/play", [](const Request&) { return Answer{200, "{}"}; });
  cloud.ReleaseHangs();
}

TEST_F(PlayTest, WebRelayAnswers409WithoutServersAndTheRelayFailsOn404) {
  cloud.On("POST", "/relay/web", [](const Request&) { return Answer{409, "{}"}; });
  Json web = HubCalls::RelayIceWeb(*account, 1000);
  EXPECT_EQ(web[HubCalls::ServersKey], Json::array());
  cloud.On("POST", "/relay/web", [](const Request&) { return Answer{200, "not json"}; });
  EXPECT_EQ(HubCalls::RelayIceWeb(*account, 0), Json::object());
  Base::Prefs::SetString(HubCalls::RelayUrlSetting, cloud.ApiBase() + "/ice");
  cloud.On("POST", "/ice", [](const Request&) { return Answer{404, "{}"}; });
  try {
    HubCalls::RelayIce(*account, 5);
    FAIL() << "no failure";
  } catch (const InvalidOperation& e) {
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos);
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
