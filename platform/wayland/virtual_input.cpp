#include "platform/wayland/virtual_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/typing_keys.h"
#include "platform/wayland/wl_connection.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr uint32_t KeymapXkbV1 = 1;  // wl_keyboard's keymap format
// The keymap's key codes are the evdev codes the protocol sends plus eight.
constexpr uint32_t XkbOffset = 8;
// Codes an X client can take (XWayland's clients see the same keys).
constexpr xkb_keycode_t FirstTypingCode = 9, LastTypingCode = 255;
constexpr int RoundtripMs = 2000;
constexpr uint32_t MaxKeymap = 4u << 20;  // a keymap is some 60 kB; larger is not one
// The keymap of an earlier release's typing, which held no layout.
constexpr const char* TypingKeycodes = "xkb_keycodes \"pylonar-typing\"";
// A key of the layout that the typing gave a symbol carries an alias <Qnnn> (nnn its code), so
// that the layout is found again in a keymap that a keyboard of ours left to the seat.
constexpr const char* TypingAlias = "alias <Q";
// A key that typed one character is bound to another only once the program that took the
// press has surely read it under the keymap it was pressed in (an X program under XWayland
// reads the keymap anew after a change, then turns the keys it still holds by the new one).
constexpr int64_t RebindAfterMs = 1000;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The layout of a keymap our typing extended: without the typing's aliases and its keys'
// symbols (one line each, as keymaps are written out).
std::string WithoutTyping(const std::string& text) {
  if (text.find(TypingAlias) == std::string::npos) return text;
  std::vector<std::string> lines, keys;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  for (const std::string& line : lines) {
    const size_t at = line.find(TypingAlias);
    const size_t from = line.find("= <", at == std::string::npos ? 0 : at), to = line.find('>', from + 3);
    if (at != std::string::npos && from != std::string::npos && to != std::string::npos)
      keys.push_back("key " + line.substr(from + 2, to - from - 1));
  }
  std::string out;
  for (const std::string& line : lines) {
    const size_t start = line.find_first_not_of(" \t");
    const std::string bare = start == std::string::npos ? std::string() : line.substr(start);
    bool ours = bare.rfind(TypingAlias, 0) == 0;
    for (const std::string& key : keys)
      ours = ours || (bare.rfind(key, 0) == 0 && bare.size() > key.size() &&
                      (bare[key.size()] == ' ' || bare[key.size()] == '\t' || bare[key.size()] == '{'));
    if (!ours) out += line + "\n";
  }
  return out;
}

