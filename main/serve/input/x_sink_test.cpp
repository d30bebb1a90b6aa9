// The X sink's spare key codes as its own: a code is taken again only where this program bound
// it on the display (this process's record, or the list an earlier start signed on the root
// window) and the keymap still gives it that symbol alone; what another client binds or writes
// on the root window (a list with our marker, a rules name) makes none of its codes ours.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/serve/input/local_input.h"
#include "main/serve/input/typed_text_test_support.h"
#include "main/serve/input/x_code_symbols_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Companion {
namespace {

using Tests::Syllables;

KeySym SyllableSym(char32_t cp) { return 0x1000000 | cp; }

std::vector<KeySym> Symbols(Display* d, int code) { return Tests::CodeSymbols(d, code); }
std::map<int, std::vector<KeySym>> Keymap(Display* d) {
  int low = 0, high = 0;
  XDisplayKeycodes(d, &low, &high);
  std::map<int, std::vector<KeySym>> all;
  for (int c = low; c <= high; ++c) all[c] = Symbols(d, c);
  return all;
}
std::vector<int> Unbound(Display* d) {
  std::vector<int> out;
  for (const auto& [code, syms] : Keymap(d))
    if (syms.empty()) out.push_back(code);
  return out;
}
// Whether some code types `sym` now.
bool Typed(Display* d, KeySym sym) {
  for (const auto& [code, syms] : Keymap(d))
    if (std::find(syms.begin(), syms.end(), sym) != syms.end()) return true;
  return false;
}

// A display of a case's own and the test's connection to it.
struct OwnDisplay {
  Tests::XvfbDisplay xvfb;
  Display* d = nullptr;
  // Empty once the display is there, else why not (the case is then skipped).
  std::string Start() {
    std::string why;
    if (!xvfb.Start("640x480x24", &why)) return why.empty() ? "Xvfb did not start" : why;
    d = XOpenDisplay(xvfb.Name().c_str());
    return "";
  }
  ~OwnDisplay() {
    if (d != nullptr) XCloseDisplay(d);
  }
};

constexpr const char* SpareProperty = "_PYLONAR_SPARE_KEYCODES";
std::vector<unsigned long> RootList(Display* d) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, SpareProperty, False), 0, 4096, False, XA_CARDINAL,
                         &type, &format, &n, &after, &data) == Success &&
      data != nullptr && format == 32)
    for (unsigned long i = 0; i < n; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i] & 0xFFFFFFFFul);
  if (data != nullptr) XFree(data);
  return out;
}
void SetRootList(Display* d, const std::vector<unsigned long>& words) {
  std::vector<long> out(words.begin(), words.end());
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, SpareProperty, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  XSync(d, False);
}
// Sets the root window's rules name (rules, model, layout, variant, options), or removes it.
void SetRules(Display* d, const std::optional<std::string>& names) {
  const Atom atom = XInternAtom(d, "_XKB_RULES_NAMES", False);
  if (names)
    XChangeProperty(d, DefaultRootWindow(d), atom, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(names->data()), static_cast<int>(names->size()));
  else
    XDeleteProperty(d, DefaultRootWindow(d), atom);
  XSync(d, False);
}
void Bind(Display* d, int code, KeySym sym) {
  KeySym both[2] = {sym, sym};
  XChangeKeyboardMapping(d, code, 2, both, 1);
  XSync(d, False);
}

// The list's first word as this program writes it now, and as an older list of it began.
constexpr unsigned long Marker = 0x504C4B48, OlderMarker = 0x504C4B53;
// A signature's worth of words that is no signature.
std::vector<unsigned long> MadeUp() { return std::vector<unsigned long>(8, 0x12345678); }

// A client other than this program binds codes and writes the root window's list (and the rules
// name) as if they were ours: a connection that needs every spare code several times over
// rebinds none of them, and still types with the codes that are free.
struct Forged {
  const char* name;
  // Binds and lists; `free` is the display's codes without a symbol. The codes it names must
  // keep the symbols they have then.
  std::function<std::vector<int>(Display*, const std::vector<int>& free)> plant;
};

