/*
 * Grabs two desktop-wide key combinations on an X display and hands each press to the UI thread as
 * a command name. A thread of its own owns the display connection and the grabs; other threads
 * reach it by writing single bytes into a pipe, 'r' to register again and 'q' to end. Registration
 * turns each binding text into a keysym, then a keycode, and leaves a marker for a binding that
 * fails. All of it shares one state object, in which a mutex guards the markers and atomics hold
 * the running flag and the pass count.
 */
#include "main/ui/desktop/global_hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <set>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace Pylonar::UI {

namespace {

// One entry per command, at the same index as in Defs(). `combo` is set only while the grab is
// held, so the other fields mean something only then.
struct Row {
  std::optional<GlobalHotkey::Combo> combo;  // grabbed
  unsigned keycode = 0;
  unsigned mods = 0;
  bool held = false;
};

struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, std::optional<std::string>> problems;
  std::function<void(const std::string&)> handler;
  std::function<std::string(const std::string&)> keysOf;
  std::function<void(std::function<void()>)> post;
  std::thread thread;
  Sys::UniqueFd wake[2];  // the pipe that wakes the loop
  std::atomic<bool> started{false};
  std::atomic<uint64_t> passes{0};
};

State& S() {
  // Never deleted: destroying a std::thread that is still joinable at process exit would end the
  // program through std::terminate.
  static State* s = new State;
  return *s;
}

// The X error of the last trapped request (0: none). Only the hotkey thread installs the trap,
// and only around its own requests on its own connection.
int g_trapped = 0;
int Trap(Display*, XErrorEvent* e) {
  g_trapped = e->error_code;
  return 0;
}

// Translates the program's modifier bits into X masks: Ctrl+Alt is 2 | 1 = 3 and becomes
// ControlMask | Mod1Mask = 4 | 8 = 12.
unsigned XMods(uint32_t m) {
  unsigned x = 0;
  if (m & GlobalHotkey::ModAlt) x |= Mod1Mask;
  if (m & GlobalHotkey::ModControl) x |= ControlMask;
  if (m & GlobalHotkey::ModShift) x |= ShiftMask;
  if (m & GlobalHotkey::ModWin) x |= Mod4Mask;
  return x;
}

// Caps Lock and Num Lock must not stop a hotkey: each grab is made with every combination of
// both.
constexpr unsigned LockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

void Ungrab(Display* d, Row& r) {
  if (!r.combo) return;
  for (unsigned v : LockVariants) XUngrabKey(d, static_cast<int>(r.keycode), r.mods | v, DefaultRootWindow(d));
  r.combo.reset();
  r.held = false;
}

void SetProblem(const std::string& command, std::optional<std::string> p) {
  std::lock_guard lock(S().mu);
  S().problems[command] = std::move(p);
}

