// Viewer input through the desktop portal's remote desktop (GNOME, KDE), against a portal of
// the test's own on a private session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "main/serve/input/local_input.h"
#include "platform/wayland/fake_portal.h"
#include "platform/wayland/portal.h"

namespace Pylonar::Companion {
namespace {

namespace W = Platform::Wayland;
using PortalSinkTest = Tests::PortalBusTest;

size_t CountOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

TEST_F(PortalSinkTest, ViewerInputReachesThePortalAndItsTokenIsKept) {
  auto portal = Portal({});
  std::vector<std::string> saved;
  W::SetTokenStore({[](const std::string& kind) { return kind == W::RemoteTokenKind ? "kept" : ""; },
                    [&](const std::string& kind, const std::string& token) { saved.push_back(kind + " " + token); }});
  // A Wayland session whose compositor has no virtual devices of its own (GNOME, KDE).
  Tests::ScopedEnv session("XDG_SESSION_TYPE", "wayland"), display("WAYLAND_DISPLAY", "pylonar-no-such-display");
  auto sink = MakeSessionSink();
  XLocalInput in({.sink = sink});
  in.Mouse(XLocalInput::Press, XLocalInput::Left, 1300, 10, 0);
  in.Type("a");
  EXPECT_GT(in.LastResult(), 0);
  const std::vector<std::string> calls = portal->Calls();
  EXPECT_EQ(CountOf(calls, "SelectDevices types=7 persist_mode=2 restore_token=kept"), 1u);
  EXPECT_EQ(CountOf(calls, "NotifyPointerMotionAbsolute 52 20 10"), 1u);
  EXPECT_EQ(CountOf(calls, "NotifyPointerButton 272 1"), 1u);
  EXPECT_EQ(CountOf(calls, "NotifyKeyboardKeysym 97 1"), 1u);
  EXPECT_EQ(CountOf(calls, "NotifyKeyboardKeysym 97 0"), 1u);
  EXPECT_EQ(saved, std::vector<std::string>({"remote-desktop next"}));
  W::SetTokenStore({});
}

// A person who declined is not asked again at the next event.
TEST_F(PortalSinkTest, ADeclineIsNotAskedAgainAtOnce) {
  auto portal = Portal({.codes = {{"Start", 1}}});
  auto sink = MakePortalSink();
  XLocalInput in({.sink = sink});
  in.Button(XLocalInput::Left, true);
  in.Button(XLocalInput::Left, false);
  EXPECT_EQ(in.LastResult(), 0);
  EXPECT_EQ(CountOf(portal->Calls(), "CreateSession"), 1u);
}

}  // namespace
}  // namespace Pylonar::Companion
