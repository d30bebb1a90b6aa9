// The real program as a new user meets it, under Xvfb with openbox (a desktop without a
// notification area): the command line's help, version and usage; quitting without a tray
// (the window's close, its menu's Quit, Ctrl+Q) with a clean log; a double click on a home
// card connects; the launcher's tasks reach the running program; the import dialog in a
// screenshot kept in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "main/app/program/real_program_test_support.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/hosts/vault.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

// The first card of the home page, right of the saved-computers panel.
constexpr int HomeCardX = 520, HomeCardY = 340;

class NewUser : public EnglishProgram {
 protected:
  // Starts the program and waits for its window, focused.
  Tests::ChildProcess StartShown() {
    Tests::ChildProcess p = Start({});
    EXPECT_TRUE(p.Started());
    EXPECT_TRUE(WindowShown("^Pylonar$")) << p.Log();
    EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("| Start: ") != std::string::npos; })) << AppLog();
    const std::string window = Tests::ShownWindowId("^Pylonar$", env_);
    Sys::RunProcess({"xdotool", "windowactivate", "--sync", window}, {.timeoutMs = Tests::Scaled(5000), .env = env_});
    EXPECT_TRUE(SplashGone());
    // Keys go where the keyboard is: once the splash has gone, a busy window manager may give
    // the window the keyboard a while later.
    EXPECT_TRUE(KeyboardAt("Pylonar")) << AppLog();
    return p;
  }
  bool Ends(Tests::ChildProcess& p) { return Tests::WaitUntil([&] { return !p.Running(); }); }
  // Which window has the keyboard and which of the program's windows show, for a failure.
  std::string Windows() {
    auto name = [&](const std::string& id) {
      return Sys::RunProcess({"xdotool", "getwindowname", id}, {.timeoutMs = Tests::Scaled(5000), .env = env_}).out;
    };
    std::string out = "the keyboard at ";
    const std::string active =
        Sys::RunProcess({"xdotool", "getactivewindow"}, {.timeoutMs = Tests::Scaled(5000), .env = env_}).out;
    out += active + " " + name(active.substr(0, active.find('\n')));
    for (const std::string& id : VisibleWindows()) out += "shown: " + id + " " + name(id);
    return out;
  }
};

}  // namespace

TEST_F(NewUser, HelpVersionAndUsageAnswerWithoutStartingOrHandingOver) {
  // No instance runs: the answers come without a start.
  auto help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--host"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--send-to"), std::string::npos) << help.out;
  EXPECT_TRUE(help.err.empty()) << help.err;
  EXPECT_EQ(AppLog().find("| Start: "), std::string::npos) << AppLog();

  // With an instance running: answered here, never handed to it.
  Tests::ChildProcess p = StartShown();
  for (const char* asked : {"--help", "-h"}) {
    auto r = Run({asked});
    EXPECT_EQ(r.exitCode, 0) << asked;
    EXPECT_EQ(r.out, help.out) << asked;
  }
  auto version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("Pylonar ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << "one line: " << version.out;

  for (std::vector<std::string> wrong : {std::vector<std::string>{"--frobnicate"}, {"-x"}, {"--host"}}) {
    auto r = Run(wrong);
    EXPECT_EQ(r.exitCode, 2) << wrong[0];
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("--host"), std::string::npos) << "the usage follows: " << r.err;
  }
  auto unknown = Run({"--frobnicate"});
  EXPECT_NE(unknown.err.find("Unknown option: --frobnicate"), std::string::npos) << unknown.err;

  // The command forms still work: a hand-off reaches the instance, the name probe answers.
  EXPECT_EQ(Run({"--settings", "general", "--no-splash"}).exitCode, 0);
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hand-off received: --settings") != std::string::npos; }))
      << AppLog();
  auto form = Run({"--rdp-name", "127.0.0.1", std::to_string(Tests::FreeTcpPort())});
  EXPECT_EQ(form.exitCode, 0) << form.err;
  EXPECT_NE(form.out.find("RDP certificate name of 127.0.0.1:"), std::string::npos) << form.out;
  std::string log = AppLog();
  for (const char* never : {"Hand-off received: --help", "Hand-off received: -h", "Hand-off received: --version",
                            "Hand-off received: --frobnicate"})
    EXPECT_EQ(log.find(never), std::string::npos) << never;
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Ends(p));
}