// Runs on the hotkey thread only. Each row is released before its binding is read again, so a
// command that is switched off, unreadable or taken ends the pass without a grab. One failing row
// does not stop the other.
void RegisterAll(Display* d, std::array<Row, 2>& rows) {
  const auto& defs = GlobalHotkey::Defs();
  for (size_t i = 0; i < defs.size(); ++i) {
    const auto& def = defs[i];
    Ungrab(d, rows[i]);
    SetProblem(def.command, std::nullopt);
    if (!Base::Prefs::GetBool(def.enabledKey, true)) {
      Base::App::Log(std::string("Hotkey ") + def.label + ": switched off");
      continue;
    }
    std::string keys = S().keysOf ? S().keysOf(def.command) : std::string();
    auto combo = GlobalHotkey::TryParse(keys);
    if (!combo) {
      SetProblem(def.command, GlobalHotkey::Unreadable);
      Base::App::Log(std::string("Hotkey ") + def.label + ": unreadable binding '" + keys + "'");
      continue;
    }
    KeyCode code = XKeysymToKeycode(d, combo->keysym);
    if (code == 0) {
      SetProblem(def.command, GlobalHotkey::Unreadable);
      Base::App::Log(std::string("Hotkey ") + def.label + ": no key for '" + keys + "' on this keyboard");
      continue;
    }
    unsigned mods = XMods(combo->modifiers);
    // Settles earlier requests first, so that an error of theirs goes to the previous handler and
    // is not counted against this grab.
    XSync(d, False);
    g_trapped = 0;
    XErrorHandler old = XSetErrorHandler(Trap);
    for (unsigned v : LockVariants) XGrabKey(d, code, mods | v, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    // XGrabKey gets no reply; the sync makes the server's refusals arrive while the trap is still
    // installed.
    XSync(d, False);
    XSetErrorHandler(old);
    if (g_trapped != 0) {
      // Another client holds (part of) the combination: release what was granted.
      for (unsigned v : LockVariants) XUngrabKey(d, code, mods | v, DefaultRootWindow(d));
      XSync(d, False);
      SetProblem(def.command, GlobalHotkey::Taken);
      Base::App::Log(std::string("Hotkey ") + def.label + ": '" + keys + "' is taken (X error " +
                     std::to_string(g_trapped) + ")");
      continue;
    }
    rows[i].combo = combo;
    rows[i].keycode = code;
    rows[i].mods = mods;
    Base::App::Log(std::string("Hotkey ") + def.label + ": registered '" + keys + "'");
  }
  S().passes.fetch_add(1);
}

void Loop(std::string displayName) {
  Display* d = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  std::array<Row, 2> rows;
  if (!d) {
    Base::App::Log("Hotkeys: no X display; the hotkeys are off");
    for (const auto& def : GlobalHotkey::Defs()) SetProblem(def.command, GlobalHotkey::Taken);
    S().passes.fetch_add(1);
    S().cv.notify_all();
    return;
  }
  Bool detectable = False;
  // With detectable repeat the server sends the repeated KeyPress events without a KeyRelease
  // between them; otherwise each such release would clear `held` and the command would fire again.
  XkbSetDetectableAutoRepeat(d, True, &detectable);
  RegisterAll(d, rows);
  S().cv.notify_all();
  const unsigned ignored = LockMask | Mod2Mask;
  bool running = true;
  while (running) {
    // Empties Xlib's own queue before the poll: events already read from the socket sit there, and
    // poll would not report them.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != KeyPress && e.type != KeyRelease) continue;
      for (size_t i = 0; i < rows.size(); ++i) {
        Row& r = rows[i];
        if (!r.combo || e.xkey.keycode != r.keycode) continue;
        if (e.type == KeyRelease) {
          r.held = false;
          continue;
        }
        // A press of Ctrl+Alt+K with Caps Lock on has the state 4 | 8 | 2 = 14; without the lock
        // bits that is 12, the row's mask.
        if ((e.xkey.state & ~ignored) != r.mods || r.held) continue;
        r.held = true;  // holding the keys fires once
        std::string command = GlobalHotkey::Defs()[i].command;
        if (S().post && S().handler)
          S().post([command] {
            if (S().handler) S().handler(command);
          });
      }
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {S().wake[0].get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char c[16];
      ssize_t n = ::read(S().wake[0].get(), c, sizeof c);
      // Several requests may have piled up: reading "rrq" registers twice and then ends the loop.
      for (ssize_t k = 0; k < n; ++k) {
        if (c[k] == 'q') running = false;
        else if (c[k] == 'r') RegisterAll(d, rows);
      }
    }
  }
  for (auto& r : rows) Ungrab(d, r);
  XSync(d, False);
  XCloseDisplay(d);
}

void Wake(char c) {
  if (S().wake[1]) [[maybe_unused]] auto n = ::write(S().wake[1].get(), &c, 1);
}

}  // namespace

