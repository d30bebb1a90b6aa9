// Typing on another PC as a person types, through a second real program's viewer: with one
// layout on both ends (German, French) the keys give the layout's characters there, AltGr's
// among them, in an xterm and in a GTK entry, on X11, on sway and in GNOME's Wayland session;
// where the layouts differ, what the person's keyboard shows (dead keys and Compose among it); a
// fast burst keeps its doubled letters; on GNOME the first key after the first click arrives; on
// sway an X program under XWayland takes a minute of typing with the stream alive throughout;
// and on a Korean PC the Hangul key, or a lone right Alt on a keyboard without one, switches its
// input method.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QString>
#include <gtest/gtest.h>

#include "main/serve/input/typed_text_test_support.h"
#include "platform/process.h"
#include "platform/wayland/mutter.h"
#include "platform/wayland/virtual_input.h"
#include "tests/together/programs/two_pc_stream_test_support.h"
#include "tests/together/programs/two_pc_typing_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::BackdropText;
using Tests::OnViewer;
using Tests::PictureRect;
using Tests::PlacedText;
using Tests::PlacedTexts;
using Tests::ProgramPc;
using Tests::TermX;
using Tests::TermY;
using Tests::WatchedPc;
using Tests::WaylandEnvironment;
using Tests::XdotoolKeys;
using namespace Tests::Typing;

// The viewer's keys type what the person's keyboard shows: with one layout on both ends (German,
// French) the keys by their place, where the layouts differ (US into German, German into US,
// French into German) the sentence, every character; and on a US PC a burst from a US viewer
// keeps its doubled letters.
class XTyping : public XTypingPc, public ::testing::WithParamInterface<size_t> {};

