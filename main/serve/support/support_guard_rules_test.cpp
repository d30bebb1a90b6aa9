// The rules of the take-over guard and of its serving, each beside its near miss (the rule just
// met and just broken): loosening any of them turns one row of the table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "main/serve/support/support_guard.h"
#include "main/webremote/support/support_serving.h"
#include "main/webremote/game/pointer_helpers.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using Web::Game::PointerHelpers;
using Web::Game::WindowDesk;

// The desktop of the pointer rule: the shared window 10 (its top-level 1) covers x < 100, a
// child of it (11) x 100..199, another program's top-level 2 x 200..299, this program's own
// window 3 x 300..399, nothing beyond.
struct Desk final : WindowDesk {
  std::optional<std::pair<int32_t, int32_t>> Cursor() override { return std::nullopt; }
  Handle TopLevelAt(int32_t x, int32_t) override { return x < 100 ? 10 : x < 200 ? 11 : x < 300 ? 2 : x < 400 ? 3 : 0; }
  Handle TopLevelOf(Handle w) override { return w == 10 || w == 11 ? 1 : w; }
  Handle Foreground() override { return 0; }
  bool OwnWindow(Handle w) override { return w == 3; }
};

// One serving's control over a guard whose hooks work or not; `released` counts what the
// helper held being let go.
struct Serving {
  std::shared_ptr<SupportGuard> guard = std::make_shared<SupportGuard>();
  int released = 0;
  std::unique_ptr<SupportControl> control;
  Serving(bool hooks, bool given) {
    guard->ReportNeighbours(hooks, hooks ? "" : "raw events refused");
    control = std::make_unique<SupportControl>(guard, given, [this] { ++released; });
  }
};

// Whether the guard takes a press for the person's when the window's origin is `origin` and,
// without one, the last local press was `localAgoMs` ago (-1: none) and an injected press came
// `injectedAgoMs` ago (-1: none).
bool PersonPressed(SupportGuard::Origin origin, int64_t localAgoMs, int64_t injectedAgoMs) {
  Tests::ScopedFakeClock clock;
  SupportGuard guard;
  std::multimap<int64_t, bool> presses;  // ago -> injected
  if (localAgoMs >= 0) presses.emplace(localAgoMs, false);
  if (injectedAgoMs >= 0) presses.emplace(injectedAgoMs, true);
  int64_t at = presses.empty() ? 0 : presses.rbegin()->first;
  for (auto it = presses.rbegin(); it != presses.rend(); ++it) {
    clock->Advance(at - it->first);
    at = it->first;
    guard.NoteInput(true, it->second, true);
  }
  clock->Advance(at);
  guard.SetOrigin(origin);
  return guard.FromLocalUser("accept", true);
}

TEST(SupportGuardRules, EachRuleHoldsAndItsNearMissDoesNot) {
  using O = SupportGuard::Origin;
  struct Case {
    const char* rule;
    std::function<bool()> outcome;
    bool expected;
  };
  auto pointer = [](int32_t x, bool away) {
    Web::Game::PointerSession s;
    s.supportSession = [] { return true; };
    s.windowAway = [away] { return away; };
    s.targetWindow = [] { return uint64_t{10}; };
    return PointerHelpers(s, nullptr, std::make_shared<Desk>()).TargetHasPoint(x, 5);
  };
  const Case cases[] = {
      // Input is open only while control is on and the guard holds nothing.
      {"input: control on, nothing held", [] { return Serving(true, true).control->InputOpen(); }, true},
      {"input: control on, a question holds the guard",
       [] {
         Serving s(true, true);
         auto release = s.guard->Hold("asking");
         return s.control->InputOpen();
       },
       false},
      {"input: the hold let go again",
       [] {
         Serving s(true, true);
         s.guard->Hold("asking")();
         return s.control->InputOpen();
       },
       true},
      {"input: nothing held, control off", [] { return Serving(true, false).control->InputOpen(); }, false},
      // A pointer event counts only on the shared window's own top-level window.
      {"pointer: on the shared window", [&] { return pointer(50, false); }, true},
      {"pointer: on a child of its top-level window", [&] { return pointer(150, false); }, true},
      {"pointer: on another program's top-level window", [&] { return pointer(250, false); }, false},
      {"pointer: on this program's own window", [&] { return pointer(350, false); }, false},
      {"pointer: on no window", [&] { return pointer(450, false); }, false},
      {"pointer: the shared window away", [&] { return pointer(50, true); }, false},
      // The guard reports input as the person's only when it was not injected.
      {"person: from the hardware", [] { return PersonPressed(O::Hardware, -1, -1); }, true},
      {"person: injected", [] { return PersonPressed(O::Injected, 0, -1); }, false},
      {"person: no origin, a local press 399 ms ago", [] { return PersonPressed(O::Unavailable, 399, -1); }, true},
      {"person: no origin, a local press 400 ms ago", [] { return PersonPressed(O::Unavailable, 400, -1); }, false},
      {"person: no origin, an injected press after the local one", [] { return PersonPressed(O::Unavailable, 100, 99); }, false},
      {"person: no origin, an injected press with the local one", [] { return PersonPressed(O::Unavailable, 100, 100); }, true},
      {"person: no origin, no press", [] { return PersonPressed(O::Unavailable, -1, -1); }, false},
      // Control is not given while the guard's hooks do not work.
      {"control: the room's decision, hooks working", [] { return Serving(true, true).control->On(); }, true},
      {"control: the room's decision, hooks failed", [] { return Serving(false, true).control->On(); }, false},
      {"control: the person's switch, hooks working",
       [] {
         Serving s(true, false);
         return s.control->Set(true, "switch") && s.control->On();
       },
       true},
      {"control: the person's switch, hooks failed",
       [] {
         Serving s(false, false);
         return s.control->Set(true, "switch") || s.control->On();
       },
       false},
      {"control: the helper's granted ask, hooks failed since",
       [] {
         Serving s(true, false);
         s.guard->ReportNeighbours(false, "watch lost");
         s.control->Set(true, "ask");
         return s.control->On() || s.control->InputOpen();
       },
       false},
      // What the helper held is let go the moment control goes off or the guard holds.
      {"release: control taken back",
       [] {
         Serving s(true, true);
         s.control->Set(false, "switch");
         return s.released == 1;
       },
       true},
      {"release: control stays on",
       [] {
         Serving s(true, true);
         s.control->Set(true, "switch");
         return s.released > 0;
       },
       false},
      {"release: off while already off",
       [] {
         Serving s(true, false);
         s.control->Set(false, "switch");
         return s.released > 0;
       },
       false},
      {"release: a question holds the guard",
       [] {
         Serving s(true, true);
         auto release = s.guard->Hold("asking");
         return s.released == 1;
       },
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.outcome()) << c.rule;
}

}  // namespace
}  // namespace Pylonar::Companion
