// Typed text as a person meets it: every character of a text reaches a real program (a GTK
// entry, an xterm) exactly and in order, on X11 through XTest's spare key codes and on sway
// through the virtual keyboard's keymaps, whatever keymap changes it needs; and the slots those
// share.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>

#include "main/serve/input/local_input.h"
#include "main/serve/input/typed_text_test_support.h"
#include "main/serve/input/x_code_symbols_test_support.h"
#include "main/serve/input/window_at_test_support.h"
#include "platform/process.h"
#include "platform/typing_keys.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"
#include "testsupport/wayland_session.h"

namespace Pylonar::Companion {
namespace {

using Tests::Iroha;
using Tests::PlacedText;
using Tests::PlacedTexts;
using Tests::Stroke;
using Tests::Syllables;
using Tests::TypeByPlace;
using Tests::WindowOfAt;

struct TextCase {
  const char* name;
  std::string text;
};

const std::vector<TextCase>& Texts() {
  static const std::vector<TextCase> cases = {
      {"letters of two levels", "Hello World"},
      {"Latin-1", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\x87" "a va? \xC3\xB1 \xC3\xBF \xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C"},
      {"euro", "\xE2\x82\xAC 5,00"},
      {"Korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\x9E\x85\xEB\xA0\xA5"},
      {"Japanese, more characters than spare keys", Iroha},
      {"emoji (surrogate pairs)", "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\xF0\x9F\x91\x8D"},
      {"mixed", "Gr\xC3\xBC\xC3\x9F" "e\xE2\x82\xAC\xC3\xB1 web \xE6\x97\xA5\xE6\x9C\xAC \xED\x95\x9C \xF0\x9F\x98\x80 1x"},
  };
  return cases;
}

// The text as one-character pieces (UTF-8 sequences kept whole).
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80 && !out.empty()) out.back() += text[i];
    else out.emplace_back(1, text[i]);
  }
  return out;
}

// A GTK entry dialog's text when Enter ends it: `ready` says when its window takes keys, `type`
// sends the text and Enter.
void ExpectEachTextArrives(const std::vector<std::string>& env, const std::function<bool(pid_t)>& ready,
                           const std::function<void(const std::string&)>& type) {
  for (const TextCase& c : Texts()) {
    Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"}, env);
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(Tests::WaitUntil([&] { return ready(entry.Pid()); })) << c.name;
    using Seconds = std::chrono::duration<double>;
    const auto start = std::chrono::steady_clock::now();
    type(c.text + "\n");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), c.text) << c.name;
    std::printf("%s: %zu characters sent in %.3f s, the entry's text read %.3f s later\n", c.name,
                Characters(c.text).size(), Seconds(sent - start).count(),
                Seconds(std::chrono::steady_clock::now() - sent).count());
  }
}

TEST(TypedText, EveryCharacterReachesAGtkEntryOnX11) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(d, nullptr);
  XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
  // No window manager: the keys go to the window under the pointer, which the dialog, placed in
  // the middle, covers once shown.
  ExpectEachTextArrives(
      {"DISPLAY=" + xvfb.Name(), "GDK_BACKEND=x11"},
      [&](pid_t pid) {
        if (!WindowOfAt(d, pid, 400, 300)) return false;
        in.Mouse("move", XLocalInput::Left, 390, 290, 0);
        in.Mouse("move", XLocalInput::Left, 400, 300, 0);
        return true;
      },
      [&](const std::string& text) { in.Type(text); });
  XCloseDisplay(d);
}