class WlrInput final : public VirtualInput {
 public:
  ~WlrInput() override {
    if (pointer_) zwlr_virtual_pointer_v1_destroy(pointer_);
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    outputs_.Clear();
    if (pointerMgr_) zwlr_virtual_pointer_manager_v1_destroy(pointerMgr_);
    if (keyboardMgr_) zwp_virtual_keyboard_manager_v1_destroy(keyboardMgr_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (state_) xkb_state_unref(state_);
    if (layout_) xkb_keymap_unref(layout_);
    if (xkb_) xkb_context_unref(xkb_);
    if (display_) wl_display_disconnect(display_);
  }

  // `devices` false: only the outputs are watched.
  bool Start(std::string& error, bool devices = true) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      error = "no Wayland compositor";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&WlrInput::Global, &WlrInput::GlobalGone};
    wl_registry_add_listener(registry_, &listener, this);
    if (!Roundtrip() || !Roundtrip()) {
      error = "the compositor did not answer";
      return false;
    }
    if (!devices) return true;
    if (!pointerMgr_ || !keyboardMgr_ || !seat_) {
      error = "the compositor offers no virtual pointer and keyboard";
      return false;
    }
    // The session's layout: the seat's keymap, as the compositor hands it to its clients, read
    // before our keyboard joins the seat; else the one the environment names (a compositor
    // without a keyboard of its own starts with that too).
    std::string seatKeymap = SeatKeymap();
    // Our own typing keymap, where our keyboard of an earlier connection typed last, is no layout;
    // a layout our typing extended is the layout without what the typing gave it.
    if (seatKeymap.find(TypingKeycodes) != std::string::npos) seatKeymap.clear();
    seatKeymap = WithoutTyping(seatKeymap);
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerMgr_, seat_);
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardMgr_, seat_);
    xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkb_ && !seatKeymap.empty())
      layout_ = xkb_keymap_new_from_string(xkb_, seatKeymap.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (xkb_ && !layout_) layout_ = xkb_keymap_new_from_names(xkb_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!layout_) {
      error = "no keyboard layout (xkeyboard-config missing)";
      return false;
    }
    char* text = xkb_keymap_get_as_string(layout_, XKB_KEYMAP_FORMAT_TEXT_V1);
    layoutText_ = text ? text : "";
    free(text);
    shiftCode_ = CodeOf(XKB_KEY_Shift_L, 0);
    FindSpareKeys();
    state_ = xkb_state_new(layout_);
    if (!state_ || !UploadKeymap(layoutText_) || !Roundtrip()) {
      error = "the compositor refused the virtual devices";
      return false;
    }
    return true;
  }

  std::vector<Box> Outputs() const { return outputs_.Boxes(); }

  Box Layout() override {
    Roundtrip();
    return BoundingBox(Outputs());
  }

  bool MoveTo(int32_t x, int32_t y) override {
    const Box b = box_.width > 0 ? box_ : (box_ = Layout());
    if (b.width <= 0 || b.height <= 0) return false;
    // The position is a fraction of the layout's extent; a pixel's own coordinates land on it.
    const uint32_t px = static_cast<uint32_t>(std::clamp(x - b.x, 0, b.width - 1));
    const uint32_t py = static_cast<uint32_t>(std::clamp(y - b.y, 0, b.height - 1));
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, NowMs(), px, py, static_cast<uint32_t>(b.width),
                                            static_cast<uint32_t>(b.height));
    zwlr_virtual_pointer_v1_frame(pointer_);
    return Alive();
  }

  bool MoveBy(int32_t dx, int32_t dy) override {
    zwlr_virtual_pointer_v1_motion(pointer_, NowMs(), wl_fixed_from_int(dx), wl_fixed_from_int(dy));
    zwlr_virtual_pointer_v1_frame(pointer_);
    return Alive();
  }

  bool Button(uint32_t code, bool down) override {
    zwlr_virtual_pointer_v1_button(pointer_, NowMs(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return Alive();
  }

  bool Wheel(bool horizontal, int32_t steps) override {
    if (steps == 0) return true;
    const uint32_t axis = horizontal ? WL_POINTER_AXIS_HORIZONTAL_SCROLL : WL_POINTER_AXIS_VERTICAL_SCROLL;
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    // Fifteen units a step, as a mouse wheel reports them.
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, NowMs(), axis, wl_fixed_from_int(15 * steps), steps);
    zwlr_virtual_pointer_v1_frame(pointer_);
    return Alive();
  }

  bool KeySym(uint32_t sym, bool down) override {
    int level = 0;
    uint32_t code = CodeOf(sym, 0);
    if (code == 0 && (code = CodeOf(sym, 1)) != 0) level = 1;
    if (code == 0) return false;
    const bool shift = level == 1 && shiftCode_ != 0;
    if (shift && down) Key(shiftCode_, true);
    Key(code, down);
    if (shift && !down) Key(shiftCode_, false);
    return Alive();
  }

  bool KeyCode(uint32_t evdev, bool down) override {
    if (!HasKey(evdev)) return false;
    Key(evdev, down);
    return Alive();
  }

  std::string LayoutName() override {
    const char* name = xkb_keymap_layout_get_name(layout_, 0);
    return name ? name : "";
  }

  // A character the layout lacks goes by a key the layout leaves without symbols, which the one
  // keymap in use gives it (the layout's keys stay as they are: no keymap is swapped per key).
  bool TypeSym(uint32_t sym, bool down) override {
    std::optional<size_t> slot;
    if (down) {
      if (typing_.Count() == 0) return false;
      const auto pick = typing_.Press(sym, ++stamp_);
      if (!pick) return false;
      if (pick->bind) Rebinding(pick->slot);
      slot = pick->slot;
    } else if (!(slot = typing_.Release(sym))) {
      return true;  // its press was never sent
    }
    if (!SendKeymap()) return false;
    if (down) pressedAt_[*slot] = SteadyMs();
    Key(spare_[*slot] - XkbOffset, down);
    return Alive();
  }

  void PrepareTyping(const std::vector<uint32_t>& syms) override {
    // The symbols of the layout's keys go by those keys (see KeySym).
    size_t taken = 0;
    for (size_t i = 0; i < syms.size() && taken < typing_.Count(); ++i) {
      if (CodeOf(syms[i], 0) != 0 || CodeOf(syms[i], 1) != 0) continue;
      ++taken;
      if (const auto pick = typing_.Reserve(syms[i], ++stamp_); pick && pick->bind) Rebinding(pick->slot);
    }
    // The keymap with every symbol of the text, taken by the compositor before the first key.
    SendKeymap();
  }

  bool Flush() override { return Roundtrip(); }

 private:
  static void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
    auto* self = static_cast<WlrInput*>(data);
    if (strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
      self->pointerMgr_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(reg, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
      self->keyboardMgr_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
      static const wl_seat_listener seatListener = {
          [](void* d, wl_seat*, uint32_t caps) { static_cast<WlrInput*>(d)->seatCaps_ = caps; },
          [](void*, wl_seat*, const char*) {}};
      wl_seat_add_listener(self->seat_, &seatListener, self);
    }
    else if (self->outputs_.Global(reg, name, iface, version))
      self->box_ = {};
  }

  static void GlobalGone(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<WlrInput*>(data);
    if (self->outputs_.Gone(name)) self->box_ = {};
  }

  // Whether the layout has a key with a symbol at the evdev code.
  bool HasKey(uint32_t evdev) const {
    if (evdev == 0 || evdev > 0xFFFF) return false;
    const xkb_keycode_t k = evdev + XkbOffset;
    if (k < xkb_keymap_min_keycode(layout_) || k > xkb_keymap_max_keycode(layout_)) return false;
    const xkb_keysym_t* syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(layout_, k, 0, 0, &syms) > 0;
  }

  // The keymap the seat's keyboard has, empty when the seat has no keyboard or says none.
  std::string SeatKeymap() {
    if ((seatCaps_ & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return {};
    wl_keyboard* kb = wl_seat_get_keyboard(seat_);
    if (!kb) return {};
    std::string text;
    static const wl_keyboard_listener listener = {
        [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
          auto* out = static_cast<std::string*>(data);
          const Sys::UniqueFd keymap(fd);  // the compositor hands it over
          if (format == KeymapXkbV1 && size > 0 && size <= MaxKeymap) {
            void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
              out->assign(static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size));
              munmap(map, size);
            }
          }
        },
        [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {},
        [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, wl_keyboard*, int32_t, int32_t) {}};
    wl_keyboard_add_listener(kb, &listener, &text);
    Roundtrip();
    wl_keyboard_destroy(kb);
    return text;
  }

  // The layout's keys without a symbol (by X's codes, with a name), the typing's slots.
  void FindSpareKeys() {
    const xkb_keycode_t min = std::max(xkb_keymap_min_keycode(layout_), FirstTypingCode);
    const xkb_keycode_t max = std::min(xkb_keymap_max_keycode(layout_), LastTypingCode);
    for (xkb_keycode_t k = min; k <= max; ++k) {
      bool bare = xkb_keymap_key_get_name(layout_, k) != nullptr;
      for (xkb_layout_index_t g = 0; bare && g < xkb_keymap_num_layouts_for_key(layout_, k); ++g)
        for (xkb_level_index_t l = 0; bare && l < xkb_keymap_num_levels_for_key(layout_, k, g); ++l) {
          const xkb_keysym_t* syms = nullptr;
          bare = xkb_keymap_key_get_syms_by_level(layout_, k, g, l, &syms) == 0;
        }
      if (bare) spare_.push_back(k);
    }
    typing_ = Sys::TypingKeys(spare_.size());
    pressedAt_.assign(spare_.size(), 0);
  }

  // A slot is about to stand for another symbol: the keymap is sent anew, once the slot's last
  // press is old enough to have been read.
  void Rebinding(size_t slot) {
    typingSent_ = false;
    const int64_t wait = pressedAt_[slot] == 0 ? 0 : pressedAt_[slot] + RebindAfterMs - SteadyMs();
    if (wait <= 0) return;
    Roundtrip();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(wait, RebindAfterMs)));
  }

  // The layout with the typing's symbols on its spare keys, sent where it changed; the
  // compositor has it before the keys that need it (a round trip).
  bool SendKeymap() {
    if (typingSent_) return true;
    if (!UploadKeymap(TypingKeymap()) || !Roundtrip()) return false;
    typingSent_ = true;
    SendModifiers(true);
    return true;
  }

  // The key code (evdev) whose symbol at `level` of the first group is `sym`, 0 when none.
  uint32_t CodeOf(uint32_t sym, xkb_level_index_t level) const {
    const xkb_keycode_t min = xkb_keymap_min_keycode(layout_), max = xkb_keymap_max_keycode(layout_);
    for (xkb_keycode_t k = std::max<xkb_keycode_t>(min, XkbOffset); k <= max; ++k) {
      const xkb_keysym_t* syms = nullptr;
      const int n = xkb_keymap_key_get_syms_by_level(layout_, k, 0, level, &syms);
      if (n == 1 && syms[0] == sym) return k - XkbOffset;
    }
    return 0;
  }

  // A key of the keymap. The compositor takes the modifiers from us, not from the keys: those
  // of the layout follow its keys, and the typing's keys have none (their one level types the
  // same whatever is held).
  void Key(uint32_t code, bool down) {
    zwp_virtual_keyboard_v1_key(keyboard_, NowMs(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(state_, code + XkbOffset, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    SendModifiers(false);
  }

  // The modifiers of the keymap in use, sent where they changed (`always`: sent anyway, as a
  // new keymap starts without any).
  void SendModifiers(bool always) {
    const uint32_t m[4] = {xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                           xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                           xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                           xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE)};
    if (!always && std::equal(m, m + 4, sentMods_)) return;
    // A new keymap's clients start without modifiers, while the compositor finds them again
    // from the keys still held and passes on only a change: none first, then ours.
    if (always && (m[0] | m[1] | m[2] | m[3]) != 0) zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
    std::copy(m, m + 4, sentMods_);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, m[0], m[1], m[2], m[3]);
  }

  bool UploadKeymap(const std::string& text) {
    // The request sends the compositor a copy of the descriptor.
    const Sys::UniqueFd memory(memfd_create("pylonar-keymap", MFD_CLOEXEC));
    if (!memory) return false;
    const size_t size = text.size() + 1;
    const bool ok = write(memory.get(), text.c_str(), size) == static_cast<ssize_t>(size);
    if (ok) zwp_virtual_keyboard_v1_keymap(keyboard_, KeymapXkbV1, memory.get(), static_cast<uint32_t>(size));
    return ok;
  }

  // The keymap in use: the layout, and on its spare keys the symbols typed so far (each key
  // marked by its alias).
  std::string TypingKeymap() const {
    std::string aliases, symbols;
    for (size_t i = 0; i < typing_.Count(); ++i) {
      const uint32_t sym = typing_.Symbol(i);
      const char* key = xkb_keymap_key_get_name(layout_, spare_[i]);
      if (sym == 0 || key == nullptr) continue;
      char name[64] = "";
      if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) snprintf(name, sizeof name, "0x%x", sym);
      char code[8] = "";
      snprintf(code, sizeof code, "%03u", static_cast<unsigned>(spare_[i]));
      aliases += "\t" + std::string(TypingAlias) + code + "> = <" + key + ">;\n";
      symbols += "\tkey <" + std::string(key) + "> { [ " + name + " ] };\n";
    }
    std::string text = layoutText_;
    // Each section ends in a line of its own.
    const auto insertAtEnd = [&text](const char* section, const std::string& lines) {
      const size_t at = text.find(section);
      const size_t end = at == std::string::npos ? std::string::npos : text.find("\n};", at);
      if (end != std::string::npos) text.insert(end + 1, lines);
    };
    insertAtEnd("xkb_symbols", symbols);
    insertAtEnd("xkb_keycodes", aliases);
    return text;
  }

  bool Alive() const { return Wayland::Alive(display_); }
  bool Roundtrip() { return Wayland::Roundtrip(display_, RoundtripMs); }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  uint32_t seatCaps_ = 0;
  zwlr_virtual_pointer_manager_v1* pointerMgr_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardMgr_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  OutputList outputs_;
  Box box_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* layout_ = nullptr;
  std::string layoutText_;
  xkb_state* state_ = nullptr;  // the layout's keys held and modifiers
  uint32_t sentMods_[4] = {0, 0, 0, 0};
  uint32_t shiftCode_ = 0;
  // The layout's keys without symbols (X codes), the typing's slots, and when each was last
  // pressed.
  std::vector<xkb_keycode_t> spare_;
  Sys::TypingKeys typing_{0};
  std::vector<int64_t> pressedAt_;
  uint64_t stamp_ = 0;
  // The compositor has the keymap with every symbol the slots stand for.
  bool typingSent_ = true;
};

}  // namespace

