#include <gtest/gtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

#include "platform/xinput/virtual_keys.h"
#include "platform/xinput/xtest_injector.h"
#include "testsupport/helpers.h"

namespace Pylonar::Sys {
namespace {

TEST(VirtualKeys, CodesBecomeKeySymbols) {
  struct Case {
    uint16_t vk;
    bool extended;
    uint32_t sym;
  } cases[] = {
      {'A', false, XK_a},           {'Z', false, XK_z},           {'0', false, XK_0},
      {0x70, false, XK_F1},         {0x87, false, XK_F24},        {0x0D, false, XK_Return},
      {0x0D, true, XK_KP_Enter},    {0x11, false, XK_Control_L},  {0x11, true, XK_Control_R},
      {0x12, true, XK_Alt_R},       {0xA3, true, XK_Control_R},   {0xA3, false, XK_Control_R},
      {0x5B, false, XK_Super_L},    {0x25, true, XK_Left},        {0x60, false, XK_KP_0},
      {0xBA, false, XK_semicolon},  {0xDE, false, XK_apostrophe}, {0x2E, true, XK_Delete},
      {0x00, false, 0},             {0xFF, false, 0},             {0x5E, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeysymForVirtualKey(c.vk, c.extended), c.sym) << "vk 0x" << std::hex << c.vk << " ext " << c.extended;
  }
}

TEST(XTestInjector, NoDisplayInjectsNothing) {
  XTestInjector x(":987");  // no server there
  EXPECT_FALSE(x.Available());
  EXPECT_FALSE(x.MoveAbsolute(100, 100));
  EXPECT_FALSE(x.Key('A', true, false));
  EXPECT_FALSE(x.Button(0, true));
  EXPECT_TRUE(x.Wheel(0, false));  // nothing to do
}

// A display that goes away fails the next events; the process lives on.
TEST(XTestInjector, ALostDisplayFailsWithoutEndingTheProcess) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("320x200x24", &why)) GTEST_SKIP() << why;
  XTestInjector x(xvfb.Name());
  EXPECT_TRUE(x.MoveAbsolute(100, 100));
  xvfb.Stop();
  EXPECT_FALSE(x.MoveAbsolute(200, 200));
  EXPECT_FALSE(x.MoveAbsolute(200, 200));
}

}  // namespace
}  // namespace Pylonar::Sys