// Types each text, and then all of them, into a program on its own Xvfb with a window manager:
// `argv` and the file it writes what it reads to, where Enter ends each text with a carriage
// return. Each text starts with every spare code unbound, on a new connection, so that its
// first codes are bound in one quick run and the first ones bound anew follow at once; with
// `characterPerCall`, each text is also typed a character per call.
void ExpectTextsReachAProgram(std::vector<std::string> argv, bool characterPerCall) {
  PYLONAR_REQUIRE_TOOL("openbox");
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", xvfb.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(xvfb.Name(), &why)) << why << "\n" << wm.Log();
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(d, nullptr);
  // The codes without a symbol before anything is typed.
  int low = 0, high = 0, per = 0;
  XDisplayKeycodes(d, &low, &high);
  std::vector<KeyCode> spare;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
  ASSERT_NE(map, nullptr);
  for (int c = low; c <= high; ++c)
    if (std::all_of(map + (c - low) * per, map + (c - low + 1) * per, [](KeySym k) { return k == NoSymbol; }))
      spare.push_back(static_cast<KeyCode>(c));
  XFree(map);
  ASSERT_GT(spare.size(), 10u);

  const std::filesystem::path typed = Tests::MakeTempDir("typed") / "typed";
  argv.push_back(typed.string());
  Tests::ChildProcess program(argv, {{"DISPLAY", xvfb.Name()}, {"LC_ALL", "C.UTF-8"}});
  ASSERT_TRUE(program.Started()) << argv[0];
  const auto probe = MakeXTestSink(xvfb.Name());
  ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(typed) && probe->ForegroundPid() == program.Pid(); }))
      << program.Log();

  // What the program got up to the next carriage return, after what earlier texts brought.
  Tests::TypedLines lines(typed);
  const auto next = [&] { return lines.Next(); };
  // Types through a new connection once the spare codes are unbound again.
  const auto typeAfresh = [&](const std::function<void(XLocalInput&)>& type) {
    for (KeyCode c : spare) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(d, c, 2, none, 1);
    }
    XSync(d, False);
    XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
    type(in);
  };
  using Seconds = std::chrono::duration<double>;
  std::string everything;
  for (const TextCase& c : Texts()) {
    const auto start = std::chrono::steady_clock::now();
    typeAfresh([&](XLocalInput& in) { in.Type(c.text + "\n"); });
    EXPECT_EQ(next(), c.text) << c.name << ", in one call";
    std::printf("%s: %zu characters in one call, %.2f s", c.name, Characters(c.text).size(),
                Seconds(std::chrono::steady_clock::now() - start).count());
    if (characterPerCall) {
      const auto half = std::chrono::steady_clock::now();
      typeAfresh([&](XLocalInput& in) {
        for (const std::string& ch : Characters(c.text)) in.Type(ch);
        in.Type("\n");
      });
      EXPECT_EQ(next(), c.text) << c.name << ", a character per call";
      std::printf(", a character per call, %.2f s", Seconds(std::chrono::steady_clock::now() - half).count());
    }
    std::printf("\n");
    everything += c.text;
  }
  typeAfresh([&](XLocalInput& in) { in.Type(everything + "\n"); });
  EXPECT_EQ(next(), everything) << "every text in one call";
  XCloseDisplay(d);
}

// An Xt program (xterm) keeps its own copy of the keyboard mapping, fetched again after each
// change it is told of, and turns a key into a character by that copy once it gets to the key;
// its window takes no pings. A spare code bound anew before it got to the code's last press
// would type the new character in place of the old one, a program that is behind (a loaded
// machine) most of all. The xterm's shell copies every byte it reads, raw, to the file.
TEST(TypedText, EveryCharacterTypedFastReachesAnXterm) {
  PYLONAR_REQUIRE_TOOL("xterm");
  ExpectTextsReachAProgram({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\""},
                           true);
}

// A plain Xlib program that leaves the mapping to Xlib fetches its copy only as it turns a key
// into a character, and a change told while it fetches is lost to it: a text's codes must reach
// it bound together, before the first of their keys. (A character per call cannot be: each
// call binds its own code.)
TEST(TypedText, EveryTextTypedInOneCallReachesAPlainXlibProgram) {
  ExpectTextsReachAProgram({PYLONAR_PLAIN_KEY_READER}, false);
}