std::unique_ptr<VirtualInput> VirtualInput::Open(std::string& error) {
  auto in = std::make_unique<WlrInput>();
  if (!in->Start(error)) return nullptr;
  return in;
}

VirtualInput::Box BoundingBox(const std::vector<VirtualInput::Box>& boxes) {
  VirtualInput::Box b;
  bool first = true;
  for (const VirtualInput::Box& o : boxes) {
    if (o.width <= 0 || o.height <= 0) continue;
    const int32_t right = first ? o.x + o.width : std::max(b.x + b.width, o.x + o.width);
    const int32_t bottom = first ? o.y + o.height : std::max(b.y + b.height, o.y + o.height);
    b.x = first ? o.x : std::min(b.x, o.x);
    b.y = first ? o.y : std::min(b.y, o.y);
    b.width = right - b.x;
    b.height = bottom - b.y;
    first = false;
  }
  return b;
}

struct OutputList::Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  uint32_t name = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;
};

void OutputList::Clear() {
  for (Output* o : outputs_) Drop(o);
  outputs_.clear();
  if (manager_) zxdg_output_manager_v1_destroy(manager_);
  manager_ = nullptr;
}

bool OutputList::Global(wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
  if (strcmp(iface, zxdg_output_manager_v1_interface.name) == 0) {
    if (manager_) return true;
    manager_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min<uint32_t>(version, 2)));
    for (Output* o : outputs_) Watch(o);
    return true;
  }
  if (strcmp(iface, wl_output_interface.name) != 0) return false;
  auto* o = new Output;
  o->name = name;
  o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
  outputs_.push_back(o);
  Watch(o);
  return true;
}