TEST_P(XTyping, TheViewersKeysTypeWhatThePersonsKeyboardShowsAndABurstKeepsItsLetters) {
  for (const char* tool : {"setxkbmap", "xmodmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const LayoutPairs& pairs = LayoutTable()[GetParam()];
  ASSERT_TRUE(XTargetsReady(pairs.pc, "typing"));
  TypedTargets& into = *into_;
  for (const std::string viewerLayout : pairs.viewers) {
    const std::string what = viewerLayout + " into " + pairs.pc;
    if (viewerLayout == pairs.pc) {
      ASSERT_TRUE(SetLayout(viewer, viewerLayout));
      for (const PlacedText& c : PlacedTexts())
        if (c.layout == viewerLayout) into.TypeInto(what, [&] { viewer.Keys(XdotoolKeys(c.strokes)); }, c.text);
      if (viewerLayout == "us") into.TypeInto("a burst", [&] { viewer.X({"type", "--delay", "0", Burst}); }, Burst);
      continue;
    }
    ASSERT_TRUE(SetLayout(viewer, viewerLayout, ComposeOption));
    std::string missing;
    const std::vector<std::string> keys = PersonsKeys(viewer, Sentence, missing);
    ASSERT_FALSE(keys.empty()) << what << ": the typist has no way to " << missing;
    into.TypeInto(what, [&] { viewer.Keys(keys); }, Sentence);
  }
}

INSTANTIATE_TEST_SUITE_P(PcLayouts, XTyping, ::testing::Range<size_t>(0, LayoutTable().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) { return std::string(LayoutTable()[param.param].pc); });

// The watched PC in a sway session with two outputs whose keyboard has a German layout, typed from
// a viewer with the same layout: an xterm under XWayland on the first output takes the layout's characters, then a line at a time
// for a minute, each line whole and the stream alive throughout (no reconnection on either
// side).
TEST_F(WatchedPc, AnXWaylandXtermOnSwayTakesAMinuteOfTypingWithTheStreamAlive) {
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  const PlacedText& german = PlacedTexts().front();
  Tests::WaylandSession session(1024, 768);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  std::unique_ptr<Platform::Wayland::VirtualInput> keyboard;
  ASSERT_TRUE(SwaySeatTyped(session, german.layout, keyboard));
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  // A second output right of the first, as on a desk with two screens.
  ASSERT_TRUE(session.Sway("create_output"));
  ASSERT_TRUE(session.Sway("output HEADLESS-2 resolution 800x600 position 1024 0"));
  ASSERT_TRUE(session.Sway(std::string("output * bg ") + BackdropText + " solid_color"));
  ASSERT_TRUE(session.Sway("focus output " + session.Output()));
  const fs::path typed = Tests::MakeTempDir("xwayland") / "typed";
  Tests::ChildProcess term;
  ASSERT_TRUE(SwayTypedXterm(session, typed, term));

  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  ASSERT_TRUE(SetLayout(viewer, german.layout));
  const QRect picture = ViewerPicture(viewer, "xwayland");
  const QPoint onTerm = OnViewer(picture, SwayTermX + 240, SwayTermY + 120);
  viewer.Click(onTerm.x(), onTerm.y());
  viewer.Keys(XdotoolKeys(german.strokes));
  viewer.Keys({"Return"});
  std::string line;
  EXPECT_TRUE(Tests::WaitUntil([&] { return !(line = LineOf(typed, 0)).empty(); })) << StreamLines(watched);
  EXPECT_EQ(line, german.text);

  const size_t viewerSeen = viewer.Log().size(), watchedSeen = watched.Log().size();
  const auto start = std::chrono::steady_clock::now();
  size_t lines = 1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    const std::string text = "line " + std::to_string(lines) + " typed";
    viewer.Type(text);
    viewer.Keys({"Return"});
    ASSERT_TRUE(Tests::WaitUntil([&] { return !(line = LineOf(typed, lines)).empty(); }))
        << "line " << lines << " never arrived\n" << StreamLines(viewer) << StreamLines(watched);
    ASSERT_EQ(line, text);
    ++lines;
  }
  const std::string viewerLog = viewer.Log().substr(viewerSeen), watchedLog = watched.Log().substr(watchedSeen);
  EXPECT_EQ(viewerLog.find("Connection lost"), std::string::npos) << StreamLines(viewer);
  EXPECT_EQ(viewerLog.find("Opening the stream of"), std::string::npos) << StreamLines(viewer);
  EXPECT_EQ(watchedLog.find("Link stream: ended"), std::string::npos) << StreamLines(watched);
  RecordProperty("lines", std::to_string(lines));
}

// The watched PC in a sway session whose seat's keyboard has the case's layout, typed from a
// viewer with the same layout: an xterm under XWayland and a Wayland GTK entry take the layout's
// characters, AltGr's among them, and in the German session a burst keeps its doubled letters.
class SwayTyping : public WatchedPc, public ::testing::WithParamInterface<size_t> {};

TEST_P(SwayTyping, TheViewersKeysTypeWhatTheSeatsLayoutHasInAnXWaylandXtermAndAGtkEntry) {
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const PlacedText& c = PlacedTexts()[GetParam()];
  Tests::WaylandSession session(1024, 768);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  std::unique_ptr<Platform::Wayland::VirtualInput> keyboard;
  ASSERT_TRUE(SwaySeatTyped(session, c.layout, keyboard));
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  ASSERT_TRUE(session.Sway(std::string("output * bg ") + BackdropText + " solid_color"));
  const fs::path typed = Tests::MakeTempDir("sway-typed") / "typed";
  Tests::ChildProcess term;
  ASSERT_TRUE(SwayTypedXterm(session, typed, term));

  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  ASSERT_TRUE(SetLayout(viewer, c.layout));
  const QRect picture = ViewerPicture(viewer, "sway-typing");
  // The entry takes sway's focus as it maps; it is focused by its title besides, once sway has it.
  TypedTargets into{viewer, [&] { return StreamLines(watched); }, typed, OnViewer(picture, SwayTermX + 240, SwayTermY + 120),
                    session.Env(),
                    [&]() -> ::testing::AssertionResult {
                      if (Tests::WaitUntil([&] { return session.Sway("[title=entry-here] focus"); }))
                        return ::testing::AssertionSuccess();
                      return ::testing::AssertionFailure() << "no entry's window in sway";
                    }};
  into.entryEnv.insert(into.entryEnv.end(), {"GDK_BACKEND=wayland", "LC_ALL=C.UTF-8"});
  into.TypeInto(c.layout, [&] { viewer.Keys(XdotoolKeys(c.strokes)); }, c.text);
  if (c.layout == std::string("de")) into.TypeInto("a burst", [&] { viewer.X({"type", "--delay", "0", Burst}); }, Burst);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SwayTyping, ::testing::Range<size_t>(0, PlacedTexts().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) { return std::string(PlacedTexts()[param.param].layout); });

// The watched PC in GNOME's Wayland session (a headless mutter with an XWayland) whose keyboard
// layout is the case's, where the person let the screen be shared without asking, typed from a
// viewer with the same layout: an xterm under XWayland and a GTK entry take the layout's
// characters, the right Alt's among them, and in the German session a burst keeps its doubled
// letters.
class GnomeTyping : public WatchedPc, public ::testing::WithParamInterface<size_t> {};

TEST_P(GnomeTyping, TheViewersKeysTypeWhatTheSessionsLayoutHasInAnXWaylandXtermAndAGtkEntry) {
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const PlacedText& c = PlacedTexts()[GetParam()];
  Tests::WaylandSession session(1024, 768, Tests::WaylandSession::Compositor::Mutter,
                                {.layout = c.layout, .xwayland = true});
  if (!session.Error().empty()) GTEST_SKIP() << "no mutter test session: " << session.Error();
  ASSERT_FALSE(session.XDisplay().empty());
  // Forgotten by the fixture as the test ends.
  ASSERT_TRUE(Platform::Wayland::SaveUnattendedAccess(true));
  unattended = true;
  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  ASSERT_TRUE(SetLayout(viewer, c.layout));
  // The watched screen within the tab: the box of the colour of mutter's bare background, which
  // the middle of the picture shows.
  const QImage first(QString::fromStdString(viewer.Shot("gnome-typing")));
  const QRect picture = PictureRect(first, PanelArea, first.pixel(PanelArea.center()));
  ASSERT_GT(picture.width(), 400) << StreamLines(viewer);
  // A headless mutter's seat gains its keyboard with the remote desktop's first key, and its
  // clients (XWayland among them) the session's keymap with it: a Shift first, until a painting
  // client has the keyboard. The keys go to the picture once it is clicked (at the bare desktop
  // right of the painting client and of where the xterm goes).
  {
    auto paint = session.Run({PYLONAR_WL_PAINT});
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) { return l.rfind("shown ", 0) == 0; }, 30000).empty())
        << "the painting client showed no window within 30 s; it wrote:\n" << Lines(*paint) << session.Log("mutter");
    const QPoint bare = OnViewer(picture, 1000, 200);
    viewer.Click(bare.x(), bare.y());
    viewer.Keys({"Shift_L"});
    ASSERT_FALSE(paint->WaitLine([](const std::string& l) {
                        unsigned caps = 0;
                        return sscanf(l.c_str(), "seat %u", &caps) == 1 && (caps & 2) != 0;
                      }, 30000).empty())
        << "mutter's seat gained no keyboard within 30 s of the first key; the painting client wrote:\n"
        << Lines(*paint) << StreamLines(watched);
  }

  const fs::path typed = Tests::MakeTempDir("gnome-typed") / "typed";
  const ProgramPc::Env termEnv = {
      {"DISPLAY", session.XDisplay()}, {"XAUTHORITY", session.XAuthority()}, {"LC_ALL", "C.UTF-8"}};
  Tests::ChildProcess term({"xterm", "-u8", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-T",
                            "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
                           termEnv);
  // The xterm's white shows where it was placed, below the title bar mutter gives it.
  const QPoint onTerm = OnViewer(picture, TermX + 60, TermY + 70);
  ASSERT_FALSE(viewer.ShotUntil("gnome-xterm", [&](const QImage& s) {
    const QRgb p = s.pixel(onTerm);
    return fs::exists(typed) && qRed(p) > 230 && qGreen(p) > 230 && qBlue(p) > 230;
  }, 30000).isNull()) << "no xterm on the viewer within 30 s (its file " << (fs::exists(typed) ? "is there" : "is not there")
                      << ")\n" << term.Log();
  // The entry's window is focused by a click into it once it shows whole (two pictures in a row
  // agree).
  QImage before;
  TypedTargets into{viewer, [&] { return StreamLines(watched); }, typed, onTerm, session.Env(), [&]() -> ::testing::AssertionResult {
                      QRect window;
                      QImage last;
                      // Settled but for the entry's blinking caret.
                      if (viewer.ShotUntil("gnome-entry", [&](const QImage& s) {
                            const bool settled = !last.isNull() && Tests::Differing(s, last, picture) <= 120;
                            last = s;
                            window = Tests::Changed(before, s, picture);
                            return settled && window.width() > 100 && window.height() > 60;
                          }, 30000).isNull())
                        return ::testing::AssertionFailure()
                               << "no entry's window settled on the viewer within 30 s; the last change there: " << window.width()
                               << "x" << window.height();
                      viewer.Click(window.center().x(), window.center().y());
                      return ::testing::AssertionSuccess();
                    },
                    [&] { before = QImage(QString::fromStdString(viewer.Shot("gnome-before-entry"))); }};
  into.entryEnv.insert(into.entryEnv.end(), {"GDK_BACKEND=wayland", "LC_ALL=C.UTF-8"});
  into.TypeInto(c.layout, [&] { viewer.Keys(XdotoolKeys(c.strokes)); }, c.text);
  if (c.layout == std::string("de")) into.TypeInto("a burst", [&] { viewer.X({"type", "--delay", "0", Burst}); }, Burst);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GnomeTyping, ::testing::Range<size_t>(0, PlacedTexts().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) { return std::string(PlacedTexts()[param.param].layout); });

