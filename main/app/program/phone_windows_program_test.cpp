// The phone companion's windows in the real program under Xvfb with openbox: the settings
// window's phone page opens the USB receive rules with its button (a seen device of another PC
// shows in them), and a phone's entry in the devices menu opens that phone's files window.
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
// The devices button of the title bar, and the browse button at the right end of the menu's
// first row (the phones come first).
constexpr int DevicesX = AccountX - 86;
constexpr int BrowseX = 727, BrowseY = AccountY + 45, MarkX = 548;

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
  Sys::RunProcess({"xdotool", "mousemove", std::to_string(g.x() + 600), std::to_string(g.y() + 400), "click",
                   "--repeat", std::to_string(WheelSteps), "--delay", "60", "5"},
                  {.timeoutMs = Tests::Scaled(10000), .env = env_});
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

TEST_F(EnglishProgram, APhonesEntryInTheDevicesMenuOpensItsFiles) {
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  // The person answered the news question on another device already.
  cloud.On("GET", "/consent/marketing", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"on":false,"answered":true})"};
  });
  cloud.On("GET", "/links", [&](const Tests::CloudDouble::Request&) {
    nlohmann::json list = nlohmann::json::array(
        {{{"deviceId", "ph-1"}, {"kind", "phone"}, {"name", "Pixel"}, {"online", true},
          {"link", {{"addresses", {"127.0.0.1"}}, {"port", 9}}}}});
    return Tests::CloudDouble::Answer{200, list.dump()};
  });
  Tests::ChildProcess p = Start({}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(SignInFromAccountMenu());
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Phone link: serving") != std::string::npos; }, 30000))
      << AppLog();
  // The menu lists the phone once the link has read the account's devices: its row starts with
  // the coloured mark of a device (the folder row below has none).
  auto phoneRow = [](const QImage& shot) {
    int marked = 0;
    for (int y = BrowseY - 8; y < BrowseY + 8; ++y)
      for (int x = MarkX - 8; x < MarkX + 8; ++x) marked += QColor(shot.pixel(x, y)).hsvSaturation() > 90;
    return marked > 4;
  };
  bool listed = false;
  for (int i = 0; i < 15 && !listed; ++i) {
    Keys({"Escape"});
    Click(DevicesX, AccountY);
    listed = phoneRow(ShotUntil("devices-menu-phone", phoneRow, 2000));
  }
  ASSERT_TRUE(listed) << AppLog();
  Click(BrowseX, BrowseY);
  ASSERT_TRUE(WindowShown("^Files on Pixel$")) << AppLog();
  QRect w = WindowRect("^Files on Pixel$");
  EXPECT_GT(w.width(), 480);
  EXPECT_GT(w.height(), 360);
  QImage shot = ShotNotBlank("phone-files-window").copy(w);
  EXPECT_TRUE(Tests::NotBlank(shot));
  p.Stop();
}

}  // namespace
}  // namespace Pylonar