const std::vector<Forged>& ForgedCases() {
  static const std::vector<Forged> cases = {
      {"a tool's code bound as this program binds, listed with our marker and a made-up signature",
       [](Display* d, const std::vector<int>& free) {
         Bind(d, free.back(), XK_F22);
         std::vector<unsigned long> list = {Marker, static_cast<unsigned long>(free.back()), XK_F22};
         for (unsigned long w : MadeUp()) list.push_back(w);
         SetRootList(d, list);
         return std::vector<int>{free.back()};
       }},
      {"a tool's code bound as this program binds, listed as an older list of ours was",
       [](Display* d, const std::vector<int>& free) {
         Bind(d, free.back(), XK_F22);
         SetRootList(d, {OlderMarker, static_cast<unsigned long>(free.back()), XK_F22});
         return std::vector<int>{free.back()};
       }},
      {"a tool's code bound as this program binds, listed without our marker",
       [](Display* d, const std::vector<int>& free) {
         Bind(d, free.back(), XK_F22);
         SetRootList(d, {0, static_cast<unsigned long>(free.back()), XK_F22});
         return std::vector<int>{free.back()};
       }},
      {"KP_Decimal on 129 listed, the rules name forged to a layout that is not there",
       [](Display* d, const std::vector<int>&) {
         EXPECT_EQ(Symbols(d, 129).front(), static_cast<KeySym>(XK_KP_Decimal));
         SetRules(d, std::string("evdev\0pc105\0zz\0\0", 16));
         SetRootList(d, {OlderMarker, 129, XK_KP_Decimal});
         return std::vector<int>{129};
       }},
      {"KP_Decimal on 129 listed with a made-up signature, the rules name forged",
       [](Display* d, const std::vector<int>&) {
         SetRules(d, std::string("evdev\0pc105\0zz\0\0", 16));
         std::vector<unsigned long> list = {Marker, 129, XK_KP_Decimal};
         for (unsigned long w : MadeUp()) list.push_back(w);
         SetRootList(d, list);
         return std::vector<int>{129};
       }},
      {"BackSpace and a keypad code listed while the layout is unknown (no rules name)",
       [](Display* d, const std::vector<int>&) {
         EXPECT_EQ(Symbols(d, 22).front(), static_cast<KeySym>(XK_BackSpace));
         EXPECT_EQ(Symbols(d, 63).front(), static_cast<KeySym>(XK_KP_Multiply));
         SetRules(d, std::nullopt);
         SetRootList(d, {OlderMarker, 22, XK_BackSpace, 63, XK_KP_Multiply});
         return std::vector<int>{22, 63};
       }},
  };
  return cases;
}

TEST(SpareCodes, NothingAnotherClientBindsOrListsIsTakenForOurs) {
  for (const Forged& c : ForgedCases()) {
    SCOPED_TRACE(c.name);
    OwnDisplay own;
    if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(own.d, nullptr);
    Display* d = own.d;
    const std::string& name = own.xvfb.Name();
    const std::vector<int> free = Unbound(d);
    ASSERT_GT(free.size(), 4u);
    const std::vector<int> theirs = c.plant(d, free);
    std::map<int, std::vector<KeySym>> kept;
    for (int code : theirs) kept[code] = Symbols(d, code);
    {
      XLocalInput in({.sink = MakeXTestSink(name)});
      in.Type(Syllables(0xAC00, 3 * free.size()));
    }
    for (const auto& [code, syms] : kept) EXPECT_EQ(Symbols(d, code), syms) << "key code " << code << " was rebound";
    EXPECT_TRUE(Typed(d, SyllableSym(0xAC00 + 3 * free.size() - 1))) << "the free codes typed the text to its end";
  }
}

// An earlier start of the program (here a process of its own, ended before the next begins)
// bound every spare code: the next one takes them again by the list that start signed, and only
// while the list is as it was written. One of its symbols changed (and the code bound to the
// changed symbol, as the list would then have it) makes no code of the list ours.
TEST(SpareCodes, TheCodesAnEarlierStartBoundAreTakenAgainByItsSignedListAlone) {
  struct Case {
    const char* name;
    bool tampered;
  };
  for (const Case c : {Case{"the list as written", false}, Case{"a symbol of the list changed", true}}) {
    SCOPED_TRACE(c.name);
    OwnDisplay own;
    if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(own.d, nullptr);
    Display* d = own.d;
    const std::string& name = own.xvfb.Name();
    const size_t free = Unbound(d).size();
    ASSERT_GT(free, 4u);
    const pid_t earlier = ::fork();
    ASSERT_GE(earlier, 0);
    if (earlier == 0) {
      {
        XLocalInput in({.sink = MakeXTestSink(name)});
        in.Type(Syllables(0xAC00, free));
      }
      ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(earlier, &status, 0), earlier);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(Unbound(d).empty()) << "the earlier start bound every spare code";
    std::vector<unsigned long> list = RootList(d);
    ASSERT_EQ(list.size(), 1 + 2 * free + 8) << "each code with its symbol, and the signature";
    ASSERT_EQ(list[0], Marker);
    if (c.tampered) {
      const KeySym changed = SyllableSym(0xD7A3);
      list[2] = changed;
      Bind(d, static_cast<int>(list[1]), changed);
      SetRootList(d, list);
    }
    const std::map<int, std::vector<KeySym>> before = Keymap(d);
    {
      XLocalInput in({.sink = MakeXTestSink(name)});
      in.Type(Syllables(0xB000, 3));
    }
    EXPECT_EQ(Typed(d, SyllableSym(0xB002)), !c.tampered) << "the codes of the earlier start were taken";
    if (c.tampered) {
      EXPECT_EQ(Keymap(d), before) << "a code was rebound under a list that is not ours";
    }
  }
}