// This desktop has no notification area: closing the window quits instead of hiding it where
// nothing could bring it back; the title bar's menu has Quit, and Ctrl+Q quits. A start
// without a configured cloud logs no exception.
TEST_F(NewUser, WithoutATrayCloseMenuAndCtrlQQuitAndTheLogIsClean) {
  {
    Tests::ChildProcess p = StartShown();
    ASSERT_TRUE(Tests::WaitUntil([] { return AppLog().find("Tray: this desktop has no notification area") != std::string::npos; }))
        << AppLog();
    // The window manager's close (Alt+F4 in openbox).
    Keys({"alt+F4"});
    ASSERT_TRUE(Ends(p)) << "the window was hidden, the program still runs\n" << Windows() << AppLog();
    EXPECT_EQ(p.Stop(), 0) << p.Log();
  }
  {
    Tests::ChildProcess p = StartShown();
    Keys({"ctrl+q"});
    ASSERT_TRUE(Ends(p)) << "Ctrl+Q did not quit";
    EXPECT_EQ(p.Stop(), 0) << p.Log();
  }
  {
    Tests::ChildProcess p = StartShown();
    // The logo and name at the title bar's left open the window's menu; Quit is its last entry.
    QImage before = ShotNotBlank("window-before-menu");
    Click(WindowLeft + 40, WindowTop + 22);
    // The menu opens below the logo, over the saved-computers panel.
    QImage menu = ShotUntil("window-menu", [&](const QImage& shot) {
      return shot.pixel(WindowLeft + 40, WindowTop + 58) != before.pixel(WindowLeft + 40, WindowTop + 58);
    });
    ASSERT_NE(menu.pixel(WindowLeft + 40, WindowTop + 58), before.pixel(WindowLeft + 40, WindowTop + 58)) << "no menu";
    Keys({"Up", "Return"});
    ASSERT_TRUE(Ends(p)) << "the menu's Quit did not quit";
    EXPECT_EQ(p.Stop(), 0) << p.Log();
  }
  std::string log = AppLog();
  for (const char* noise : {"FirstRun", "exception", "std::runtime_error"})
    EXPECT_EQ(log.find(noise), std::string::npos) << noise << " in\n" << log;
}

// A double click on a saved computer's card on the home page opens its session, as in the
// saved-computers panel; its menu starts with Connect.
TEST_F(NewUser, DoubleClickOnAHomeCardConnects) {
  Tests::SilentTcpPort quiet;
  ASSERT_NE(quiet.Port(), 0);
  Hosts::Host host = QuietDisplay(quiet.Port());
  {
    Hosts::Vault vault;
    vault.Put(host);
  }
  Tests::ChildProcess p = StartShown();
  // The card is drawn: its face differs from the page around it.
  QImage card = ShotUntil("home-card", [](const QImage& shot) {
    return shot.pixel(HomeCardX, HomeCardY) != shot.pixel(HomeCardX, HomeCardY + 120);
  });
  ASSERT_NE(card.pixel(HomeCardX, HomeCardY), card.pixel(HomeCardX, HomeCardY + 120)) << "no card on the home page";
  Sys::RunProcess({"xdotool", "mousemove", std::to_string(HomeCardX), std::to_string(HomeCardY), "click", "--repeat",
                   "2", "--delay", "80", "1"},
                  {.timeoutMs = Tests::Scaled(10000), .env = env_});
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("Tab added: Quiet display") != std::string::npos; }))
      << AppLog();
  EXPECT_NE(Sys::RunProcess({"xdotool", "search", "--onlyvisible", "--name", "^Edit computer"},
                            {.timeoutMs = Tests::Scaled(5000), .env = env_})
                .exitCode,
            0)
      << "the double click opened the host editor";
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Ends(p));
}

// A running instance opens the host that a later start names by its title (any case) or its
// address as the lists show it, as the help says; a word that only starts a title opens nothing.
TEST_F(NewUser, HostSwitchNamesAHostByTitleOrAddress) {
  Tests::SilentTcpPort quiet, other;
  ASSERT_NE(quiet.Port(), 0);
  ASSERT_NE(other.Port(), 0);
  Hosts::Host second = QuietDisplay(other.Port());
  second.Name = "Second display";
  {
    Hosts::Vault vault;
    vault.Put(QuietDisplay(quiet.Port()));
    vault.Put(second);
  }
  Tests::ChildProcess p = StartShown();
  EXPECT_EQ(Run({"--host", "Quiet"}).exitCode, 0);
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("Hand-off names a host that is not saved: Quiet") != std::string::npos; }))
      << AppLog();
  EXPECT_EQ(Run({"--host", "quiet DISPLAY"}).exitCode, 0);
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("Tab added: Quiet display") != std::string::npos; })) << AppLog();
  EXPECT_EQ(Run({"--host", "127.0.0.1:" + std::to_string(other.Port())}).exitCode, 0);
  EXPECT_TRUE(Tests::WaitUntil([] { return AppLog().find("Tab added: Second display") != std::string::npos; }))
      << AppLog();
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Ends(p));
}

