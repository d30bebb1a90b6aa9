// The XTest sink: input records replayed on one X display, and the foreground queries of that
// display (active window's process, keyboard layout).
#include <poll.h>

#include <cerrno>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "main/serve/input/local_input.h"
#include "main/serve/input/record_keys.h"
#include "platform/clock.h"
#include "platform/typing_keys.h"
#include "platform/xinput/xtest_injector.h"

namespace Pylonar::Companion {

namespace {

namespace F = InputFlags;

// Language ids of the X keyboard layouts that have an IME key pair.
uint32_t LanguageOfLayout(const std::string& layout) { return layout == "kr" ? 0x0412 : 0; }

// Real time, for the waits on the program that takes the keys (a test's clock may stand still).
int64_t NowMs() { return Sys::SystemClock().TickMs(); }

// The fields of _XKB_RULES_NAMES: rules, model, layouts, variants, options, NUL-separated.
std::vector<std::string> RulesFields(const std::string& names) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= names.size(); ++i)
    if (i == names.size() || names[i] == '\0') {
      parts.push_back(names.substr(start, i - start));
      start = i + 1;
    }
  return parts;
}

// The key codes to which the layout the server was set to gives a symbol, as that layout has
// them before anyone rebinds a code (empty when the names give no layout).
std::vector<bool> LayoutKeyCodes(const std::vector<std::string>& fields) {
  std::vector<bool> codes;
  if (fields.size() < 3 || fields[0].empty() || fields[2].empty()) return codes;
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
  if (ctx == nullptr) return codes;
  const xkb_rule_names names{fields[0].c_str(), fields[1].c_str(), fields[2].c_str(),
                             fields.size() > 3 ? fields[3].c_str() : "", fields.size() > 4 ? fields[4].c_str() : ""};
  if (xkb_keymap* map = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
    codes.assign(256, false);
    for (xkb_keycode_t k = xkb_keymap_min_keycode(map); k <= xkb_keymap_max_keycode(map) && k < codes.size(); ++k)
      for (xkb_layout_index_t g = 0; g < xkb_keymap_num_layouts_for_key(map, k) && !codes[k]; ++g)
        for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(map, k, g) && !codes[k]; ++l) {
          const xkb_keysym_t* syms = nullptr;
          codes[k] = xkb_keymap_key_get_syms_by_level(map, k, g, l, &syms) > 0;
        }
    xkb_keymap_unref(map);
  }
  xkb_context_unref(ctx);
  return codes;
}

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
    std::unique_lock hold(mu_);
    closing_ = true;
    turn_.notify_all();
    turn_.wait(hold, [&] { return !busy_; });
    Close();
  }

  // One request at a time, in order. While a request waits for the program that takes the
  // keys, the lock is free: the foreground queries go on meanwhile, and the next request waits
  // its turn.
  int Send(const std::vector<InputRecord>& records) override {
    std::unique_lock hold(mu_);
    turn_.wait(hold, [&] { return !busy_ || closing_; });
    if (closing_ || !Open()) return 0;
    busy_ = true;
    held_ = &hold;
    int sent = 0;
    for (size_t i = 0; i < records.size() && Usable(); ++i) {
      const InputRecord& r = records[i];
      if (r.type == InputRecord::Keyboard) BindAhead(records, i);
      if (Usable() && (r.type == InputRecord::Keyboard ? Key(r) : Pointer(r))) ++sent;
    }
    if (Usable()) XSync(dpy_, False);
    held_ = nullptr;
    busy_ = false;
    turn_.notify_all();
    return Usable() ? sent : 0;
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
    // The layouts are comma-separated.
    const std::vector<std::string> parts = RulesFields(RootText("_XKB_RULES_NAMES"));
    if (parts.size() < 3) return 0;
    std::vector<std::string> layouts;
    size_t start = 0;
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
    if (dpy_ != nullptr && dead_) {
      if (busy_) return false;  // the request under way closes it
      Close();
    }
    if (dpy_ != nullptr) return true;
    dpy_ = Sys::OpenXTestDisplay(name_, &dead_);
    if (dpy_ == nullptr) return false;
    XDisplayKeycodes(dpy_, &minCode_, &maxCode_);
    ReadKeyNames();
    return true;
  }
  void Close() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    spare_.clear();
    bound_.clear();
    keys_.reset();
    pressedAt_.clear();
    ownHeld_.clear();
    heldKeys_.clear();
    keyNames_.clear();
    watchingRoot_ = false;
    evdevCodes_ = false;
    pressed_ = read_ = 0;
  }
  bool Usable() const { return dpy_ != nullptr && !dead_ && !closing_; }

  // Waits `ms` of real time with the lock free (see Send); false when the sink closes or the
  // display went away meanwhile.
  bool WaitFree(int64_t ms) {
    if (held_ != nullptr && ms > 0) turn_.wait_for(*held_, std::chrono::milliseconds(ms), [&] { return closing_; });
    return Usable();
  }

  // The XKB name of each key code ("AE01", "BKSP"), and whether the codes are the evdev
  // numbers plus eight (as on every X server of a current system), so that a key position
  // is a key code.
  void ReadKeyNames() {
    keyNames_.assign(256, std::string());
    XkbDescPtr desc = XkbAllocKeyboard();
    if (desc == nullptr) return;
    if (XkbGetNames(dpy_, XkbKeyNamesMask, desc) == Success && desc->names != nullptr && desc->names->keys != nullptr)
      for (int c = std::max<int>(desc->min_key_code, 0); c <= desc->max_key_code && c < 256; ++c)
        keyNames_[c] = std::string(desc->names->keys[c].name, strnlen(desc->names->keys[c].name, XkbKeyNameLength));
    XkbFreeKeyboard(desc, 0, True);
    evdevCodes_ = keyNames_[9] == "ESC" && keyNames_[22] == "BKSP" && keyNames_[110] == "HOME";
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
  // this program bound and nothing changed since, which the root window's SpareProperty lists
  // with the symbol each was bound to (it lives as long as the X server). The codes stay bound
  // when a connection ends, since the program that takes the keys may not have turned the last
  // of them into characters yet. A code the server's layout gives a symbol, BackSpace and the
  // keypad's are never taken, whatever the list says: any X client can write it.
  static constexpr const char* SpareProperty = "_PYLONAR_SPARE_KEYCODES";
  // The list's first value, which an older list of bare codes never starts with: then code
  // and symbol pairs.
  static constexpr unsigned long ListMarker = 0x504C4B53;
  bool FindSpare() {
    if (keys_) return true;
    int per = 0;
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1, &per);
    if (map == nullptr) return false;
    const Window root = DefaultRootWindow(dpy_);
    const std::vector<unsigned long> list = Values(root, SpareProperty, XA_CARDINAL, 1 + 2 * 256);
    std::map<unsigned long, unsigned long> listed;  // code: the symbol it was bound to
    if (!list.empty() && list[0] == ListMarker)
      for (size_t i = 1; i + 1 < list.size(); i += 2) listed[list[i]] = list[i + 1];
    const std::vector<bool> layout = LayoutKeyCodes(RulesFields(RootText("_XKB_RULES_NAMES")));
    for (int c = maxCode_; c >= minCode_; --c) {
      if (!Takeable(c, layout)) continue;
      const KeySym* syms = map + (c - minCode_) * per;
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
      // As this program binds a code: its symbol on both levels (and the server's copies of
      // it), nothing else.
      const auto it = listed.find(static_cast<unsigned long>(c));
      bool ours = it != listed.end() && per >= 2 && syms[0] != NoSymbol && syms[0] == it->second && syms[1] == syms[0];
      for (int i = 2; i < per; ++i) ours = ours && (syms[i] == NoSymbol || syms[i] == syms[0]);
      if (empty || ours) {
        spare_.push_back(static_cast<KeyCode>(c));
        bound_.push_back(ours ? syms[0] : NoSymbol);
      }
    }
    XFree(map);
    WriteList();
    keys_.emplace(spare_.size());
    pressedAt_.assign(spare_.size(), 0);
    return true;
  }

  // Whether a code may serve as a spare one: not a key of the layout, nor BackSpace or the
  // keypad's (by their XKB names, whatever they are bound to now).
  bool Takeable(int code, const std::vector<bool>& layout) const {
    if (code < 0 || code >= 256) return false;
    if (static_cast<size_t>(code) < layout.size() && layout[code]) return false;
    const std::string& name = keyNames_.size() > static_cast<size_t>(code) ? keyNames_[code] : std::string();
    return name != "BKSP" && name.rfind("KP", 0) != 0;
  }

  // The spare codes bound now, with their symbols, on the root window.
  void WriteList() {
    std::vector<long> out = {static_cast<long>(ListMarker)};
    for (size_t i = 0; i < spare_.size(); ++i)
      if (bound_[i] != NoSymbol) {
        out.push_back(spare_[i]);
        out.push_back(static_cast<long>(bound_[i]));
      }
    XChangeProperty(dpy_, DefaultRootWindow(dpy_), XInternAtom(dpy_, SpareProperty, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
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
    pressedAt_[pick->slot] = NowMs();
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
      if (ReadSoFar()) read_ = pressed_;
      else if (!WaitFree(pressedAt_[pick.slot] + RebindAfterMs - NowMs())) return;
    }
    if (!Usable()) return;
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, spare_[pick.slot], 2, both, 1);
    bound_[pick.slot] = sym;
    WriteList();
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
    const int64_t until = NowMs() + PingAnswerMs;
    for (;;) {
      while (XPending(dpy_) > 0) {
        XEvent got{};
        XNextEvent(dpy_, &got);
        if (got.type == ClientMessage && got.xclient.window == root && got.xclient.message_type == protocols &&
            static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[3] == static_cast<long>(pings_))
          return true;
      }
      const int64_t left = until - NowMs();
      if (left <= 0) return false;
      // The socket is watched with the lock free, in short steps: a foreground query meanwhile
      // may read the answer into Xlib's queue, which the next look finds.
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      if (held_ != nullptr) held_->unlock();
      const int polled = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
      const int error = errno;
      if (held_ != nullptr) held_->lock();
      if ((polled < 0 && error != EINTR) || !Usable()) return false;
    }
  }

  // The key at a record's position in the server's layout, 0 when the record names none or
  // the layout has no key there (a spare code of ours stands where it has none).
  KeyCode PositionCode(const InputRecord& r) {
    const uint32_t evdev = PositionOfRecord(r);
    if (evdev == 0 || !evdevCodes_ || !FindSpare()) return 0;
    const int code = static_cast<int>(evdev) + 8;
    if (code < minCode_ || code > maxCode_ || IsSpare(static_cast<KeyCode>(code))) return 0;
    return XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(code), 0, 0) != NoSymbol ? static_cast<KeyCode>(code) : 0;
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
      // A key goes up where it went down, whatever changed between.
      const uint32_t id = r.vk | ((r.flags & F::ExtendedKey) != 0 ? 0x100u : 0u);
      if (const auto held = heldKeys_.find(id); !down && held != heldKeys_.end()) {
        code = held->second.code;
        if (held->second.spare != NoSymbol && keys_) keys_->Release(static_cast<uint32_t>(held->second.spare));
        heldKeys_.erase(held);
      } else if ((code = PositionCode(r)) == 0) {
        // No key there (or a key named by its symbol): the key of the layout that carries the
        // symbol, else a spare code bound to it (Hangul for an input method on a layout
        // without the key).
        const KeySym sym = KeysymOfRecord(r);
        if (sym == 0) return false;
        code = down ? PressCode(sym) : XKeysymToKeycode(dpy_, sym);
        if (down && code != 0) heldKeys_[id] = {code, IsSpare(code) ? sym : NoSymbol};
      } else if (down) {
        heldKeys_[id] = {code, NoSymbol};
      }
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
  std::condition_variable turn_;  // a request ended, or the sink closes
  std::unique_lock<std::mutex>* held_ = nullptr;  // the lock of the request under way
  bool busy_ = false, closing_ = false;
  std::string name_;
  Display* dpy_ = nullptr;
  bool dead_ = false;
  int minCode_ = 8, maxCode_ = 255;
  std::vector<std::string> keyNames_;
  bool evdevCodes_ = false;
  std::vector<KeyCode> spare_;
  std::vector<KeySym> bound_;  // the symbol each spare code is bound to, NoSymbol when none
  std::optional<Sys::TypingKeys> keys_;
  std::map<KeySym, KeyCode> ownHeld_;  // characters typed by a key of the layout, while held
  struct HeldKey {
    KeyCode code = 0;
    KeySym spare = NoSymbol;  // the symbol of a spare code it was pressed on
  };
  std::map<uint32_t, HeldKey> heldKeys_;  // keys by virtual key (and extended bit), while held
  // Presses of spare codes sent, and of those the presses the key window has read.
  uint64_t pressed_ = 0, read_ = 0;
  std::vector<int64_t> pressedAt_;  // when each spare code was last pressed (NowMs)
  unsigned long pings_ = 0;
  bool watchingRoot_ = false;
  char16_t high_ = 0;
};

}  // namespace

std::shared_ptr<InputSink> MakeXTestSink(std::string display) { return std::make_shared<XTestSink>(std::move(display)); }

}  // namespace Pylonar::Companion
