// The sign-in against a stranger who guesses an account's password: a client that signed in
// before is held by its own failures alone, with its device proof, wherever the stranger
// guesses from; a stranger bringing a new address for each try spends the budget of the
// clients the account does not know, and the owner's new PC then hears so and gets in by the
// QR sign-in from a device already in; a forged proof or another account's counts as none;
// the owner's right sign-ins spend nothing; and a refused sign-in costs the database nothing.
#include <algorithm>
#include <future>

#include "cloud_service/cloud_hostile_test.h"

namespace Pylonar::Tests {
namespace {

using CloudService::SignInLimits;
using nlohmann::json;

class CloudSignInBudget : public Hostile::CloudHostile {
 protected:
  static constexpr const char* Owner = "owner@example.test";
  static constexpr const char* Password = "correct horse battery";

  CloudService::Reply SignInWith(const std::string& address, const std::string& email, const std::string& password,
                                 const json& proofs = nullptr) {
    CloudService::Request req;
    req.method = "POST";
    req.path = "/identity/signin";
    json body = {{"email", email}, {"password", password}};
    if (!proofs.is_null()) body["proofs"] = proofs;
    req.body = body.dump();
    req.remote = address;
    return service_->Handle(req);
  }
  static json Body(const CloudService::Reply& r) { return json::parse(r.body, nullptr, false); }
  // The device proof a right sign-in from `address` gave.
  std::string ProofFrom(const std::string& address, const std::string& email) {
    auto r = SignInWith(address, email, Password);
    EXPECT_EQ(200, r.status) << r.body;
    const std::string proof = Body(r).value("deviceProof", "");
    EXPECT_FALSE(proof.empty()) << r.body;
    return proof;
  }
  // A stranger trying a wrong password from a new address each time until the budget of the
  // clients the account does not know is spent; the passwords it had checked.
  int SpendTheBudget(const std::string& email, int* address) {
    int checked = 0;
    for (int i = 0; i < 200; ++i) {
      auto r = SignInWith(NewAddress(address), email, "guess " + std::to_string(i));
      if (r.status == 400) {
        ++checked;
        continue;
      }
      EXPECT_EQ(429, r.status) << r.body;
      EXPECT_TRUE(Body(r).value("unknownClients", false)) << r.body;
      return checked;
    }
    ADD_FAILURE() << "the budget of unknown clients was never spent";
    return checked;
  }
  static std::string NewAddress(int* n) {
    const int i = (*n)++;
    return "10.9." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
  }
};

// A stranger with a new address for each try, asking again when each Retry-After it is told
// runs out, beside the owner: the owner's new PC hears that the budget of unknown clients is
// spent and gets in by the QR sign-in from the owner's known device at once; the owner's known
// PC signs in at once from any address with its proof; a proof altered by one character,
// another e-mail address's proof and one that expired count as none.
TEST_P(CloudSignInBudget, AStrangerWithANewAddressPerTryLeavesTheOwnerAWayIn) {
  service_->AddAccount(Owner, Password);
  service_->AddAccount("someone@example.test", Password);
  const std::string known = ProofFrom("10.1.0.1", Owner), others = ProofFrom("10.1.0.2", "someone@example.test");
  const TestDevice device = Register(Owner, "pc-known");
  service_->HoldClock();
  int address = 0;
  int checked = SpendTheBudget(Owner, &address);
  EXPECT_EQ(SignInLimits::NewAddressBurst, checked) << "checked before the budget was spent";
  // The stranger keeps at it for five minutes of the service's clock, each new address asking
  // when it was told it may.
  int64_t next = service_->Now();
  const int64_t start = service_->Now();
  bool ownerIn = false;
  for (int64_t second = 0; second < 300; ++second, service_->AdvanceClock(1000)) {
    while (next <= service_->Now()) {
      auto r = SignInWith(NewAddress(&address), Owner, "a later guess");
      if (r.status == 400) {
        ++checked;
        continue;
      }
      ASSERT_EQ(429, r.status) << r.body;
      next = service_->Now() + 1000 * Body(r).value("retryAfter", 1);
    }
    if (second != 100) continue;
    // The owner's new PC types the right password and is told, in place of a wait that the
    // stranger would take again, that the ways in without a password are left.
    auto refused = SignInWith("10.77.0.1", Owner, Password);
    ASSERT_EQ(429, refused.status) << refused.body;
    EXPECT_TRUE(Body(refused).value("unknownClients", false)) << refused.body;
    // The QR sign-in: the new PC opens a pairing, the known device lets it in.
    auto open = Api("POST", "/pair", json{{"kind", "pc-sign-in"}, {"name", "New PC"}}.dump());
    ASSERT_EQ(200, open.status) << open.body;
    const std::string code = open.Json().value("code", ""), secret = open.Json().value("secret", "");
    ASSERT_EQ(200, As(device, "POST", "/pair/" + code + "/decide", {{"allow", true}}).status);
    auto waited = Api("GET", "/pair/" + code + "/wait", {}, {{"X-Pylonar-Pair-Secret", secret}});
    ASSERT_EQ("done", waited.Json().value("status", "")) << waited.body;
    auto in = Api("POST", "/identity/v1/accounts:signInWithCustomToken",
                  json{{"token", waited.Json().value("customToken", "")}}.dump());
    ASSERT_EQ(200, in.status) << in.body;
    // Known from now on: its proof signs it in past the budget.
    const std::string paired = in.Json().value("deviceProof", "");
    ASSERT_FALSE(paired.empty()) << in.body;
    EXPECT_EQ(200, SignInWith("10.77.0.1", Owner, Password, json::array({paired})).status);
    ownerIn = true;
    EXPECT_LE(service_->Now() - start, 100000 + 30000) << "the owner's new PC waited";
  }
  EXPECT_TRUE(ownerIn);
  EXPECT_LE(checked, SignInLimits::NewAddressBurst + 300 / (3600 / SignInLimits::NewAddressPerHour) + 1)
      << "the stranger's checked guesses";

  // The owner's known PC, at once, from an address of its own and from the stranger's last.
  for (const std::string& from : {std::string("10.78.0.1"), NewAddress(&address)}) {
    auto r = SignInWith(from, Owner, Password, json::array({known}));
    EXPECT_EQ(200, r.status) << from << ": " << r.body;
  }
  // What counts as no proof: each refused as an unknown client is while the budget is spent.
  std::string flippedEnd = known, flippedMac = known;
  flippedEnd.back() = flippedEnd.back() == 'A' ? 'B' : 'A';
  const size_t mac = flippedMac.rfind('.') + 1;
  flippedMac[mac] = flippedMac[mac] == 'A' ? 'B' : 'A';
  std::string otherAccount = known;  // the owner's MAC under the other account's id
  otherAccount.replace(4, otherAccount.find('.', 4) - 4,
                       Body(SignInWith("10.1.0.3", "someone@example.test", Password)).value("uid", ""));
  const std::string issued = known.substr(0, known.rfind('.'));
  const int64_t issuedAt = std::stoll(issued.substr(issued.rfind('.') + 1));
  const std::string earlier =
      issued.substr(0, issued.rfind('.') + 1) + std::to_string(issuedAt - 1) + known.substr(known.rfind('.'));
  struct Case {
    const char* what;
    json proofs;
  } cases[] = {
      {"none", nullptr},
      {"the last character of the MAC changed", json::array({flippedEnd})},
      {"the first character of the MAC changed", json::array({flippedMac})},
      {"another account's proof", json::array({others})},
      {"the owner's MAC under another account", json::array({otherAccount})},
      {"another time than its MAC's", json::array({earlier})},
      {"the proof cut short", json::array({known.substr(0, known.size() - 1)})},
      {"past the proofs one sign-in may carry", json::array({"a", "b", "c", "d", known})},
  };
  for (const Case& c : cases) {
    auto r = SignInWith("10.79.0.1", Owner, Password, c.proofs);
    EXPECT_EQ(429, r.status) << c.what << ": " << r.body;
    EXPECT_TRUE(Body(r).value("unknownClients", false)) << c.what;
  }
  // The near miss of the last: the owner's proof as the last one a sign-in may carry.
  EXPECT_EQ(200, SignInWith("10.79.0.1", Owner, Password, json::array({"a", "b", "c", known})).status);
  // A proof is taken for its lifetime, not a millisecond more.
  service_->AdvanceClock(CloudService::DeviceProofs::LifetimeMs - (service_->Now() - issuedAt));
  EXPECT_EQ(200, SignInWith("10.80.0.1", Owner, Password, json::array({known})).status) << "at its lifetime";
  service_->AdvanceClock(1);
  SpendTheBudget(Owner, &address);
  auto expired = SignInWith("10.80.0.2", Owner, Password, json::array({known}));
  EXPECT_EQ(429, expired.status) << "a millisecond past its lifetime: " << expired.body;
}

// A stranger on the owner's own address (a shared NAT): the owner's known PC signs in there at
// once with its proof, and its own wrong passwords alone hold it, five free and then the
// wait; without its proof it waits as the stranger does.
TEST_P(CloudSignInBudget, AStrangerOnTheOwnersAddressHoldsBackOnlyTheUnknown) {
  Restart({{"rate_limit_per_minute", "20"}});
  service_->AddAccount(Owner, Password);
  const std::string shared = "10.5.0.1";
  std::string proof = ProofFrom(shared, Owner);
  service_->HoldClock();
  int refusedAt = -1;
  for (int i = 0; i < 40 && refusedAt < 0; ++i)
    if (SignInWith(shared, Owner, "guess " + std::to_string(i)).status == 429) refusedAt = i;
  ASSERT_GE(refusedAt, 0) << "the stranger was never held";
  EXPECT_EQ(429, SignInWith(shared, Owner, Password).status) << "the owner without its proof";
  auto in = SignInWith(shared, Owner, Password, json::array({proof}));
  ASSERT_EQ(200, in.status) << in.body;
  proof = Body(in).value("deviceProof", "");
  // The known PC's own failures: five are checked, the sixth waits; the right password after
  // four clears them (the near miss).
  for (int i = 0; i < 4; ++i) EXPECT_EQ(400, SignInWith(shared, Owner, "typo", json::array({proof})).status) << i;
  EXPECT_EQ(200, SignInWith(shared, Owner, Password, json::array({proof})).status) << "after four of its own failures";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(400, SignInWith(shared, Owner, "typo", json::array({proof})).status) << i;
  auto held = SignInWith(shared, Owner, Password, json::array({proof}));
  EXPECT_EQ(429, held.status) << "after five of its own failures";
  EXPECT_FALSE(Body(held).contains("unknownClients")) << held.body;
  service_->AdvanceClock(1000);
  EXPECT_EQ(200, SignInWith(shared, Owner, Password, json::array({proof})).status);
}

// The owner's right sign-ins from one address three seconds apart, more than any budget or
// window holds: none is refused, and the owner's other new PC gets in after them. The same
// count of wrong passwords is held (the near miss).
TEST_P(CloudSignInBudget, TheOwnersRightSignInsSpendNothing) {
  Restart({{"rate_limit_per_minute", "20"}});
  service_->AddAccount(Owner, Password);
  service_->HoldClock();
  for (int i = 0; i < 25; ++i, service_->AdvanceClock(3000)) {
    auto r = SignInWith("10.6.0.1", Owner, Password);
    ASSERT_EQ(200, r.status) << "right sign-in " << i << ": " << r.body;
  }
  EXPECT_EQ(200, SignInWith("10.6.0.2", Owner, Password).status) << "the owner's other new PC";
  int refused = 0;
  for (int i = 0; i < 25; ++i, service_->AdvanceClock(3000))
    refused += SignInWith("10.6.0.3", Owner, "wrong").status == 429 ? 1 : 0;
  EXPECT_GT(refused, 0);
}

// A refusal reads and writes nothing of the database, whatever refused it: the unknown clients'
// budget, an address's own wait, an address's minute, and a check past the password checks'
// queue (503), which also spends nothing of the address's free checks. A service without a server
// beside the test's, so that no sweep of its own runs meanwhile; a check that runs does reach
// the database (the near miss).
TEST_P(CloudSignInBudget, ARefusedSignInCostsTheDatabaseNothing) {
  service_->AddAccount(Owner, Password);
  auto config = MakeConfig();
  config.rateLimitPerMinute = 6;
  config.passwordCost = "interactive";
  config.passwordMemoryMb = 64;
  CloudService::Service quiet(config, CloudService::OpenStore(database_));
  quiet.HoldClock();
  auto signIn = [&](const std::string& address, const std::string& email, const std::string& password) {
    CloudService::Request req;
    req.method = "POST";
    req.path = "/identity/signin";
    req.body = json{{"email", email}, {"password", password}}.dump();
    req.remote = address;
    return quiet.Handle(req);
  };
  auto statements = [&] { return quiet.store().Statements(); };
  int64_t before = statements();
  EXPECT_EQ(400, signIn("10.2.0.1", Owner, "a guess").status);
  EXPECT_GT(statements(), before) << "a checked sign-in reads the account";
  // Five wrong from one address: the sixth waits its turn.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(400, signIn("10.2.0.1", Owner, "a guess").status);
  // Six from one address in a minute, of other e-mail addresses.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(400, signIn("10.2.0.2", "nobody-" + std::to_string(i) + "@example.test", "a guess").status);
  // Twenty from new addresses: the budget.
  for (int i = 0; i < SignInLimits::NewAddressBurst; ++i)
    signIn("10.3.0." + std::to_string(i + 1), "spent@example.test", "a guess");
  struct Case {
    const char* what;
    std::string address, email;
    bool unknownClients;
  } cases[] = {
      {"the address's own wait", "10.2.0.1", Owner, false},
      {"the address's minute", "10.2.0.2", "nobody-new@example.test", false},
      {"the unknown clients' budget", "10.4.0.1", "spent@example.test", true},
  };
  for (const Case& c : cases) {
    before = statements();
    for (int i = 0; i < 10; ++i) {
      auto r = signIn(c.address, c.email, Password);
      ASSERT_EQ(429, r.status) << c.what << ": " << r.body;
      EXPECT_EQ(c.unknownClients, Body(r).value("unknownClients", false)) << c.what;
    }
    EXPECT_EQ(before, statements()) << c.what << ": statements of ten refusals";
  }
  // Every password check taken and its queue full (one check at this memory, eight waiting),
  // by sign-ins of other addresses held as their checks begin: answered 503 without a
  // statement, and spending nothing.
  std::vector<std::future<int>> waiting;
  {
    Hostile::HeldChecks held(quiet.passwords());
    for (int i = 0; i < 1 + 8; ++i)
      waiting.push_back(std::async(std::launch::async, [&, i] {
        return signIn("10.7.0." + std::to_string(i + 1), "held-" + std::to_string(i) + "@example.test", "a guess")
            .status;
      }));
    ASSERT_TRUE(held.WaitHeld(1)) << "the first check never began";
    ASSERT_TRUE(WaitUntil([&] { return quiet.passwords().Waiting() == 1 + 8; }))
        << quiet.passwords().Waiting() << " checks queued";
    before = statements();
    for (int i = 0; i < 6; ++i) {
      auto busy =
          held.AnsweredMeanwhile("a sign-in past the queue", [&] { return signIn("10.2.0.9", Owner, "a guess"); });
      EXPECT_EQ(503, busy.status) << i << ": " << busy.body;
    }
    EXPECT_EQ(before, statements()) << "statements of refusals for want of a check";
  }
  for (auto& w : waiting) EXPECT_EQ(400, w.get());
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(400, signIn("10.2.0.9", Owner, "a guess").status) << "free check " << i << " after the 503s";
  EXPECT_EQ(429, signIn("10.2.0.9", Owner, "a guess").status);
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudSignInBudget, ::testing::Values("sqlite", "postgres"),
                         [](const auto& p) { return p.param; });

}  // namespace
}  // namespace Pylonar::Tests
