// The real window under X: screenshots of the window in both looks under a window manager,
// and a one-time-code QR read from the second of two X screens, inverted and rotated.
#include <cstdlib>
#include <filesystem>
#include <set>

#include <QImage>
#include <QTransform>

#include <gtest/gtest.h>

#include "main/codes/otp.h"
#include "main/hosts/vault.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/screen_watch.h"

namespace Pylonar {
namespace fs = std::filesystem;
namespace {

// The environment for child processes. Passing on XDG_DATA_HOME gives the demo the same data
// folder as the test, which is how the second test can read what the demo stored. The variable
// must be set, since a string cannot be built from null.
std::vector<std::pair<std::string, std::string>> Env(const std::string& display) {
  return {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")}};
}

// Has the demo take the screenshot in a process of its own, connected to the given display. The
// path is returned even if that fails; the caller's null check on the image then ends the test.
std::string Grab(const std::string& display, const std::string& name) {
  fs::create_directories(PYLONAR_SHOTS);
  std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
  auto r = Sys::RunProcess({PYLONAR_OTP_DEMO, "grab", file}, {.timeoutMs = Tests::Scaled(20000), .env = Env(display)});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return file;
}

TEST(RealCodeWindow, ShowsUnderAWindowManagerInBothLooks) {
  PYLONAR_REQUIRE_TOOL("openbox");
  PYLONAR_REQUIRE_TOOL("xdotool");
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  // Started before the demo so that the window is managed from the beginning, and kept running for
  // both looks.
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, Env(x.Name()));
  for (std::string look : {"dark", "light"}) {
    std::vector<std::string> args = {PYLONAR_OTP_DEMO, "window", "--samples", "--no-lock"};
    if (look == "light") args.push_back("--light");
    Tests::ChildProcess demo(args, Env(x.Name()));
    ASSERT_TRUE(demo.Started());
    ASSERT_TRUE(Tests::WaitUntil(
        [&] {
          // xdotool exits with 0 only once a visible window of this class exists, so the exit code
          // serves as the condition to poll.
          return Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--class", "otp_window_demo"},
                                 {.timeoutMs = Tests::Scaled(5000), .env = Env(x.Name())})
                     .exitCode == 0;
        },
        20000))
        << demo.Log();
    // A visible window may not be fully painted yet.
    Tests::ScreenWatch(x.Name()).Settled();
    QImage shot(QString::fromStdString(Grab(x.Name(), "otp-window-" + look)));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1024, 768));
    std::set<QRgb> colours;
    // Every fourth pixel in both directions gives 256 x 192 samples, enough to tell a drawn window
    // from a blank screen.
    for (int y = 0; y < shot.height(); y += 4)
      for (int xx = 0; xx < shot.width(); xx += 4) colours.insert(shot.pixel(xx, y));
    EXPECT_GT(colours.size(), 50u);  // not blank: text, cards, badges
    // Stopped before the next look starts, or the search could find the old window and pass too
    // early.
    demo.Stop();
  }
}

TEST(ScreenCodes, ReadFromTheSecondScreenInvertedAndRotated) {
  PYLONAR_REQUIRE_TOOL("qrencode");
  PYLONAR_REQUIRE_TOOL("oathtool");
  Tests::XvfbDisplay x;
  std::string why;
  if (!x.Start("1024x768x24", &why, {"-screen", "1", "1024x768x24"})) GTEST_SKIP() << "Xvfb did not start: " << why;
  // X names a screen after the display: for display ":99" this is ":99.1". The picture goes there
  // while the code window runs on ".0", so the code is found only if the other screen is read too.
  std::string second = x.Name() + ".1";
  struct Variant {
    std::string issuer, secret;
    double angle;
  } variants[] = {{"Inverted", "JBSWY3DPEHPK3PXP", 90}, {"Tilted", "GEZDGNBVGY3TQOJQ", 23}};
  Hosts::Vault vault;
  for (const auto& v : variants) {
    std::string png = (fs::path(std::getenv("XDG_DATA_HOME")) / (v.issuer + ".png")).string();
    std::string uri = "otpauth://totp/" + v.issuer + ":me@example.com?secret=" + v.secret + "&issuer=" + v.issuer;
    ASSERT_EQ(Sys::RunProcess({"qrencode", "-s", "6", "-o", png, uri}, {.timeoutMs = Tests::Scaled(10000)}).exitCode,
              0);
    QImage img(QString::fromStdString(png));
    img = img.convertToFormat(QImage::Format_RGB32);
    img.invertPixels();  // light on dark
    img = img.transformed(QTransform().rotate(v.angle), Qt::SmoothTransformation);
    // Leaves 30 pixels of black on each side, which continues the inverted code's dark quiet zone.
    QImage framed(img.size() + QSize(60, 60), QImage::Format_RGB32);
    framed.fill(Qt::black);
    for (int y = 0; y < img.height(); ++y)
      for (int xx = 0; xx < img.width(); ++xx)
        if (qAlpha(img.pixel(xx, y)) == 255) framed.setPixel(xx + 30, y + 30, img.pixel(xx, y));
    ASSERT_TRUE(framed.save(QString::fromStdString(png)));

    Tests::ChildProcess picture({PYLONAR_OTP_DEMO, "show-image", png, "400", "200"}, Env(second));
    // The code must be on the screen before the demo reads it, so the test waits for the child's
    // own message first.
    ASSERT_TRUE(Tests::WaitUntil([&] { return picture.Log().find("shown") != std::string::npos; }, 20000));
    Tests::ScreenWatch(second).Settled();
    auto r = Sys::RunProcess({PYLONAR_OTP_DEMO, "window", "--no-lock", "--read-screen"},
                             {.timeoutMs = Tests::Scaled(40000), .env = Env(x.Name() + ".0")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find(v.secret), std::string::npos);  // the secret never shows
    picture.Stop();

    // Opened after the demo has exited, to read what that process saved. The first variant's entry
    // may still be there in the second round, hence the search by issuer.
    Codes::OtpStore store(vault);
    auto all = store.All();
    auto it = std::find_if(all.begin(), all.end(), [&](auto& e) { return e.Issuer == v.issuer; });
    ASSERT_NE(it, all.end()) << r.out << r.err;
    EXPECT_EQ(it->Secret, v.secret);
    // oathtool works out the same code independently. It takes the time in seconds and Code takes
    // milliseconds, so both use the same moment; substr cuts off the line break after the six
    // digits.
    auto o = Sys::RunProcess({"oathtool", "--totp", "-b", v.secret, "--now", "@1767225600"},
                             {.timeoutMs = Tests::Scaled(10000)});
    EXPECT_EQ(Codes::Totp::Code(*it, 1'767'225'600'000), o.out.substr(0, 6));
  }
}

}  // namespace
}  // namespace Pylonar
