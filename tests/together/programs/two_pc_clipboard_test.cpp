// The clipboard between two real programs, one viewing the other, with text of several
// scripts: copied by another program of the viewer's PC, it reaches the watched PC's clipboard
// once the picture takes the keyboard back, or at once while the picture has it; copied by a
// program of the watched PC, it reaches the viewer's. The watched PC runs on X, on sway (wlroots' data control) and in GNOME's
// Wayland session without X (its compositor's remote desktop).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/process.h"
#include "tests/together/programs/two_pc_stream_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::WatchedPc;
using Tests::WaylandEnvironment;

// Text of several scripts, one copied on each side.
const std::string FromViewer = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xED\x95\x9C\xEA\xB8\x80 \xE6\x97\xA5\xE6\x9C\xAC";
const std::string FromWatched = "\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xED\x95\x9C";

// The tab's picture on the viewer's screen, and the search box of its saved computers beside it.
const QPoint OnPicture(WindowLeft + 470, WindowTop + 390), SearchBox(WindowLeft + 130, WindowTop + 169);

class TwoPcClipboard : public WatchedPc {
 protected:
  // The clipboard's text on an X display, as a program there pastes it.
  static std::string PasteOnX(const Tests::ProgramPc::Env& env) {
    return Sys::RunProcess({"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"},
                           {.timeoutMs = Tests::Scaled(5000), .env = env})
        .out;
  }
  // The clipboard's text in a Wayland session, as wl-paste gives it once it has ended: empty
  // when it found none (it ends at once) or did not end within the limit. A paste in GNOME's
  // session maps a window of its own and waits for the keyboard's focus and then for the
  // clipboard's owner, which a busy machine can hold up for seconds.
  static std::string PasteOnWayland(const Tests::WaylandSession& session) {
    static constexpr const char* Ended = "wl-paste-ended";
    auto paste = session.Run({"sh", "-c", std::string("wl-paste --no-newline; echo; echo ") + Ended});
    paste->WaitLine([](const std::string& l) { return l == Ended; }, 15000);
    const std::vector<std::string> lines = paste->Lines();
    return lines.size() >= 2 && lines.back() == Ended ? lines[lines.size() - 2] : std::string();
  }
  // Text copied by a program of an X display, which keeps it until the test ends.
  void CopyOnX(const Tests::ProgramPc::Env& env, const std::string& text, const std::string& name) {
    const fs::path file = fs::path(Tests::TestRoot()) / name;
    Sys::WriteWholeFileSynced(file, text);
    kept_.push_back(std::make_unique<Tests::ChildProcess>(
        std::vector<std::string>{"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-quiet", file.string()}, env));
  }

  // The viewer's clipboard reaches the watched PC, and the watched PC's the viewer's. Copied on
  // the viewer's PC while the keyboard is elsewhere (the search box of the saved computers),
  // the text goes when a click on the picture gives the keyboard back to it.
  // `more` tells more of the watched PC's side when a way fails.
  void SharesTheClipboardBothWays(const std::function<std::string()>& pasteOnWatched,
                                  const std::function<void(const std::string&)>& copyOnWatched,
                                  const std::function<std::string()>& more = [] { return std::string(); }) {
    viewer.Click(SearchBox.x(), SearchBox.y());
    CopyOnX(viewer.Environment(), FromViewer, "viewer-copy.txt");
    ASSERT_TRUE(Tests::WaitUntil([&] { return PasteOnX(viewer.Environment()) == FromViewer; }));
    viewer.Click(OnPicture.x(), OnPicture.y());
    std::string pasted;
    EXPECT_TRUE(Tests::WaitUntil([&] { return (pasted = pasteOnWatched()) == FromViewer; }, 30000))
        << pasted << "\n" << StreamLines(viewer) << StreamLines(watched) << more();

    copyOnWatched(FromWatched);
    EXPECT_TRUE(Tests::WaitUntil([&] { return (pasted = PasteOnX(viewer.Environment())) == FromWatched; }, 30000))
        << pasted << "\n" << StreamLines(viewer) << StreamLines(watched) << more();
  }