TEST(TypedText, EveryCharacterAndTheShiftReachAGtkEntryOnSway) {
  Tests::WaylandSession session(800, 600);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  session.Enter();
  XLocalInput in({.sink = MakeSessionSink()});
  std::vector<std::string> env = session.Env();
  env.push_back("GDK_BACKEND=wayland");
  ExpectEachTextArrives(
      env, [&](pid_t pid) { return SessionForegroundPid() == pid; }, [&](const std::string& text) { in.Type(text); });

  // Keys of the layout with Shift held: the compositor takes the modifiers from the virtual
  // keyboard, not from its keys. Text typed between them leaves the held Shift in force.
  Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"}, env);
  ASSERT_TRUE(Tests::WaitUntil([&] { return SessionForegroundPid() == entry.Pid(); }));
  in.SendKey(0x10, true);  // Shift
  in.SendKey('A', true);
  in.SendKey('A', false);
  in.Type("\xC3\xA9");
  in.SendKey('B', true);
  in.SendKey('B', false);
  in.SendKey(0x10, false);
  in.SendKey('C', true);
  in.SendKey('C', false);
  in.SendKey(0x0D, true);  // Enter
  in.SendKey(0x0D, false);
  EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), "A\xC3\xA9" "Bc");
}

// With one layout on both ends, a key typed at a place gives what that layout has there, in an
// xterm (an Xt program with its own copy of the mapping) and in a GTK entry; the X server's
// layout is set as a person sets it (setxkbmap).
TEST(TypedText, KeysByTheirPlaceTypeWhatThePcsOwnLayoutHasThere) {
  PYLONAR_REQUIRE_TOOL("openbox");
  PYLONAR_REQUIRE_TOOL("xterm");
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", xvfb.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(xvfb.Name(), &why)) << why << "\n" << wm.Log();
  const auto probe = MakeXTestSink(xvfb.Name());
  for (const PlacedText& c : PlacedTexts()) {
    const auto set = Sys::RunProcess({"setxkbmap", "-display", xvfb.Name(), "-layout", c.layout});
    ASSERT_EQ(set.exitCode, 0) << c.layout << ": " << set.err;
    // A new connection, as a new stream's, reads the layout it finds.
    XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});

    const std::filesystem::path typed = Tests::MakeTempDir("placed") / "typed";
    Tests::ChildProcess xterm({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                               "stty raw -echo && exec cat > \"$0\"", typed.string()},
                              {{"DISPLAY", xvfb.Name()}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(typed) && probe->ForegroundPid() == xterm.Pid(); }))
        << xterm.Log();
    // xterm takes keys a moment after its file is there: a space at its place, again until one
    // arrives (the texts start with none).
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
      in.SendKey(0x20, true);
      in.SendKey(0x20, false);
      ready = Tests::WaitUntil([&] { return Tests::ReadFile(typed).find(' ') != std::string::npos; }, 500);
    }
    ASSERT_TRUE(ready) << c.layout << ": xterm took no key";
    TypeByPlace(in, c.strokes);
    std::string line;
    EXPECT_TRUE(Tests::WaitUntil([&] {
      const std::string all = Tests::ReadFile(typed);
      const size_t start = std::min(all.find_first_not_of(' '), all.size());
      line = all.substr(start, all.find('\r') - std::min(all.find('\r'), start));
      return all.find('\r') != std::string::npos;
    })) << c.layout << ", xterm: " << line;
    EXPECT_EQ(line, c.text) << c.layout << ", xterm";

    Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"},
                                {"DISPLAY=" + xvfb.Name(), "GDK_BACKEND=x11", "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(Tests::WaitUntil([&] { return probe->ForegroundPid() == entry.Pid(); })) << c.layout;
    TypeByPlace(in, c.strokes);
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), c.text) << c.layout << ", GTK entry";
  }
}

