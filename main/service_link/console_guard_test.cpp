/*
 * Checks which input counts as a person's touch, and when a guard calls its action. The detector
 * gets events with explicit ticks, while the guard tests feed OnInput directly and move a fake
 * clock, so they need neither an X server nor real waiting. The tests that move time install the
 * clock before they start a guard. Forwarding is checked with real directories laid out like
 * sysfs.
 */
#include "main/service_link/console_guard.h"

#include <gtest/gtest.h>

#include "main/service_link/console_session.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::ServiceLink {
namespace {

namespace fs = std::filesystem;
using Kind = LocalInputDetector::Kind;

// Relative movement is summed by magnitude over both axes: 5, then -5, then 3 and 2 make 15, which
// is above 12, while 6 + 6 = 12 is not. The 8 at 4001 comes 1001 ms after the first, so it opens a
// new window. A first absolute position has nothing to be measured from and never counts.
TEST(LocalInputDetectorTest, TheThresholds) {
  struct Event {
    int64_t at;  // ms after the start
    Kind kind;
    int32_t x, y;
    bool touch;
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"a key within 2 s of the start", {{1999, Kind::Key, 0, 0, false}, {2000, Kind::Key, 0, 0, true}}},
      {"one trigger per 5 s", {{2000, Kind::Button, 0, 0, true}, {6999, Kind::Key, 0, 0, false}, {7000, Kind::Key, 0, 0, true}}},
      {"5 + 5 + 5 in one second", {{3000, Kind::Relative, 5, 0, false}, {3300, Kind::Relative, 0, -5, false}, {3600, Kind::Relative, 3, 2, true}}},
      {"12 in one second", {{3000, Kind::Relative, 6, 0, false}, {3500, Kind::Relative, 0, 6, false}}},
      {"8, and 8 after the second", {{3000, Kind::Relative, 8, 0, false}, {4001, Kind::Relative, 8, 0, false}}},
      {"the first absolute position is the reference",
       {{3000, Kind::Absolute, 5000, 5000, false}, {3100, Kind::Absolute, 5300, 5300, false}, {3200, Kind::Absolute, 5600, 5601, true}}},
      {"other input", {{3000, Kind::Other, 900, 900, false}}},
  };
  for (const Case& c : cases) {
    LocalInputDetector d;
    // The start is 1000 rather than 0, so that quiet time is measured from Reset: the key at 1999
    // has tick 2999 and must still be ignored.
    d.Reset(1000);
    for (const Event& e : c.events) {
      bool touch = d.Touch(e.kind, e.x, e.y, 1000 + e.at);
      EXPECT_EQ(touch, e.touch) << c.name << " at " << e.at;
      // Only Triggered starts the 5 s gap. After the button at 2000, the key at 6999 is 4999 ms
      // later and stays silent, and the one at 7000 counts.
      if (touch) d.Triggered(1000 + e.at);
    }
  }
}

class ConsoleGuardTest : public testing::Test {
 protected:
  static constexpr const char* NoDisplay = ":8793";  // no server there: the guard runs without a watch
  // The guard's session: on the console while `console_` is.
  ConsoleSession::Source Session() { return {{}, [this] { return console_; }, {}}; }
  bool console_ = true;
  // Declared after console_, so it is destroyed first: the session source it was given reads that
  // member.
  ConsoleGuard guard_{{}, NoDisplay};
};

TEST_F(ConsoleGuardTest, LocalInputCallsTheActionOnlyFromAPersonAtTheConsole) {
  Tests::ScopedFakeClock clock;
  // With neither blocking nor hiding asked for, there is nothing to guard and Begin starts
  // nothing.
  guard_.Begin(false, false, [] { FAIL(); }, Session());
  EXPECT_FALSE(guard_.Running());

  int calls = 0;
  guard_.Begin(true, false, [&] { ++calls; }, Session());
  ASSERT_TRUE(guard_.Running());
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 0) << "right after the start";
  // Past the 2000 ms quiet time, so from here on only the flags and the console answer can hold
  // input back.
  clock->Advance(2500);
  guard_.OnInput(Kind::Key, 0, 0, true, false);
  guard_.OnInput(Kind::Key, 0, 0, false, true);
  EXPECT_EQ(calls, 0) << "injected and forwarded input";
  console_ = false;
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 0) << "this session is not the console";
  console_ = true;
  // No time has passed since the key refused above, so this also shows that refused input does not
  // start the 5 s gap.
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 1);
  guard_.OnInput(Kind::Button, 0, 0, false, false);
  EXPECT_EQ(calls, 1);
  guard_.Stop();
  EXPECT_FALSE(guard_.Running());
  // Longer than the trigger gap, so the silence that follows comes from Stop alone.
  clock->Advance(10000);
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 1) << "a stopped guard calls nothing";
}

TEST_F(ConsoleGuardTest, AHoldGuardIsReplacedByTheSessionsOwn) {
  Tests::ScopedFakeClock clock;
  guard_.Hold(true);
  ASSERT_TRUE(guard_.Running());
  clock->Advance(3000);
  guard_.OnInput(Kind::Key, 0, 0, false, false);  // a hold guard does not block

  int calls = 0;
  guard_.Begin(true, true, [&] { ++calls; }, Session());
  ASSERT_TRUE(guard_.Running());
  guard_.Hold(false);
  EXPECT_TRUE(guard_.Running()) << "Hold (false) leaves the session's guard";
  // The session's guard has its own quiet time, counted from its Begin and not from the earlier
  // Hold.
  clock->Advance(3000);
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 1);
}

TEST_F(ConsoleGuardTest, EachGuardRunsOnItsOwnAndEndsWithItsOwner) {
  Tests::ScopedFakeClock clock;
  int calls = 0;
  guard_.Begin(true, false, [&] { ++calls; }, Session());
  {
    ConsoleGuard other({}, NoDisplay);
    EXPECT_FALSE(other.Running());
    other.Begin(true, false, [] { FAIL() << "the other guard's input"; }, Session());
    ASSERT_TRUE(other.Running());
  }  // a running guard is stopped when it goes
  EXPECT_TRUE(guard_.Running());
  clock->Advance(2500);
  guard_.OnInput(Kind::Key, 0, 0, false, false);
  EXPECT_EQ(calls, 1);
}

TEST_F(ConsoleGuardTest, DevicesBelowTheVirtualHostControllerAreForwarded) {
  fs::path sys = Tests::MakeTempDir("sys");
  fs::path shared = sys / "devices/platform/vhci_hcd.0/usb3/3-1/3-1:1.0/0003:046D:C31C.0001/input/input7";
  // Both devices carry the same ids; only the vhci_hcd directory above the first one tells them
  // apart.
  fs::path local = sys / "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C31C.0002/input/input8";
  fs::create_directories(shared);
  fs::create_directories(local);
  EXPECT_FALSE(guard_.IsForwarded(7, shared.string())) << "nothing is received: every device is local";

  uint32_t relays = 1;
  ConsoleGuard receiving({[] { return true; }, [&] { return relays; }}, NoDisplay);
  EXPECT_TRUE(receiving.IsForwarded(7, shared.string()));
  EXPECT_FALSE(receiving.IsForwarded(8, local.string()));
  EXPECT_FALSE(receiving.IsForwarded(9, (sys / "missing").string()));
  // Cached per device until the relays change.
  EXPECT_TRUE(receiving.IsForwarded(7, local.string()));
  relays = 2;
  // The new counter value drops the cached answer for device 7, so its path is looked at again.
  EXPECT_FALSE(receiving.IsForwarded(7, local.string()));
}

}  // namespace
}  // namespace Pylonar::ServiceLink
