#include <gtest/gtest.h>

#include "main/cloud/account/account.h"
#include "main/cloud/account/call_guard.h"
#include "main/cloud/account/endpoints.h"
#include "main/hosts/vault.h"
#include "testsupport/events.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Cloud {
namespace {

const char* Url = "https://api.pylonar.net/v1/devices/abc/keys/9?x=1";

// Fills the window of the key and returns the hold the next call starts.
int64_t HoldAfterBurst(Tests::FakeClock& clock) {
  for (int i = 0; i < CallGuard::CallsPerWindow; ++i) CallGuard::Admit("GET", Url);
  try {
    CallGuard::Admit("GET", Url);
  } catch (const CallHeldException& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
    return e.HeldUntilTick() - clock.TickMs();
  }
  return 0;
}

TEST(CallGuard, HoldsDoubleFrom300sTo3600s) {
  Tests::ScopedFakeClock clock;
  // The guard's windows and holds are the process's: none of an earlier test's counts here.
  CallGuard::ResetForTests();
  EXPECT_EQ(HoldAfterBurst(*clock), 300'000);
  // Held calls fail at once until the hold ends; they are not counted.
  clock->Advance(299'999);
  EXPECT_THROW(CallGuard::Admit("GET", Url), CallHeldException);
  clock->Advance(1);
  // Each hold that starts within an hour of the last one's end lasts twice as long, up to an hour.
  for (int64_t want : {600'000, 1'200'000, 2'400'000, 3'600'000, 3'600'000}) {
    int64_t held = HoldAfterBurst(*clock);
    EXPECT_EQ(held, want);
    clock->Advance(held + CallGuard::RepeatWithinMs - 1);
  }
  // A hold that starts an hour or more after the previous one ended is a first hold again.
  CallGuard::Admit("GET", Url);
  clock->Advance(3'600'000);
  EXPECT_EQ(HoldAfterBurst(*clock), 300'000);
}

TEST(CallGuard, CountsPerKeyWithinTheWindow) {
  Tests::ScopedFakeClock clock;
  // The guard's windows and holds are the process's: none of an earlier test's counts here.
  CallGuard::ResetForTests();
  EXPECT_EQ(CallGuard::Key("GET", Url), "GET api.pylonar.net/v1/devices/abc");
  EXPECT_EQ(CallGuard::Key("PUT", "https://API.pylonar.net:443//v1"), "PUT api.pylonar.net/v1");
  // 120 calls spread so that the oldest leaves the window before each new one: never held.
  for (int i = 0; i < 3 * CallGuard::CallsPerWindow; ++i) {
    CallGuard::Admit("GET", Url);
    clock->Advance(CallGuard::WindowMs / CallGuard::CallsPerWindow);
  }
  // Another key (a fourth segment does not count) is apart from a held one.
  for (int i = 0; i <= CallGuard::CallsPerWindow; ++i) {
    try {
      CallGuard::Admit("POST", Url);
    } catch (const CallHeldException&) {
      EXPECT_EQ(i, CallGuard::CallsPerWindow);
    }
  }
  EXPECT_NO_THROW(CallGuard::Admit("GET", "https://api.pylonar.net/v1/devices/abc/other"));
  EXPECT_THROW(CallGuard::Admit("POST", "https://api.pylonar.net/v1/devices/abc/other"), CallHeldException);
  EXPECT_NO_THROW(CallGuard::Admit("POST", "https://api.pylonar.net/v1/devices/abd"));
}

TEST(CallGuard, ClientHeaderOnlyForTheApiHost) {
  Network::HttpRequest api{"GET", "https://api.pylonar.net/v1/x"};
  CallGuard::AddClientHeader(api);
  ASSERT_EQ(api.headers.size(), 1u);
  EXPECT_EQ(api.headers[0], std::make_pair(std::string(Endpoints::ClientHeader), Endpoints::ClientValue()));
  CallGuard::AddClientHeader(api);
  EXPECT_EQ(api.headers.size(), 1u);
  Network::HttpRequest own{"GET", "https://api.pylonar.net/v1/x", {{"x-pylonar-client", "mine"}}};
  CallGuard::AddClientHeader(own);
  EXPECT_EQ(own.headers.size(), 1u);
  Network::HttpRequest other{"POST", Endpoints::SecureTokenUrl("k")};
  CallGuard::AddClientHeader(other);
  EXPECT_TRUE(other.headers.empty());
}

TEST(AccountTables, RetryDelay) {
  struct Case {
    int attempt;
    int64_t low, high;  // at u = 0 and u just below 1
  } cases[] = {{0, 2400, 3599}, {1, 2400, 3599},   {2, 4800, 7199},   {3, 9600, 14399},
               {4, 19200, 28799}, {5, 38400, 57599}, {6, 48000, 71999}, {40, 48000, 71999}};
  for (const auto& c : cases) {
    EXPECT_EQ(ComparisonPace::RetryDelay(c.attempt, 0.0), c.low) << c.attempt;
    EXPECT_EQ(ComparisonPace::RetryDelay(c.attempt, 0.99999999), c.high) << c.attempt;
    int64_t random = ComparisonPace::RetryDelay(c.attempt);
    EXPECT_GE(random, c.low);
    EXPECT_LE(random, c.high);
  }
}

TEST(AccountTables, RevealWait) {
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  Account account(&vault, nullptr);
  EXPECT_EQ(account.Pace().RevealWait(), 0);
  account.Pace().NoteReveal();
  clock->Advance(10'000);
  account.Pace().NoteReveal();
  EXPECT_EQ(account.Pace().RevealWait(), 0);  // two within the window
  clock->Advance(10'000);
  account.Pace().NoteReveal();
  EXPECT_EQ(account.Pace().RevealWait(), 10'000);  // until 30 s after the oldest
  clock->Advance(10'000);
  EXPECT_EQ(account.Pace().RevealWait(), 0);
  // The oldest leaves the window after 600 s: then only two count.
  account.Pace().NoteReveal();
  clock->Advance(600'000 - 30'000);
  EXPECT_EQ(account.Pace().RevealWait(), 0);
  account.Pace().NoteReveal();
  EXPECT_EQ(account.Pace().RevealWait(), 0);
  clock->Advance(1);
  EXPECT_EQ(account.Pace().RevealWait(), 0);
}

TEST(AccountTables, NetworkErrors) {
  auto of = [](auto e) { return Account::IsNetworkError(std::make_exception_ptr(e)); };
  EXPECT_TRUE(of(Network::HttpError(Network::HttpError::Kind::Timeout, "t")));
  EXPECT_TRUE(of(Network::HttpError(Network::HttpError::Kind::Cancelled, "c")));
  EXPECT_TRUE(of(std::system_error(std::make_error_code(std::errc::connection_reset))));
  EXPECT_FALSE(of(CallHeldException("held", 1)));
  EXPECT_FALSE(of(InvalidOperation("x")));
  EXPECT_FALSE(Account::IsNetworkError(nullptr));
  try {
    try {
      throw Network::HttpError(Network::HttpError::Kind::Connect, "c");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    EXPECT_TRUE(Account::IsNetworkError(std::current_exception()));
  }
}

// ---------------------------------------------------------------------------------------------

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account = std::make_unique<Account>(&vault, nullptr, [this] { return idle.load(); });
  }
  void TearDown() override {
    account.reset();
  }
  // Waits until the loop finished `passes` passes and sits in its wait.
  void WaitIdle(uint64_t passes) {
    ASSERT_TRUE(clock->WaitForTimers([&] { return account->Loop().Passes() == passes && clock->PendingTimers() == 1; }))
        << account->Loop().Passes();
  }

  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  std::atomic<int64_t> idle{0};
  std::unique_ptr<Account> account;
};

TEST_F(LoopTest, WaitLengthFollowsHubWindowAndInput) {
  EXPECT_EQ(account->Activity().LoopWaitMs(), AccountActivity::WaitInactiveMs);
  account->Activity().SetActive(true);
  EXPECT_EQ(account->Activity().LoopWaitMs(), AccountActivity::WaitActiveMs);
  idle = AccountActivity::ActiveInputMs + 1;
  EXPECT_EQ(account->Activity().LoopWaitMs(), AccountActivity::WaitActiveIdleMs);
  account->Activity().SetShown(false);
  EXPECT_EQ(account->Activity().LoopWaitMs(), AccountActivity::WaitInactiveMs);
  account->Activity().SetShown(true);
  account->Activity().SetHubConnected(true);
  EXPECT_EQ(account->Activity().LoopWaitMs(), AccountActivity::WaitHubUpMs);
}

TEST_F(LoopTest, PassesRunInOrderAndWaitOnTheClock) {
  std::mutex mu;
  std::vector<std::string> seen;
  auto step = [&](const char* name, AccountLoop::StepResult result = AccountLoop::StepResult::Continue) {
    return [&, name, result] {
      std::lock_guard lock(mu);
      seen.push_back(name);
      return result;
    };
  };
  // Set out of order: they run in the pass order.
  account->Loop().SetStep(AccountLoop::PassStep::Documents, step("documents"));
  account->Loop().SetStep(AccountLoop::PassStep::Session, step("session"));
  account->Loop().SetStep(AccountLoop::PassStep::Key, step("key"));
  account->Activity().SetActive(true);
  account->Loop().Start();
  WaitIdle(1);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"session", "key", "documents"}));
  }
  // Active with recent input: 180 000 ms.
  clock->Advance(AccountActivity::WaitActiveMs - 1);
  EXPECT_EQ(account->Loop().Passes(), 1u);
  clock->Advance(1);
  WaitIdle(2);

  // A nudge wakes it at once; a nudge during a pass runs the next pass without a wait.
  account->Loop().Nudge("test");
  WaitIdle(3);
  account->Loop().SetStep(AccountLoop::PassStep::Finish, [&] {
    account->Loop().SetStep(AccountLoop::PassStep::Finish, nullptr);
    account->Loop().Nudge("during the pass");
    return AccountLoop::StepResult::Continue;
  });
  account->Loop().WakeSync();
  WaitIdle(5);

  // A step that ends the pass skips the later steps; one that stops the loop ends it.
  {
    std::lock_guard lock(mu);
    seen.clear();
  }
  account->Loop().SetStep(AccountLoop::PassStep::Key, step("key", AccountLoop::StepResult::StopLoop));
  account->Loop().WakeSync();
  ASSERT_TRUE(Tests::WaitUntil([&] { return account->Loop().Passes() == 6 && clock->PendingTimers() == 0; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{"session", "key"}));
}

TEST_F(LoopTest, AFailingStepEndsThePassAndTheLoopGoesOn) {
  std::atomic<int> runs{0};
  account->Loop().SetStep(AccountLoop::PassStep::Session, [&]() -> AccountLoop::StepResult {
    ++runs;
    throw Network::HttpError(Network::HttpError::Kind::Connect, "down");
  });
  account->Loop().SetStep(AccountLoop::PassStep::Finish, [] {
    ADD_FAILURE() << "ran after a failed step";
    return AccountLoop::StepResult::Continue;
  });
  account->Loop().Start();
  WaitIdle(1);
  clock->Advance(AccountActivity::WaitInactiveMs);
  WaitIdle(2);
  // Start again cancels the running loop and begins a new one.
  account->Loop().Start();
  WaitIdle(3);
  account->Loop().Stop();
  EXPECT_EQ(clock->PendingTimers(), 0u);
  EXPECT_EQ(runs, 3);
}

// A loop that one of its own steps stopped (a sign-out inside the pass) still finishes that
// pass when the loop goes: its end waits for it, and so does StopAndWait on a loop that stays
// (its owner's steps go before the loop).
TEST(AccountLoopEnd, ALoopThatStoppedItselfIsWaitedForAtItsEndAndByStopAndWait) {
  // The step's end races the loop's end: many rounds, so that a loop that does not wait shows.
  for (int round = 0; round < 200; ++round) {
    const bool byStopAndWait = round % 2 == 1;
    auto loop = std::make_unique<AccountLoop>([] { return int64_t{60'000}; });
    ::Pylonar::Tests::Gate stopped, release;
    std::atomic<bool> finished{false};
    loop->SetStep(AccountLoop::PassStep::Session, [&] {
      loop->Stop();
      stopped.Open();
      release.WaitFor(20000);
      finished = true;
      return AccountLoop::StepResult::StopLoop;
    });
    loop->Start();
    ASSERT_TRUE(stopped.WaitFor(20000));
    // The end raises LoopStopping before it waits for the loop's threads: the step goes on then.
    loop->LoopStopping.connect([&] { release.Open(); });
    if (byStopAndWait) loop->StopAndWait();
    else loop.reset();
    ASSERT_TRUE(finished) << "round " << round;
  }
}

}  // namespace
}  // namespace Pylonar::Cloud
