// The XTest sink: input records replayed on one X display, and the foreground queries of that
// display (active window's process, keyboard layout).
#include <poll.h>

#include <cerrno>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "main/serve/input/local_input.h"
#include "main/serve/input/record_keys.h"
#include "platform/clock.h"
#include "platform/typing_keys.h"
#include "platform/xinput/virtual_keys.h"
#include "platform/xinput/xtest_injector.h"

namespace Pylonar::Companion {

namespace {

namespace F = InputFlags;

// Language ids of the X keyboard layouts that have an IME key pair.
uint32_t LanguageOfLayout(const std::string& layout) { return layout == "kr" ? 0x0412 : 0; }

class XTestSink final : public InputSink {
 public:
  // How long the program that takes the keys has to answer a ping, and how long after its last
  // press a spare key code is bound anew where the window takes no pings: such a program (a
  // plain Xlib one keeps its own copy of the mapping, fetched again after each change) may still
  // be busy with earlier events, and a code bound anew before it has turned the earlier press
  // into a character types the new one in its place. A loaded machine can keep it that long.
  static constexpr int64_t PingAnswerMs = 1000, RebindAfterMs = 1000;

  explicit XTestSink(std::string name) : name_(std::move(name)) {}
  ~XTestSink() override {
    std::lock_guard hold(mu_);
    Close();
  }

  int Send(const std::vector<InputRecord>& records) override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    int sent = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      const InputRecord& r = records[i];
      if (r.type == InputRecord::Keyboard) BindAhead(records, i);
      if (r.type == InputRecord::Keyboard ? Key(r) : Pointer(r)) ++sent;
    }
    XSync(dpy_, False);
    return dead_ ? 0 : sent;
  }