// GNOME's Wayland session without X: its seat gains the remote desktop's keyboard only as the
// keyboard is first used, and its clients take it only once told. The first key after the
// viewer's first click into a window arrives all the same.
TEST_F(WatchedPc, OnGnomeTheFirstKeyAfterTheFirstClickArrives) {
  ASSERT_NO_FATAL_FAILURE(WatchedSignsInToGnome());
  if (IsSkipped()) return;
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  // The painting client's window covers the middle of the watched screen, and so of the picture.
  ASSERT_TRUE(Tests::WaitUntil([&] {
    viewer.Click(PanelArea.center().x(), PanelArea.center().y());
    return !paint->WaitLine([](const std::string& l) { return l == "button 272 0"; }, 2000).empty();
  })) << StreamLines(watched);
  std::string missing;
  // The first key is a plain letter's: the first event of the seat's keyboard.
  const std::vector<std::string> keys = PersonsKeys(viewer, "gnome", missing);
  ASSERT_FALSE(keys.empty()) << missing;
  viewer.Keys(keys);
  EXPECT_TRUE(Tests::WaitUntil([&] {
    const std::string typed = TypedText(*paint);
    return !typed.empty() && typed.back() == 'e';
  })) << StreamLines(watched);
  EXPECT_EQ(TypedText(*paint), "gnome") << StreamLines(watched);
}

