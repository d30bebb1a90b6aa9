// The real program under Xvfb with a window manager: hand-off between two processes, the
// restart, the command form, and a screenshot of the main window kept in the build folder.
#include <signal.h>
#include <sys/stat.h>

#include <QImage>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <chrono>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/kit/modal.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/cloud/account/cloud_double.h"
#include "main/cloud/hub/hub_peer_test_support.h"
#include "main/cloud/link_up/account_service_test_support.h"
#include "main/hosts/vault.h"
#include "main/instance/instance.h"
#include "main/security/pin_lock.h"
#include "main/ui/desktop/jump_list.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar {
namespace fs = std::filesystem;

TEST_F(RealProgram, HandOffRestartAndScreenshot) {
  // Without a splash the program starts in the tray: no window until a hand-off asks for one.
  {
    Tests::ChildProcess tray = Start({"--no-splash"});
    ASSERT_TRUE(tray.Started());
    ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }));
    // No window may come: the check needs time to pass on the wall clock.
    Sys::RunProcess({"sleep", "2"});
    EXPECT_NE(Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"},
                              {.timeoutMs = Tests::Scaled(5000)})
                  .exitCode,
              0);
    EXPECT_EQ(Run({"--host", "pc0"}).exitCode, 0);
    EXPECT_TRUE(WindowShown("^Pylonar$"));
    ::kill(tray.Pid(), SIGTERM);
    ASSERT_TRUE(Tests::WaitUntil([&] { return !tray.Running(); }));
  }
  fs::remove(Hosts::Vault::DataFolder() / Base::App::LogName);

  // With the splash: the splash first, then the main window.
  Tests::ChildProcess first = Start({});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WindowShown("^Pylonar splash$")) << first.Log();
  // The splash card in the middle of the 1024 x 768 screen: its 420 x 340 window is cut to the
  // rounded card, so its corner shows the screen behind it and its middle the card. The window
  // may be mapped before its thread paints the first frame: the screen is grabbed until it does.
  QImage splash;
  QRgb root = 0;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    splash = QImage(QString::fromStdString(Shot("splash")));
    if (splash.isNull()) return false;
    root = splash.pixel(2, 2) & 0xFFFFFF;
    return (splash.pixel(512, 384) & 0xFFFFFF) != root;
  })) << "the splash card never showed";
  EXPECT_EQ(splash.pixel(302 + 3, 214 + 3) & 0xFFFFFF, root);
  EXPECT_NE(splash.pixel(512, 384) & 0xFFFFFF, root);
  EXPECT_NE(splash.pixel(302 + 60, 214 + 290) & 0xFFFFFF, root);
  ASSERT_TRUE(WindowShown("^Pylonar$")) << first.Log();

  // A second start hands its arguments to the first and ends.
  auto second = Run({"--host", "pc1", "pylonar://invite/SECRET-TOKEN"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hand-off received: --host") != std::string::npos; }))
      << AppLog();
  EXPECT_EQ(AppLog().find("SECRET-TOKEN"), std::string::npos) << AppLog();
  EXPECT_TRUE(first.Running());

  // The main window in a screenshot: its first-start size on this 1024 x 768 screen
  // (0.92 x 1024 by 0.9 x 768), centred, painted in the kit's dark tones.
  Settle();
  ExpectMainWindow(Shot("main-window-dark"), {0x111318, 0x1A1D24});

  // Restart: the new process waits for this one, which ends in order; then it is the only
  // instance.
  Tests::ChildProcess next = Start({"--wait-for", std::to_string(first.Pid())});
  ASSERT_TRUE(next.Started());
  // Time for the new process to take hold of the old one before it ends (had it not, the
  // new one would start on its own and this would pass as well).
  Sys::RunProcess({"sleep", "1"});
  ::kill(first.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !first.Running(); })) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([] { return Instance::LockHeldElsewhere(); })) << AppLog();
  ASSERT_TRUE(WindowShown("^Pylonar$"));
  std::string log = AppLog();
  size_t starts = 0;
  for (size_t at = log.find("| Start: "); at != std::string::npos; at = log.find("| Start: ", at + 1)) ++starts;
  EXPECT_EQ(starts, 2u) << log;

  // The command form runs beside the instance and does not take the lock.
  Tests::ClosedTcpPort closed;
  auto form = Run({"--rdp-name", "127.0.0.1", std::to_string(closed.Port())});
  EXPECT_EQ(form.exitCode, 0) << form.err;
  EXPECT_NE(form.out.find("RDP certificate name of 127.0.0.1:"), std::string::npos) << form.out;
  EXPECT_EQ(Run({"--rdp-name", "127.0.0.1", "port"}).exitCode, 2);

  // End the successor, found by its window, in order (SIGTERM is a Quit).
  auto id = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$", "getwindowpid"},
                            {.timeoutMs = Tests::Scaled(5000)});
  pid_t successor = static_cast<pid_t>(std::atoi(id.out.c_str()));
  ASSERT_GT(successor, 0) << id.out;
  EXPECT_NE(successor, first.Pid());
  ::kill(successor, SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([] { return !Instance::LockHeldElsewhere(); }));
}

