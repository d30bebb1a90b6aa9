// The one-time-code hotkey in the real program under Xvfb: pressed anywhere it opens the code
// window; pressed again while that window is the active one, it closes it.
#include <signal.h>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"

namespace Pylonar {
namespace {

const std::string CodesTitle = "^(One-time codes|일회용 코드)$";

TEST_F(RealProgram, TheCodesHotkeyOpensTheCodeWindowAndClosesItWhileItIsActive) {
  std::filesystem::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << AppLog();
  ASSERT_TRUE(SplashGone());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hotkey one-time codes: registered") != std::string::npos; }))
      << AppLog();
  auto shown = [&] { return WindowRect(CodesTitle).width() > 0; };

  Keys({"ctrl+alt+o"});
  ASSERT_TRUE(Tests::WaitUntil(shown)) << AppLog();
  Settle();
  ShotNotBlank("codes-hotkey-open");
  Keys({"ctrl+alt+o"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return !shown(); })) << "the second press leaves the code window open";

  // Once more: the window comes back, so the toggle is the hotkey's and not a one-off.
  Keys({"ctrl+alt+o"});
  EXPECT_TRUE(Tests::WaitUntil(shown)) << AppLog();
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

}  // namespace
}  // namespace Pylonar
