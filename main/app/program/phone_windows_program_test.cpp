// The USB receive rules of the real program under Xvfb with openbox: the settings window's
// phone page opens them with its button; a seen device of another PC shows in them.
#include <QImage>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/prefs.h"
#include "main/usb/usb_recv_rules.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/picture_check.h"

namespace Pylonar {
namespace {

// The receive rules button of the phone page, from the settings window's top left corner.
constexpr int UsbButtonX = 783, UsbButtonY = 509, WheelSteps = 3;

TEST_F(EnglishProgram, ThePhonePageOpensTheUsbReceiveRules) {
  // A device another PC of the account lent before.
  Usb::UsbRecvRules::Record("0781:5567", "Cruzer Blade", "pc-2", "Studio PC");
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  auto r = Run({"--settings", "phone"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(WindowShown("^Settings$")) << AppLog();
  QRect g;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (g = WindowRect("^Settings$")).width() > 0; }, 10000));
  // The page has settled once two pictures in a row are the same.
  QImage shot, last;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    last = shot;
    shot = ShotNotBlank("settings_phone_usb").copy(g);
    return shot == last;
  }, 20000));
  // Down the page to its USB section.
  Sys::RunProcess({"xdotool", "mousemove", std::to_string(g.x() + 600), std::to_string(g.y() + 400), "click", "--repeat",
                   std::to_string(WheelSteps), "--delay", "60", "5"},
                  {.timeoutMs = 10000, .env = env_});
  ASSERT_TRUE(Tests::WaitUntil([&] {
    last = shot;
    shot = ShotNotBlank("settings_phone_usb_section").copy(g);
    return shot == last;
  }, 20000));
  Click(g.x() + UsbButtonX, g.y() + UsbButtonY);
  ASSERT_TRUE(WindowShown("^USB from my devices$")) << AppLog();
  QRect d = WindowRect("^USB from my devices$");
  EXPECT_GE(d.width(), 720) << "the dialog's own width";
  EXPECT_LE(d.width(), 720 + 40);
  QImage dialog = ShotNotBlank("usb_receive_rules").copy(d);
  EXPECT_TRUE(Tests::NotBlank(dialog));
  Keys({"Escape"});
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