TEST_F(RealProgram, MainWindowInTheLightLook) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::LightMode);
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  Settle();
  ExpectMainWindow(Shot("main-window-light"), {0xF4F5F8, 0xE9ECF2});
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// The libraries of features a start does not use are linked through stubs that load them at
// their first call (cmake/PylonarBuild.cmake): the program at rest has mapped none of them.
TEST_F(RealProgram, AtRestNoLibraryOfAnUnusedFeatureIsMapped) {
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  Settle();
  const std::string maps = Sys::ReadWholeFile("/proc/" + std::to_string(p.Pid()) + "/maps").value_or("");
  ASSERT_NE(maps.find("libQt6Widgets"), std::string::npos);
  for (const char* library : {"libnice.so", "libusrsctp.so", "libisal.so", "libpulse.so", "libpulse-simple.so",
                              "libSDL2-2.0.so", "libssh.so", "libevdev.so", "libturbojpeg.so", "libavahi-client.so",
                              "libzip.so", "libZXing.so", "libpylonar-qr.so"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped at rest";
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// A program that ended locked starts locked: the lock overlay covers the whole main window;
// the PIN typed on the keyboard (XTEST through xdotool) unlocks it.
TEST_F(RealProgram, LockScreenCoversTheWindowAndTheTypedPinUnlocks) {
  Security::AppLock::SetPin("2468");
  Base::Prefs::SetBool(Security::AppLock::LockedKey, true);
  Base::Prefs::Save();
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("App lock: locked") != std::string::npos; })) << AppLog();
  Settle();
  std::string file = Shot("lock-screen");
  ExpectMainWindow(file, {0x111318});
  // The overlay hides the title bar and home page: the window's upper band is the page tone
  // except for the window buttons at the right.
  QImage shot(QString::fromStdString(file));
  int left = (1024 - 942) / 2, top = (768 - 691) / 2;
  std::set<QRgb> band;
  for (int x = left + 8; x < left + 700; ++x) band.insert(shot.pixel(x, top + 20) & 0xFFFFFF);
  EXPECT_EQ(band.size(), 1u) << "the title bar shows through the lock";

  // Typing the PIN into the focused box and Enter unlock.
  auto typed =
      Sys::RunProcess({"xdotool", "type", "--delay", "40", "2468"}, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  ASSERT_EQ(typed.exitCode, 0) << typed.err;
  Sys::RunProcess({"xdotool", "key", "Return"}, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("App lock: unlocked with the PIN") != std::string::npos; }))
      << AppLog();
  // Boot wrote the launcher entry with the two tasks.
  std::string entry = Sys::ReadWholeFile(UI::JumpList::EntryPath()).value_or("");
  EXPECT_NE(entry.find("Actions=item1;item2;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("--quick-open"), std::string::npos) << entry;
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// With the edge peek on, a session tab hides the side column; the pointer on the session
// area's left edge brings the saved-computers list back in a peek window over the session,
// which goes again once the pointer left it. Without a compositing manager (plain openbox)
// the peek has no see-through shadow, so no black band beside it.
TEST_F(RealProgram, SavedComputersPeekAtTheLeftEdgeOfASession) {
  Base::Prefs::SetBool(UI::MainWindow::EdgePeekKey, true);
  Base::Prefs::SetString(Base::Lang::SettingKey, "en");
  Base::Prefs::Save();
  // A server that takes the connection and never speaks: the tab stays at its card.
  Tests::SilentTcpPort quiet;
  ASSERT_NE(quiet.Port(), 0);
  Hosts::Host host = QuietDisplay(quiet.Port());
  Hosts::Host other = host;
  other.Id.clear();
  other.Name = "Build server";
  {
    Hosts::Vault vault;
    vault.Put(host);
    vault.Put(other);
  }
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  EXPECT_EQ(Run({"--host", host.Id}).exitCode, 0);
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Tab added: Quiet display") != std::string::npos; }))
      << AppLog();
  Settle();
  auto x = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return Sys::RunProcess(args, {.timeoutMs = Tests::Scaled(5000), .env = env_});
  };
  auto peekShown = [&] { return x({"search", "--onlyvisible", "--name", "^Pylonar peek$"}).exitCode == 0; };
  EXPECT_FALSE(peekShown());
  // The window's left part: the pointer steps along it until the edge band opens the peek.
  int left = (1024 - 942) / 2;
  bool opened = false;
  for (int px = left - 4; px < left + 120 && !opened; px += 4) {
    x({"mousemove", std::to_string(px), "420"});
    opened = Tests::WaitUntil(peekShown, 400);
  }
  ASSERT_TRUE(opened) << AppLog();
  Settle();
  std::string file = Shot("saved-computers-peek");
  QImage shot(QString::fromStdString(file));
  ASSERT_EQ(shot.size(), QSize(1024, 768));
  auto geometry = x({"search", "--onlyvisible", "--name", "^Pylonar peek$", "getwindowgeometry", "--shell"}).out;
  auto field = [&](const std::string& key) {
    size_t at = geometry.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + key.size() + 1);
  };
  int px = field("X"), py = field("Y"), pw = field("WIDTH"), ph = field("HEIGHT");
  ASSERT_GT(pw, 200) << geometry;
  EXPECT_GT(ph, 400) << geometry;
  // The peek shows the list (many colours), and its right edge is no black band.
  std::set<QRgb> colours;
  int black = 0;
  for (int yy = py; yy < py + ph && yy < 768; ++yy) {
    for (int xx = px; xx < px + pw && xx < 1024; xx += 3) colours.insert(shot.pixel(xx, yy) & 0xFFFFFF);
    for (int xx = px + pw - 6; xx < px + pw && xx < 1024; ++xx) black += (shot.pixel(xx, yy) & 0xFFFFFF) == 0;
  }
  EXPECT_GT(colours.size(), 8u) << file << ": blank";
  EXPECT_LT(black, ph / 4) << file << ": a black band at the peek's edge";
  // The pointer leaves it: it closes shortly after.
  x({"mousemove", "900", "420"});
  EXPECT_TRUE(Tests::WaitUntil([&] { return !peekShown(); }, 5000));
}

