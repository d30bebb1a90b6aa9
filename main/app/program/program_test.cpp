// The real program under Xvfb with a window manager: hand-off between two processes, the
// restart, the command form, and a screenshot of the main window kept in the build folder.
#include <signal.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>

#include <gtest/gtest.h>

#include "main/app/app.h"
#include "main/core/vault.h"
#include "main/instance/instance.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

std::string AppLog() { return Sys::ReadWholeFile(Core::Vault::DataFolder() / App::LogName).value_or(""); }

class RealProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tests::FindTool("xdotool")) GTEST_SKIP() << "needs xdotool, which is not installed";
    if (!Tests::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    env_ = {{"DISPLAY", x_.Name()}, {"QT_QPA_PLATFORM", "xcb"}};
    wm_ = Tests::ChildProcess({"openbox", "--sm-disable"}, env_);
    ::setenv("DISPLAY", x_.Name().c_str(), 1);
  }
  Tests::ChildProcess Start(std::vector<std::string> args) {
    args.insert(args.begin(), PYLONAR_PROGRAM);
    return Tests::ChildProcess(args, env_);
  }
  Sys::ProcessResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), PYLONAR_PROGRAM);
    return Sys::RunProcess(args, {.timeoutMs = 20000, .env = env_});
  }
  bool WindowShown(const std::string& title) {
    return Tests::WaitUntil([&] {
      return Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", title}, {.timeoutMs = 5000}).exitCode == 0;
    }, 20000);
  }
  std::string Shot(const std::string& name) {
    fs::create_directories(PYLONAR_SHOTS);
    std::string file = std::string(PYLONAR_SHOTS) + "/" + name + ".png";
    auto r = Sys::RunProcess({PYLONAR_SCREEN_GRAB, file}, {.timeoutMs = 20000, .env = env_});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return file;
  }
  Tests::XvfbDisplay x_;
  Tests::ChildProcess wm_;
  std::vector<std::pair<std::string, std::string>> env_;
};

}  // namespace

TEST_F(RealProgram, HandOffRestartAndScreenshot) {
  // Without a splash the program starts in the tray: no window until a hand-off asks for one.
  {
    Tests::ChildProcess tray = Start({"--no-splash"});
    ASSERT_TRUE(tray.Started());
    ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; }, 20000));
    Sys::RunProcess({"sleep", "2"});
    EXPECT_NE(Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"}, {.timeoutMs = 5000}).exitCode, 0);
    EXPECT_EQ(Run({"--host", "pc0"}).exitCode, 0);
    EXPECT_TRUE(WindowShown("^Pylonar$"));
    ::kill(tray.Pid(), SIGTERM);
    ASSERT_TRUE(Tests::WaitUntil([&] { return !tray.Running(); }, 20000));
  }
  fs::remove(Core::Vault::DataFolder() / App::LogName);

  // With the splash: the splash first, then the main window.
  Tests::ChildProcess first = Start({});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WindowShown("^Pylonar splash$")) << first.Log();
  QImage splash(QString::fromStdString(Shot("splash")));
  EXPECT_FALSE(splash.isNull());
  ASSERT_TRUE(WindowShown("^Pylonar$")) << first.Log();

  // A second start hands its arguments to the first and ends.
  auto second = Run({"--host", "pc1", "pylonar://invite/SECRET-TOKEN"});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hand-off received: --host") != std::string::npos; }))
      << AppLog();
  EXPECT_EQ(AppLog().find("SECRET-TOKEN"), std::string::npos) << AppLog();
  EXPECT_TRUE(first.Running());

  // The style sheet in a screenshot: the window background and the accent button's colour.
  Sys::RunProcess({"sleep", "0.5"});
  QImage shot(QString::fromStdString(Shot("main-window")));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(1024, 768));
  bool background = false, accent = false, danger = false;
  for (int y = 0; y < shot.height(); y += 2)
    for (int x = 0; x < shot.width(); x += 2) {
      QRgb c = shot.pixel(x, y) & 0xFFFFFF;
      background |= c == 0x0B0E14;
      accent |= c == 0x3B6FDF;
      danger |= c == 0xE5484D;
    }
  EXPECT_TRUE(background);
  EXPECT_TRUE(accent);
  EXPECT_TRUE(danger);

  // Restart through the window's button: the new process waits for this one and then is
  // the only instance.
  auto id = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$"}, {.timeoutMs = 5000});
  ASSERT_EQ(id.exitCode, 0);
  std::string win = id.out.substr(0, id.out.find('\n'));
  Sys::RunProcess({"xdotool", "windowactivate", "--sync", win}, {.timeoutMs = 5000});
  // The restart button is the first focusable control and has the focus.
  Sys::RunProcess({"xdotool", "key", "--window", win, "space"}, {.timeoutMs = 5000});
  ASSERT_TRUE(Tests::WaitUntil([&] { return !first.Running(); }, 20000)) << AppLog();
  ASSERT_TRUE(Tests::WaitUntil([] { return Instance::LockHeldElsewhere(); }, 20000)) << AppLog();
  ASSERT_TRUE(WindowShown("^Pylonar$"));
  std::string log = AppLog();
  size_t starts = 0;
  for (size_t at = log.find("| Start: "); at != std::string::npos; at = log.find("| Start: ", at + 1)) ++starts;
  EXPECT_EQ(starts, 2u) << log;

  // The command form runs beside the instance and does not take the lock.
  auto form = Run({"--rdp-name", "127.0.0.1", std::to_string(Tests::FreeTcpPort())});
  EXPECT_EQ(form.exitCode, 0) << form.err;
  EXPECT_NE(form.out.find("RDP certificate name of 127.0.0.1:"), std::string::npos) << form.out;
  EXPECT_EQ(Run({"--rdp-name", "127.0.0.1", "port"}).exitCode, 2);

  // End the successor, found by its window, in order (SIGTERM is a Quit).
  id = Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Pylonar$", "getwindowpid"}, {.timeoutMs = 5000});
  pid_t successor = static_cast<pid_t>(std::atoi(id.out.c_str()));
  ASSERT_GT(successor, 0) << id.out;
  EXPECT_NE(successor, first.Pid());
  ::kill(successor, SIGTERM);
  ASSERT_TRUE(Tests::WaitUntil([] { return !Instance::LockHeldElsewhere(); }, 20000));
}

}  // namespace Pylonar
