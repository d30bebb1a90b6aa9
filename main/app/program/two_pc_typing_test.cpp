// Typing on another PC as a person types, through a second real program's viewer: with one
// layout on both ends (German, French) the keys give the layout's characters there, AltGr's
// among them, in an xterm and in a GTK entry; a fast burst keeps its doubled letters; and on
// sway an X program under XWayland takes a minute of typing with the stream alive throughout; and
// on a Korean PC the Hangul key switches its input method.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/app/program/two_pc_stream_test_support.h"
#include "platform/process.h"
#include "platform/wayland/virtual_input.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace fs = std::filesystem;
using Tests::BackdropText;
using Tests::OnViewer;
using Tests::PictureRect;
using Tests::ProgramPc;
using Tests::TermX;
using Tests::TermY;
using Tests::WatchedPc;
using Tests::WaylandEnvironment;

// Keys as a person with `layout` presses them (xdotool's key names on that layout, the euro
// with the right Alt held), and what that layout gives for them.
struct LayoutCase {
  const char* layout;
  std::vector<std::string> keys;
  std::string text;
};

const std::vector<LayoutCase>& LayoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"de",
       {"shift+g", "r", "udiaeresis", "ssharp", "e", "comma", "space", "z", "y", "space", "ISO_Level3_Shift+e"},
       "Gr\xC3\xBC\xC3\x9F" "e, zy \xE2\x82\xAC"},
      {"fr",
       {"ccedilla", "a", "space", "eacute", "t", "eacute", "space", "o", "ugrave", "comma", "space", "agrave", "space",
        "m", "z", "q", "w", "space", "ISO_Level3_Shift+e"},
       "\xC3\xA7" "a \xC3\xA9t\xC3\xA9 o\xC3\xB9, \xC3\xA0 mzqw \xE2\x82\xAC"},
  };
  return cases;
}

// A burst as a password manager types it: every key at once after the one before, doubled
// letters among them.
constexpr const char* Burst = "Hello balloon, committee 1100";

// Sets `layout` on a PC's display as a person sets it. On the viewer's the layout's second key
// of the right Alt's level (LVL3, which no keyboard has) is cleared, so that xdotool presses the
// right Alt itself, as a person does.
::testing::AssertionResult SetLayout(ProgramPc& pc, const std::string& layout, bool keyboard = false) {
  const auto set = Sys::RunProcess({"setxkbmap", "-layout", layout}, {.timeoutMs = 10000, .env = pc.Environment()});
  if (set.exitCode != 0) return ::testing::AssertionFailure() << pc.Name() << ": setxkbmap " << layout << ": " << set.err;
  if (!keyboard) return ::testing::AssertionSuccess();
  const auto lvl3 = Sys::RunProcess({"xmodmap", "-e", "keycode 92 ="}, {.timeoutMs = 10000, .env = pc.Environment()});
  if (lvl3.exitCode != 0) return ::testing::AssertionFailure() << pc.Name() << ": xmodmap: " << lvl3.err;
  return ::testing::AssertionSuccess();
}

// The file's first line ended by Enter (a carriage return, the terminal being raw), once there.
std::string LineOf(const fs::path& file, size_t line) {
  std::string all = Sys::ReadWholeFile(file).value_or("");
  for (size_t i = 0; i < line; ++i) {
    const size_t end = all.find('\r');
    if (end == std::string::npos) return {};
    all.erase(0, end + 1);
  }
  const size_t end = all.find('\r');
  return end == std::string::npos ? std::string() : all.substr(0, end);
}