// The same on sway: the virtual keyboard's keymap is the session's layout (the one sway's
// keyboards start with, here from the environment a headless sway without a keyboard of its own
// reads), so a key at a place types what that layout has there in a GTK entry on Wayland and in
// an xterm on XWayland.
TEST(TypedText, KeysByTheirPlaceTypeWhatTheLayoutHasThereOnSway) {
  PYLONAR_REQUIRE_TOOL("xterm");
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  for (const PlacedText& c : PlacedTexts()) {
    setenv("XKB_DEFAULT_LAYOUT", c.layout, 1);
    struct Unset {
      ~Unset() { unsetenv("XKB_DEFAULT_LAYOUT"); }
    } unset;
    Tests::WaylandSession session(800, 600);
    if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
    session.Enter();
    XLocalInput in({.sink = MakeSessionSink()});
    EXPECT_EQ(in.ImeKey(0x1A5), 0x1A5) << c.layout << ": right Alt is no Hangul key here";
    std::vector<std::string> env = session.Env();
    env.push_back("GDK_BACKEND=wayland");
    env.push_back("LC_ALL=C.UTF-8");
    Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"}, env);
    ASSERT_TRUE(Tests::WaitUntil([&] { return SessionForegroundPid() == entry.Pid(); })) << c.layout;
    TypeByPlace(in, c.strokes);
    EXPECT_EQ(entry.WaitLine([](const std::string&) { return true; }), c.text) << c.layout << ", GTK entry";

    if (session.XDisplay().empty()) continue;
    // XWayland takes clients of the compositor's user; a test run as root is let in by that user.
    if (geteuid() == 0) {
      const auto let = Sys::RunProcess({"runuser", "-u", "pylonar-wl", "--", "xhost", "+si:localuser:root"},
                                       {.timeoutMs = Tests::Scaled(10000), .env = {{"DISPLAY", session.XDisplay()}}});
      ASSERT_EQ(let.exitCode, 0) << let.err;
    }
    const std::filesystem::path typed = Tests::MakeTempDir("placed") / "typed";
    Tests::ChildProcess xterm({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c",
                               "stty raw -echo && exec cat > \"$0\"", typed.string()},
                              {{"DISPLAY", session.XDisplay()}, {"LC_ALL", "C.UTF-8"}});
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(typed) && SessionForegroundPid() == xterm.Pid(); }))
        << c.layout << ": " << xterm.Log();
    TypeByPlace(in, c.strokes);
    std::string line;
    EXPECT_TRUE(Tests::WaitUntil([&] {
      const std::string all = Tests::ReadFile(typed);
      line = all.substr(0, all.find('\r'));
      return all.find('\r') != std::string::npos;
    })) << c.layout << ", xterm on XWayland: " << line;
    EXPECT_EQ(line, c.text) << c.layout << ", xterm on XWayland";
  }
}

// On a Korean layout a viewer's right Alt and right Ctrl are the Hangul and Hanja keys (a keyboard
// without them has them there), on sway as on X: the sink tells the session's layout.
TEST(TypedText, RightAltIsTheHangulKeyOnAKoreanLayoutOnSway) {
  setenv("XKB_DEFAULT_LAYOUT", "kr", 1);
  struct Unset {
    ~Unset() { unsetenv("XKB_DEFAULT_LAYOUT"); }
  } unset;
  Tests::WaylandSession session(800, 600);
  if (!session.Error().empty()) GTEST_SKIP() << "no Wayland test session: " << session.Error();
  session.Enter();
  XLocalInput in({.sink = MakeSessionSink()});
  EXPECT_EQ(in.ImeKey(0x1A5), 0x15);
  EXPECT_EQ(in.ImeKey(0x1A3), 0x19);
  EXPECT_EQ(in.ImeKey(0xA5), 0xA5) << "the left Alt stays";
}

