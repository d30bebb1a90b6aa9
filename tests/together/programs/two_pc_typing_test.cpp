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

// A burst as a password manager types it: every key at once after the one before, doubled
// letters among them.
constexpr const char* Burst = "Hello balloon, committee 1100";

// Sets `layout` on a PC's display as a person sets it, with `option` (none: the options cleared).
::testing::AssertionResult SetLayout(ProgramPc& pc, const std::string& layout, const std::string& option = {}) {
  std::vector<std::string> argv = {"setxkbmap", "-layout", layout, "-option", ""};
  if (!option.empty()) argv.insert(argv.end(), {"-option", option});
  const auto set = Sys::RunProcess(argv, {.timeoutMs = 10000, .env = pc.Environment()});
  if (set.exitCode != 0) return ::testing::AssertionFailure() << pc.Name() << ": setxkbmap " << layout << ": " << set.err;
  return ::testing::AssertionSuccess();
}

// A sentence that no one layout types whole by its keys: umlauts, the sharp s, the n with a
// tilde, the euro, and the brackets and signs that a German keyboard has on AltGr and a US one
// where the German has letters.
constexpr const char* Sentence = "Gr\xC3\xBC\xC3\x9F" "e se\xC3\xB1or \xE2\x82\xAC \xC3\x84\xC3\x96\xC3\x9C \xC3\x9F @ { } [ ] \\ | ~ Hello";

// The key symbol's name of each character of Sentence beyond letters, and how a person types
// the characters a layout has no key for: after a dead key, or with Compose (on the right Ctrl
// of the typist's keyboards).
const std::map<char32_t, std::string>& SymbolNames() {
  static const std::map<char32_t, std::string> names = {
      {U' ', "space"},       {U'@', "at"},           {U'{', "braceleft"},  {U'}', "braceright"}, {U'[', "bracketleft"},
      {U']', "bracketright"}, {U'\\', "backslash"},  {U'|', "bar"},        {U'~', "asciitilde"}, {U'\u00FC', "udiaeresis"},
      {U'\u00DF', "ssharp"},  {U'\u00F1', "ntilde"},  {U'\u20AC', "EuroSign"}, {U'\u00C4', "Adiaeresis"},
      {U'\u00D6', "Odiaeresis"}, {U'\u00DC', "Udiaeresis"}};
  return names;
}
const std::multimap<char32_t, std::vector<std::string>>& Composed() {
  static const std::multimap<char32_t, std::vector<std::string>> ways = {
      {U'\u00FC', {"dead_diaeresis", "u"}},         {U'\u00FC', {"Multi_key", "quotedbl", "u"}},
      {U'\u00C4', {"dead_diaeresis", "A"}},         {U'\u00C4', {"Multi_key", "quotedbl", "A"}},
      {U'\u00D6', {"dead_diaeresis", "O"}},         {U'\u00D6', {"Multi_key", "quotedbl", "O"}},
      {U'\u00DC', {"dead_diaeresis", "U"}},         {U'\u00DC', {"Multi_key", "quotedbl", "U"}},
      {U'\u00F1', {"dead_tilde", "n"}},             {U'\u00F1', {"Multi_key", "asciitilde", "n"}},
      {U'~', {"dead_tilde", "space"}},              {U'\u00DF', {"Multi_key", "s", "s"}},
      {U'\u20AC', {"Multi_key", "equal", "e"}}};
  return ways;
}
// The option that gives the typists' keyboards their Compose key.
constexpr const char* ComposeOption = "compose:rctrl";

// What a person with the layout of `pc`'s display presses for `text`: xdotool's keys, each a key
// code with Shift or AltGr held where the layout has the symbol on that level (as xmodmap tells
// the display's keys), a dead key or Compose before a letter where it has none; empty, with
// `missing` set, for a character the person could not type.
std::vector<std::string> PersonsKeys(ProgramPc& pc, const std::string& text, std::string& missing) {
  struct Place {
    int code = 0, level = 0;  // level 0 plain, 1 Shift, 2 AltGr, 3 Shift and AltGr
  };
  std::map<std::string, Place> places;
  const auto map = Sys::RunProcess({"xmodmap", "-pke"}, {.timeoutMs = 10000, .env = pc.Environment()});
  std::istringstream lines(map.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, equals;
    int code = 0;
    if (!(words >> word >> code >> equals) || word != "keycode" || equals != "=") continue;
    // xmodmap's columns: the first group's two levels, the second group's, then the first's
    // third and fourth levels.
    constexpr int LevelOfColumn[] = {0, 1, -1, -1, 2, 3};
    for (int column = 0; column < 6 && words >> word; ++column) {
      const int level = LevelOfColumn[column];
      if (level < 0 || word == "NoSymbol") continue;
      const auto it = places.find(word);
      if (it == places.end() || level < it->second.level) places[word] = {code, level};
    }
  }
  const auto altGr = places.find("ISO_Level3_Shift");
  const auto press = [&](const std::string& symbol) -> std::optional<std::string> {
    const auto it = places.find(symbol);
    if (it == places.end()) return std::nullopt;
    std::string key;
    if (it->second.level & 1) key += std::to_string(Tests::XShiftL) + "+";
    if (it->second.level & 2) {
      if (altGr == places.end() || altGr->second.level != 0) return std::nullopt;
      key += std::to_string(altGr->second.code) + "+";
    }
    return key + std::to_string(it->second.code);
  };
  std::vector<std::string> keys;
  for (const char32_t ch : QString::fromStdString(text).toStdU32String()) {
    const auto named = SymbolNames().find(ch);
    const std::string symbol = named != SymbolNames().end() ? named->second : std::string(1, static_cast<char>(ch));
    if (const auto key = press(symbol)) {
      keys.push_back(*key);
      continue;
    }
    bool typed = false;
    for (auto [way, end] = Composed().equal_range(ch); way != end && !typed; ++way) {
      std::vector<std::string> sequence;
      for (const std::string& step : way->second)
        if (const auto key = press(step)) sequence.push_back(*key);
      if ((typed = sequence.size() == way->second.size())) keys.insert(keys.end(), sequence.begin(), sequence.end());
    }
    if (!typed) {
      missing = symbol;
      return {};
    }
  }
  return keys;
}

