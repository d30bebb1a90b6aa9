#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "main/base/app.h"
#include "main/serve/support/support_guard.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Companion {
namespace {

using M = SupportGuard::Mouse;
constexpr uintptr_t Own = 7, Bar = 8;

// The program's windows: its own window covers x < 500, its bar x in 500..599; the rest of the
// screen belongs to other programs. One of them has the focus while `focused` says so.
SupportGuard::Neighbours OwnWindows(const bool& focused) {
  return {{[](int32_t x, int32_t) -> uintptr_t { return x < 500 ? Own : x < 600 ? Bar : 0; }, [&focused] { return focused; }}, {}};
}

std::string LogText() {
  std::ifstream in(Base::App::LogFolder() / Base::App::LogFileName());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SupportGuard, InjectedClicksOnOwnWindowsAreDroppedOutsideTheAllowedRectangle) {
  const bool focused = true;
  SupportGuard guard(OwnWindows(focused));
  guard.SetAllowed(510, 10, 590, 40, Bar);
  struct Step {
    M event;
    int32_t x, y;
    bool injected;
    uint32_t extra;
    bool dropped;
  } steps[] = {
      {M::LeftDown, 100, 100, true, 0, true},                      // own window
      {M::LeftUp, 100, 100, true, 0, true},                        // its release was never let through
      {M::LeftDown, 100, 100, false, SupportGuard::Marker, true},  // the marker alone means injected
      {M::LeftUp, 100, 100, false, SupportGuard::Marker, true},
      {M::Wheel, 100, 100, true, 0, true},
      {M::Move, 100, 100, true, 0, false},                         // moves and double clicks pass
      {M::DoubleClick, 100, 100, true, 0, false},
      {M::RightDown, 520, 20, true, 0, false},                     // inside the allowed rectangle
      {M::RightUp, 520, 20, true, 0, false},
      {M::RightDown, 520, 50, true, 0, true},                      // the bar, outside the rectangle
      {M::LeftDown, 800, 100, true, 0, false},                     // another program's window
      {M::LeftUp, 100, 100, true, 0, false},                       // the release of a press let through
      {M::MiddleDown, 100, 100, false, 0, false},                  // the person at the PC
      {M::MiddleUp, 100, 100, false, 0, false},
  };
  uint32_t dropped = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(guard.WindowMouse(s.event, s.x, s.y, s.injected, s.extra), s.dropped)
        << static_cast<int>(s.event) << " at " << s.x << "," << s.y;
    dropped += s.dropped;
  }
  EXPECT_EQ(guard.BlockedCount(), dropped);
  // Without an allowed window the rectangle allows nothing.
  guard.SetAllowed(510, 10, 590, 40, 0);
  EXPECT_TRUE(guard.WindowMouse(M::LeftDown, 520, 20, true, 0));
  guard.SetAllowed(0, 0, 0, 0, 0);
}

TEST(SupportGuard, InjectedKeysWhileOwnWindowHasTheFocus) {
  bool focused = true;
  SupportGuard guard(OwnWindows(focused));
  EXPECT_TRUE(guard.WindowKey(true, 65, true, 0));    // dropped press
  EXPECT_TRUE(guard.WindowKey(false, 65, true, 0));   // and its release
  EXPECT_FALSE(guard.WindowKey(true, 66, false, 0));  // the person's own press
  EXPECT_FALSE(guard.WindowKey(false, 66, true, 0));  // a release whose press passed
  focused = false;
  EXPECT_FALSE(guard.WindowKey(true, 67, true, 0));
  EXPECT_FALSE(guard.WindowKey(false, 67, true, 0));
}

// Through the guard's own lines, each beside its near miss: inside the allowed rectangle a
// press passes only where the allowed window itself lies under it (not a window of ours shown
// over it), and a release is dropped only when it is injected and its press was dropped.
TEST(SupportGuard, TheAllowedWindowMustBeUnderThePressAndOnlyInjectedReleasesOfDroppedPressesGo) {
  bool focused = true;
  // One of our windows (a dialog) lies over the bar's middle, x 540..559.
  SupportGuard guard({{[](int32_t x, int32_t) -> uintptr_t { return x >= 540 && x < 560 ? Own : x < 500 ? Own : x < 600 ? Bar : 0; },
                       [&focused] { return focused; }},
                      {}});
  guard.SetAllowed(510, 10, 590, 40, Bar);
  EXPECT_FALSE(guard.WindowMouse(M::LeftDown, 539, 20, true, 0)) << "the bar lies under it";
  EXPECT_FALSE(guard.WindowMouse(M::LeftUp, 539, 20, true, 0));
  EXPECT_TRUE(guard.WindowMouse(M::LeftDown, 540, 20, true, 0)) << "our dialog lies over the bar there";
  EXPECT_TRUE(guard.WindowMouse(M::LeftUp, 540, 20, true, 0));
  EXPECT_FALSE(guard.WindowMouse(M::LeftDown, 560, 20, true, 0)) << "the bar again";
  EXPECT_FALSE(guard.WindowMouse(M::LeftUp, 560, 20, true, 0));

  // An injected press while ours has the focus is dropped; the person's own release of that key
  // is theirs and passes, and so does an injected release of a key whose press passed.
  EXPECT_TRUE(guard.WindowKey(true, 70, true, 0));
  EXPECT_FALSE(guard.WindowKey(false, 70, false, 0));
  EXPECT_TRUE(guard.WindowKey(true, 71, true, 0));
  EXPECT_TRUE(guard.WindowKey(false, 71, true, 0));
  focused = false;
  EXPECT_FALSE(guard.WindowKey(true, 72, true, 0));
  EXPECT_FALSE(guard.WindowKey(false, 72, true, 0));
}