// BackSpace and the keypad's codes are told by their symbols and never taken, even from a list
// signed with the user's key (as a start of the program that bound them would have listed
// them, each code with the symbol it has on every level).
TEST(SpareCodes, BackSpaceAndTheKeypadAreNeverTakenWhateverASignedListSays) {
  OwnDisplay own;
  if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_NE(own.d, nullptr);
  Display* d = own.d;
  ASSERT_EQ(Symbols(d, 22), std::vector<KeySym>(4, XK_BackSpace));
  ASSERT_EQ(Symbols(d, 129), std::vector<KeySym>(4, XK_KP_Decimal));
  const std::filesystem::path folder = Sys::RuntimeDir() / "pylonar";
  Sys::CreatePrivateDirs(folder);
  const std::string key(32, 'k');
  Sys::WriteWholeFileSynced(folder / "spare-keys.key", key);
  // The list's words, each as 32 bits with its lowest byte first, signed with HMAC-SHA-256.
  std::vector<unsigned long> list = {Marker, 22, XK_BackSpace, 129, XK_KP_Decimal};
  std::string bytes;
  for (unsigned long w : list)
    for (int b = 0; b < 4; ++b) bytes += static_cast<char>((w >> (8 * b)) & 0xFF);
  unsigned char mac[32] = {};
  unsigned int len = 0;
  ASSERT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                 bytes.size(), mac, &len),
            nullptr);
  for (int i = 0; i < 8; ++i)
    list.push_back(static_cast<unsigned long>(mac[4 * i]) | static_cast<unsigned long>(mac[4 * i + 1]) << 8 |
                   static_cast<unsigned long>(mac[4 * i + 2]) << 16 | static_cast<unsigned long>(mac[4 * i + 3]) << 24);
  SetRootList(d, list);
  const size_t free = Unbound(d).size();
  {
    XLocalInput in({.sink = MakeXTestSink(own.xvfb.Name())});
    in.Type(Syllables(0xAC00, 3 * free));
  }
  EXPECT_EQ(Symbols(d, 22), std::vector<KeySym>(4, XK_BackSpace)) << "BackSpace was rebound";
  EXPECT_EQ(Symbols(d, 129), std::vector<KeySym>(4, XK_KP_Decimal)) << "the keypad's decimal key was rebound";
  EXPECT_TRUE(Typed(d, SyllableSym(0xAC00 + 3 * free - 1))) << "the free codes typed the text to its end";
}

