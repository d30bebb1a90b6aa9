// What the typing tests through a second real program's viewer share: the person's layouts
// and how a person types a text on them (Shift, AltGr, dead keys, Compose), the sentence no one
// layout types whole, where the typed lines are read back on the PC (an xterm and a GTK entry),
// an X11 PC and its viewer made ready for typing, and a sway session made ready to be typed into.
#pragma once

#include <unistd.h>

#include <cstdio>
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
#include "main/serve/input/xwayland_xterm_test_support.h"
#include "platform/process.h"
#include "platform/wayland/virtual_input.h"
#include "tests/together/programs/two_pc_stream_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Typing {

namespace fs = std::filesystem;

// A burst as a password manager types it: every key at once after the one before, doubled
// letters among them.
constexpr const char* Burst = "Hello balloon, committee 1100";

// Sets `layout` on a PC's display as a person sets it, with `option` (none: the options cleared).
inline ::testing::AssertionResult SetLayout(ProgramPc& pc, const std::string& layout, const std::string& option = {}) {
  std::vector<std::string> argv = {"setxkbmap", "-layout", layout, "-option", ""};
  if (!option.empty()) argv.insert(argv.end(), {"-option", option});
  const auto set = Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(10000), .env = pc.Environment()});
  if (set.exitCode != 0)
    return ::testing::AssertionFailure() << pc.Name() << ": setxkbmap " << layout << ": " << set.err;
  return ::testing::AssertionSuccess();
}

// A sentence that no one layout types whole by its keys: umlauts, the sharp s, the n with a
// tilde, the euro, and the brackets and signs that a German keyboard has on AltGr and a US one
// where the German has letters.
constexpr const char* Sentence =
    "Gr\xC3\xBC\xC3\x9F"
    "e se\xC3\xB1or \xE2\x82\xAC \xC3\x84\xC3\x96\xC3\x9C \xC3\x9F @ { } [ ] \\ | ~ Hello";

// The key symbol's name of each character of Sentence beyond letters, and how a person types
// the characters a layout has no key for: after a dead key, or with Compose (on the right Ctrl
// of the typist's keyboards).
inline const std::map<char32_t, std::string>& SymbolNames() {
  static const std::map<char32_t, std::string> names = {{U' ', "space"},           {U'@', "at"},
                                                        {U'{', "braceleft"},       {U'}', "braceright"},
                                                        {U'[', "bracketleft"},     {U']', "bracketright"},
                                                        {U'\\', "backslash"},      {U'|', "bar"},
                                                        {U'~', "asciitilde"},      {U'\u00FC', "udiaeresis"},
                                                        {U'\u00DF', "ssharp"},     {U'\u00F1', "ntilde"},
                                                        {U'\u20AC', "EuroSign"},   {U'\u00C4', "Adiaeresis"},
                                                        {U'\u00D6', "Odiaeresis"}, {U'\u00DC', "Udiaeresis"}};
  return names;
}
inline const std::multimap<char32_t, std::vector<std::string>>& Composed() {
  static const std::multimap<char32_t, std::vector<std::string>> ways = {
      {U'\u00FC', {"dead_diaeresis", "u"}},    {U'\u00FC', {"Multi_key", "quotedbl", "u"}},
      {U'\u00C4', {"dead_diaeresis", "A"}},    {U'\u00C4', {"Multi_key", "quotedbl", "A"}},
      {U'\u00D6', {"dead_diaeresis", "O"}},    {U'\u00D6', {"Multi_key", "quotedbl", "O"}},
      {U'\u00DC', {"dead_diaeresis", "U"}},    {U'\u00DC', {"Multi_key", "quotedbl", "U"}},
      {U'\u00F1', {"dead_tilde", "n"}},        {U'\u00F1', {"Multi_key", "asciitilde", "n"}},
      {U'~', {"dead_tilde", "space"}},         {U'\u00DF', {"Multi_key", "s", "s"}},
      {U'\u20AC', {"Multi_key", "equal", "e"}}};
  return ways;
}
// The option that gives the typists' keyboards their Compose key.
constexpr const char* ComposeOption = "compose:rctrl";

// What a person with the layout of `pc`'s display presses for `text`: xdotool's keys, each a key
// code with Shift or AltGr held where the layout has the symbol on that level (as xmodmap tells
// the display's keys), a dead key or Compose before a letter where it has none; empty, with
// `missing` set, for a character the person could not type.
inline std::vector<std::string> PersonsKeys(ProgramPc& pc, const std::string& text, std::string& missing) {
  struct Place {
    int code = 0, level = 0;  // level 0 plain, 1 Shift, 2 AltGr, 3 Shift and AltGr
  };
  std::map<std::string, Place> places;
  const auto map = Sys::RunProcess({"xmodmap", "-pke"}, {.timeoutMs = Tests::Scaled(10000), .env = pc.Environment()});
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
inline const std::vector<LayoutPairs>& LayoutTable() {
  static const std::vector<LayoutPairs> table = {{"de", {"de", "us", "fr"}}, {"fr", {"fr"}}, {"us", {"de", "us"}}};
  return table;
}

// What a program of a Wayland session wrote, for failures.
inline std::string Lines(Tests::SessionProgram& program) {
  std::string out;
  for (const std::string& line : program.Lines()) out += line + "\n";
  return out;
}

// The viewer's tab below its toolbar, where the watched screen's picture shows.
constexpr QRect PanelArea(WindowLeft, WindowTop + 90, 942, 691 - 90);

// Where the watched screen's picture lies in the viewer's screenshot `shot`.
inline QRect ViewerPicture(ProgramPc& viewer, const std::string& shot) {
  return PictureRect(QImage(QString::fromStdString(viewer.Shot(shot))), PanelArea);
}

// The file's first line ended by Enter (a carriage return, the terminal being raw), once there.
inline std::string LineOf(const fs::path& file, size_t line) {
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
        << Sys::ReadWholeFile(typed).value_or("") << "\"\n"
        << streamLines();
    EXPECT_EQ(line, text) << what << ", xterm";
    ++lines;
    if (beforeEntry) beforeEntry();
    Tests::SessionProgram entry({"zenity", "--entry", "--title=entry-here", "--text=typed"}, entryEnv);
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(focusEntry()) << what;
    type();
    viewer.Keys({"Return"});
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }, 30000), text)
        << what << ", GTK entry (empty: zenity wrote no line within 30 s)\n"
        << streamLines();
  }
};

