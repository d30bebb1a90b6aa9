// The saved-computers panel's owner as the program makes it: a host's scheduled shutdown is its
// entry's line at the clock time the power tools give.
#include <QDateTime>

#include <gtest/gtest.h>

#include "main/app/program/vault_wiring.h"
#include "main/base/lang.h"
#include "main/hosts/host.h"
#include "main/kit/kit_test_app.h"
#include "main/ui/tools/power/shutdown_timers.h"
#include "platform/clock.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

TEST(VaultWiring, AScheduledShutdownIsTheEntrysLineAtItsClockTime) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock;
  WindowVaultOwner owner(nullptr, nullptr);
  Hosts::Host host;
  host.Id = "scheduled";
  host.Name = "Desk";
  EXPECT_EQ(owner.ShutdownLine(host), std::nullopt);
  const int64_t now = Sys::UnixMs();
  host.SetScheduledPowerAt(now + 90 * 60000);
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(host.ScheduledPowerAt());
  const std::string clockTime = UI::ShutdownTimers::FormatTime(at, QDateTime::fromMSecsSinceEpoch(now));
  auto line = owner.ShutdownLine(host);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, Base::Lang::TrFormat("{0}에 종료 예정", clockTime));
  // A time that has passed shows nothing.
  host.SetScheduledPowerAt(now - 1000);
  EXPECT_EQ(owner.ShutdownLine(host), std::nullopt);
}

}  // namespace
}  // namespace Pylonar