// The tabs open when the program ends come back at the next start: with the reopen setting on
// at once, without a question.
TEST_F(RealProgram, TheTabsOpenAtTheEndComeBackAtTheNextStart) {
  Base::Prefs::SetBool(UI::MainWindow::ReopenLastSessionsKey, true);
  Base::Prefs::Save();
  Tests::SilentTcpPort quiet;
  ASSERT_NE(quiet.Port(), 0);
  Hosts::Host host = QuietDisplay(quiet.Port());
  {
    Hosts::Vault vault;
    vault.Put(host);
  }
  auto tabsAdded = [] {
    std::string log = AppLog();
    size_t n = 0;
    for (size_t at = log.find("Tab added: Quiet display"); at != std::string::npos; at = log.find("Tab added: Quiet display", at + 1)) ++n;
    return n;
  };
  {
    Tests::ChildProcess first = Start({});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WindowShown("^Pylonar$")) << first.Log();
    ASSERT_TRUE(SplashGone());
    EXPECT_EQ(tabsAdded(), 0u) << "nothing was open before the first run";
    EXPECT_EQ(Run({"--host", host.Id}).exitCode, 0);
    ASSERT_TRUE(Tests::WaitUntil([&] { return tabsAdded() == 1; })) << AppLog();
    ::kill(first.Pid(), SIGTERM);
    ASSERT_TRUE(Tests::WaitUntil([&] { return !first.Running(); }));
  }
  Tests::ChildProcess second = Start({});
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << second.Log();
  ASSERT_TRUE(Tests::WaitUntil([&] { return tabsAdded() == 2; })) << AppLog();
  EXPECT_NE(AppLog().find("Reopening the last run's 1 sessions"), std::string::npos) << AppLog();
  Settle();
  ShotNotBlank("last-sessions-reopened");
  ::kill(second.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !second.Running(); }));
}