// Another client changes the keymap while a connection types: the layout set anew as a person
// sets it (every code gets the new layout's symbols, the codes bound for the text lose theirs),
// or a tool binding a code the sink bound or one it counts as spare but has not bound yet. The
// next text, with the characters typed before through spare codes, a letter the new layout has
// a key for and more characters than there are codes, reaches an xterm exactly; no
// code with a symbol of another client is rebound; and the spare codes are found anew once
// after the change, never for a code bound by the sink itself (each time they are found, the
// root window's list is written, as it is at each binding: the case where nothing else changes
// writes it once a binding).
TEST(SpareCodes, AfterAnotherClientChangesTheKeymapEveryCharacterStillArrives) {
  PYLONAR_REQUIRE_TOOL("openbox");
  PYLONAR_REQUIRE_TOOL("xterm");
  PYLONAR_REQUIRE_TOOL("setxkbmap");
  struct Case {
    const char* name;
    // Changes the keymap; `free` is the display's codes without a symbol at the start.
    std::function<void(Display*, const std::string& name, const std::vector<int>& free)> change;
    bool changes;
  };
  const auto bindF20 = [](Display* d, int code) {
    KeySym own[1] = {XK_F20};
    XChangeKeyboardMapping(d, code, 1, own, 1);
    XSync(d, False);
  };
  const std::vector<Case> cases = {
      {"the layout set to German", [](Display*, const std::string& name, const std::vector<int>&) {
         const auto set = Sys::RunProcess({"setxkbmap", "-display", name, "-layout", "de"});
         EXPECT_EQ(set.exitCode, 0) << set.err;
       }, true},
      {"a tool binds a code the sink bound", [&](Display* d, const std::string&, const std::vector<int>&) {
         int low = 0, high = 0;
         XDisplayKeycodes(d, &low, &high);
         for (int c = low; c <= high; ++c)
           if (const auto syms = Symbols(d, c); !syms.empty() && syms[0] == SyllableSym(0xAC00)) return bindF20(d, c);
         ADD_FAILURE() << "no code carries the first syllable";
       }, true},
      {"a tool binds a spare code the sink has not bound yet",
       [&](Display* d, const std::string&, const std::vector<int>& free) { bindF20(d, free.front()); }, true},
      {"nothing but the sink's own bindings", [](Display*, const std::string&, const std::vector<int>&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnDisplay own;
    if (const std::string why = own.Start(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NE(own.d, nullptr);
    Display* d = own.d;
    const std::string& name = own.xvfb.Name();
    std::string why;
    Tests::ChildProcess wm({"openbox", "--sm-disable"}, {{"DISPLAY", name}});
    ASSERT_TRUE(Tests::WaitForWindowManager(name, &why)) << why << "\n" << wm.Log();
    const std::vector<int> free = Unbound(d);
    ASSERT_GT(free.size(), 8u);
    const std::filesystem::path typed = Tests::MakeTempDir("relayout") / "typed";
    // An xterm's shell copies every byte it reads, raw, to the file.
    Tests::ChildProcess reader({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c", "stty raw -echo && exec cat > \"$0\"",
                                typed.string()},
                               {{"DISPLAY", name}, {"LC_ALL", "C.UTF-8"}});
    const auto sink = MakeXTestSink(name);
    ASSERT_TRUE(Tests::WaitUntil([&] { return std::filesystem::exists(typed) && sink->ForegroundPid() == reader.Pid(); }))
        << reader.Log();
    Tests::TypedLines lines(typed);
    const auto next = [&] { return lines.Next(); };
    XLocalInput in({.sink = sink});
    const std::string umlaut = "\xC3\xBC";  // a spare code's on a US layout, a key of its own on a German one
    const std::string before = "ab" + umlaut + Syllables(0xAC00, 4);
    in.Type(before + "\n");
    ASSERT_EQ(next(), before);

    c.change(d, name, free);
    // What another client has now: every code with symbols, but the spare ones bound as the
    // sink binds.
    std::map<int, std::vector<KeySym>> theirs;
    for (const auto& [code, syms] : Keymap(d)) {
      const bool sinks = std::find(free.begin(), free.end(), code) != free.end() && syms.size() >= 2 &&
                         std::all_of(syms.begin(), syms.end(), [first = syms[0]](KeySym k) { return k == first; });
      if (!syms.empty() && !sinks) theirs[code] = syms;
    }
    // The list's writings and the keymap's changes while the next text is typed.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    int xkbEvent = 0, opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    ASSERT_TRUE(XkbQueryExtension(d, &opcode, &xkbEvent, &error, &major, &minor));
    XSync(d, True);

    const std::string after = Syllables(0xAC00, 4) + "zy" + umlaut + Syllables(0xB000, 3 * free.size());
    in.Type(after + "\n");
    EXPECT_EQ(next(), after);
    XSync(d, False);
    int writes = 0, changes = 0, device = -1;
    const Atom list = XInternAtom(d, SpareProperty, False);
    while (XPending(d) > 0) {
      XEvent e{};
      XNextEvent(d, &e);
      writes += e.type == PropertyNotify && e.xproperty.atom == list;
      // Told for each keyboard device: counted for one of them.
      const auto& map = reinterpret_cast<const XkbEvent*>(&e)->map;
      if (e.type != xkbEvent || map.xkb_type != XkbMapNotify) continue;
      if (device < 0) device = map.device;
      changes += map.device == device;
    }
    EXPECT_GT(changes, static_cast<int>(free.size())) << "the text bound codes anew";
    EXPECT_EQ(writes - changes, c.changes ? 1 : 0) << "the times the spare codes were found anew";
    for (const auto& [code, syms] : theirs) EXPECT_EQ(Symbols(d, code), syms) << "key code " << code << " was rebound";
  }
}

}  // namespace
}  // namespace Pylonar::Companion
