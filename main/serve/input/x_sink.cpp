// The XTest sink: input records replayed on one X display, and the foreground queries of that
// display (active window's process, keyboard layout).
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "main/serve/input/local_input.h"
#include "main/serve/input/record_keys.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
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

// The spare codes this process bound on each X display (by the display's name), with the
// symbol each was bound to: a later connection of this process (a new session) takes them
// again, whatever another client wrote on the display since.
struct OwnBindings {
  std::mutex mu;
  std::map<std::string, std::map<unsigned long, unsigned long>> byDisplay;
};
OwnBindings& Own() {
  static OwnBindings own;
  return own;
}

// The key that signs the list of this program's spare codes on the root window (see
// XTestSink::FindSpare): made once, kept in the user's private runtime folder, so that a later
// start of the program takes again what an earlier one bound, while no client of another user
// and no tool can list a code as one of ours. Empty when it can be neither read nor made: the
// list is then neither trusted nor written.
constexpr size_t ListKeyBytes = 32;
std::string ListKey() {
  static std::mutex mu;
  static std::string key;
  std::lock_guard hold(mu);
  if (!key.empty()) return key;
  try {
    const std::filesystem::path folder = Sys::RuntimeDir() / "pylonar", file = folder / "spare-keys.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::optional<std::string> kept = Sys::ReadOwnFile(file, ListKeyBytes);
      const int why = kept ? 0 : errno;
      if (kept && kept->size() == ListKeyBytes) return key = *kept;
      // A link, a FIFO or a longer file in its place stays there, and no list is trusted.
      if (!kept && why != ENOENT) return {};
      Sys::CreatePrivateDirs(folder);
      std::string made(ListKeyBytes, '\0');
      if (RAND_bytes(reinterpret_cast<unsigned char*>(made.data()), static_cast<int>(made.size())) != 1) return {};
      std::string temp = (folder / "spare-keys.key.XXXXXX").string();
      Sys::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
      if (!fd) return {};
      const bool written = ::write(fd.get(), made.data(), made.size()) == static_cast<ssize_t>(made.size());
      fd.reset();
      // A missing key is put in place only where none is yet (another start of the program may
      // make one at the same time: then both read that one); a short one (a write cut off) is
      // replaced.
      const bool placed = written && (kept ? ::rename(temp.c_str(), file.c_str()) == 0 : ::link(temp.c_str(), file.c_str()) == 0);
      ::unlink(temp.c_str());
      if (placed) return key = made;
    }
  } catch (const std::exception&) {
  }
  return {};
}

// The signature of a list's words (each as 32 bits, little-endian first) under the list key.
std::array<unsigned long, 8> ListSignature(const std::string& key, const unsigned long* words, size_t n) {
  std::vector<unsigned char> bytes;
  bytes.reserve(n * 4);
  for (size_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>((words[i] >> (8 * b)) & 0xFF));
  unsigned char mac[32] = {};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes.data(), bytes.size(), mac, &len);
  std::array<unsigned long, 8> out{};
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<unsigned long>(mac[4 * i]) | static_cast<unsigned long>(mac[4 * i + 1]) << 8 |
             static_cast<unsigned long>(mac[4 * i + 2]) << 16 | static_cast<unsigned long>(mac[4 * i + 3]) << 24;
  return out;
}

// BackSpace and the keypad's symbols, which a spare code is never bound to and which no code
// that has them is taken for.
bool KeypadOrBackSpace(KeySym sym) { return sym == XK_BackSpace || IsKeypadKey(sym) || IsPrivateKeypadKey(sym); }