TEST_F(WatchedPc, TheViewersKeysTypeWhatEachLayoutHasOnBothEndsAndABurstKeepsItsLetters) {
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  PYLONAR_REQUIRE_TOOL("xmodmap");
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText}, {.timeoutMs = 5000, .env = watched.Environment()}).exitCode, 0);
  ASSERT_TRUE(WatchedSignsIn());
  const fs::path typed = Tests::MakeTempDir("typed") / "typed";
  ProgramPc::Env termEnv = watched.Environment();
  termEnv.emplace_back("LC_ALL", "C.UTF-8");
  Tests::ChildProcess term({"xterm", "-u8", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-T",
                            "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
                           termEnv);
  ASSERT_TRUE(watched.WindowShown("typed-here")) << term.Log();
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  const QRect panelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);
  const QRect picture = PictureRect(QImage(QString::fromStdString(viewer.Shot("typing"))), panelArea);
  const QPoint onTerm = OnViewer(picture, TermX + 60, TermY + 30);
  std::vector<std::string> entryEnv;
  for (const auto& [name, value] : watched.Environment()) entryEnv.push_back(name + "=" + value);
  entryEnv.insert(entryEnv.end(), {"GDK_BACKEND=x11", "LC_ALL=C.UTF-8"});

  size_t lines = 0;
  const auto typeInto = [&](const std::string& what, const std::function<void()>& type, const std::string& text) {
    // Into the terminal, focused by a click on it.
    viewer.Click(onTerm.x(), onTerm.y());
    type();
    viewer.Keys({"Return"});
    std::string line;
    EXPECT_TRUE(Tests::WaitUntil([&] { return !(line = LineOf(typed, lines)).empty(); })) << what << ", xterm: "
                                                                                            << StreamLines(watched);
    EXPECT_EQ(line, text) << what << ", xterm";
    ++lines;
    // Into a GTK entry, which takes the focus as it shows; Enter ends it with its text.
    Tests::SessionProgram entry({"zenity", "--entry", "--title=entry-here", "--text=typed"}, entryEnv);
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(watched.WindowShown("entry-here")) << what;
    type();
    viewer.Keys({"Return"});
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), text) << what << ", GTK entry";
  };
  for (const LayoutCase& c : LayoutCases()) {
    ASSERT_TRUE(SetLayout(watched, c.layout));
    ASSERT_TRUE(SetLayout(viewer, c.layout, true));
    typeInto(c.layout, [&] { viewer.Keys(c.keys); }, c.text);
  }
  ASSERT_TRUE(SetLayout(watched, "us"));
  ASSERT_TRUE(SetLayout(viewer, "us", true));
  typeInto("a burst", [&] { viewer.X({"type", "--delay", "0", Burst}); }, Burst);
}