// The devices button stands first among the title bar's tools.
constexpr int DevicesX = AccountX - 86;

// The account in the real main window against a cloud double on loopback: signed out, the
// title bar's account menu offers the sign-in; the browser sign-in (a stand-in posts the page's
// result after 2.5 s) shows the sign-in page meanwhile, then registers this PC and runs a pass
// to Running, which starts the live hub; the signed-in menu opens the sync dialog.
TEST_F(RealProgram, TheAccountMenuSignsInAndOpensTheSyncDialog) {
  Tests::CloudDouble cloud;
  Tests::AccountService service;
  std::string why;
  if (!StartTestCloud(cloud, service, env_, &why)) GTEST_SKIP() << "no cloud double: " << why;
  Tests::ChildProcess p = Start({}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  Settle();
  EXPECT_EQ(AppLog().find("cloud: state Running"), std::string::npos) << "nothing is signed in at first";

  ASSERT_TRUE(ClickOpensWindow(AccountX, AccountY)) << "no account menu";
  ShotNotBlank("account-menu-signed-out");

  // The first item that can be chosen is the sign-in.
  Keys({"Down", "Return"});
  Settle();
  ShotNotBlank("account-sign-in-page");
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("cloud: state Running") != std::string::npos; }))
      << AppLog();
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("cloud: live hub started") != std::string::npos; }));
  std::string asked;
  for (const auto& r : cloud.Requests()) asked += r.method + " " + r.path + "\n";
  EXPECT_FALSE(service.Registered().empty()) << asked << AppLog();
  EXPECT_GE(cloud.Count("GET", "/devices"), 1u);
  Settle();

  // Signed in: the menu's first item is the sync dialog.
  ASSERT_TRUE(ClickOpensWindow(AccountX, AccountY)) << "no account menu";
  ShotNotBlank("account-menu-signed-in");
  Keys({"Down", "Return"});
  Settle();
  QImage dialog = ShotNotBlank("sync-dialog-from-main-window");
  // The dialog stands over the middle of the window with its own card, whose foot carries the
  // accent button "Sync now": the home page has no accent colour in that place.
  bool accent = false;
  for (int y = 520; y < 580 && !accent; y += 2)
    for (int x = 620; x < 780 && !accent; x += 2) {
      const QColor c = dialog.pixelColor(x, y);
      accent = c.blue() > c.red() + 80 && c.blue() > 180;
    }
  EXPECT_TRUE(accent) << "no sync dialog over the window";
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// A second device asks to use the account: the live hub (a peer of the test) announces it to
// the signed-in program, the approval dialog opens over the main window, and Allow sends the
// decision to the service.
TEST_F(RealProgram, ASecondDevicesRequestOpensTheApprovalDialogAndAllowReachesTheService) {
  Tests::CloudDouble cloud;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  Tests::HubPeer hub;
  if (!hub.Start(cloud.Ca(), &why)) GTEST_SKIP() << "no hub peer: " << why;
  fs::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  fs::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  Tests::AccountService service;
  service.Attach(cloud);
  Security::AppLock::SetPin("2468");
  Base::Prefs::Save();
  const int64_t expires = Sys::UnixMs() + 600'000;
  std::atomic<bool> decided{false};
  cloud.On("GET", "/devices", [&](const Tests::CloudDouble::Request&) {
    nlohmann::json list = nlohmann::json::array({{{"deviceId", service.Registered()}, {"name", "This PC"}, {"kind", "pc"}}});
    if (!decided) {
      list.push_back({{"deviceId", "dev-2"}, {"name", "Office laptop"}, {"model", "linux-pc"}, {"kind", "pc"},
                      {"detail", "Debian 12"}, {"approved", false}, {"expiresAt", expires}});
    }
    return Tests::CloudDouble::Answer{200, list.dump()};
  });
  std::mutex sentMu;
  nlohmann::json sent;
  cloud.On("POST", "/devices/dev-2/approve", [&](const Tests::CloudDouble::Request& r) {
    std::lock_guard lock(sentMu);
    sent = nlohmann::json::parse(r.body, nullptr, false);
    decided = true;
    return Tests::CloudDouble::Answer{200, "{}"};
  });
  // A pairing session for the QR sign-in that nobody scans.
  cloud.OnOpen("POST", "/pair", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{
        200, R"({"code":"Q7T2M8KD","secret":"pair-secret","displayCode":"Q7T2M8KD","lifetime":120})"};
  });
  cloud.OnOpen("GET", "/pair/", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"status":"waiting"})"};
  });
  PointAt(cloud, service, hub.Url(), env_);
  Tests::ChildProcess p = Start({}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  Settle();
  // Signed out, the menu's second item opens the QR sign-in window with the session's code;
  // closing it ends the attempt.
  ASSERT_TRUE(ClickOpensWindow(AccountX, AccountY)) << "no account menu";
  Keys({"Down", "Down", "Return"});
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("POST", "/pair") >= 1; })) << AppLog();
  Settle();
  ExpectCard(ShotNotBlank("qr-sign-in-in-program"));
  Keys({"Escape"});
  Settle();

  ASSERT_TRUE(SignInFromAccountMenu());
  ASSERT_TRUE(hub.heard.WaitUntil([&] { return hub.Open(); })) << AppLog();
  EXPECT_NE(hub.LastTarget().find("/" + service.Registered() + "/live"), std::string::npos) << hub.LastTarget();
  Settle();

  screen_.Mark();
  hub.Send(nlohmann::json{{"type", "device-online"}, {"from", "dev-2"}, {"name", "Office laptop"}, {"model", "linux-pc"},
                          {"kind", "pc"}, {"detail", "Debian 12"}, {"expiresAt", expires}}.dump());
  ASSERT_TRUE(WindowShown("Pylonar")) << p.Log();
  Settle();
  ExpectCard(ShotNotBlank("approval-dialog-in-program"));

  // Allow is the dialog's default button; with no biometric check on this desktop the app PIN
  // confirms the person, typed into the dialog's PIN box. A dialog takes Return only once its
  // guard against a key pressed as it opened has passed, on the program's clock: Return is
  // pressed until the program asks who is there.
  size_t seen = AppLog().size();
  const auto asked = [&] { return AppLog().find("Biometric check: not available", seen) != std::string::npos; };
  ASSERT_TRUE(Tests::WaitUntil(
      [&] {
        Keys({"Return"});
        return Tests::WaitUntil(asked, 2 * UI::Modal::EnterGuardMs);
      }))
      << AppLog();
  Settle();
  ShotNotBlank("approval-confirm-in-program");
  Sys::RunProcess({"xdotool", "type", "--delay", "60", "2468"}, {.timeoutMs = Tests::Scaled(10000), .env = env_});
  Keys({"Return"});
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return decided.load(); })) << AppLog();
  {
    std::lock_guard lock(sentMu);
    EXPECT_EQ(sent.value("allow", false), true) << sent.dump();
    EXPECT_EQ(sent.value("temporary", true), false) << sent.dump();
  }
  Settle();
  ShotNotBlank("approval-allowed-in-program");
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// The start switch --qr-sign-in opens the QR sign-in window over the main window of a program
// that is signed out.
TEST_F(RealProgram, TheQrSignInSwitchOpensTheQrWindow) {
  Tests::CloudDouble cloud;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  fs::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  Tests::AccountService service;
  service.Attach(cloud);
  cloud.OnOpen("POST", "/pair", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{
        200, R"({"code":"Q7T2M8KD","secret":"pair-secret","displayCode":"Q7T2M8KD","lifetime":120})"};
  });
  cloud.OnOpen("GET", "/pair/", [](const Tests::CloudDouble::Request&) {
    return Tests::CloudDouble::Answer{200, R"({"status":"waiting"})"};
  });
  PointAt(cloud, service, "", env_);
  Tests::ChildProcess p = Start({"--qr-sign-in"}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  ASSERT_TRUE(cloud.answered.WaitUntil([&] { return cloud.Count("POST", "/pair") >= 1; })) << AppLog();
  Settle();
  ExpectCard(ShotNotBlank("qr-sign-in-from-start-switch"));
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

// Signed in, the account's link list names another PC: the title bar's devices button counts
// it and its menu lists it with its stream and manager buttons.
TEST_F(RealProgram, TheDevicesMenuListsALinkedPcOfTheAccount) {
  Tests::CloudDouble cloud;
  cloud.Configure("test-api-key", "pylonar-test");
  std::string why;
  if (!cloud.Start(&why)) GTEST_SKIP() << "no cloud double: " << why;
  fs::remove(Hosts::Vault::DataFolder() / Hosts::Vault::CloudStateFileName);
  fs::remove(Hosts::Vault::DataFolder() / Base::App::LogName);
  Tests::AccountService service;
  service.Attach(cloud);
  // This PC's own entry is in the list too (the service's last PUT under /devices/ that is not
  // the link secret's names it).
  std::mutex ownMu;
  std::string own = "not-yet";
  cloud.On("GET", "/links", [&](const Tests::CloudDouble::Request&) {
    std::lock_guard lock(ownMu);
    if (std::string r = service.Registered(); !r.empty() && r != "link") own = r;
    nlohmann::json list = nlohmann::json::array(
        {{{"deviceId", own}, {"kind", "pc"}, {"name", "This PC"}},
         {{"deviceId", "dev-2"}, {"kind", "pc"}, {"name", "Studio PC"}, {"online", true},
          {"link", {{"addresses", {"127.0.0.1"}}, {"port", 9}}}}});
    return Tests::CloudDouble::Answer{200, list.dump()};
  });
  PointAt(cloud, service, "", env_);
  Tests::ChildProcess p = Start({}, PYLONAR_TEST_CLOUD_PROGRAM);
  ASSERT_TRUE(p.Started());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << p.Log();
  Settle();
  EXPECT_EQ(AppLog().find("Linked PCs:"), std::string::npos) << "signed out, no PC is listed";
  ASSERT_TRUE(ClickOpensWindow(AccountX, AccountY)) << "no account menu";
  Keys({"Down", "Return"});
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Linked PCs: 1 in the devices menu") != std::string::npos; },
                               40000))
      << AppLog();
  // A second listing must not follow: the check needs time to pass on the wall clock.
  Sys::RunProcess({"sleep", "1.5"});
  EXPECT_NE(AppLog().find("Linked PCs: 1 in the devices menu"), std::string::npos);
  EXPECT_EQ(AppLog().find("Linked PCs: 2"), std::string::npos) << "this PC is not among its linked PCs";
  QImage before = ShotNotBlank("devices-button-linked-pc");
  ASSERT_TRUE(ClickOpensWindow(DevicesX, AccountY)) << "no devices menu";
  QImage menu = ShotNotBlank("devices-menu-linked-pc");
  // The menu opens below the button: the band under it changed.
  int changed = 0;
  for (int y = AccountY + 20; y < AccountY + 90; ++y)
    for (int x = DevicesX - 200; x < DevicesX + 20; ++x) changed += before.pixel(x, y) != menu.pixel(x, y);
  EXPECT_GT(changed, 2000) << "no menu under the devices button";
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([&] { return !p.Running(); }));
}

}  // namespace Pylonar