// A key code's `per` symbols in the server's keymap: whether it has none, and whether it is as
// this program binds a spare code to `mine` (that symbol on both levels, nothing else anywhere).
bool NoSymbols(const KeySym* syms, int per) {
  return std::all_of(syms, syms + per, [](KeySym k) { return k == NoSymbol; });
}
bool BoundTo(const KeySym* syms, int per, KeySym mine) {
  return mine != NoSymbol && !KeypadOrBackSpace(mine) && per >= 2 && syms[0] == mine && syms[1] == mine &&
         std::all_of(syms, syms + per, [&](KeySym k) { return k == NoSymbol || k == mine; });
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
  struct HeldKey {
    KeyCode code = 0;
    KeySym spare = NoSymbol;  // the symbol of a spare code it was pressed on
  };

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
    // Told of every change of the keymap (see NoteEvent); without XKB the server tells each
    // client of them anyway (MappingNotify).
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    xkbEvent_ = -1;
    if (XkbQueryExtension(dpy_, &opcode, &xkbEvent_, &error, &major, &minor)) {
      constexpr unsigned long Told = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
      XkbSelectEvents(dpy_, XkbUseCoreKbd, Told, Told);
    } else {
      xkbEvent_ = -1;
    }
    return true;
  }
  void Close() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
    dpy_ = nullptr;
    spare_.clear();
    bound_.clear();
    keys_.reset();
    pressedAt_.fill(0);
    lastPress_.fill(0);
    typedHeld_.clear();
    heldKeys_.clear();
    watchingRoot_ = false;
    evdevCodes_ = false;
    pressed_ = read_ = 0;
    told_ = false;
    readAt_ = 0;
  }
  bool Usable() const { return dpy_ != nullptr && !dead_ && !closing_; }

  // Waits `ms` of real time with the lock free (see Send); false when the sink closes or the
  // display went away meanwhile.
  bool WaitFree(int64_t ms) {
    if (held_ != nullptr && ms > 0) turn_.wait_for(*held_, std::chrono::milliseconds(ms), [&] { return closing_; });
    return Usable();
  }

  // Whether the key codes are the evdev numbers plus eight (as on every X server of a current
  // system), so that a key position is a key code: told by the XKB names of three keys.
  void ReadKeyNames() {
    evdevCodes_ = false;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (desc == nullptr) return;
    if (XkbGetNames(dpy_, XkbKeyNamesMask, desc) == Success && desc->names != nullptr && desc->names->keys != nullptr) {
      const auto name = [&](int c) {
        return c >= desc->min_key_code && c <= desc->max_key_code
                   ? std::string(desc->names->keys[c].name, strnlen(desc->names->keys[c].name, XkbKeyNameLength))
                   : std::string();
      };
      evdevCodes_ = name(9) == "ESC" && name(22) == "BKSP" && name(110) == "HOME";
    }
    XkbFreeKeyboard(desc, 0, True);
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
      // Xlib hands each 32-bit value as a long, widened with its sign.
      const auto* got = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i < n; ++i) values.push_back(got[i] & 0xFFFFFFFFul);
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

  // The display's spare key codes, found when a connection first needs them and again after
  // another client changed them (below): those without a symbol, and those this program bound
  // and nothing changed since. The codes stay bound when a connection ends, since the program
  // that takes the keys may not have turned the last of them into characters yet; which they are, with the symbol each was bound to, this process keeps (Own), and the
  // root window's SpareProperty lists for a later start of the program (it lives as long as the
  // X server). Any X client can write that property: only a list signed with the user's list
  // key counts, and a code is ours only while the server's keymap gives it our symbol and no
  // other (a code of the layout has symbols of its own; BackSpace and the keypad's are never
  // ours), whatever a list says.
  static constexpr const char* SpareProperty = "_PYLONAR_SPARE_KEYCODES";
  // The list's first word, then code and symbol pairs, then the signature (ListSignature) of
  // the words before it.
  static constexpr unsigned long ListMarker = 0x504C4B48;
  static constexpr size_t SignatureWords = 8;

  // The keymap can change under a connection: a new layout (setxkbmap, the desktop switching
  // layouts) gives every code the new layout's symbols and takes ours away, a tool binds codes.
  // The server tells each change (NoteEvent), ours among them, with the number of the last
  // request of ours it had done then; a change told after the last read of the keymap, ours or
  // another client's, has the keymap read again before the next key, and only where a spare
  // code is no longer as this connection left it (unbound and without symbols, or bound to its
  // symbol alone) are the spare codes found anew. So the codes bound together for a text cost
  // one read, and no key goes to a code that lost its symbol or to a key of the new layout.
  // (A change that comes after that read and before the key cannot be told in time.)
  bool FindSpare() {
    if (keys_) TakeEvents();
    if (keys_ && !told_) return true;
    int per = 0;
    told_ = false;
    readAt_ = NextRequest(dpy_);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode_), maxCode_ - minCode_ + 1, &per);
    if (map == nullptr) return false;
    if (!keys_ || !AsLeft(map, per)) {
      if (keys_) ReadKeyNames();  // a new layout may name its keys otherwise
      Scan(map, per);
    }
    XFree(map);
    return true;
  }

  // Whether every spare code has, in the keymap read, what this connection left it.
  bool AsLeft(const KeySym* map, int per) const {
    for (size_t i = 0; i < spare_.size(); ++i) {
      const KeySym* syms = map + (spare_[i] - minCode_) * per;
      if (bound_[i] == NoSymbol ? !NoSymbols(syms, per) : !BoundTo(syms, per, bound_[i])) return false;
    }
    return true;
  }

  // The spare codes of the keymap read (`per` symbols a code).
  void Scan(const KeySym* map, int per) {
    spare_.clear();
    bound_.clear();
    const std::map<unsigned long, unsigned long> bound = BoundBefore();  // code: the symbol it was bound to
    for (int c = maxCode_; c >= minCode_; --c) {
      // Every symbol the server's keymap gives the code, in every group and level.
      const KeySym* syms = map + (c - minCode_) * per;
      const auto it = bound.find(static_cast<unsigned long>(c));
      const KeySym mine = it != bound.end() ? static_cast<KeySym>(it->second) : NoSymbol;
      const bool ours = BoundTo(syms, per, mine);
      if (NoSymbols(syms, per) || ours) {
        spare_.push_back(static_cast<KeyCode>(c));
        bound_.push_back(ours ? mine : NoSymbol);
      }
    }
    RecordOwn();
    WriteList();
    keys_.emplace(spare_.size());
  }

  // What the server sent meanwhile, read without a round trip.
  void TakeEvents() {
    while (Usable() && XEventsQueued(dpy_, QueuedAfterReading) > 0) {
      XEvent e{};
      XNextEvent(dpy_, &e);
      NoteEvent(e);
    }
  }

  // A change of the keymap told after the last read of it (an event's serial is the last of
  // our requests the server had done when the change was made) has it read again.
  void NoteEvent(XEvent& e) {
    bool changed = false;
    if (xkbEvent_ >= 0 && e.type == xkbEvent_) {
      const int kind = reinterpret_cast<const XkbEvent*>(&e)->any.xkb_type;
      changed = kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
    } else if (e.type == MappingNotify && e.xmapping.request != MappingPointer) {
      XRefreshKeyboardMapping(&e.xmapping);  // Xlib's copy, without XKB
      changed = true;
    }
    if (changed && e.xany.serial >= readAt_) told_ = true;
  }

  // The codes this program bound on the display before this connection, with their symbols: this
  // process's own record, and what a signed list on the root window adds (an earlier start).
  std::map<unsigned long, unsigned long> BoundBefore() {
    std::map<unsigned long, unsigned long> bound;
    const std::vector<unsigned long> list = Values(DefaultRootWindow(dpy_), SpareProperty, XA_CARDINAL, 1 + 2 * 256 + SignatureWords);
    const std::string key = ListKey();
    if (!key.empty() && list.size() >= 1 + SignatureWords && (list.size() - 1 - SignatureWords) % 2 == 0 &&
        list[0] == ListMarker) {
      const size_t signedWords = list.size() - SignatureWords;
      const std::array<unsigned long, SignatureWords> want = ListSignature(key, list.data(), signedWords);
      bool same = true;
      for (size_t i = 0; i < SignatureWords; ++i) same = same && list[signedWords + i] == want[i];
      if (same)
        for (size_t i = 1; i + 1 < signedWords; i += 2) bound[list[i]] = list[i + 1];
    }
    std::lock_guard hold(Own().mu);
    for (const auto& [code, sym] : Own().byDisplay[DisplayString(dpy_)]) bound[code] = sym;
    return bound;
  }

  // This process's record of the display's codes: the spare codes bound now, with their symbols.
  void RecordOwn() {
    std::lock_guard hold(Own().mu);
    auto& own = Own().byDisplay[DisplayString(dpy_)];
    own.clear();
    for (size_t i = 0; i < spare_.size(); ++i)
      if (bound_[i] != NoSymbol) own[spare_[i]] = bound_[i];
  }

  // The spare codes bound now, with their symbols, signed, on the root window.
  void WriteList() {
    const std::string key = ListKey();
    if (key.empty()) return;
    std::vector<unsigned long> words = {ListMarker};
    for (size_t i = 0; i < spare_.size(); ++i)
      if (bound_[i] != NoSymbol) {
        words.push_back(spare_[i]);
        words.push_back(bound_[i]);
      }
    const auto signature = ListSignature(key, words.data(), words.size());
    words.insert(words.end(), signature.begin(), signature.end());
    std::vector<long> out(words.begin(), words.end());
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
    const KeyCode code = spare_[pick->slot];
    lastPress_[code] = ++pressed_;
    pressedAt_[code] = NowMs();
    return code;
  }

  // The layout's own key for `sym` (0: none, or a spare code stands for it).
  KeyCode OwnCode(KeySym sym) {
    if (keys_->Find(static_cast<uint32_t>(sym))) return 0;
    const KeyCode own = XKeysymToKeycode(dpy_, sym);
    return own != 0 && !IsSpare(own) && XkbKeycodeToKeysym(dpy_, own, 0, 0) == sym ? own : 0;
  }

  // Binds the picked spare code to `sym`, once the program has read the code's earlier press.
  // (The code's own last press counts too: the slots start anew when the spare codes are found
  // anew, the codes' presses stay.)
  void Bind(const Sys::TypingKeys::Pick& pick, KeySym sym) {
    const KeyCode code = spare_[pick.slot];
    if (std::max(pick.before, lastPress_[code]) > read_) {
      if (ReadSoFar()) read_ = pressed_;
      else if (!WaitFree(pressedAt_[code] + RebindAfterMs - NowMs())) return;
    }
    if (!Usable()) return;
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, code, 2, both, 1);
    bound_[pick.slot] = sym;
    RecordOwn();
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
        NoteEvent(got);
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
      // It goes up where it went down, whatever changed between (the spare codes found anew).
      if (down) {
        code = PressCode(sym);
        if (code != 0) typedHeld_[sym] = {code, IsSpare(code) ? sym : NoSymbol};
      } else if (const auto held = typedHeld_.find(sym); held != typedHeld_.end()) {
        code = Lift(held->second);
        typedHeld_.erase(held);
      } else {
        return true;  // its press was never sent
      }
    } else {
      // A key goes up where it went down, whatever changed between.
      const uint32_t id = r.vk | ((r.flags & F::ExtendedKey) != 0 ? 0x100u : 0u);
      if (const auto held = heldKeys_.find(id); !down && held != heldKeys_.end()) {
        code = Lift(held->second);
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

  // The code a held key went down on, its spare code's slot no longer held.
  KeyCode Lift(const HeldKey& held) {
    if (held.spare != NoSymbol && keys_) keys_->Release(static_cast<uint32_t>(held.spare));
    return held.code;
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
  bool evdevCodes_ = false;
  std::vector<KeyCode> spare_;
  std::vector<KeySym> bound_;  // the symbol each spare code is bound to, NoSymbol when none
  std::optional<Sys::TypingKeys> keys_;
  std::map<KeySym, HeldKey> typedHeld_;  // typed characters, while held
  std::map<uint32_t, HeldKey> heldKeys_;  // keys by virtual key (and extended bit), while held
  // Presses of spare codes sent, and of those the presses the key window has read.
  uint64_t pressed_ = 0, read_ = 0;
  // By key code: when a spare code was last pressed (NowMs), and as which of the presses.
  std::array<int64_t, 256> pressedAt_{};
  std::array<uint64_t, 256> lastPress_{};
  // XKB's event code (-1: none); whether a change of the keymap was told since it was last
  // read, and the serial of that read's request (see FindSpare).
  int xkbEvent_ = -1;
  bool told_ = false;
  unsigned long readAt_ = 0;
  unsigned long pings_ = 0;
  bool watchingRoot_ = false;
  char16_t high_ = 0;
};

}  // namespace

std::shared_ptr<InputSink> MakeXTestSink(std::string display) { return std::make_shared<XTestSink>(std::move(display)); }

}  // namespace Pylonar::Companion
