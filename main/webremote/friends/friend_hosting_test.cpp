// Hosting friends over real peers on loopback: the first friend let in becomes the friend
// session, a second friend joins it as a browser friend on its own peer, is welcomed, answered
// and removed, and the session's end ends the rest.
#include "main/webremote/friends/friend_hosting.h"

#include <csignal>
#include <deque>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "main/hosts/vault.h"
#include "main/webremote/friends/invite_cloud.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Answer = Tests::CloudDouble::Answer;
using Json = nlohmann::json;
using FI = FriendInvite;

// A friend's browser: its own peer, the offer it posts and what it receives.
struct Browser {
  std::shared_ptr<Link::RtcPeer> peer = Link::RtcPeer::Create({}, false);
  std::string offer = peer->Offer();
  Link::RtcPeer::PipePtr pipe;
  std::mutex mu;
  std::vector<Json> got;
  void Answered(const std::string& answer) {
    peer->SetRemote(answer);
    auto p = peer->AwaitPipe(20'000);
    p->SetHandler([this](std::vector<uint8_t> b) {
      if (b.size() < 2 || b[0] != 2) return;
      std::lock_guard lock(mu);
      got.push_back(Json::parse(b.begin() + 1, b.end(), nullptr, false));
    });
    std::lock_guard lock(mu);
    pipe = p;
  }
  bool Open() {
    std::lock_guard lock(mu);
    return pipe != nullptr;
  }
  void Say(const Json& m) {
    const std::string t = m.dump();
    Tests::WaitUntil([&] { return Open(); }, 20'000);
    std::lock_guard lock(mu);
    pipe->Send(reinterpret_cast<const uint8_t*>(t.data()), t.size());
  }
  bool Got(const std::string& type, const std::string& key = "", const Json& value = nullptr) {
    return Tests::WaitUntil([&] {
      std::lock_guard lock(mu);
      for (const auto& m : got)
        if (m.value("type", "") == type && (key.empty() || (m.contains(key) && m[key] == value))) return true;
      return false;
    }, 20'000);
  }
};

class HostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    vault = std::make_unique<Hosts::Vault>();
    account = std::make_unique<Cloud::Account>(vault.get(), nullptr, [] { return int64_t{0}; });
    account->EditRecord([&](Json& r) {
      r[Cloud::Account::AccountIdEntry] = "acct-1";
      r[Cloud::Account::EmailEntry] = "acct-1@example.test";
      r[Cloud::Account::DeviceIdEntry] = "dev-1";
    });
    account->PutSealed(Cloud::Account::DeviceEntry, Cloud::Account::SecretMember, "secret-1");
    account->SetIdToken("token-1", Sys::UnixMs() + 3'600'000);
    cloud.AddAccount("token-1", "acct-1");
    cloud.AddDevice("acct-1", "dev-1", "secret-1");
    Base::Prefs::SetBool(WebRemote::DesktopSetting, true);
    cloud.On("POST", FI::CreatePath, [this](const auto&) {
      const int n = ++made;
      return Answer{200, Json{{"id", "inv-" + std::to_string(n)}, {"code", "c"}, {"join", "ABCDEFGHI"}}.dump()};
    });
    cloud.OnOpen("GET", FI::Prefix, [this](const Tests::CloudDouble::Request&) {
      std::lock_guard lock(mu);
      if (waiting.empty()) return Answer{200, R"({"offer":""})"};
      Browser* b = waiting.front();
      return Answer{200, Json{{"offer", b->offer}, {"sender", {{"name", b == &first ? "Jun" : "Mina"}}}}.dump()};
    });
    cloud.OnOpen("POST", FI::Prefix, [this](const Tests::CloudDouble::Request& r) {
      if (r.path.find(FI::AnswerSuffix) != std::string::npos) {
        Browser* b;
        {
          std::lock_guard lock(mu);
          b = waiting.front();
          waiting.pop_front();
        }
        std::thread([b, answer = Json::parse(r.body)["answer"].get<std::string>()] { b->Answered(answer); }).detach();
      }
      return Answer{200, "{}"};
    });
    FriendHosting::Neighbours n;
    n.web = web;
    n.cloud = [this] { return std::make_shared<AccountInviteCloud>(*account); };
    n.releaseButton = [this](const std::string& b) { released.push_back(b); };
    n.activeWindow = [this] { return active.load(); };
    hosting = std::make_shared<FriendHosting>(n);
    hosting->Install();
  }
  void TearDown() override {
    if (hosting) {
      if (auto s = hosting->Session()) s->Hangup("test", false);
      web->WaitCleanup(10'000);
      hosting->Quit();
    }
    first.peer->Dispose();
    second.peer->Dispose();
    Base::Prefs::SetBool(WebRemote::DesktopSetting, false);
    cloud.Stop();
  }
  PlayTogether::Status Recorder() {
    return [this](const Json& m) {
      std::lock_guard lock(mu);
      statuses.push_back(m);
    };
  }
  // True once `times` statuses in that state (and with that reason) have come.
  bool Saw(const std::string& state, const std::string& reason = "", int times = 1) {
    return Tests::WaitUntil([&] {
      std::lock_guard lock(mu);
      int seen = 0;
      for (const auto& m : statuses)
        if (m.value("state", "") == state && (reason.empty() || m.value("reason", "") == reason)) ++seen;
      return seen >= times;
    }, 20'000);
  }
  void Offers(Browser& b) {
    std::lock_guard lock(mu);
    waiting.push_back(&b);
  }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  std::unique_ptr<Hosts::Vault> vault;
  std::unique_ptr<Cloud::Account> account;
  std::shared_ptr<WebRemote> web = std::make_shared<WebRemote>(WebRemote::Neighbours{});
  std::shared_ptr<FriendHosting> hosting;
  std::mutex mu;
  std::deque<Browser*> waiting;
  std::vector<Json> statuses;
  std::vector<std::string> released;
  std::atomic<int> made{0};
  std::atomic<uint64_t> active{0};
  Browser first, second;
};

TEST_F(HostingTest, TheFirstFriendMakesTheSessionAndASecondJoinsIt) {
  EXPECT_EQ(hosting->BlockReason(), std::nullopt);
  Offers(first);
  hosting->StartInvite(0, 0, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  auto session = hosting->Session();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->friendSession);
  EXPECT_EQ(web->Current(), session);
  ASSERT_EQ(hosting->Rows().size(), 1u);
  EXPECT_EQ(hosting->Rows()[0].name, "Jun");
  EXPECT_TRUE(hosting->CanInvite());

  Offers(second);
  hosting->NewInvite(Recorder());
  ASSERT_TRUE(Tests::WaitUntil([&] { return made.load() == 2; }));
  // A decision counts only once the invite asks (it has read the second offer).
  ASSERT_TRUE(Saw(FI::Asking, "", 2));
  hosting->Decide(true);
  ASSERT_TRUE(second.Got("welcome"));
  ASSERT_TRUE(second.Got("friend-keys"));
  ASSERT_TRUE(second.Got("pointer-permission", "on", false));
  ASSERT_TRUE(second.Got("ready", "ready", true));
  ASSERT_TRUE(Tests::WaitUntil([&] { return hosting->Rows().size() == 2; }));
  EXPECT_EQ(hosting->Rows()[1].number, 1);
  EXPECT_EQ(hosting->Rows()[1].name, "Mina");

  // Its ping is answered by itself; a key nobody knows is refused without the long name.
  second.Say(Json{{"type", "ping"}, {"n", 5}, {"rate", 60}});
  EXPECT_TRUE(second.Got("pong", "n", 5));
  ASSERT_TRUE(Tests::WaitUntil([&] { return hosting->Rows().size() == 2 && hosting->Rows()[1].status.has_value(); }));
  second.Say(Json{{"type", "key-ask"}, {"key", std::string(30, 'z')}});
  EXPECT_TRUE(second.Got("key-refused", "key", ""));
  // Silence for 20 s ends it (its own keep-alive runs on the clock); the first friend's browser
  // said hello, so the session itself stays.
  ASSERT_TRUE(Tests::WaitUntil([&] { return first.Open(); }));
  first.Say(Json{{"type", "hello"}});
  ASSERT_TRUE(Tests::WaitUntil([&] { return session->HelloSeen(); }));
  clock->Advance(FriendHosting::SilenceMs + 1000);
  EXPECT_TRUE(second.Got("bye", "reason", "link-lost"));
  ASSERT_TRUE(Tests::WaitUntil([&] { return hosting->Rows().size() == 1; }));

  // Ending the game ends the session; the window hears of it.
  hosting->EndSession();
  EXPECT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
  EXPECT_TRUE(web->WaitCleanup(10'000));
  EXPECT_FALSE(hosting->Session());
  EXPECT_TRUE(hosting->Rows().empty());
}

// What the friend session's filter asks: the owner's pointer switch, and whether the shared
// window (one of the invite's, not a whole screen) is in front.
TEST_F(HostingTest, TheSessionsGuardsFollowThePointerSwitchAndTheSharedWindow) {
  Base::Prefs::SetBool(FriendHosting::PointerSetting, false);
  Offers(first);
  hosting->StartInvite(0, 42, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  auto session = hosting->Session();
  ASSERT_TRUE(session && session->friendsMayPoint && session->sharedWindowFront);
  EXPECT_FALSE(session->SharesClipboard());
  EXPECT_FALSE(session->friendsMayPoint());
  hosting->SetFriendsMayPoint(true);
  EXPECT_TRUE(session->friendsMayPoint());
  hosting->SetFriendsMayPoint(false);
  for (uint64_t front : {0, 41, 43}) {
    active = front;
    EXPECT_FALSE(session->sharedWindowFront()) << front;
  }
  active = 42;
  EXPECT_TRUE(session->sharedWindowFront());
}

TEST_F(HostingTest, RemovingTheOnlyPlayerEndsTheSessionAndOtherSessionsBlockHosting) {
  Offers(first);
  hosting->StartInvite(0, 0, Recorder());
  ASSERT_TRUE(Saw(FI::Asking));
  hosting->Decide(true);
  ASSERT_TRUE(Saw(FI::Joined));
  ASSERT_TRUE(hosting->Session());
  EXPECT_EQ(hosting->BlockReason(), std::nullopt);  // a friend session does not block
  // A whole screen shared: keys go to whatever is in front of it.
  EXPECT_TRUE(hosting->Session()->sharedWindowFront());
  hosting->RemoveParticipant(0);
  EXPECT_TRUE(Saw(FI::EndedState, FriendRoster::SessionEnded));
  EXPECT_TRUE(web->WaitCleanup(10'000));
  Base::Prefs::SetBool(WebRemote::DesktopSetting, false);
  EXPECT_EQ(hosting->BlockReason(), std::string(PlayTogether::SwitchedOff));
}

}  // namespace
}  // namespace Pylonar::Web