// The watched PC in a sway session whose keyboard has a German layout, typed from a viewer with
// the same layout: an xterm under XWayland takes the layout's characters, then a line at a time
// for a minute, each line whole and the stream alive throughout (no reconnection on either
// side).
TEST_F(WatchedPc, AnXWaylandXtermOnSwayTakesAMinuteOfTypingWithTheStreamAlive) {
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  PYLONAR_REQUIRE_TOOL("xmodmap");
  const LayoutCase& german = LayoutCases().front();
  Tests::WaylandSession session(1024, 768);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  // The person's own keyboard, which a headless sway lacks, with the layout: the seat's keymap,
  // which the watched program takes for the session's layout.
  std::unique_ptr<Platform::Wayland::VirtualInput> keyboard;
  {
    std::string runtime, display, error;
    for (const std::string& e : session.Env()) {
      if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = e.substr(e.find('=') + 1);
      if (e.rfind("WAYLAND_DISPLAY=", 0) == 0) display = e.substr(e.find('=') + 1);
    }
    setenv("WAYLAND_DISPLAY", (runtime + "/" + display).c_str(), 1);
    setenv("XKB_DEFAULT_LAYOUT", german.layout, 1);
    keyboard = Platform::Wayland::VirtualInput::Open(error);
    unsetenv("XKB_DEFAULT_LAYOUT");
    unsetenv("WAYLAND_DISPLAY");
    ASSERT_NE(keyboard, nullptr) << error;
    constexpr uint32_t LeftShift = 42;
    ASSERT_TRUE(keyboard->KeyCode(LeftShift, true) && keyboard->KeyCode(LeftShift, false) && keyboard->Flush());
  }
  if (session.XDisplay().empty()) GTEST_SKIP() << "sway started no XWayland";
  // XWayland takes clients of the compositor's user; a test run as root is let in by that user.
  if (geteuid() == 0) {
    const auto let = Sys::RunProcess({"runuser", "-u", "pylonar-wl", "--", "xhost", "+si:localuser:root"},
                                     {.timeoutMs = 10000, .env = {{"DISPLAY", session.XDisplay()}}});
    ASSERT_EQ(let.exitCode, 0) << let.err;
  }
  ASSERT_TRUE(session.Sway(std::string("output * bg ") + BackdropText + " solid_color"));
  const fs::path typed = Tests::MakeTempDir("xwayland") / "typed";
  Tests::ChildProcess term({"xterm", "-u8", "-T", "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"",
                            typed.string()},
                           {{"DISPLAY", session.XDisplay()}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(Tests::WaitUntil([&] { return fs::exists(typed); })) << term.Log();
  ASSERT_TRUE(session.Sway("[title=typed-here] floating enable, resize set 480 240, move position 100 100"));

  ASSERT_TRUE(WatchedSignsIn(WaylandEnvironment(session)));
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  ASSERT_TRUE(SetLayout(viewer, german.layout, true));
  const QRect panelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);
  const QRect picture = PictureRect(QImage(QString::fromStdString(viewer.Shot("xwayland"))), panelArea);
  const QPoint onTerm = OnViewer(picture, 100 + 240, 100 + 120);
  viewer.Click(onTerm.x(), onTerm.y());
  viewer.Keys(german.keys);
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

// A Korean PC with ibus's Korean engine (on a session bus of the test's own): the Hangul key of
// the viewer's keyboard reaches the PC as the key the input method listens to, which switches the
// engine, and the keys by their place compose a word in a GTK entry.
TEST_F(WatchedPc, TheViewersHangulKeySwitchesAKoreanPcsInputMethodAndAWordComposes) {
  for (const char* tool : {"ibus-daemon", "ibus", "dbus-daemon", "setxkbmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  if (!fs::exists("/usr/share/ibus/component/hangul.xml")) GTEST_SKIP() << "needs ibus-hangul";
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText}, {.timeoutMs = 5000, .env = watched.Environment()}).exitCode, 0);
  ASSERT_TRUE(SetLayout(watched, "kr"));
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  const auto trimmed = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  };
  std::string address;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    address = trimmed(bus.Log());
    return address.rfind("unix:", 0) == 0;
  })) << bus.Log();
  ProgramPc::Env imeEnv = watched.Environment();
  imeEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);
  Tests::ChildProcess ibus({"ibus-daemon", "--xim", "--panel=disable", "--replace"}, imeEnv);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::RunProcess({"ibus", "engine", "hangul"}, {.timeoutMs = 5000, .env = imeEnv}).exitCode == 0;
  })) << ibus.Log();
  const std::string ibusAddress = trimmed(Sys::RunProcess({"ibus", "address"}, {.timeoutMs = 5000, .env = imeEnv}).out);
  ASSERT_TRUE(WatchedSignsIn());
  ASSERT_TRUE(ViewerOpensTheWatchedScreen());
  const QRect panelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);
  const QRect picture = PictureRect(QImage(QString::fromStdString(viewer.Shot("hangul"))), panelArea);
  std::vector<std::string> entryEnv;
  for (const auto& [name, value] : imeEnv) entryEnv.push_back(name + "=" + value);
  entryEnv.insert(entryEnv.end(), {"GDK_BACKEND=x11", "GTK_IM_MODULE=ibus", "IBUS_ADDRESS=" + ibusAddress, "LC_ALL=C.UTF-8"});
  const std::string hangul = "\xED\x95\x9C\xEA\xB8\x80";  // the word typed at the places of g k s r m f
  // The engine may start in either mode, and keys that come before the entry has joined the
  // input method go past it: each round a new entry, the Hangul key and the word, until the
  // word composes. A round that types the letters as they are is one of these.
  // The viewer's keys go to the picture once it is clicked (at the PC's bare desktop, right of
  // its program's window); each entry takes the PC's focus as it shows.
  const QPoint bare = OnViewer(picture, 1005, 750);
  viewer.Click(bare.x(), bare.y());
  std::vector<std::string> got;
  for (int round = 0; round < 4 && (got.empty() || got.back() != hangul); ++round) {
    Tests::SessionProgram entry({"zenity", "--entry", "--title=entry-here", "--text=typed"}, entryEnv);
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(watched.WindowShown("entry-here"));
    viewer.Keys({"Hangul", "g", "k", "s", "r", "m", "f", "Return"});
    got.push_back(entry.WaitLine([](const std::string&) { return true; }));
    if (got.back() != hangul) {
      EXPECT_EQ(got.back(), "gksrmf") << "round " << round << StreamLines(watched);
    }
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), hangul) << "the Hangul key switched the engine and the word composed";
}

}  // namespace
}  // namespace Pylonar