// A Korean PC with ibus's Korean engine (on a session bus of the test's own): the Hangul key of
// the viewer's keyboard, and a lone right Alt (where Korean users press it on a keyboard without
// a Hangul key), reach the PC as the key the input method listens to, which switches the engine,
// and the keys by their place compose a word in a GTK entry.
TEST_F(WatchedPc, TheViewersHangulKeyOrRightAltSwitchesAKoreanPcsInputMethodAndAWordComposes) {
  for (const char* tool : {"ibus-daemon", "ibus", "dbus-daemon", "setxkbmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  if (!fs::exists("/usr/share/ibus/component/hangul.xml")) GTEST_SKIP() << "needs ibus-hangul";
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText},
                            {.timeoutMs = Tests::Scaled(5000), .env = watched.Environment()})
                .exitCode,
            0);
  ASSERT_TRUE(SetLayout(watched, "kr"));
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address;
  ASSERT_TRUE(Tests::WaitForBusAddress(bus, &address)) << bus.Log();
  ProgramPc::Env imeEnv = watched.Environment();
  imeEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);
  Tests::ChildProcess ibus({"ibus-daemon", "--xim", "--panel=disable", "--replace"}, imeEnv);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::RunProcess({"ibus", "engine", "hangul"}, {.timeoutMs = Tests::Scaled(5000), .env = imeEnv}).exitCode ==
           0;
  })) << ibus.Log();
  const std::string ibusAddress = std::string(
      Sys::TrimAsciiEnd(Sys::RunProcess({"ibus", "address"}, {.timeoutMs = Tests::Scaled(5000), .env = imeEnv}).out));
  ASSERT_TRUE(WatchedSignsIn());
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  const QRect picture = ViewerPicture(viewer, "hangul");
  std::vector<std::string> entryEnv;
  for (const auto& [name, value] : imeEnv) entryEnv.push_back(name + "=" + value);
  entryEnv.insert(entryEnv.end(), {"GDK_BACKEND=x11", "GTK_IM_MODULE=ibus", "IBUS_ADDRESS=" + ibusAddress, "LC_ALL=C.UTF-8"});
  const std::string hangul = Tests::HangulWord, latin = "gksrmf";
  const std::vector<std::string> word = XdotoolKeys(Tests::HangulWordStrokes());
  // The viewer's keys go to the picture once it is clicked (at the PC's bare desktop, right of
  // its program's window); each entry takes the PC's focus as it shows.
  const QPoint bare = OnViewer(picture, 1005, 750);
  viewer.Click(bare.x(), bare.y());
  const std::vector<std::pair<std::string, std::string>> toggles = {{"the Hangul key", "Hangul"},
                                                                     {"a lone right Alt", std::to_string(Tests::XAltR)}};
  for (const auto& [what, toggle] : toggles) {
    // The toggle, the word, the toggle and the word again: whichever mode the engine is in, a
    // switching key gives the word once composed and once as its letters, a key that switches
    // nothing the same twice. Keys that come before the entry has joined the input method go
    // past it: a new entry each round, until one shows both.
    const auto both = [&](const std::string& line) { return line == hangul + latin || line == latin + hangul; };
    std::vector<std::string> got;
    for (int round = 0; round < 4 && (got.empty() || !both(got.back())); ++round) {
      Tests::SessionProgram entry({"zenity", "--entry", "--title=entry-here", "--text=typed"}, entryEnv);
      ASSERT_TRUE(entry.Started());
      ASSERT_TRUE(watched.WindowShown("entry-here"));
      std::vector<std::string> keys = {toggle};
      keys.insert(keys.end(), word.begin(), word.end());
      keys.push_back(toggle);
      keys.insert(keys.end(), word.begin(), word.end());
      keys.push_back("Return");
      viewer.Keys(keys);
      got.push_back(entry.WaitLine([](const std::string&) { return true; }));
    }
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(both(got.back())) << what << " switched the engine both ways, the word composed in one: " << got.back()
                                  << StreamLines(watched);
  }
}

}  // namespace
}  // namespace Pylonar