// The Hangul key of a viewer reaches the PC as the key its input method listens to: on a US
// layout with ibus's Korean engine (on a session bus of the test's own), it switches the engine
// to Hangul and the keys by their place compose a word in a GTK entry.
TEST(TypedText, TheHangulKeyTogglesTheInputMethodAndAHangulWordComposes) {
  for (const char* tool : {"ibus-daemon", "ibus", "dbus-daemon", "openbox"})
    if (!Tests::FindTool(tool)) GTEST_SKIP() << "needs " << tool;
  if (!Sys::FindProgram("zenity")) GTEST_SKIP() << "no zenity";
  if (!std::filesystem::exists("/usr/share/ibus/component/hangul.xml")) GTEST_SKIP() << "needs ibus-hangul";
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", xvfb.Name()}});
  ASSERT_TRUE(Tests::WaitForWindowManager(xvfb.Name(), &why)) << why;
  Tests::ChildProcess bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
  std::string address;
  ASSERT_TRUE(Tests::WaitForBusAddress(bus, &address)) << bus.Log();
  const std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", xvfb.Name()},
                                                                {"DBUS_SESSION_BUS_ADDRESS", address}};
  Tests::ChildProcess ibus({"ibus-daemon", "--xim", "--panel=disable", "--replace"}, env);
  ASSERT_TRUE(Tests::WaitUntil([&] {
    return Sys::RunProcess({"ibus", "engine", "hangul"}, {.timeoutMs = Tests::Scaled(5000), .env = env}).exitCode == 0;
  })) << ibus.Log();
  const std::string ibusAddress = std::string(
      Sys::TrimAsciiEnd(Sys::RunProcess({"ibus", "address"}, {.timeoutMs = Tests::Scaled(5000), .env = env}).out));
  const auto probe = MakeXTestSink(xvfb.Name());
  XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
  constexpr int Hangul = 0x15;
  const std::vector<Stroke>& word = Tests::HangulWordStrokes();
  const std::string hangul = Tests::HangulWord;
  // The engine may start in either mode, and keys that come before the entry has joined the
  // input method go past it: each round a new entry, the Hangul key and the word, until the
  // word composes. A round that types the letters as they are is one of these.
  std::vector<std::string> got;
  for (int round = 0; round < 4 && (got.empty() || got.back() != hangul); ++round) {
    Tests::SessionProgram entry({"zenity", "--entry", "--text=typed"},
                                {"DISPLAY=" + xvfb.Name(), "DBUS_SESSION_BUS_ADDRESS=" + address, "GDK_BACKEND=x11",
                                 "GTK_IM_MODULE=ibus", "IBUS_ADDRESS=" + ibusAddress, "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(entry.Started());
    ASSERT_TRUE(Tests::WaitUntil([&] { return probe->ForegroundPid() == entry.Pid(); }));
    in.SendKey(Hangul, true);
    in.SendKey(Hangul, false);
    TypeByPlace(in, word);
    got.push_back(entry.WaitLine([](const std::string&) { return true; }));
    if (got.back() != hangul) {
      EXPECT_EQ(got.back(), "gksrmf") << "round " << round;
    }
  }
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), hangul) << "the Hangul key switched the engine and the word composed";
}

