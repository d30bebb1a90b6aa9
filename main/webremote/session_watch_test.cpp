// A browser session's clocks on the fake clock, with a recording session: the hello wait,
// the relay deadline and its renewals, and the silences that end a quick or a gateway session.
#include "main/webremote/session_watch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using Why = SessionWatch::Why;

// Shared with the watch's closures: a renewal's worker may outlive the test's steps.
struct Watched : std::enable_shared_from_this<Watched> {
  std::atomic<bool> hello{false}, relayed{false}, ended{false};
  std::atomic<int> renewals{0};
  std::mutex mu;
  std::vector<Why> ends;
  Json renewal;  // what the next renewal answers

  std::shared_ptr<SessionWatch> Start(int64_t deadline, bool quick = false, bool gateway = false, bool renews = true) {
    auto w = std::make_shared<SessionWatch>(deadline);
    SessionWatch::Watched s;
    auto self = shared_from_this();
    s.helloSeen = [self] { return self->hello.load(); };
    s.relayed = [self] { return self->relayed.load(); };
    s.ended = [self] { return self->ended.load(); };
    s.end = [this, self](Why why) {
      std::lock_guard lock(mu);
      ends.push_back(why);
      ended = true;
    };
    if (renews)
      s.renew = [this, self] {
        std::lock_guard lock(mu);
        ++renewals;
        return renewal;
      };
    s.quick = quick;
    s.gateway = gateway;
    w->Start(std::move(s));
    return w;
  }
  std::vector<Why> Ends() {
    std::lock_guard lock(mu);
    return ends;
  }
};

const Json Servers = Json::array({Json{{"urls", Json::array({"turn:127.0.0.1:9"})}, {"username", "u"}, {"credential", "c"}}});

TEST(SessionWatch, NoHelloWithin20SecondsEndsTheSession) {
  Tests::ScopedFakeClock clock;
  auto lateP = std::make_shared<Watched>(), greetedP = std::make_shared<Watched>();
  Watched &late = *lateP, &greeted = *greetedP;
  auto w = late.Start(0);
  auto g = greeted.Start(0);
  greeted.hello = true;
  clock->Advance(SessionWatch::HelloWaitMs - 1);
  EXPECT_TRUE(late.Ends().empty());
  clock->Advance(1);
  EXPECT_EQ(late.Ends(), std::vector<Why>{Why::NoHello});
  EXPECT_TRUE(greeted.Ends().empty());
  // A stopped watch ends nothing.
  auto stoppedP = std::make_shared<Watched>();
  Watched& stopped = *stoppedP;
  auto s = stopped.Start(0);
  s->Stop();
  clock->Advance(SessionWatch::HelloWaitMs);
  EXPECT_TRUE(stopped.Ends().empty());
}

