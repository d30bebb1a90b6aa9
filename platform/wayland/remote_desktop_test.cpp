// The portal's remote desktop against a portal of the test's own on a private session bus:
// the requests and their options, the answers (declined, no device, a forged answer from
// another program), and the events the devices send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wayland/fake_portal.h"
#include "platform/wayland/portal.h"

namespace Pylonar::Platform::Wayland {
namespace {

using Tests::FakePortal;
using RemoteDesktopTest = Tests::PortalBusTest;


TEST_F(RemoteDesktopTest, OpensWithTheOfferedDevicesAndSendsEventsOnTheMonitorsStreams) {
  auto portal = Portal({});
  RemoteDesktopRequest req;
  req.restoreToken = "old";
  std::string token, error;
  auto in = OpenRemoteDesktop(req, token, error);
  ASSERT_NE(in, nullptr) << error;
  EXPECT_EQ(token, "next");
  const VirtualInput::Box b = in->Layout();
  EXPECT_EQ(std::vector<int32_t>({b.x, b.y, b.width, b.height}), std::vector<int32_t>({0, 0, 2080, 720}));

  EXPECT_TRUE(in->MoveTo(1300, 10));    // on the second monitor
  EXPECT_TRUE(in->MoveTo(1279, 719));   // the first one's last pixel
  EXPECT_TRUE(in->MoveTo(1500, 700));   // below the second (shorter) one: its nearest pixel
  EXPECT_TRUE(in->MoveBy(3, -4));
  EXPECT_TRUE(in->Button(272, true));
  EXPECT_TRUE(in->Wheel(false, -1));
  EXPECT_TRUE(in->KeySym(0x61, true));
  EXPECT_TRUE(in->TypeSym(0x20ac, false));
  EXPECT_TRUE(in->KeyCode(26, true));  // a key by its place, for the session's own layout
  EXPECT_FALSE(in->HasTouch());  // asked, not allowed
  EXPECT_FALSE(in->Touch(VirtualInput::Touching::Down, 0, 10, 10));
  EXPECT_TRUE(in->Flush());
  in.reset();
  EXPECT_EQ(portal->Calls(), std::vector<std::string>({
                                 "CreateSession",
                                 "SelectDevices types=7 persist_mode=2 restore_token=old",
                                 // The cast only places the moves: the devices' token keeps it.
                                 "SelectSources types=1 multiple=1",
                                 "Start",
                                 "NotifyPointerMotionAbsolute 52 20 10",
                                 "NotifyPointerMotionAbsolute 51 1279 719",
                                 "NotifyPointerMotionAbsolute 52 220 599",
                                 "NotifyPointerMotion 3 -4",
                                 "NotifyPointerButton 272 1",
                                 "NotifyPointerAxisDiscrete 0 -1",
                                 "NotifyKeyboardKeysym 97 1",
                                 "NotifyKeyboardKeysym 8364 0",
                                 "NotifyKeyboardKeycode 26 1",
                                 "Close",
                             }));
}

// A portal of the first version keeps nothing: no persist mode is asked of it. The devices
// asked are those offered of the ones wanted; a device the person did not allow sends nothing.
TEST_F(RemoteDesktopTest, AsksForWhatThePortalOffersAndSendsOnlyWhatWasAllowed) {
  auto portal = Portal({.version = 1, .offered = 6, .granted = 2});
  std::string token, error;
  auto in = OpenRemoteDesktop({.restoreToken = "old"}, token, error);
  ASSERT_NE(in, nullptr) << error;
  EXPECT_FALSE(in->KeySym(0x61, true));
  EXPECT_FALSE(in->KeyCode(30, true));
  EXPECT_TRUE(in->Button(272, false));
  const std::vector<std::string> calls = portal->Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], "SelectDevices types=6");
  EXPECT_EQ(calls.back(), "NotifyPointerButton 272 0");
}

// Touches land on the stream under them (a point between monitors on the nearest one) and lift
// by their slot alone.
TEST_F(RemoteDesktopTest, TouchesGoToTheStreamUnderThem) {
  auto portal = Portal({.granted = 7});
  std::string token, error;
  auto in = OpenRemoteDesktop({}, token, error);
  ASSERT_NE(in, nullptr) << error;
  using T = VirtualInput::Touching;
  EXPECT_TRUE(in->HasTouch());
  EXPECT_TRUE(in->Touch(T::Down, 1, 1300, 10));
  EXPECT_TRUE(in->Touch(T::Motion, 1, 1500, 700));
  EXPECT_TRUE(in->Touch(T::Up, 1, 0, 0));
  const std::vector<std::string> calls = portal->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            std::vector<std::string>({"NotifyTouchDown 52 1 20 10", "NotifyTouchMotion 52 1 220 599", "NotifyTouchUp 1"}));
}

TEST_F(RemoteDesktopTest, RefusalsOpenNothingAndCloseTheSession) {
  struct Case {
    FakePortal::Script script;
    const char* error;
  } cases[] = {
      {{.codes = {{"SelectDevices", 1}}}, "SelectDevices: declined"},
      {{.codes = {{"Start", 2}}}, "Start: the portal refused"},
      {{.granted = 4}, "Start: the portal gave no device"},  // touch alone, not asked below
  };
  for (const Case& c : cases) {
    auto portal = Portal(c.script);
    std::string token, error;
    EXPECT_EQ(OpenRemoteDesktop({.devices = Remote::Keyboard | Remote::Pointer}, token, error), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(portal->Calls().back(), "Close") << c.error;
  }
  std::string token, error;
  auto portal = Portal({.offered = 4});
  EXPECT_EQ(OpenRemoteDesktop({.devices = Remote::Keyboard | Remote::Pointer}, token, error), nullptr);
  EXPECT_EQ(error, "the portal offers none of the asked devices");
  EXPECT_TRUE(portal->Calls().empty());
}

// An answer sent straight to us by another program of the session is not the portal's.
TEST_F(RemoteDesktopTest, AnAnswerFromAnotherProgramIsIgnored) {
  auto portal = Portal({.forge = true});
  std::string token, error;
  auto in = OpenRemoteDesktop({}, token, error);
  ASSERT_NE(in, nullptr) << error;
  EXPECT_TRUE(in->MoveTo(10, 10));
  EXPECT_EQ(portal->Calls().back(), "NotifyPointerMotionAbsolute 51 10 10");
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