  VirtualScreen Screen() override {
    std::lock_guard hold(mu_);
    if (!Open()) return {};
    const int s = DefaultScreen(dpy_);
    return {0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s)};
  }

  uint32_t ForegroundLayout() override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    XkbStateRec state{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return 0;
    const std::string names = RootText("_XKB_RULES_NAMES");
    // rules, model, layouts, variants, options: NUL-separated; the layouts comma-separated.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t i = 0; i <= names.size(); ++i)
      if (i == names.size() || names[i] == '\0') {
        parts.push_back(names.substr(start, i - start));
        start = i + 1;
      }
    if (parts.size() < 3) return 0;
    std::vector<std::string> layouts;
    start = 0;
    const std::string& l = parts[2];
    for (size_t i = 0; i <= l.size(); ++i)
      if (i == l.size() || l[i] == ',') {
        layouts.push_back(l.substr(start, i - start));
        start = i + 1;
      }
    const size_t group = state.group;
    return group < layouts.size() ? LanguageOfLayout(layouts[group]) : 0;
  }

  int ForegroundPid() override {
    std::lock_guard hold(mu_);
    if (!Open()) return 0;
    const auto active = Property(DefaultRootWindow(dpy_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active == 0) return 0;
    return static_cast<int>(Property(static_cast<Window>(active), "_NET_WM_PID", XA_CARDINAL));
  }

 private:
  bool Open() {
    if (dpy_ != nullptr && dead_) Close();
    if (dpy_ != nullptr) return true;
    dpy_ = Sys::OpenXTestDisplay(name_, &dead_);
    if (dpy_ == nullptr) return false;
    XDisplayKeycodes(dpy_, &minCode_, &maxCode_);
    return true;
  }
  void Close() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    spare_.clear();
    keys_.reset();
    pressedAt_.clear();
    ownHeld_.clear();
    watchingRoot_ = false;
    pressed_ = read_ = 0;
  }

  // Up to `most` values of a 32-bit property of the window (none when it has no such property).
  std::vector<unsigned long> Values(Window w, const char* name, Atom type, long most) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, name, False), 0, most, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const auto* got = reinterpret_cast<const unsigned long*>(data);
      values.assign(got, got + n);
    }
    if (data != nullptr) XFree(data);
    return values;
  }
  unsigned long Property(Window w, const char* name, Atom type) {
    const auto values = Values(w, name, type, 1);
    return values.size() == 1 ? values[0] : 0;
  }

  std::string RootText(const char* name) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, name, False), 0, 1024, False, XA_STRING,
                           &actual, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 8)
      text.assign(reinterpret_cast<char*>(data), n);
    if (data != nullptr) XFree(data);
    return text;
  }

  // The display's spare key codes, found once per connection: those without a symbol, and those
  // an earlier connection of this program bound and left so, which the root window's
  // SpareProperty lists (a code bound since by anyone else, as one symbol or a layout's key,
  // is theirs). The codes stay bound when a connection ends, since the program that takes the
  // keys may not have turned the last of them into characters yet.
  static constexpr const char* SpareProperty = "_PYLONAR_SPARE_KEYCODES";
  bool FindSpare() {
    if (keys_) return true;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1, &per);
    if (map == nullptr) return false;
    const Window root = DefaultRootWindow(dpy_);
    const std::vector<unsigned long> before = Values(root, SpareProperty, XA_CARDINAL, 256);
    for (int c = maxCode_; c >= minCode_; --c) {
      const KeySym* syms = map + (c - minCode_) * per;
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
      // As this program binds a code: one symbol on both levels (and the server's copies of it),
      // nothing else.
      bool ours = per >= 2 && syms[0] != NoSymbol && syms[1] == syms[0] &&
                  std::find(before.begin(), before.end(), static_cast<unsigned long>(c)) != before.end();
      for (int i = 2; i < per; ++i) ours = ours && (syms[i] == NoSymbol || syms[i] == syms[0]);
      if (empty || ours) spare_.push_back(static_cast<KeyCode>(c));
    }
    XFree(map);
    std::vector<long> out(spare_.begin(), spare_.end());
    XChangeProperty(dpy_, root, XInternAtom(dpy_, SpareProperty, False), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(out.data()),
                    static_cast<int>(out.size()));
    keys_.emplace(spare_.size());
    pressedAt_.assign(spare_.size(), 0);
    return true;
  }

  bool IsSpare(KeyCode code) const { return std::find(spare_.begin(), spare_.end(), code) != spare_.end(); }

  // The key code that types `sym` without modifiers when pressed: the display's own, else a
  // spare code bound to it. A client turns a key into a character by the mapping it knows when
  // it reads the key's event, so a spare code is bound anew only once the program that takes the
  // keys has read the code's last press (see ReadSoFar): every character of a text keeps its
  // code until then, or, where the window takes no pings, until a while after the code's last
  // press.
  KeyCode PressCode(KeySym sym) {
    if (!FindSpare()) return 0;
    if (const KeyCode own = OwnCode(sym)) return own;
    const auto pick = keys_->Press(static_cast<uint32_t>(sym), pressed_ + 1);
    if (!pick) return 0;
    if (pick->bind) Bind(*pick, sym);
    ++pressed_;
    pressedAt_[pick->slot] = Sys::TickMs();
    return spare_[pick->slot];
  }

  // The layout's own key for `sym` (0: none, or a spare code stands for it).
  KeyCode OwnCode(KeySym sym) {
    if (keys_->Find(static_cast<uint32_t>(sym))) return 0;
    const KeyCode own = XKeysymToKeycode(dpy_, sym);
    return own != 0 && !IsSpare(own) && XkbKeycodeToKeysym(dpy_, own, 0, 0) == sym ? own : 0;
  }

  // Binds the picked spare code to `sym`, once the program has read the code's earlier press.
  void Bind(const Sys::TypingKeys::Pick& pick, KeySym sym) {
    if (pick.before > read_) {
      if (ReadSoFar()) {
        read_ = pressed_;
      } else if (const int64_t wait = pressedAt_[pick.slot] + RebindAfterMs - Sys::TickMs(); wait > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
      }
    }
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, spare_[pick.slot], 2, both, 1);
  }

  // When the character of records[first] needs a spare code bound: binds the codes of it and
  // of the characters after it, as many as there are codes, before it is pressed, and keeps the
  // codes of those already bound among them. A plain Xlib program that fetches its copy of the
  // mapping only when it turns a key into a character forgets a change told while it fetches
  // an earlier one; bound together, the codes reach it before the first of their keys, and one
  // fetch brings them all.
  void BindAhead(const std::vector<InputRecord>& records, size_t first) {
    if ((records[first].flags & F::Unicode) == 0 || (records[first].flags & F::KeyUp) != 0 || !FindSpare()) return;
    char16_t high = high_;
    std::vector<KeySym> kept;
    for (size_t i = first; i < records.size() && kept.size() < spare_.size(); ++i) {
      const InputRecord& r = records[i];
      char32_t cp = 0;
      const bool typed = r.type == InputRecord::Keyboard && (r.flags & F::Unicode) != 0 &&
                         RecordCharacter(r, high, cp) == UnicodeStep::Type && (r.flags & F::KeyUp) == 0;
      if (!typed) {
        if (i == first) return;  // half of a pair: its other half binds
        continue;
      }
      const KeySym sym = KeysymOfCharacter(cp);
      const bool known = keys_->Find(static_cast<uint32_t>(sym)).has_value();
      if (!known && OwnCode(sym) != 0) {
        if (i == first) return;
        continue;
      }
      if (i == first && known) return;  // its code is bound already
      if (std::find(kept.begin(), kept.end(), sym) != kept.end()) continue;
      const auto pick = keys_->Reserve(static_cast<uint32_t>(sym), pressed_ + 1);
      if (!pick) return;
      if (pick->bind) Bind(*pick, sym);
      // Fewer codes free than characters (some held): the rest are bound as they come.
      if (pick->bind && pick->before > pressed_) return;
      kept.push_back(sym);
    }
  }

  // The top-level window that takes the keys: the focus, or under the pointer while the focus
  // follows it, and the first of it and its parents that answers pings; 0 when none does.
  Window KeyWindow() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    const Window root = DefaultRootWindow(dpy_);
    if (focus == PointerRoot || focus == None || focus == root) {
      // The window under the pointer, down to the deepest child.
      Window at = root, child = 0, r = 0;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      focus = 0;
      while (XQueryPointer(dpy_, at, &r, &child, &rx, &ry, &wx, &wy, &mask) && child != 0) focus = at = child;
      if (focus == 0) return 0;
    }
    const Atom ping = XInternAtom(dpy_, "_NET_WM_PING", False);
    for (Window w = focus; w != 0 && w != root;) {
      Atom* list = nullptr;
      int n = 0;
      bool pings = false;
      if (XGetWMProtocols(dpy_, w, &list, &n)) {
        pings = std::find(list, list + n, ping) != list + n;
        XFree(list);
      }
      if (pings) return w;
      Window r = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, w, &r, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      w = parent;
    }
    return 0;
  }

  // Waits until the program that takes the keys has read every event sent so far: it answers a
  // window manager's ping (_NET_WM_PING) as it reads it, after the events before it. False
  // when its window takes no pings or the answer does not come in time.
  bool ReadSoFar() {
    const Window w = KeyWindow();
    if (w == 0) return false;
    const Window root = DefaultRootWindow(dpy_);
    if (!watchingRoot_) {
      // The answer goes to the root window's substructure watchers.
      XSelectInput(dpy_, root, SubstructureNotifyMask);
      watchingRoot_ = true;
    }
    const Atom protocols = XInternAtom(dpy_, "WM_PROTOCOLS", False), ping = XInternAtom(dpy_, "_NET_WM_PING", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = CurrentTime;
    e.xclient.data.l[2] = static_cast<long>(w);
    e.xclient.data.l[3] = static_cast<long>(++pings_);
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XFlush(dpy_);
    const int64_t until = Sys::TickMs() + PingAnswerMs;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent got{};
        XNextEvent(dpy_, &got);
        if (got.type == ClientMessage && got.xclient.window == root && got.xclient.message_type == protocols &&
            static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[3] == static_cast<long>(pings_))
          return true;
      }
      const int64_t left = until - Sys::TickMs();
      if (left <= 0) return false;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    }
  }

  bool Key(const InputRecord& r) {
    const bool down = (r.flags & F::KeyUp) == 0;
    KeyCode code = 0;
    if (r.flags & F::Unicode) {
      char32_t cp = 0;
      const UnicodeStep step = RecordCharacter(r, high_, cp);
      if (step != UnicodeStep::Type) return step == UnicodeStep::Wait;
      const KeySym sym = KeysymOfCharacter(cp);
      if (down) {
        code = PressCode(sym);
        if (code != 0 && !IsSpare(code)) ownHeld_[sym] = code;
      } else if (const auto own = ownHeld_.find(sym); own != ownHeld_.end()) {
        code = own->second;
        ownHeld_.erase(own);
      } else if (const auto slot = keys_ ? keys_->Release(static_cast<uint32_t>(sym)) : std::nullopt) {
        code = spare_[*slot];
      } else {
        return true;  // its press was never sent
      }
    } else {
      const KeySym sym = Sys::KeysymForVirtualKey(r.vk, (r.flags & F::ExtendedKey) != 0);
      if (sym == 0) return false;
      code = XKeysymToKeycode(dpy_, sym);
    }
    if (code == 0) return false;
    return XTestFakeKeyEvent(dpy_, code, down ? True : False, CurrentTime) != 0;
  }

  bool Click(unsigned button, bool down) { return XTestFakeButtonEvent(dpy_, button, down ? True : False, CurrentTime) != 0; }

  bool Pointer(const InputRecord& r) {
    bool ok = true;
    if (r.flags & F::Move) {
      if (r.flags & F::AbsoluteMove) {
        const int s = DefaultScreen(dpy_);
        ok = XTestFakeMotionEvent(dpy_, s, AbsoluteToPixel(r.dx, DisplayWidth(dpy_, s)),
                                  AbsoluteToPixel(r.dy, DisplayHeight(dpy_, s)), CurrentTime) != 0;
      } else if (r.dx != 0 || r.dy != 0) {
        ok = XTestFakeRelativeMotionEvent(dpy_, r.dx, r.dy, CurrentTime) != 0;
      }
    }
    const uint32_t f = r.flags;
    if (f & F::LeftDown) ok = Click(1, true) && ok;
    if (f & F::LeftUp) ok = Click(1, false) && ok;
    if (f & F::RightDown) ok = Click(3, true) && ok;
    if (f & F::RightUp) ok = Click(3, false) && ok;
    if (f & F::MiddleDown) ok = Click(2, true) && ok;
    if (f & F::MiddleUp) ok = Click(2, false) && ok;
    if (f & (F::XDown | F::XUp)) ok = Click(r.mouseData == 2 ? 9 : 8, (f & F::XDown) != 0) && ok;
    if (f & (F::Wheel | F::HWheel)) {
      const int32_t amount = static_cast<int32_t>(r.mouseData);
      if (amount != 0) {
        const bool horizontal = (f & F::HWheel) != 0;
        // X buttons 4/5 turn the wheel up/down, 6/7 left/right; a part of a notch is one click.
        const unsigned b = horizontal ? (amount > 0 ? 7u : 6u) : (amount > 0 ? 4u : 5u);
        const int32_t n = WheelClicks(amount);
        for (int32_t i = 0; i < n; ++i) ok = Click(b, true) && Click(b, false) && ok;
      }
    }
    return ok;
  }

  std::mutex mu_;
  std::string name_;
  Display* dpy_ = nullptr;
  bool dead_ = false;
  int minCode_ = 8, maxCode_ = 255;
  std::vector<KeyCode> spare_;
  std::optional<Sys::TypingKeys> keys_;
  std::map<KeySym, KeyCode> ownHeld_;  // characters typed by a key of the layout, while held
  // Presses of spare codes sent, and of those the presses the key window has read.
  uint64_t pressed_ = 0, read_ = 0;
  std::vector<int64_t> pressedAt_;  // when each spare code was last pressed (TickMs)
  unsigned long pings_ = 0;
  bool watchingRoot_ = false;
  char16_t high_ = 0;
};

}  // namespace

std::shared_ptr<InputSink> MakeXTestSink(std::string display) { return std::make_shared<XTestSink>(std::move(display)); }

}  // namespace Pylonar::Companion
