// The key's lifecycle and its boxes against the cloud double: ObtainKey over the service's
// answers, hand-out by MAC and asks, and the receiving device's checks of a box.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "main/base/lang.h"

#include "main/cloud/keys/key_service_test_support.h"
#include "main/cloud/keys/key_wire.h"
#include "main/cloud/keys/key_test_support.h"

namespace Pylonar::Cloud {
namespace {

using Json = nlohmann::json;
using Tests::KeyPc;
const std::string KeyA(32, '\x0a'), KeyB(32, '\x0b');

// One PC, dev-1, against the cloud double. The PC is declared last and so destroyed first, while
// the clock, the double and the service it talks to still exist.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a connection the other end has closed would otherwise end the whole test process
    // instead of failing one call.
    std::signal(SIGPIPE, SIG_IGN);
    std::string why;
    if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
    service.Attach(cloud);
    cloud.AddAccount("token-1", "acct-1");
    for (std::string d : {"dev-1", "dev-2"}) cloud.AddDevice("acct-1", d, "secret-" + d);
    pc = std::make_unique<KeyPc>("dev-1");
  }
  AccountKeys& keys() { return *pc->keys; }
  Account& account() { return pc->account; }
  // The comparison values a waiting device keeps once it has seen the holder's nonce.
  void Received(const std::string& key) {
    // Asked for first so that the entry holds the secret; PendingSasCode needs it together with
    // the nonce and check added below.
    account().Registration().SasSecret("acct-1");
    account().Record().EditRecord([&](Json& r) {
      r[AccountRecord::DeviceKeysEntry][KeyNames::ReceivedNonceMember] = Base::Sealing::Base64Encode(std::string(32, 'n'));
      r[AccountRecord::DeviceKeysEntry][KeyNames::ReceivedCheckMember] = KeyPc::Check(key);
    });
  }
  // The box is bound to acct-1 and dev-1, while the public key is the caller's choice, so a test
  // can also seal to a key this PC cannot open.
  void BoxFor(const std::string& key, const std::string& publicKey) {
    std::lock_guard lock(service.mu);
    service.boxes["dev-1"] = Json{{"box", E2eCrypto::Box(publicKey, key, "acct-1", "dev-1")}};
  }

  Tests::ScopedFakeClock clock;
  Tests::CloudDouble cloud;
  Tests::KeyService service;
  std::unique_ptr<KeyPc> pc;
};

