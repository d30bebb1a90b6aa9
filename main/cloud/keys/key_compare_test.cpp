// The comparison of codes between two PCs of one account: this test process holds the key
// (dev-1), and a second run of this test program with a data folder of its own waits for it
// (dev-2). The second PC reads one command a line on its standard input and answers one line.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "main/cloud/account/endpoints.h"
#include "main/cloud/keys/key_service_test_support.h"
#include "main/cloud/keys/key_test_support.h"
#include "testsupport/second_process.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Step = KeyCompareHolder::SasStep;
using Tests::KeyPc;
constexpr const char* PeerVariable = "PYLONAR_KEYS_PEER";
const std::string Key(32, '\x2a');

// The second PC's side: skipped unless a test started this program as the second PC. Its
// fake clock moves on by itself (250 ms every 2 ms), so its waits pass quickly.
TEST(KeyPeer, Serve) {
  const char* peer = std::getenv(PeerVariable);
  if (!peer) GTEST_SKIP() << "runs only as the second PC of a two-PC test";
  Tests::CloudDouble::PointAt(std::string(peer));
  Tests::ScopedFakeClock clock;
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) {
      (*clock).Advance(250);
      // The peer process has no test to step its clock: time passes on its own, quickly.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  {
    KeyPc pc("dev-2");
    pc.account.Registration().PutDevice();
    auto stop = KeyStop::New();
    std::thread waiting;
    std::string line;
    auto answer = [](const std::string& text) { std::cout << "OK " << text << std::endl; };
    while (std::getline(std::cin, line)) {
      if (line == "await") {
        EXPECT_EQ(pc.keys->ObtainKey("acct-1"), std::nullopt);
        waiting = std::thread([&] { pc.keys->AwaitKey(stop); });
        answer("");
      } else if (line == "code") {
        Tests::WaitUntil([&] { return !pc.keys->Waiter().ShownCode().empty(); }, 20'000);
        answer(pc.keys->Waiter().ShownCode());
      } else if (line == "confirm") {
        pc.keys->Waiter().ConfirmSas();
        answer("");
      } else if (line == "obtain") {
        std::optional<std::string> key;
        Tests::WaitUntil([&] { return (key = pc.keys->ObtainKey("acct-1")).has_value(); }, 20'000);
        answer(key ? KeyPc::Check(*key) : "none");
      }
    }
    stop->Cancel();
    if (waiting.joinable()) waiting.join();
  }
  done = true;
  pump.join();
}

// The second PC, started with pipes to its standard streams.
class Peer : public Tests::SecondProcess {
 public:
  explicit Peer(const std::string& settings) : SecondProcess("KeyPeer.Serve", PeerVariable, settings) {}
};

class TwoPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    if (std::getenv(PeerVariable)) GTEST_SKIP();
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(cloud);
    service.on = true;
    service.check = KeyPc::Check(Key);
    cloud.AddAccount("token-1", "acct-1");
    for (std::string d : {"dev-1", "dev-2"}) cloud.AddDevice("acct-1", d, "secret-" + d);
    holder = std::make_unique<KeyPc>("dev-1");
    holder->account.Record().StoreKey(Key);
    peer = std::make_unique<Peer>(cloud.PeerText());
    ASSERT_TRUE(peer->Started());
    ASSERT_EQ(peer->Ask("await"), "");
  }
  void TearDown() override {
    if (run.joinable()) {
      stop->Cancel();
      run.join();
    }
    peer.reset();
  }
  // Starts the holder's comparison with dev-2 and presses its start at once.
  void StartHolder() {
    run = std::thread([this] {
      holder->keys->Holder().SasRun("dev-2", [this](const KeyCompareHolder::SasView& v) {
        std::lock_guard lock(mu);
        views.push_back(v);
      }, go, stop);
      ended = true;
    });
    go.Started = true;
    go.Fire();
  }
  std::optional<KeyCompareHolder::SasView> Last(Step step) {
    std::lock_guard lock(mu);
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
      if (it->Step == step) return *it;
    }
    return std::nullopt;
  }
  bool PumpUntil(Step step) { return Tests::Pump(*clock, [&] { return Last(step).has_value(); }); }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::KeyService service;
  std::unique_ptr<KeyPc> holder;
  std::unique_ptr<Peer> peer;
  KeyCompareHolder::SasGo go;
  std::shared_ptr<KeyStop> stop = KeyStop::New();
  std::thread run;
  std::atomic<bool> ended{false};
  std::mutex mu;
  std::vector<KeyCompareHolder::SasView> views;
};