// The spare codes one connection bound stay spare for the next (a new session, a new start of
// the program), while a code someone else bound since is theirs: Hangul as many as the codes,
// typed through one connection, leave the next one its codes for the euro sign and more, but for
// the one someone bound to a key of their own meanwhile.
TEST(TypedText, ASpareCodeBoundByAnEarlierConnectionIsSpareForTheNext) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(d, nullptr);
  const auto unbound = [&] {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    std::vector<KeyCode> out;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    for (int c = low; map != nullptr && c <= high; ++c)
      if (std::all_of(map + (c - low) * per, map + (c - low + 1) * per, [](KeySym k) { return k == NoSymbol; }))
        out.push_back(static_cast<KeyCode>(c));
    if (map != nullptr) XFree(map);
    return out;
  };
  const std::vector<KeyCode> spare = unbound();
  ASSERT_GT(spare.size(), 4u);
  // Another program bound one as this program binds its codes, before any connection of ours.
  KeySym theirs[2] = {XK_F21, XK_F21};
  XChangeKeyboardMapping(d, spare.back(), 2, theirs, 1);
  XSync(d, False);
  {
    XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
    in.Type(Syllables(0xAC00, spare.size()));
  }
  XSync(d, False);
  EXPECT_TRUE(unbound().empty()) << "the first connection bound every spare code";
  // Someone binds one of them to a key of their own meanwhile, and another one as this program
  // binds its codes, one symbol on both levels.
  KeySym own[1] = {XK_F20};
  XChangeKeyboardMapping(d, spare.front(), 1, own, 1);
  KeySym alike[2] = {XK_F22, XK_F22};
  XChangeKeyboardMapping(d, spare[1], 2, alike, 1);
  // And a client lists every key of the layout as one of ours, each with the symbol it has.
  const Atom listName = XInternAtom(d, "_PYLONAR_SPARE_KEYCODES", False);
  std::vector<long> list;
  {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(d, DefaultRootWindow(d), listName, 0, 1024, False, XA_CARDINAL, &type, &format, &n,
                                 &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    list.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    XFree(data);
  }
  // Each code with its symbol, but the one someone else bound first, and the list's signature.
  ASSERT_EQ(list.size(), 1 + 2 * (spare.size() - 1) + 8) << "the list holds each code of ours with its symbol";
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  std::map<int, std::vector<KeySym>> layout;  // every other code's symbols
  for (int c = low; c <= high; ++c) {
    if (std::find(spare.begin(), spare.end(), c) != spare.end()) continue;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(c), 1, &per);
    layout[c].assign(syms, syms + per);
    XFree(syms);
    if (layout[c].empty() || layout[c][0] == NoSymbol) continue;
    list.push_back(c);
    list.push_back(static_cast<long>(layout[c][0]));
  }
  ASSERT_EQ(XkbKeycodeToKeysym(d, 22, 0, 0), static_cast<KeySym>(XK_BackSpace));
  XChangeProperty(d, DefaultRootWindow(d), listName, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  XSync(d, False);

  XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
  // As many characters as there were spare codes: each code of the earlier connection is taken
  // (some of them twice), the ones bound since are not.
  in.Type("\xE2\x82\xAC\xC3\xB1" + Syllables(0xAD00, spare.size() - 2));
  XSync(d, False);
  EXPECT_NE(XKeysymToKeycode(d, 0x1000000 | (0xAD00 + spare.size() - 3)), 0) << "the next connection found its codes";
  EXPECT_EQ(XkbKeycodeToKeysym(d, spare.front(), 0, 0), static_cast<KeySym>(XK_F20)) << "a code bound since is left alone";
  EXPECT_EQ(XkbKeycodeToKeysym(d, spare[1], 0, 0), static_cast<KeySym>(XK_F22))
      << "a code bound since as this program binds is left alone";
  EXPECT_EQ(XkbKeycodeToKeysym(d, spare.back(), 0, 0), static_cast<KeySym>(XK_F21)) << "a code no connection of ours bound is left alone";
  // Many more characters than codes: the layout's keys, BackSpace and the keypad's among them,
  // keep their symbols, whatever the list says.
  in.Type(Syllables(0xB000, 3 * spare.size()));
  XSync(d, False);
  for (const auto& [code, syms] : layout) {
    int per = 0;
    KeySym* now = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per);
    EXPECT_EQ(std::vector<KeySym>(now, now + per), syms) << "key code " << code;
    XFree(now);
  }
  XCloseDisplay(d);
}

// A spare code is bound anew only a while after its last press where the window takes no pings;
// the sink waits for that with its lock free, so that the foreground queries (asked at every
// key a viewer sends) answer meanwhile, not after the whole text.
TEST(TypedText, TheSinkAnswersQueriesWhileATextWaitsForItsCodes) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(d, nullptr);
  const auto sink = MakeXTestSink(xvfb.Name());
  XLocalInput in({.sink = sink});
  // Three times as many syllables as the display has codes: the later ones wait for codes
  // pressed a moment before.
  const std::string text = Syllables(0xC000, 3 * 19);
  // Whether a code is bound to the symbol now (read afresh, not from Xlib's copy).
  const auto bound = [&](KeySym sym) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(d, &low, &high);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(low), high - low + 1, &per);
    const bool found = map != nullptr && std::find(map, map + (high - low + 1) * per, sym) != map + (high - low + 1) * per;
    if (map != nullptr) XFree(map);
    return found;
  };
  auto typing = std::async(std::launch::async, [&] { in.Type(text); });
  // Under way: its first codes are bound.
  ASSERT_TRUE(Tests::WaitUntil([&] { return bound(0x1000000 | 0xC000); }));
  const VirtualScreen screen = sink->Screen();
  EXPECT_EQ(screen.width, 800);
  EXPECT_NE(typing.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the query waited for the whole text";
  typing.get();
  EXPECT_TRUE(bound(0x1000000 | (0xC000 + 3 * 19 - 1))) << "the text was typed to its end";
  XCloseDisplay(d);
}