TEST_F(Keys, ObtainKeyFollowsTheServiceAndTheStoredCheck) {
  struct Case {
    const char* name;
    int status;  // of the status resource
    bool on;
    // An empty string means the value is absent: the key the service holds, the PC's local and
    // previous keys, and the check values stored here and given by the service.
    std::string serviceKey, local, previous, storedCheck, serviceCheck;
    std::optional<std::string> result;
    // From here on the state expected after the call: whether the service is distrusted, which
    // previous key and check remain, and whether the device key entry survives.
    bool distrust;
    std::optional<std::string> previousAfter;
    std::optional<std::string> checkAfter;
    bool deviceKeysKept;
  };
  const std::string a = KeyPc::Check(KeyA), b = KeyPc::Check(KeyB);
  // In the third row the service says off and offers KeyB while the stored check belongs to KeyA:
  // no key results, distrust is set and KeyA moves to the previous key. In the seventh, the local
  // KeyB fails the check but the previous KeyA passes, so KeyA becomes the local key again.
  const std::vector<Case> cases = {
      {"off, no check: the service key is taken", 200, false, KeyB, KeyA, "", "", "", KeyB, false, {}, {}, false},
      {"404 is off with no object", 404, false, KeyB, "", "", "", "", KeyB, false, {}, {}, false},
      {"off with another key than the check", 200, false, KeyB, KeyA, "", a, "", std::nullopt, true, KeyA, {}, false},
      {"off with no key but a check", 200, false, "", KeyA, "", a, "", std::nullopt, true, KeyA, {}, false},
      {"off with the checked key: check dropped", 200, false, KeyA, KeyA, "", a, "", KeyA, false, {}, {}, false},
      {"on, the local key matches", 200, true, "", KeyA, "", "", a, KeyA, false, {}, a, true},
      {"on, the previous key matches", 200, true, "", KeyB, KeyA, "", a, KeyA, false, {}, a, false},
      {"on, nothing matches: check kept, box asked", 200, true, "", KeyB, "", "", a, std::nullopt, false, KeyB, a, true},
      {"on, empty check value: no check entry", 200, true, "", "", "", "", "", std::nullopt, false, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one record, so what the row before left has to go first; otherwise an absent
    // value in this row would still be present.
    account().Record().EditRecord([](Json& r) {
      for (const char* e : {AccountRecord::KeyEntry, AccountRecord::CheckEntry, KeyNames::PreviousKeyEntry}) r.erase(e);
    });
    // Makes sure the entry exists at the start of each row, so that its absence afterwards shows
    // that ObtainKey dropped it.
    account().Registration().DeviceKeys("acct-1");
    if (!c.local.empty()) account().Record().StoreKey(c.local);
    if (!c.previous.empty()) account().Record().PutSealed(KeyNames::PreviousKeyEntry, AccountRecord::ValueMember,
                                                 Base::Sealing::Base64Encode(c.previous));
    if (!c.storedCheck.empty()) keys().StoreCheck(c.storedCheck);
    {
      std::lock_guard lock(service.mu);
      service.on = c.on;
      service.check = c.serviceCheck;
      service.heldKey = c.serviceKey.empty() ? "" : Base::Sealing::Base64Encode(c.serviceKey);
    }
    // Answers with the row's own status, which the 404 row needs. The handler holds a reference to
    // the row and is registered anew for each one.
    cloud.On("GET", KeyNames::StatusPath, [&](const Tests::CloudDouble::Request&) {
      return Tests::CloudDouble::Answer{c.status, Json{{"on", c.on}, {"keyCheck", c.serviceCheck}}.dump()};
    });
    // The counter runs on over the rows, so the check below uses the difference: one box request
    // when the service is on and no stored key fits, none otherwise.
    size_t boxGets = service.boxGets;
    EXPECT_EQ(keys().ObtainKey("acct-1"), c.result);
    EXPECT_EQ(keys().Distrust(), c.distrust);
    // Distrust counts as on: a service that claims off against the stored check does not switch
    // the PC's own view to off.
    EXPECT_EQ(keys().E2eOn(), c.on || c.distrust);
    EXPECT_EQ(keys().PreviousKey(), c.previousAfter);
    EXPECT_EQ(account().Record().StoredCheck(), c.checkAfter);
    EXPECT_EQ(account().Record().RecordCopy().contains(AccountRecord::DeviceKeysEntry), c.deviceKeysKept);
    if (c.result) {
      EXPECT_EQ(account().Record().LocalKey(), c.result);
    }
    EXPECT_EQ(service.boxGets - boxGets, c.on && !c.result ? 1u : 0u);
  }
  cloud.On("GET", KeyNames::StatusPath, [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{500, "{}"};
  });
  // Unlike 404, a 500 does not say that encryption is off. It must surface as an error, or a
  // passing failure could be taken for a change of mode.
  EXPECT_THROW(keys().ObtainKey("acct-1"), InvalidOperation);
}

TEST_F(Keys, TurningOnAndOffAndTheReset) {
  // Without a local key there is nothing to protect, and this answer comes before the code
  // matters.
  EXPECT_EQ(keys().E2eTurnOn("AAAA-BBBB"), KeyWire::NoKeyText());
  account().Record().StoreKey(KeyA);
  std::string code = E2eCrypto::Grouped(std::string(20, '\x33'));
  // A malformed code is turned down on this PC; the count below shows that no request went out.
  EXPECT_TRUE(keys().E2eTurnOn("not a code").has_value());
  EXPECT_EQ(cloud.Count("PUT", KeyNames::StatusPath), 0u);
  EXPECT_EQ(keys().E2eTurnOn(code), std::nullopt);
  EXPECT_TRUE(service.on);
  EXPECT_EQ(service.check, KeyPc::Check(KeyA));
  EXPECT_EQ(keys().ObtainKey("acct-1"), KeyA);

  // The reset keeps the old key as the previous key.
  EXPECT_EQ(keys().E2eReset(code), std::nullopt);
  // Stopped before the record is read, so that no pass of the account loop can change it between
  // the checks.
  account().Loop().Stop();
  auto fresh = account().Record().LocalKey();
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, KeyA);
  EXPECT_EQ(service.check, KeyPc::Check(*fresh));
  EXPECT_EQ(keys().PreviousKey(), KeyA);

  EXPECT_EQ(keys().E2eTurnOff(), std::nullopt);
  EXPECT_FALSE(service.on);
  // Turning off gives the service the key made by the reset, not KeyA, and the local check value
  // goes with it.
  EXPECT_EQ(service.heldKey, Base::Sealing::Base64Encode(*fresh));
  EXPECT_FALSE(account().Record().StoredCheck());

  // A refused change keeps the local state.
  cloud.On("PUT", KeyNames::StatusPath, [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{409, R"({"error":"old-devices","devices":[{"name":"Old PC"},7]})"};
  });
  try {
    keys().E2eTurnOn(code);
    ADD_FAILURE() << "no E2eOldDevices";
  } catch (const E2eOldDevices& e) {
    // The list in the answer also holds the bare number 7, which is passed over instead of
    // spoiling the names.
    EXPECT_EQ(e.devices, std::vector<std::string>{"Old PC"});
  }
  EXPECT_FALSE(keys().E2eOn());
  EXPECT_FALSE(account().Record().StoredCheck());
}