TEST_F(TwoPcs, BothReachOneCodeAndTheKeyMovesOnceConfirmed) {
  StartHolder();
  ASSERT_TRUE(PumpUntil(Step::CodeReady));
  std::string code = Last(Step::CodeReady)->Code;
  EXPECT_EQ(code.size(), 7u);
  EXPECT_EQ(peer->Ask("code"), code);

  // The person confirms on the waiting PC and approves on the holder.
  EXPECT_EQ(peer->Ask("confirm"), "");
  EXPECT_EQ(holder->keys->GiveKey("dev-2"), std::nullopt);
  EXPECT_EQ(holder->keys->Requests().Sent().Code, code);
  EXPECT_FALSE(holder->keys->Holder().DoneRec("dev-2"));
  EXPECT_EQ(peer->Ask("obtain"), KeyPc::Check(Key));
  {
    std::lock_guard lock(service.mu);
    EXPECT_TRUE(service.boxes.empty());
  }
  // The holder's run ends once the comparison is gone; a second approval has nothing to send.
  EXPECT_TRUE(Tests::Pump(*clock, [&] { return ended.load(); }));
  EXPECT_TRUE(holder->keys->GiveKey("dev-2").has_value());
}

// The person approves while the waiting PC is slow to take its box: the holder's run ends on
// the key it gave and starts no comparison anew, which would have the box refused.
TEST_F(TwoPcs, TheHolderStopsOnTheKeyItGaveBeforeTheDeviceTakesIt) {
  StartHolder();
  ASSERT_TRUE(PumpUntil(Step::CodeReady));
  EXPECT_EQ(peer->Ask("code"), Last(Step::CodeReady)->Code);
  EXPECT_EQ(peer->Ask("confirm"), "");
  EXPECT_EQ(holder->keys->GiveKey("dev-2"), std::nullopt);
  EXPECT_TRUE(Tests::Pump(*clock, [&] { return ended.load(); })) << "the holder compared again";
  EXPECT_EQ(peer->Ask("obtain"), KeyPc::Check(Key));
}

TEST_F(TwoPcs, AServiceThatSwapsValuesIsFound) {
  const auto otherPair = E2eCrypto::NewKeyPair();
  const auto& otherPub = otherPair.first;
  std::string otherSecret(32, 's');
  struct Case {
    const char* name;
    std::function<void(Json&)> tamper;
    bool mismatch;  // step 3; otherwise the two codes differ
  };
  std::vector<Case> cases = {
      {"public key swapped", [&](Json& j) { j["publicKey"] = otherPub; }, true},
      {"reveal swapped", [&](Json& j) {
         if (j.contains("reveal")) j["reveal"] = Base::Sealing::Base64Encode(std::string(32, 'r'));
       }, true},
      {"key, commitment and reveal swapped", [&](Json& j) {
         j["publicKey"] = otherPub;
         j["commit"] = E2eCrypto::Commit(otherPub, otherSecret);
         if (j.contains("reveal")) j["reveal"] = Base::Sealing::Base64Encode(otherSecret);
       }, false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    service.Tamper = [&](Json& j, const std::string& to) {
      if (to == "holder") each.tamper(j);
    };
    StartHolder();
    if (each.mismatch) {
      ASSERT_TRUE(PumpUntil(Step::Mismatch));
      EXPECT_FALSE(Last(Step::CodeReady));
      EXPECT_FALSE(holder->keys->Holder().DoneRec("dev-2"));
    } else {
      ASSERT_TRUE(PumpUntil(Step::CodeReady));
      EXPECT_NE(peer->Ask("code"), Last(Step::CodeReady)->Code);
    }
    stop->Cancel();
    run.join();
    stop = KeyStop::New();
    go.Started = false;
    std::lock_guard lock(mu);
    views.clear();
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