bool OutputList::Gone(uint32_t name) {
  for (auto it = outputs_.begin(); it != outputs_.end(); ++it)
    if ((*it)->name == name) {
      Drop(*it);
      outputs_.erase(it);
      return true;
    }
  return false;
}

std::vector<VirtualInput::Box> OutputList::Boxes() const {
  std::vector<VirtualInput::Box> out;
  for (const Output* o : outputs_)
    if (o->width > 0 && o->height > 0) out.push_back(VirtualInput::Box{o->x, o->y, o->width, o->height});
  return out;
}

wl_output* OutputList::At(size_t index) const {
  for (const Output* o : outputs_)
    if (o->width > 0 && o->height > 0 && index-- == 0) return o->output;
  return nullptr;
}

wl_output* OutputList::Named(uint32_t name) const {
  for (const Output* o : outputs_)
    if (o->name == name) return o->output;
  return nullptr;
}

void OutputList::Watch(Output* o) {
  if (!manager_ || o->xdg) return;
  static const zxdg_output_v1_listener listener = {
      [](void* d, zxdg_output_v1*, int32_t x, int32_t y) {
        static_cast<Output*>(d)->x = x;
        static_cast<Output*>(d)->y = y;
      },
      [](void* d, zxdg_output_v1*, int32_t w, int32_t h) {
        static_cast<Output*>(d)->width = w;
        static_cast<Output*>(d)->height = h;
      },
      [](void*, zxdg_output_v1*) {}, [](void*, zxdg_output_v1*, const char*) {},
      [](void*, zxdg_output_v1*, const char*) {}};
  o->xdg = zxdg_output_manager_v1_get_xdg_output(manager_, o->output);
  zxdg_output_v1_add_listener(o->xdg, &listener, o);
}

void OutputList::Drop(Output* o) {
  if (o->xdg) zxdg_output_v1_destroy(o->xdg);
  if (o->output) wl_output_destroy(o->output);
  delete o;
}

std::vector<VirtualInput::Box> ListOutputs() {
  WlrInput watch;
  std::string error;
  if (!watch.Start(error, false)) return {};
  return watch.Outputs();
}

}  // namespace Pylonar::Platform::Wayland