TEST_F(Keys, HandOutBoxesVouchedRequestsAndAsksForTheRest) {
  account().Record().StoreKey(KeyA);
  auto [pub3, priv3] = E2eCrypto::NewKeyPair();
  auto [pub4, priv4] = E2eCrypto::NewKeyPair();
  {
    std::lock_guard lock(service.mu);
    service.on = true;
    service.check = KeyPc::Check(KeyA);
    // Each entry takes another path: dev-3 proves with its MAC that it knows KeyA and gets a box;
    // dev-4 has no MAC and dev-6 a wrong one, so both become asks; dev-5 is not pending and is
    // left out; dev-1 is this PC itself.
    service.requests = Json{
        {"dev-3", {{"deviceId", "dev-3"}, {"publicKey", pub3}, {"mac", E2eCrypto::KeyProof(KeyA, "acct-1", "dev-3", pub3)}}},
        {"dev-4", {{"deviceId", "dev-4"}, {"publicKey", pub4}, {"pending", true}, {"name", "Laptop"}}},
        {"dev-5", {{"deviceId", "dev-5"}, {"publicKey", pub4}, {"pending", false}}},
        {"dev-6", {{"deviceId", "dev-6"}, {"publicKey", pub4}, {"mac", "AAAA"}, {"pending", true}}},
        {"dev-1", {{"deviceId", "dev-1"}, {"publicKey", pub4}, {"pending", true}}},
    };
  }
  int asked = 0;
  keys().Requests().KeyAsked.connect([&] { ++asked; });
  keys().HandOutKey();
  {
    std::lock_guard lock(service.mu);
    ASSERT_EQ(service.boxes.size(), 1u);
    // Opening with dev-3's private key shows that the box was sealed to the key in its request and
    // bound to its account and device id.
    auto opened = E2eCrypto::Unbox(service.boxes["dev-3"]["box"].get<std::string>(), priv3, pub3, "acct-1", "dev-3");
    EXPECT_EQ(opened, KeyA);
    EXPECT_FALSE(service.boxes["dev-3"].contains("mac"));
  }
  EXPECT_EQ(keys().Requests().Asks(), (std::vector<KeyRequests::KeyAsk>{{"dev-4", "Laptop"}, {"dev-6", ""}}));
  // Two new asks arrive in one pass and raise a single signal, since it stands for the list and
  // not for each entry.
  EXPECT_EQ(asked, 1);
  keys().HandOutKey();
  EXPECT_EQ(asked, 1);  // the same list raises nothing

  // A dismissed ask stays away for 10 minutes although the service still lists it.
  keys().Requests().HideAsk("dev-4");
  keys().HandOutKey();
  EXPECT_EQ(keys().Requests().Asks().size(), 1u);
  (*clock).Advance(KeyFigures::HideAskMs - 1);
  keys().HandOutKey();
  EXPECT_EQ(keys().Requests().Asks().size(), 1u);
  (*clock).Advance(1);
  // The limit is exact: one millisecond earlier dev-4 was still hidden, and at HideAskMs it is
  // listed again.
  keys().HandOutKey();
  EXPECT_EQ(keys().Requests().Asks().size(), 2u);

  // A key that does not match the service's check value hands out nothing.
  service.check = KeyPc::Check(KeyB);
  // The box for dev-3 from the earlier passes has to go, or the check for an empty set would say
  // nothing about this pass.
  service.boxes.clear();
  keys().HandOutKey();
  EXPECT_TRUE(service.boxes.empty());
  // The asks stay listed although nothing may be handed out at the moment.
  EXPECT_EQ(keys().Requests().Asks().size(), 2u);
}

