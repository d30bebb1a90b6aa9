// Who hears of the adventure: every call goes through the game's `later`, a notice that is not
// forced is dropped within the gap of the last one shown (one millisecond each side of it), a
// listener that throws leaves the others hearing, and the companions hear of a ready boss only.
#include "main/play/adventure/adv_notices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "testsupport/fake_clock.h"

namespace Pylonar::Play {
namespace {

struct Heard {
  Tests::ScopedFakeClock clock;
  std::vector<std::function<void()>> queued;  // what `later` was handed, not yet run
  std::vector<AdvToast> toasts;
  std::vector<std::pair<int, int>> events;
  int changes = 0, fights = 0;
  AdvNotices notices{[this](std::function<void()> fn) { queued.push_back(std::move(fn)); },
                     [this](int zone, int floor) { events.emplace_back(zone, floor); }};
  Heard() {
    notices.OnToast([this](const AdvToast& t) { toasts.push_back(t); });
    notices.OnChanged([this] { ++changes; });
    notices.OnFightStarted([this](const AdvBoss::Live&) { ++fights; });
  }
  void RunLater() {
    auto now = std::move(queued);
    queued.clear();
    for (auto& fn : now) fn();
  }
};

TEST(AdvNotices, NoticesWaitForTheGamesLaterAndTheUnforcedAreThrottled) {
  Heard h;
  h.notices.Raise({AdvToast::Kind::Legend, 3, 0});
  h.notices.Changed();
  h.notices.FightStarted(AdvBoss::Live{});
  EXPECT_TRUE(h.toasts.empty());
  EXPECT_EQ(h.changes, 0);
  EXPECT_EQ(h.fights, 0) << "nothing is heard before the game lets go of its lock";
  h.RunLater();
  EXPECT_EQ(h.toasts.size(), 1u);
  EXPECT_EQ(h.changes, 1);
  EXPECT_EQ(h.fights, 1);

  h.toasts.clear();
  struct Case {
    int64_t advance;
    AdvToast toast;
    bool heard;
  };
  for (Case c : {Case{0, {AdvToast::Kind::Hatch, 1, 0}, false},    // within the gap
                 Case{0, {AdvToast::Kind::Skill, 20, 0}, true},    // forced
                 Case{AdvNotices::ToastGapMs - 1, {AdvToast::Kind::Deco, 24, 0}, false},
                 Case{1, {AdvToast::Kind::Deco, 25, 0}, true},     // the gap has passed
                 Case{0, {AdvToast::Kind::BossReady, 4, 10}, true},
                 Case{0, {AdvToast::Kind::BossWon, 4, 1}, true}}) {
    h.clock->Advance(c.advance);
    const size_t before = h.toasts.size();
    h.notices.Raise(c.toast);
    h.RunLater();
    EXPECT_EQ(h.toasts.size() > before, c.heard) << static_cast<int>(c.toast.What) << " " << c.toast.A;
  }
  EXPECT_EQ(h.events, (std::vector<std::pair<int, int>>{{4, 10}})) << "the companions hear of a ready boss only";
}

TEST(AdvNotices, AListenerThatThrowsLeavesTheOthersHearing) {
  Heard h;
  int after = 0;
  h.notices.OnChanged([] { throw std::runtime_error("a listener's fault"); });
  h.notices.OnChanged([&] { ++after; });
  h.notices.Changed();
  EXPECT_NO_THROW(h.RunLater());
  EXPECT_EQ(h.changes, 1);
  EXPECT_EQ(after, 1);
}

}  // namespace
}  // namespace Pylonar::Play