TEST(SessionWatch, ARelayedSessionRenewsBelow230SecondsAndEndsPastItsDeadline) {
  Tests::ScopedFakeClock clock;
  auto rP = std::make_shared<Watched>();
  Watched& r = *rP;
  r.hello = r.relayed = true;
  r.renewal = Json{{"ttl", 600}, {"iceServers", Servers}};
  const int64_t start = clock->TickMs();
  auto w = r.Start(start + 300'000);
  // At 70 s exactly 230 s are left: no renewal yet; the step at 75 s renews.
  clock->Advance(70'000);
  EXPECT_EQ(r.renewals.load(), 0);
  clock->Advance(5'000);
  ASSERT_TRUE(Tests::WaitUntil([&] { return w->Deadline() == start + 75'000 + 600'000; }));
  EXPECT_EQ(r.renewals.load(), 1);
  // An answer without servers or without a time to live renews nothing; tries are 15 s apart.
  for (const Json& bad : {Json{{"ttl", 600}}, Json{{"iceServers", Servers}}, Json{{"ttl", 0}, {"iceServers", Servers}}}) {
    {
      std::lock_guard lock(r.mu);
      r.renewal = bad;
    }
    const int before = r.renewals.load();
    const int64_t deadline = w->Deadline();
    // The step that first finds less than 230 s left tries; the next two (10 s) do not.
    while (w->Deadline() - clock->TickMs() >= SessionWatch::RenewBeforeMs) clock->Advance(SessionWatch::StepMs);
    ASSERT_TRUE(Tests::WaitUntil([&] { return r.renewals.load() == before + 1; })) << bad.dump();
    clock->Advance(SessionWatch::StepMs);
    clock->Advance(SessionWatch::StepMs);
    EXPECT_EQ(r.renewals.load(), before + 1) << bad.dump();
    EXPECT_EQ(w->Deadline(), deadline) << bad.dump();
    // The try 15 s later renews, for the next case.
    {
      std::lock_guard lock(r.mu);
      r.renewal = Json{{"ttl", 600}, {"iceServers", Servers}};
    }
    clock->Advance(SessionWatch::StepMs);
    ASSERT_TRUE(Tests::WaitUntil([&] { return w->Deadline() > deadline; })) << bad.dump();
  }
  {
    std::lock_guard lock(r.mu);
    r.renewal = Json{{"error", "no more"}};
  }
  const int64_t deadline = w->Deadline();
  while (clock->TickMs() + SessionWatch::StepMs <= deadline) clock->Advance(SessionWatch::StepMs);
  EXPECT_TRUE(r.Ends().empty());
  clock->Advance(SessionWatch::StepMs);
  EXPECT_EQ(r.Ends(), std::vector<Why>{Why::RelayTimeOver});
}

TEST(SessionWatch, ADirectSessionKeepsNoDeadlineAndTheDeadlineMovesOnlyEarlier) {
  Tests::ScopedFakeClock clock;
  auto dP = std::make_shared<Watched>();
  Watched& d = *dP;
  d.hello = true;
  const int64_t start = clock->TickMs();
  auto w = d.Start(start + 10'000);
  clock->Advance(60'000);
  EXPECT_TRUE(d.Ends().empty());
  EXPECT_EQ(d.renewals.load(), 0);
  w->ShortenDeadline(start + 200'000);
  EXPECT_EQ(w->Deadline(), start + 10'000);
  w->ShortenDeadline(start + 5'000);
  EXPECT_EQ(w->Deadline(), start + 5'000);
  auto none = std::make_shared<SessionWatch>(0);
  none->ShortenDeadline(start + 200'000);
  EXPECT_EQ(none->Deadline(), start + 200'000);
}

TEST(SessionWatch, QuickAndGatewaySessionsEndWhenTheirBrowserFallsSilent) {
  struct Case {
    const char* what;
    bool quick, gateway, hello, pings;
    int64_t silence;  // the silence that ends it; 0: none does
  } cases[] = {
      {"quick", true, false, true, false, SessionWatch::QuickSilenceMs + 1},
      {"gateway", false, true, true, false, SessionWatch::GatewaySilenceMs},
      {"quick before its hello", true, false, false, false, 0},
      {"plain", false, false, true, false, 0},
      // A page that pings every second and then says nothing has died with its link up.
      {"plain, its browser pinging", false, false, true, true, SessionWatch::PingedSilenceMs + 1},
      {"pinging before its hello", false, false, false, true, 0},
  };
  for (const auto& c : cases) {
    Tests::ScopedFakeClock clock;
    auto sP = std::make_shared<Watched>();
    Watched& s = *sP;
    s.hello = c.hello;
    auto w = s.Start(0, c.quick, c.gateway, false);
    if (c.pings) w->PingsSaid();
    auto silentEnds = [&] {
      const auto ends = s.Ends();
      return std::count(ends.begin(), ends.end(), Why::Silent);
    };
    // Heard just short of the silence, then stepped through the whole silence but 1 ms.
    const int64_t limit = c.silence ? c.silence : SessionWatch::GatewaySilenceMs;
    clock->Advance(limit - 1);
    w->Heard();
    clock->Advance(limit - 1);
    w->Step();
    EXPECT_EQ(silentEnds(), 0) << c.what;
    clock->Advance(1);
    w->Step();
    EXPECT_EQ(silentEnds(), c.silence ? 1 : 0) << c.what;
  }
}

}  // namespace
}  // namespace Pylonar::Web