TEST_F(Keys, ABadBoxReplacesTheDeviceKeyPair) {
  {
    std::lock_guard lock(service.mu);
    service.on = true;
    service.check = KeyPc::Check(KeyA);
  }
  auto stranger = E2eCrypto::NewKeyPair();
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  std::vector<Case> cases = {
      {"sealed to another public key", [&] { Received(KeyA); BoxFor(KeyA, stranger.first); }},
      {"matches the service, not the comparison", [&] {
         // The box holds KeyA, as the service's check says, but the comparison was made over
         // KeyB's check. Agreement with the service alone must not be enough.
         Received(KeyB);
         BoxFor(KeyA, account().Registration().DeviceKeys("acct-1").first);
       }},
      {"no comparison seen", [&] { BoxFor(KeyA, account().Registration().DeviceKeys("acct-1").first); }},
      {"not Base64", [&] {
         Received(KeyA);
         std::lock_guard lock(service.mu);
         service.boxes["dev-1"] = Json{{"box", "%%%"}};
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a device key entry. The one with no comparison depends on it, as
    // the nonce of the case before would otherwise still be there.
    account().Record().EditRecord([](Json& r) { r.erase(AccountRecord::DeviceKeysEntry); });
    c.arrange();
    // Read after arranging, because the pair is made anew there once the entry has been erased.
    std::string before = account().Registration().DeviceKeys("acct-1").first;
    size_t puts = cloud.Count("PUT", "/devices/dev-1");
    EXPECT_EQ(keys().ObtainKey("acct-1"), std::nullopt);
    EXPECT_NE(account().Registration().DeviceKeys("acct-1").first, before);
    // Exactly one announcement follows, so the service learns the new public key and later boxes
    // can be sealed to it.
    EXPECT_EQ(cloud.Count("PUT", "/devices/dev-1"), puts + 1);
    EXPECT_FALSE(account().Record().LocalKey());
    EXPECT_FALSE(keys().Waiter().SasPending());
  }
}

TEST_F(Keys, AValidBoxWaitsForTheConfirmationThenGoesAway) {
  {
    std::lock_guard lock(service.mu);
    service.on = true;
    service.check = KeyPc::Check(KeyA);
  }
  // The comparison values come first and the box is then sealed to this PC's own public key, so
  // just the person's confirmation is lacking.
  Received(KeyA);
  BoxFor(KeyA, account().Registration().DeviceKeys("acct-1").first);
  int taken = 0;
  keys().Waiter().KeyTaken.connect([&] { ++taken; });

  EXPECT_EQ(keys().ObtainKey("acct-1"), std::nullopt);
  EXPECT_TRUE(keys().Waiter().SasPending());
  EXPECT_EQ(taken, 1);
  // The fallback "?" makes the check fail when both sides have no code, which two empty strings
  // would let pass.
  EXPECT_EQ(keys().Waiter().ShownCode(), keys().Waiter().PendingSasCode("acct-1").value_or("?"));
  EXPECT_EQ(keys().Waiter().ShownCode().size(), 7u);
  EXPECT_EQ(keys().ObtainKey("acct-1"), std::nullopt);  // the same box, still unconfirmed
  // Meeting the same box again does not raise KeyTaken, since SetPending signals changes only.
  EXPECT_EQ(taken, 1);
  // An unconfirmed box stays at the service, so the PC can fetch it again after the confirmation.
  EXPECT_EQ(service.boxes.size(), 1u);

  uint64_t passes = account().Loop().Passes();
  keys().Waiter().ConfirmSas();
  EXPECT_FALSE(keys().Waiter().SasPending());
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(account().Loop().Passes(), passes);  // no loop runs in this test; only its signal is fired

  EXPECT_EQ(keys().ObtainKey("acct-1"), KeyA);
  EXPECT_EQ(account().Record().LocalKey(), KeyA);
  EXPECT_EQ(account().Record().StoredCheck(), KeyPc::Check(KeyA));
  EXPECT_TRUE(service.boxes.empty());
  // The box is deleted at the service once the key is stored, and the device key entry used to
  // open it is dropped as well.
  EXPECT_EQ(cloud.Count("DELETE", "/devices/dev-1/box"), 1u);
  EXPECT_FALSE(account().Record().RecordCopy().contains(AccountRecord::DeviceKeysEntry));
}

TEST_F(Keys, TheKeyWaitFollowsHubActivityAndDistrust) {
  struct Case {
    const char* name;
    bool hub, active, distrust;
    int64_t waitMs;
  };
  for (const Case& c : std::vector<Case>{{"no hub, active", false, true, false, KeyFigures::ActiveWaitMs},
                                         {"no hub, idle", false, false, false, KeyFigures::IdleWaitMs},
                                         {"hub, active", true, true, false, KeyFigures::HubActiveWaitMs},
                                         {"hub, idle", true, false, false, KeyFigures::HubIdleWaitMs},
                                         {"distrust", false, true, true, KeyFigures::DistrustWaitMs}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(service.mu);
      // The service's answer has to agree with the flags set below: in the distrust row it says
      // off, in the others on with no box ready.
      service.on = !c.distrust;
    }
    keys().SetE2e(true, c.distrust);
    account().Activity().SetHubConnected(c.hub);
    account().Activity().SetActive(c.active);
    AccountState pending = AccountState::Of(AccountState::Kind::KeyPending);
    account().SetState(pending);
    // The count runs on over the rows, so each row compares with its own starting value.
    size_t before = cloud.Count("GET", KeyNames::StatusPath);
    auto stop = KeyStop::New();
    std::atomic<bool> ended{false};
    std::thread loop([&] {
      keys().AwaitKeyLoop(stop);
      ended = true;
    });
    // The loop asks the status once per wait and goes on waiting (no box is ready).
    ASSERT_TRUE((*clock).WaitForTimers([&] { return (*clock).PendingTimers() > 0; }));
    (*clock).Advance(c.waitMs - 1);
    // One millisecond before the end of the wait no request may have gone out; the last step must
    // bring exactly one. This pins the wait to the row's figure from both sides.
    EXPECT_EQ(cloud.Count("GET", KeyNames::StatusPath), before);
    (*clock).Advance(1);
    EXPECT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("GET", KeyNames::StatusPath) == before + 1; }));
    stop->Cancel();
    loop.join();
    EXPECT_TRUE(ended);
  }
}

}  // namespace
}  // namespace Pylonar::Cloud