  // The watched PC in a sway session of the session type given.
  void WithSway(const char* type) {
    Tests::WaylandSession session(1024, 768);
    if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
    Tests::ProgramPc::Env env = WaylandEnvironment(session);
    for (auto& [name, value] : env)
      if (name == "XDG_SESSION_TYPE") value = type;
    ASSERT_TRUE(WatchedSignsIn(env));
    ASSERT_TRUE(ViewerOpensTheWatchedScreen());
    std::vector<std::unique_ptr<Tests::SessionProgram>> copies;
    SharesTheClipboardBothWays(
        [&] { return PasteOnWayland(session); },
        [&](const std::string& text) { copies.push_back(session.Run({"wl-copy", "--foreground", "--", text})); },
        [&] { return session.Log("sway"); });
  }

  std::vector<std::unique_ptr<Tests::ChildProcess>> kept_;
};

TEST_F(TwoPcClipboard, GoesBothWaysWithAnXDesktop) {
  ASSERT_TRUE(WatchedSignsIn());
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  SharesTheClipboardBothWays([&] { return PasteOnX(watched.Environment()); },
                             [&](const std::string& text) { CopyOnX(watched.Environment(), text, "watched-copy.txt"); });
}

// Copied on the viewer's PC by another program while the picture keeps the keyboard (a
// clipboard manager, a script, a second screen's window), the text reaches the watched PC as it
// is copied. The picture has the keyboard once the text copied before, while the search box had
// it, went with the click that gave the keyboard back.
TEST_F(TwoPcClipboard, ACopyWhileThePictureKeepsTheKeyboardArrives) {
  ASSERT_TRUE(WatchedSignsIn());
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  const std::string later = "copied later: " + FromWatched;
  viewer.Click(SearchBox.x(), SearchBox.y());
  CopyOnX(viewer.Environment(), FromViewer, "viewer-copy.txt");
  ASSERT_TRUE(Tests::WaitUntil([&] { return PasteOnX(viewer.Environment()) == FromViewer; }));
  viewer.Click(OnPicture.x(), OnPicture.y());
  std::string pasted;
  ASSERT_TRUE(Tests::WaitUntil([&] { return (pasted = PasteOnX(watched.Environment())) == FromViewer; }, 30000))
      << pasted << "\n" << StreamLines(viewer) << StreamLines(watched);
  CopyOnX(viewer.Environment(), later, "viewer-copy-later.txt");
  EXPECT_TRUE(Tests::WaitUntil([&] { return (pasted = PasteOnX(watched.Environment())) == later; }, 30000))
      << pasted << "\n" << StreamLines(viewer) << StreamLines(watched);
}

// sway's clipboard, as wl-paste and wl-copy see it there, also where sway was started from a
// console login, whose session type it keeps.
TEST_F(TwoPcClipboard, GoesBothWaysWithSway) { WithSway("wayland"); }
TEST_F(TwoPcClipboard, GoesBothWaysWithSwayStartedFromAConsole) { WithSway("tty"); }

// GNOME's Wayland session without X, where the person let the compositor's services serve
// without asking. A Wayland program there has the clipboard only with the keyboard's focus,
// which the seat has once the viewer's first key came.
TEST_F(TwoPcClipboard, GoesBothWaysWithGnomesWaylandSession) {
  ASSERT_NO_FATAL_FAILURE(WatchedSignsInToGnome());
  if (IsSkipped()) return;
  const Tests::WaylandSession& session = *gnome;
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  viewer.Click(OnPicture.x(), OnPicture.y());
  viewer.Keys({"Shift_L"});
  ASSERT_FALSE(paint->WaitLine([](const std::string& l) {
                      unsigned caps = 0;
                      return sscanf(l.c_str(), "seat %u", &caps) == 1 && (caps & 2) != 0;
                    }).empty())
      << StreamLines(watched) << session.Log("mutter");
  std::vector<std::unique_ptr<Tests::SessionProgram>> copies;
  SharesTheClipboardBothWays(
      [&] { return PasteOnWayland(session); },
      [&](const std::string& text) { copies.push_back(session.Run({"wl-copy", "--foreground", "--", text})); },
      [&] { return session.Log("mutter"); });
}

}  // namespace
}  // namespace Pylonar