TEST(TypingKeys, ASymbolKeepsItsSlotAndANewOneTakesTheOldestFreeOne) {
  Sys::TypingKeys keys(2);
  const auto a = keys.Press('a', 1);
  ASSERT_TRUE(a && a->bind);
  EXPECT_EQ(a->before, 0u);
  EXPECT_EQ(keys.Release('a'), a->slot);
  EXPECT_EQ(keys.Release('a'), std::nullopt);  // released once
  const auto b = keys.Press('b', 2);
  ASSERT_TRUE(b && b->bind);
  EXPECT_NE(b->slot, a->slot);
  // Typed again, a symbol keeps its slot unbound.
  const auto again = keys.Press('a', 3);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->bind);
  EXPECT_EQ(again->slot, a->slot);
  keys.Release('a');
  // 'b' is the one pressed longest ago, but it is held: 'c' takes 'a''s slot, telling when
  // 'a' was last pressed.
  const auto c = keys.Press('c', 4);
  ASSERT_TRUE(c && c->bind);
  EXPECT_EQ(c->slot, a->slot);
  EXPECT_EQ(c->before, 3u);
  EXPECT_EQ(keys.Find('a'), std::nullopt);
  EXPECT_EQ(keys.Symbol(c->slot), static_cast<uint32_t>('c'));
  // Every slot held: nothing for a new symbol, while a held one still finds its own.
  EXPECT_EQ(keys.Press('d', 5), std::nullopt);
  EXPECT_TRUE(keys.Press('b', 6));
  // A reserved symbol is made ready without a press to release.
  keys.Release('b');
  keys.Release('c');
  const auto e = keys.Reserve('e', 7);
  ASSERT_TRUE(e && e->bind);
  EXPECT_EQ(keys.Release('e'), std::nullopt);
}

// A code of the list with its symbol on both levels is one of ours only while its further
// levels hold nothing else: one given another symbol on its third level since (as the key of a
// layout is) is left to whoever bound it, while the near miss, the same code with our symbol on
// its third level too, is ours again for the next connection.
TEST(TypedText, ASpareCodeWithAnotherSymbolOnItsThirdLevelIsLeftAlone) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("800x600x24", &why)) GTEST_SKIP() << why;
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_NE(d, nullptr);
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  const auto symbols = [&](int code) { return Tests::CodeSymbols(d, code); };
  size_t spare = 0;
  for (int c = low; c <= high; ++c) spare += symbols(c).empty();
  ASSERT_GT(spare, 4u);
  {
    XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
    in.Type(Syllables(0xAC00, spare));
  }
  XSync(d, False);
  // Two of the codes the first connection bound, each to its syllable on both levels.
  std::vector<std::pair<int, KeySym>> bound;
  for (int c = low; c <= high && bound.size() < 2; ++c)
    if (const auto s = symbols(c); s.size() >= 2 && std::all_of(s.begin(), s.end(), [&](KeySym k) { return k == s[0]; }) &&
                                   s[0] >= (0x01000000 | 0xAC00) && s[0] <= (0x01000000 | 0xD7A3))
      bound.emplace_back(c, s[0]);
  ASSERT_EQ(bound.size(), 2u);
  const auto [theirs, theirSym] = bound[0];
  const auto [ours, ourSym] = bound[1];
  KeySym third[3] = {theirSym, theirSym, XK_F24};
  XChangeKeyboardMapping(d, static_cast<KeyCode>(theirs), 3, third, 1);
  KeySym same[3] = {ourSym, ourSym, ourSym};
  XChangeKeyboardMapping(d, static_cast<KeyCode>(ours), 3, same, 1);
  XSync(d, False);
  const std::vector<KeySym> theirsNow = symbols(theirs);
  ASSERT_GE(theirsNow.size(), 3u) << "the third level holds another symbol";
  ASSERT_EQ(theirsNow[2], static_cast<KeySym>(XK_F24));
  {
    XLocalInput in({.sink = MakeXTestSink(xvfb.Name())});
    in.Type(Syllables(0xB000, 3 * spare));
  }
  XSync(d, False);
  EXPECT_EQ(symbols(theirs), theirsNow) << "a code with another symbol on its third level was taken";
  const std::vector<KeySym> oursNow = symbols(ours);
  EXPECT_FALSE(!oursNow.empty() && oursNow[0] == ourSym) << "the code with our symbol on every level stayed unused";
  XCloseDisplay(d);
}

}  // namespace
}  // namespace Pylonar::Companion