// The launcher's two tasks start the program a second time with their switch: the running
// instance opens the new computer's dialog or the quick-open box, not only its window.
TEST_F(NewUser, TheLauncherTasksOpenTheirDialogInTheRunningProgram) {
  Tests::ChildProcess p = StartShown();
  EXPECT_EQ(Run({"--add-host"}).exitCode, 0);
  EXPECT_TRUE(WindowShown("^New computer$")) << AppLog();
  Keys({"Escape"});
  EXPECT_TRUE(WindowGone("^New computer$"));
  EXPECT_EQ(Run({"--quick-open"}).exitCode, 0);
  EXPECT_TRUE(WindowShown("^Quick open$")) << AppLog();
  Keys({"Escape"});
  EXPECT_TRUE(WindowGone("^Quick open$"));
  ::kill(p.Pid(), SIGTERM);
  ASSERT_TRUE(Ends(p));
}

// A new user's first starts, each in a home (and a runtime folder) of its own and each right
// after the last one ended: none moves the settings file it has just written aside as damaged,
// and none tells of one, while the start's settings (the share-folder repair, the game pause,
// the game features and the start's reset mark) are written beside the element host and the
// game pause starting up, on their threads.
TEST_F(NewUser, FreshStartsKeepTheSettingsTheyWrite) {
  namespace fs = std::filesystem;
  constexpr int Starts = 30;
  const fs::path homes = Tests::MakeTempDir("fresh-homes");
  for (int n = 0; n < Starts; ++n) {
    SCOPED_TRACE("start " + std::to_string(n));
    const fs::path home = homes / std::to_string(n);
    fs::create_directories(home);
    auto env = env_;
    // A runtime folder of its own too: a start must not hand itself over to a program that
    // runs elsewhere on the machine under the same user.
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env.insert(env.end(), {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (home / ".local/share").string()},
                           {"XDG_CONFIG_HOME", (home / ".config").string()},
                           {"XDG_CACHE_HOME", (home / ".cache").string()},
                           {"XDG_RUNTIME_DIR", runtime.string()}});
    const fs::path data = home / ".local/share" / Base::Storage::ProfileFolderName;
    auto log = [&] { return Sys::ReadWholeFile(data / Base::App::LogName).value_or(""); };
    Tests::ChildProcess p({PYLONAR_PROGRAM}, env);
    ASSERT_TRUE(p.Started());
    // The settings the start writes are written by the time the element host and the game
    // pause have told of their start.
    // A start that died says so at once, not after the whole wait.
    ASSERT_TRUE(Tests::WaitUntil([&] {
      const std::string l = log();
      return !p.Running() ||
             (l.find("UI element host started") != std::string::npos && l.find("Game pause: ") != std::string::npos);
    })) << log();
    ASSERT_TRUE(p.Running()) << "the start ended by itself\n" << log();
    ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(data / Base::Prefs::FileName); }));
    ::kill(p.Pid(), SIGTERM);
    ASSERT_TRUE(Ends(p));
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().find(Base::Storage::DamagedMarker) != std::string::npos)
        aside.push_back(e.path().filename().string());
    EXPECT_TRUE(aside.empty()) << ::testing::PrintToString(aside) << "\n" << log();
    EXPECT_EQ(log().find("did not load and was moved aside"), std::string::npos) << log();
    const auto settings = Sys::ReadWholeFile(data / Base::Prefs::FileName);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(nlohmann::json::parse(*settings, nullptr, false).is_object()) << *settings;
  }
}

// A start whose settings cannot be saved (here the settings lock cannot be opened, as on a
// full or read-only disk) keeps what its steps decided for the run, says in the log that it
// could not save it, and shows its window.
TEST_F(NewUser, AStartWhoseSettingsCannotBeSavedStillShowsItsWindow) {
  namespace fs = std::filesystem;
  // The start's own settings are still to be decided, so the start writes them.
  const fs::path file = Base::Prefs::Path();
  auto root = nlohmann::json::parse(Sys::ReadWholeFile(file).value_or("{}"), nullptr, false);
  ASSERT_TRUE(root.is_object());
  root.erase("rdpShareFixed");
  root.erase("GamePause");
  root.erase("GameFeatures");
  Base::Storage::WriteFileAtomic(file, root.dump());
  const fs::path lock = file.string() + ".lock";
  fs::remove(lock);
  fs::create_directory(lock);
  Tests::ChildProcess p = Start({});
  ASSERT_TRUE(p.Started());
  const bool shown = WindowShown("^Pylonar$");
  const bool told = Tests::WaitUntil([] {
    const std::string log = AppLog();
    return log.find("Share folder repair: kept for this run, not saved: ") != std::string::npos &&
           log.find("Game pause: kept for this run, not saved: ") != std::string::npos &&
           log.find("Game features: kept for this run, not saved: ") != std::string::npos;
  });
  ::kill(p.Pid(), SIGTERM);
  const bool ended = Ends(p);
  fs::remove(lock);
  EXPECT_TRUE(shown) << AppLog();
  EXPECT_TRUE(told) << AppLog();
  EXPECT_TRUE(ended) << p.Log();
  EXPECT_EQ(p.Stop(), 0) << p.Log();
}

}  // namespace Pylonar