// What a PC of one layout is typed from viewers of layouts (each the same as the PC's, or
// another). The PC's layout is set before its program types anything and stays for the session:
// the program's typing keeps the display's spare key codes bound for the session, and a new
// keymap takes them back.
struct LayoutPairs {
  const char* pc;
  std::vector<const char*> viewers;
};
const std::vector<LayoutPairs>& LayoutTable() {
  static const std::vector<LayoutPairs> table = {{"de", {"de", "us", "fr"}}, {"fr", {"fr"}}, {"us", {"de", "us"}}};
  return table;
}

// What a program of a Wayland session wrote, for failures.
std::string Lines(Tests::SessionProgram& program) {
  std::string out;
  for (const std::string& line : program.Lines()) out += line + "\n";
  return out;
}

// The viewer's tab below its toolbar, where the watched screen's picture shows.
constexpr QRect PanelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);

// Where the watched screen's picture lies in the viewer's screenshot `shot`.
QRect ViewerPicture(ProgramPc& viewer, const std::string& shot) {
  return PictureRect(QImage(QString::fromStdString(viewer.Shot(shot))), PanelArea);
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

// Where a text typed through the viewer is read back on the PC: an xterm whose shell writes each
// line to `typed`, shown at `onTerm` on the viewer, and a GTK entry started anew for each text
// with `entryEnv`, whose window `focusEntry` waits for (and focuses, where it does not take the
// focus as it shows); `beforeEntry`, where given, comes just before each entry starts.
// `streamLines` tells a failure what the watched PC logged of its stream.
struct TypedTargets {
  ProgramPc& viewer;
  std::function<std::string()> streamLines;
  fs::path typed;
  QPoint onTerm;
  std::vector<std::string> entryEnv;
  std::function<::testing::AssertionResult()> focusEntry;
  std::function<void()> beforeEntry = {};
  size_t lines = 0;

  // `type` types `text` into the terminal, focused by a click on it, then into the entry; Enter
  // ends each, the entry with its text.
  void TypeInto(const std::string& what, const std::function<void()>& type, const std::string& text) {
    viewer.Click(onTerm.x(), onTerm.y());
    type();
    viewer.Keys({"Return"});
    std::string line;
    EXPECT_TRUE(Tests::WaitUntil([&] { return !(line = LineOf(typed, lines)).empty(); }, 30000))
        << what << ", xterm: no line " << lines << " ended by Enter within 30 s; the file holds \""
        << Sys::ReadWholeFile(typed).value_or("") << "\"\n" << streamLines();
    EXPECT_EQ(line, text) << what << ", xterm";
    ++lines;
    if (beforeEntry) beforeEntry();
    Tests::SessionProgram entry({"zenity", "--entry", "--title=entry-here", "--text=typed"}, entryEnv);
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(focusEntry()) << what;
    type();
    viewer.Keys({"Return"});
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }, 30000), text)
        << what << ", GTK entry (empty: zenity wrote no line within 30 s)\n" << streamLines();
  }
};

// The viewer's keys type what the person's keyboard shows: with one layout on both ends (German,
// French) the keys by their place, where the layouts differ (US into German, German into US,
// French into German) the sentence, every character; and on a US PC a burst from a US viewer
// keeps its doubled letters.
class XTyping : public WatchedPc, public ::testing::WithParamInterface<size_t> {};