// An xterm of the watched X display whose shell writes each line typed into it to a file.
struct TypedXterm {
  fs::path typed = Tests::MakeTempDir("typed") / "typed";
  Tests::ChildProcess term;
  explicit TypedXterm(ProgramPc& pc) {
    ProgramPc::Env env = pc.Environment();
    env.emplace_back("LC_ALL", "C.UTF-8");
    term = Tests::ChildProcess(
        {"xterm", "-u8", "-geometry", "60x6+" + std::to_string(TermX) + "+" + std::to_string(TermY), "-T", "typed-here",
         "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
        env);
  }
};

// The typing tests on X11: the watched PC's display with the backdrop and the layout of the
// case, the watched PC signed in (its layout set before its program types anything) with a
// TypedXterm shown, and the viewer showing the watched screen in the person's locale, where it
// composes; then the targets typed into through the viewer: the xterm, and a GTK entry on the
// watched display, which takes the focus as it shows.
class XTypingPc : public WatchedPc {
 protected:
  // Sets it all up with the watched PC's layout `pcLayout`; `shot` names the viewer's
  // screenshot that finds the watched screen's picture.
  ::testing::AssertionResult XTargetsReady(const std::string& pcLayout, const std::string& shot) {
    const auto root = Sys::RunProcess({"xsetroot", "-solid", BackdropText},
                                      {.timeoutMs = Scaled(5000), .env = watched.Environment()});
    if (root.exitCode != 0) return ::testing::AssertionFailure() << "xsetroot: " << root.err;
    if (auto set = SetLayout(watched, pcLayout); !set) return set;
    if (auto in = WatchedSignsIn(); !in) return in;
    xterm_.emplace(watched);
    if (!watched.WindowShown("typed-here")) return ::testing::AssertionFailure() << "no xterm: " << xterm_->term.Log();
    if (auto open = ViewerOpensTheWatchedScreen({{"LC_ALL", "C.UTF-8"}}); !open) return open;
    const QRect picture = ViewerPicture(viewer, shot);
    into_.emplace(TypedTargets{viewer,
                               [this] { return StreamLines(watched); },
                               xterm_->typed,
                               OnViewer(picture, TermX + 60, TermY + 30),
                               {},
                               [this]() -> ::testing::AssertionResult {
                                 if (watched.WindowShown("entry-here")) return ::testing::AssertionSuccess();
                                 return ::testing::AssertionFailure() << "no entry's window";
                               }});
    for (const auto& [name, value] : watched.Environment()) into_->entryEnv.push_back(name + "=" + value);
    into_->entryEnv.insert(into_->entryEnv.end(), {"GDK_BACKEND=x11", "LC_ALL=C.UTF-8"});
    return ::testing::AssertionSuccess();
  }
  std::optional<TypedXterm> xterm_;
  std::optional<TypedTargets> into_;
};

// A sway session made ready to be typed into as a person's: the person's own keyboard, which a
// headless sway lacks, with `layout` (the seat's keymap, which the watched program takes for the
// session's layout), kept in `keyboard` for the session's life; and its XWayland, which takes
// clients of the compositor's user, letting in a test run as root.
inline ::testing::AssertionResult SwaySeatTyped(const Tests::WaylandSession& session, const char* layout,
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
  if (!session.XDisplay().empty()) return LetIntoXWayland(session);
  return ::testing::AssertionSuccess();
}

// Where an xterm typed into on sway floats on the focused output, 480x240 from there.
constexpr int SwayTermX = 100, SwayTermY = 100;

// An xterm under the session's XWayland whose shell writes each line typed into it to `typed`,
// floating at SwayTermX, SwayTermY.
inline ::testing::AssertionResult SwayTypedXterm(const Tests::WaylandSession& session, const fs::path& typed,
                                                 Tests::ChildProcess& term) {
  term = Tests::ChildProcess(
      {"xterm", "-u8", "-T", "typed-here", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"", typed.string()},
      {{"DISPLAY", session.XDisplay()}, {"LC_ALL", "C.UTF-8"}});
  if (!Tests::WaitUntil([&] { return fs::exists(typed); }))
    return ::testing::AssertionFailure() << "no xterm: " << term.Log();
  if (!session.Sway("[title=typed-here] floating enable, resize set 480 240, move position " +
                    std::to_string(SwayTermX) + " " + std::to_string(SwayTermY)))
    return ::testing::AssertionFailure() << "sway did not place the xterm";
  return ::testing::AssertionSuccess();
}

}  // namespace Pylonar::Tests::Typing