const std::array<GlobalHotkey::Def, 2>& GlobalHotkey::Defs() {
  static const std::array<Def, 2> defs{{{OtpCommand, "one-time codes", OtpEnabledKey, 3409},
                                        {ScreenReadCommand, "read the screen", ScreenReadEnabledKey, 3410}}};
  return defs;
}

std::optional<GlobalHotkey::Combo> GlobalHotkey::TryParse(const std::string& text) {
  std::string t(Sys::TrimAscii(text));
  if (t.empty()) return std::nullopt;
  Combo c;
  std::string key;
  size_t start = 0;
  std::vector<std::string> parts;
  // `<=` keeps an empty last part: "Ctrl+" gives "Ctrl" and "", and the empty key is refused
  // below.
  while (start <= t.size()) {
    size_t plus = t.find('+', start);
    if (plus == std::string::npos) plus = t.size();
    parts.emplace_back(Sys::TrimAscii(std::string_view(t).substr(start, plus - start)));
    start = plus + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = Sys::AsciiLower(parts[i]);
    if (m == "ctrl" || m == "control") c.modifiers |= ModControl;
    else if (m == "alt") c.modifiers |= ModAlt;
    else if (m == "shift") c.modifiers |= ModShift;
    else if (m == "meta" || m == "win" || m == "super") c.modifiers |= ModWin;
    else return std::nullopt;
  }
  key = parts.back();
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    c.keysym = XK_0 + (key[0] - '0');
  } else if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    c.keysym = XK_a + (Sys::AsciiLower(key[0]) - 'a');
  } else if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f')) {
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
      // At most two digits, so `n` stays small: "F12" gives 1, then 12, and XK_F1 + 11 is XK_F12.
      // "F100" stops at its third digit.
      if (!std::isdigit(static_cast<unsigned char>(key[i])) || i > 2) return std::nullopt;
      n = n * 10 + (key[i] - '0');
    }
    if (n < 1 || n > 24) return std::nullopt;
    c.keysym = XK_F1 + (n - 1);
  } else {
    return std::nullopt;
  }
  // A grab with Shift alone or no modifier would take an ordinary key away from the other
  // programs.
  if (!(c.modifiers & (ModControl | ModAlt | ModWin))) return std::nullopt;
  return c;
}

void GlobalHotkey::Start(std::function<void(const std::string&)> handler,
                         std::function<std::string(const std::string&)> keysOf,
                         std::function<void(std::function<void()>)> post, std::string display) {
  if (S().started.exchange(true)) return;
  S().handler = std::move(handler);
  S().keysOf = std::move(keysOf);
  S().post = std::move(post);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    Base::App::Log("Hotkeys: no wake pipe; the hotkeys are off");
    return;
  }
  S().wake[0].reset(wake[0]);
  S().wake[1].reset(wake[1]);
  // Set before the thread exists, so that the wait below sees this run's first pass and not a
  // count left by an earlier one.
  S().passes = 0;
  S().thread = std::thread(Loop, std::move(display));
  std::unique_lock lock(S().mu);
  S().cv.wait_for(lock, std::chrono::milliseconds(StartWaitMs), [] { return S().passes.load() > 0; });
}

void GlobalHotkey::Reload() {
  if (S().started.load()) Wake('r');
}

std::optional<std::string> GlobalHotkey::Problem(const std::string& command) {
  std::lock_guard lock(S().mu);
  auto it = S().problems.find(command);
  return it == S().problems.end() ? std::nullopt : it->second;
}

bool GlobalHotkey::Started() { return S().started.load(); }
uint64_t GlobalHotkey::Passes() { return S().passes.load(); }

void GlobalHotkey::Stop() {
  if (!S().started.exchange(false)) return;
  Wake('q');
  // Joined before the pipe is closed, because the loop polls and reads its end until it leaves.
  if (S().thread.joinable()) S().thread.join();
  for (auto& fd : S().wake) fd.reset();
  std::lock_guard lock(S().mu);
  S().problems.clear();
}

}  // namespace Pylonar::UI