TEST_P(XTyping, TheViewersKeysTypeWhatThePersonsKeyboardShowsAndABurstKeepsItsLetters) {
  for (const char* tool : {"setxkbmap", "xmodmap"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  const LayoutPairs& pairs = LayoutTable()[GetParam()];
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText}, {.timeoutMs = 5000, .env = watched.Environment()}).exitCode, 0);
  ASSERT_TRUE(SetLayout(watched, pairs.pc));
  ASSERT_TRUE(WatchedSignsIn());
  const fs::path typed = Tests::MakeTempDir("typed") / "typed";
  ProgramPc::Env termEnv = watched.Environment();
  termEnv.emplace_back("LC_ALL", "C.UTF-8");
  Tests::ChildProcess term({"xterm", "-u8", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-T",
                            "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
                           termEnv);
  ASSERT_TRUE(watched.WindowShown("typed-here")) << term.Log();
  // The viewer composes in the person's locale.
  ASSERT_TRUE(ViewerOpensTheWatchedScreen({{"LC_ALL", "C.UTF-8"}}));
  const QRect picture = ViewerPicture(viewer, "typing");
  TypedTargets into{viewer, [&] { return StreamLines(watched); }, typed, OnViewer(picture, TermX + 60, TermY + 30), {},
                    [&]() -> ::testing::AssertionResult {
                      // The entry takes the focus as it shows.
                      if (watched.WindowShown("entry-here")) return ::testing::AssertionSuccess();
                      return ::testing::AssertionFailure() << "no entry's window";
                    }};
  for (const auto& [name, value] : watched.Environment()) into.entryEnv.push_back(name + "=" + value);
  into.entryEnv.insert(into.entryEnv.end(), {"GDK_BACKEND=x11", "LC_ALL=C.UTF-8"});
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

// A sway session made ready to be typed into as a person's: the person's own keyboard, which a
// headless sway lacks, with `layout` (the seat's keymap, which the watched program takes for the
// session's layout), kept in `keyboard` for the session's life; and its XWayland, which takes
// clients of the compositor's user, letting in a test run as root.
::testing::AssertionResult SwaySeatTyped(const Tests::WaylandSession& session, const char* layout,
                                         std::unique_ptr<Platform::Wayland::VirtualInput>& keyboard) {
  std::string runtime, display, error;
  for (const std::string& e : session.Env()) {
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = e.substr(e.find('=') + 1);
    if (e.rfind("WAYLAND_DISPLAY=", 0) == 0) display = e.substr(e.find('=') + 1);
  }
  setenv("WAYLAND_DISPLAY", (runtime + "/" + display).c_str(), 1);
  setenv("XKB_DEFAULT_LAYOUT", layout, 1);
  keyboard = Platform::Wayland::VirtualInput::Open(error);
  unsetenv("XKB_DEFAULT_LAYOUT");
  unsetenv("WAYLAND_DISPLAY");
  if (!keyboard) return ::testing::AssertionFailure() << "no keyboard of the seat: " << error;
  constexpr uint32_t LeftShift = 42;
  if (!(keyboard->KeyCode(LeftShift, true) && keyboard->KeyCode(LeftShift, false) && keyboard->Flush()))
    return ::testing::AssertionFailure() << "the seat's keyboard took no key";
  if (geteuid() == 0 && !session.XDisplay().empty()) {
    const auto let = Sys::RunProcess({"runuser", "-u", "pylonar-wl", "--", "xhost", "+si:localuser:root"},
                                     {.timeoutMs = 10000, .env = {{"DISPLAY", session.XDisplay()}}});
    if (let.exitCode != 0) return ::testing::AssertionFailure() << "xhost: " << let.err;
  }
  return ::testing::AssertionSuccess();
}

// Where an xterm typed into on sway floats on the focused output, 480x240 from there.
constexpr int SwayTermX = 100, SwayTermY = 100;

// An xterm under the session's XWayland whose shell writes each line typed into it to `typed`,
// floating at SwayTermX, SwayTermY.
::testing::AssertionResult SwayTypedXterm(const Tests::WaylandSession& session, const fs::path& typed,
                                          Tests::ChildProcess& term) {
  term = Tests::ChildProcess({"xterm", "-u8", "-T", "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"",
                              typed.string()},
                             {{"DISPLAY", session.XDisplay()}, {"LC_ALL", "C.UTF-8"}});
  if (!Tests::WaitUntil([&] { return fs::exists(typed); })) return ::testing::AssertionFailure() << "no xterm: " << term.Log();
  if (!session.Sway("[title=typed-here] floating enable, resize set 480 240, move position " + std::to_string(SwayTermX) + " " +
                    std::to_string(SwayTermY)))
    return ::testing::AssertionFailure() << "sway did not place the xterm";
  return ::testing::AssertionSuccess();
}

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
  ASSERT_EQ(Sys::RunProcess({"xsetroot", "-solid", BackdropText}, {.timeoutMs = 5000, .env = watched.Environment()}).exitCode, 0);
  ASSERT_TRUE(SetLayout(watched, "kr"));
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address;
  ASSERT_TRUE(Tests::WaitForBusAddress(bus, &address)) << bus.Log();
  ProgramPc::Env imeEnv = watched.Environment();
  imeEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS", address);
  Tests::ChildProcess ibus({"ibus-daemon", "--xim", "--panel=disable", "--replace"}, imeEnv);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::RunProcess({"ibus", "engine", "hangul"}, {.timeoutMs = 5000, .env = imeEnv}).exitCode == 0;
  })) << ibus.Log();
  const std::string ibusAddress = std::string(Sys::TrimAsciiEnd(Sys::RunProcess({"ibus", "address"}, {.timeoutMs = 5000, .env = imeEnv}).out));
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