TEST(SupportGuard, HoldsRaiseChangedOnce) {
  SupportGuard guard, other;
  std::vector<bool> seen;
  boost::signals2::scoped_connection c = guard.Changed().connect([&](bool held) { seen.push_back(held); });
  auto a = guard.Hold("asking");
  auto b = guard.Hold("file");
  EXPECT_TRUE(guard.IsHeld());
  EXPECT_FALSE(other.IsHeld()) << "each guard holds for itself";
  a();
  a();  // a second call releases nothing
  EXPECT_TRUE(guard.IsHeld());
  b();
  EXPECT_FALSE(guard.IsHeld());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // A question that outlives its guard still lets go of its hold.
  SupportGuard::Release late;
  {
    SupportGuard gone;
    late = gone.Hold("asking");
  }
  late();
}

TEST(SupportGuard, StaleHooksAreFoundByTheGapToTheSystemsLastInput) {
  bool reachable = true;
  uint32_t lastInput = 0;
  SupportGuard guard({{}, {[&] { return reachable; }, [&]() -> std::optional<uint32_t> { return lastInput; }}});
  Tests::ScopedFakeClock clock;
  auto now32 = [&] { return static_cast<uint32_t>(clock->TickMs()); };

  guard.NoteInput(false, false, true);
  lastInput = now32() + 1500;
  clock->Advance(2000);
  guard.Tick();
  EXPECT_EQ(guard.StaleCount(), 0u);  // 1500 ms is no gap

  guard.NoteInput(false, false, true);
  lastInput = now32() + 1501;
  clock->Advance(2000);
  guard.Tick();
  EXPECT_EQ(guard.StaleCount(), 1u);
  guard.Tick();  // the same gap is not counted twice
  EXPECT_EQ(guard.StaleCount(), 1u);

  // Input older than a minute is no sign of stale hooks.
  guard.NoteInput(false, false, true);
  lastInput = now32() + 5000;
  clock->Advance(70000);
  guard.Tick();
  EXPECT_EQ(guard.StaleCount(), 1u);

  // On a desktop the session cannot reach, nothing is stale.
  reachable = false;
  lastInput = now32() + 5000;
  clock->Advance(6000);
  guard.Tick();
  EXPECT_EQ(guard.StaleCount(), 1u);

  // Two findings within 10 s hold the guard until the hooks see input again.
  reachable = true;
  std::vector<bool> seen;
  boost::signals2::scoped_connection c = guard.Changed().connect([&](bool held) { seen.push_back(held); });
  guard.NoteInput(false, false, true);
  lastInput = now32() + 2000;
  clock->Advance(3000);
  guard.Tick();
  lastInput = now32() + 2000;
  clock->Advance(3000);
  guard.Tick();
  EXPECT_EQ(guard.StaleCount(), 3u);
  EXPECT_TRUE(guard.IsHeld());
  guard.Tick();
  EXPECT_TRUE(guard.IsHeld());
  clock->Advance(10);
  guard.NoteInput(true, false, true);
  guard.Tick();
  EXPECT_FALSE(guard.IsHeld());
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST(SupportGuard, ALostWatchHoldsForGood) {
  SupportGuard guard;
  guard.ReportNeighbours(true, "");
  EXPECT_TRUE(guard.HooksWorking().first);
  guard.ReportNeighbours(false, "raw events refused");
  auto [working, text] = guard.HooksWorking();
  EXPECT_FALSE(working);
  EXPECT_EQ(text, "raw events refused");
  EXPECT_FALSE(guard.IsHeld());
  guard.Tick();
  EXPECT_TRUE(guard.IsHeld());
}

TEST(SupportGuard, HookLogLinesAreLimitedToTwentyASecond) {
  SupportGuard guard;
  Tests::ScopedFakeClock clock;
  std::filesystem::create_directories(Base::App::LogFolder());
  for (int i = 0; i < 25; ++i) guard.LogLimited("guard line " + std::to_string(i));
  clock->Advance(1000);
  std::string log = LogText();
  EXPECT_NE(log.find("guard line 19"), std::string::npos);
  EXPECT_EQ(log.find("guard line 20"), std::string::npos);
  EXPECT_NE(log.find("5 log lines dropped"), std::string::npos);
  // The budget is back.
  guard.LogLimited("after the second");
  clock->Advance(250);
  EXPECT_NE(LogText().find("after the second"), std::string::npos);
}

TEST(SupportGuard, FromLocalUser) {
  SupportGuard guard;
  Tests::ScopedFakeClock clock;
  guard.SetOrigin(SupportGuard::Origin::Injected);
  EXPECT_FALSE(guard.FromLocalUser("accept", true));
  EXPECT_TRUE(guard.FromLocalUser("stop", false));  // only recorded
  guard.SetOrigin(SupportGuard::Origin::Hardware);
  EXPECT_TRUE(guard.FromLocalUser("accept", true));

  guard.SetOrigin(SupportGuard::Origin::Unavailable);
  EXPECT_FALSE(guard.FromLocalUser("accept", true));  // no press was ever seen
  guard.NoteInput(true, true, true);
  clock->Advance(1);
  guard.NoteInput(true, false, true);
  clock->Advance(399);
  EXPECT_TRUE(guard.FromLocalUser("accept", true));
  clock->Advance(1);
  EXPECT_FALSE(guard.FromLocalUser("accept", true));
  // A local press older than the last injected one is not the person's.
  guard.NoteInput(true, false, true);
  clock->Advance(1);
  guard.NoteInput(true, true, true);
  EXPECT_FALSE(guard.FromLocalUser("accept", true));
}

}  // namespace
}  // namespace Pylonar::Companion