namespace Pylonar::Cloud {
namespace {

// The limits of a comparison: nonces per holder run and per waiting device, reveals of the
// waiting side.
TEST_F(Keys, NonceAndRevealLimits) {
  account().Record().StoreKey(KeyA);
  auto [pub, priv] = E2eCrypto::NewKeyPair();
  {
    std::lock_guard lock(service.mu);
    // Gives dev-2 a public key and a matching commitment, so the holder gets as far as sending a
    // nonce.
    service.sas["dev-2"] = Json{{"publicKey", pub}, {"commit", E2eCrypto::Commit(pub, std::string(32, 's'))}};
    // The waiting device never echoes a nonce: every attempt ends and the holder tries anew.
    service.Tamper = [](Json& j, const std::string&) {
      if (j.contains("nonce")) j["nonce"] = "elsewhere";
    };
  }
  auto runOnce = [&] {
    KeyCompareHolder::SasGo go;
    // Set before the run, so that it does not wait for someone to press start; the run is on this
    // thread and nobody else could.
    go.Started = true;
    std::vector<KeyCompareHolder::SasView> views;
    keys().Holder().SasRun("dev-2", [&](const KeyCompareHolder::SasView& v) { views.push_back(v); }, go, KeyStop::New());
    return views.empty() ? KeyCompareHolder::SasView{} : views.back();
  };
  const std::string tooMany = Base::Lang::Tr("코드 비교 시도가 너무 많습니다. 잠시 후 다시 시도하세요.");
  // Three nonces in one run, the fourth refused before it is sent; six per device in 10 min.
  for (size_t posts : {3u, 6u, 6u}) {
    KeyCompareHolder::SasView last = runOnce();
    EXPECT_EQ(last.Step, KeyCompareHolder::SasStep::Failed);
    EXPECT_EQ(last.Message, tooMany);
    // The first run sends three nonces and the second three more, making six. The third is refused
    // before it sends, so the count stays at six and the message is the same.
    EXPECT_EQ(cloud.Count("POST", "/devices/dev-2/sas"), posts);
  }
  (*clock).Advance(KeyFigures::DeviceNonceWindowMs + 1);
  runOnce();
  // With the window over the device limit is free again, but the limit of three per run still
  // holds: six and three make nine.
  EXPECT_EQ(cloud.Count("POST", "/devices/dev-2/sas"), 9u);
}

TEST_F(Keys, TheWaitingSideRevealsAtMostThreeTimesIn30Seconds) {
  {
    std::lock_guard lock(service.mu);
    service.on = true;
    service.check = KeyPc::Check(KeyA);
  }
  // Announces dev-1 to the service first; the nonce and check written below play the holder's part
  // in that comparison.
  account().Registration().PutDevice();
  {
    std::lock_guard lock(service.mu);
    service.sas["dev-1"]["nonce"] = Base::Sealing::Base64Encode(std::string(32, 'n'));
    service.sas["dev-1"]["keyCheck"] = KeyPc::Check(KeyA);
  }
  // Every reveal is refused without a restart marker: the waiting side tries again after 2 s.
  cloud.On("PUT", "/devices/dev-1/sas", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{503, "{}"};
  });
  auto stop = KeyStop::New();
  // SasWait blocks until it is stopped, so it has a thread of its own while this one moves the
  // fake clock.
  std::thread waiting([&] { keys().Waiter().SasWait("acct-1", stop); });
  auto reveals = [&] { return cloud.Count("PUT", "/devices/dev-1/sas"); };
  // Without the limit a reveal would follow every 2 s; the fourth waits until 30 s after the first.
  EXPECT_TRUE(Tests::Pump(*clock, [&] { return reveals() >= 1; }, 100));
  int64_t first = Sys::TickMs();
  EXPECT_TRUE(Tests::Pump(*clock, [&] { return reveals() >= 3; }, 100));
  EXPECT_TRUE(Tests::Pump(*clock, [&] { return reveals() >= 4; }, 100));
  // With a retry pause of 2 s this asks for at least 24 s, while four unlimited reveals would span
  // about 6 s. It stays below 30 s because the pump moves the clock in steps and the first reveal
  // may be noticed late.
  EXPECT_GE(Sys::TickMs() - first, KeyFigures::RevealRetryMs * 2 + 20'000);
  EXPECT_EQ(reveals(), 4u);
  stop->Cancel();
  waiting.join();
}

}  // namespace
}  // namespace Pylonar::Cloud
