#include "platform/wayland/mutter.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <wayland-client.h>
#include <sys/mman.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <string>
#include <vector>

#include "platform/wayland/session_bus.h"
#include "platform/wayland/wl_connection.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr const char* CastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* CastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* CastSessionIface = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* CastStreamIface = "org.gnome.Mutter.ScreenCast.Stream";
constexpr const char* RemoteName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* RemotePath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* RemoteSessionIface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* DisplayName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* DisplayPath = "/org/gnome/Mutter/DisplayConfig";

// The service's numbering of cursor modes.
constexpr uint32_t CursorEmbedded = 1, CursorMetadata = 2;

using SessionBus::Property;

// A session of the services: a screen cast, linked to a remote desktop where input is wanted,
// its streams and their PipeWire nodes. Stopped, with its bus closed, when it ends.
class Session {
 public:
  ~Session() {
    if (bus_) {
      const std::string& running = remote_.empty() ? cast_ : remote_;
      if (!running.empty() && !closed_)
        sd_bus_call_method(bus_, remote_.empty() ? CastName : RemoteName, running.c_str(),
                           remote_.empty() ? CastSessionIface : RemoteSessionIface, "Stop", nullptr, nullptr, "");
    }
    for (sd_bus_slot* s : slots_) sd_bus_slot_unref(s);
    if (bus_) sd_bus_flush_close_unref(bus_);
  }

  bool Create(bool withRemote, std::string& error) {
    bus_ = SessionBus::OpenUser();
    if (!bus_) {
      error = "no session bus";
      return false;
    }
    castOwner_ = SessionBus::NameOwner(bus_, CastName, &error);
    if (castOwner_.empty()) return false;
    std::string id;
    if (withRemote) {
      remoteOwner_ = SessionBus::NameOwner(bus_, RemoteName, &error);
      if (remoteOwner_.empty() || !Call(RemoteName, RemotePath, "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                                        &remote_, error, ""))
        return false;
      char* text = nullptr;
      sd_bus_error err{};
      const int r = sd_bus_get_property_string(bus_, RemoteName, remote_.c_str(), RemoteSessionIface, "SessionId", &err, &text);
      if (r >= 0 && text) id = text;
      free(text);
      if (id.empty()) {
        error = SessionBus::Error("the remote desktop gave no session id", r, &err);
        sd_bus_error_free(&err);
        return false;
      }
      sd_bus_error_free(&err);
      if (!Watch(remoteOwner_, remote_, RemoteSessionIface, "Closed", &Session::OnClosed, this, error)) return false;
    }
    const bool made = id.empty()
                          ? Call(CastName, CastPath, CastName, "CreateSession", &cast_, error, "a{sv}", 0)
                          : Call(CastName, CastPath, CastName, "CreateSession", &cast_, error, "a{sv}", 1,
                                 "remote-desktop-session-id", "s", id.c_str());
    return made && Watch(castOwner_, cast_, CastSessionIface, "Closed", &Session::OnClosed, this, error);
  }

  // RecordMonitor or RecordWindow (the arguments after the method's name); the new stream's
  // node comes when the session starts.
  template <typename... Args>
  bool Record(const char* method, std::string& error, const char* signature, Args... args) {
    std::string path;
    if (!Call(CastName, cast_.c_str(), CastSessionIface, method, &path, error, signature, args...)) return false;
    streams_.emplace_back();
    paths_.push_back(path);
    auto* added = new Added{this, paths_.size() - 1};
    added_.emplace_back(added);
    return Watch(castOwner_, path, CastStreamIface, "PipeWireStreamAdded", &Session::OnStreamAdded, added, error);
  }

  bool Start(int32_t timeoutMs, std::string& error) {
    const bool linked = !remote_.empty();
    if (!Call(linked ? RemoteName : CastName, linked ? remote_.c_str() : cast_.c_str(),
              linked ? RemoteSessionIface : CastSessionIface, "Start", nullptr, error, ""))
      return false;
    const bool all = SessionBus::WaitFor(
        bus_, [&] { return closed_ || nodes_ == streams_.size(); },
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
    if (closed_ || !all) {
      error = closed_ ? "the compositor closed the session" : "the compositor gave no stream in time";
      return false;
    }
    for (size_t i = 0; i < streams_.size(); ++i) ReadParameters(paths_[i], streams_[i]);
    return true;
  }

  // A call of the remote-desktop session; false when refused or the session ended.
  template <typename... Args>
  bool Notify(const char* method, const char* signature, Args... args) {
    if (closed_) return false;
    sd_bus_error err{};
    const int r = sd_bus_call_method(bus_, RemoteName, remote_.c_str(), RemoteSessionIface, method, &err, nullptr,
                                     signature, args...);
    sd_bus_error_free(&err);
    return r >= 0;
  }

  bool Alive() {
    sd_bus_process(bus_, nullptr);  // a Closed signal that came meanwhile
    return !closed_ && sd_bus_flush(bus_) >= 0 && sd_bus_is_open(bus_) > 0;
  }

  std::vector<CastStream>& Streams() { return streams_; }
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  struct Added {
    Session* session;
    size_t index;
  };

  template <typename... Args>
  bool Call(const char* name, const char* path, const char* iface, const char* method, std::string* out,
            std::string& error, const char* signature, Args... args) {
    sd_bus_message* reply = nullptr;
    sd_bus_error err{};
    int r = sd_bus_call_method(bus_, name, path, iface, method, &err, &reply, signature, args...);
    const char* o = nullptr;
    if (r >= 0 && out) r = sd_bus_message_read(reply, "o", &o);
    if (r >= 0 && out) *out = o ? o : "";
    if (r < 0) error = SessionBus::Error(method, r, &err);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return r >= 0;
  }

  bool Watch(const std::string& owner, const std::string& path, const char* iface, const char* member,
             sd_bus_message_handler_t handler, void* user, std::string& error) {
    sd_bus_slot* slot = nullptr;
    // Matched on the service's unique name (by the bus and again by sd-bus on our side): a
    // signal another program sends us directly does not pass for the service's.
    const int r = sd_bus_match_signal(bus_, &slot, owner.c_str(), path.c_str(), iface, member, handler, user);
    if (r < 0) {
      error = SessionBus::Error("the compositor's signals cannot be awaited", r, nullptr);
      return false;
    }
    slots_.push_back(slot);
    return true;
  }

  static int OnClosed(sd_bus_message*, void* user, sd_bus_error*) {
    static_cast<Session*>(user)->closed_ = true;
    return 0;
  }

  static int OnStreamAdded(sd_bus_message* m, void* user, sd_bus_error*) {
    auto* a = static_cast<Added*>(user);
    Session* self = a->session;
    uint32_t node = 0;
    CastStream& s = self->streams_[a->index];
    if (s.node != 0 || sd_bus_message_read(m, "u", &node) < 0 || node == 0) return 0;
    s.node = node;
    ++self->nodes_;
    return 0;
  }

  void ReadParameters(const std::string& path, CastStream& s) {
    sd_bus_message* reply = nullptr;
    sd_bus_error err{};
    if (sd_bus_get_property(bus_, CastName, path.c_str(), CastStreamIface, "Parameters", &err, &reply, "a{sv}") >= 0)
      SessionBus::ReadDict(reply, [&](const char* key, sd_bus_message* v) {
        if (strcmp(key, "position") == 0) return sd_bus_message_read(v, "v", "(ii)", &s.x, &s.y) >= 0;
        if (strcmp(key, "size") == 0) return sd_bus_message_read(v, "v", "(ii)", &s.width, &s.height) >= 0;
        return false;
      });
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
  }

  sd_bus* bus_ = nullptr;
  std::string castOwner_, remoteOwner_, cast_, remote_;
  std::vector<CastStream> streams_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<Added>> added_;
  std::vector<sd_bus_slot*> slots_;
  size_t nodes_ = 0;
  bool closed_ = false;
};

// The seat's devices (wl_seat capability bits) as a client of the compositor
// ($WAYLAND_DISPLAY) hears of them.
class SeatWatch {
 public:
  SeatWatch() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // The globals, then the seat's first capabilities.
    if (!Roundtrip(display_, AnswerMs) || !seat_ || !Roundtrip(display_, AnswerMs)) return;
    ok_ = true;
  }
  ~SeatWatch() {
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }
  SeatWatch(const SeatWatch&) = delete;
  SeatWatch& operator=(const SeatWatch&) = delete;

  // Whether the connection and the seat are there.
  bool Ok() const { return ok_; }
  // The keymap the seat hands its clients, empty while it has no keyboard.
  std::string Keymap() {
    if (!ok_ || (caps_ & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return {};
    wl_keyboard* kb = wl_seat_get_keyboard(seat_);
    if (!kb) return {};
    std::string text;
    static const wl_keyboard_listener listener = {
        [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
          const Sys::UniqueFd keymap(fd);  // the compositor hands it over
          constexpr uint32_t XkbV1 = 1, Largest = 4u << 20;
          if (format != XkbV1 || size == 0 || size > Largest) return;
          void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
          if (map == MAP_FAILED) return;
          static_cast<std::string*>(data)->assign(static_cast<const char*>(map),
                                                  strnlen(static_cast<const char*>(map), size));
          munmap(map, size);
        },
        [](void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}, [](void*, wl_keyboard*, uint32_t, wl_surface*) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {},
        [](void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}};
    wl_keyboard_add_listener(kb, &listener, &text);
    Roundtrip(display_, AnswerMs);
    wl_keyboard_destroy(kb);
    return text;
  }
  uint32_t Caps() const { return caps_; }
  // Waits until the seat has all of `caps`, at most `timeoutMs`.
  bool WaitFor(uint32_t caps, int timeoutMs) {
    const uint32_t start = NowMs();
    while (ok_ && (caps_ & caps) != caps) {
      const int left = timeoutMs - static_cast<int>(NowMs() - start);
      if (left <= 0) return false;
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      poll(&p, 1, std::min(left, 20));
      ok_ = Roundtrip(display_, AnswerMs);
    }
    return ok_;
  }

 private:
  static constexpr int AnswerMs = 2000;

  static void Global(void* data, wl_registry* registry, uint32_t name, const char* iface, uint32_t) {
    auto* self = static_cast<SeatWatch*>(data);
    if (self->seat_ || strcmp(iface, wl_seat_interface.name) != 0) return;
    self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    wl_seat_add_listener(self->seat_, &seatListener, self);
  }
  static void GlobalGone(void*, wl_registry*, uint32_t) {}
  static void Capabilities(void* data, wl_seat*, uint32_t caps) { static_cast<SeatWatch*>(data)->caps_ = caps; }
  static void SeatName(void*, wl_seat*, const char*) {}
  static constexpr wl_registry_listener registryListener = {Global, GlobalGone};
  static constexpr wl_seat_listener seatListener = {Capabilities, SeatName};

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  uint32_t caps_ = 0;
  bool ok_ = false;
};

// The session's PipeWire daemon, where the compositor's streams are.
int ConnectPipeWire(std::string& error) {
  std::string path;
  const char* remote = getenv("PIPEWIRE_REMOTE");
  const std::string name = remote && *remote ? remote : "pipewire-0";
  if (name.front() == '/') {
    path = name;
  } else {
    const char* dir = getenv("PIPEWIRE_RUNTIME_DIR");
    if (!dir || !*dir) dir = getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) {
      error = "no runtime folder for PipeWire";
      return -1;
    }
    path = std::string(dir) + "/" + name;
  }
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    error = "PipeWire's socket path is too long";
    return -1;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Sys::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "PipeWire: " + std::string(strerror(errno));
    return -1;
  }
  return fd.release();
}

class MutterCast final : public ScreenCast {
 public:
  explicit MutterCast(std::unique_ptr<Session> session) : session_(std::move(session)) {}
  const std::vector<CastStream>& Streams() const override { return session_->Streams(); }
  int OpenRemote(std::string& error) override { return ConnectPipeWire(error); }

 private:
  std::unique_ptr<Session> session_;
};

class MutterInput final : public VirtualInput {
 public:
  // How long the seat may take to show the remote desktop's keyboard to its clients.
  static constexpr int KeyboardShownMs = 3000;

  MutterInput(std::unique_ptr<Session> session, uint32_t devices) : session_(std::move(session)), devices_(devices) {
    BringKeyboard();
  }
  ~MutterInput() override {
    if (compose_) xkb_compose_table_unref(compose_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (xkb_) xkb_context_unref(xkb_);
  }

  Box Layout() override {
    std::vector<Box> boxes;
    for (const CastStream& s : session_->Streams()) boxes.push_back(Box{s.x, s.y, s.width, s.height});
    return BoundingBox(boxes);
  }

  bool MoveTo(int32_t x, int32_t y) override {
    double px = 0, py = 0;
    const char* stream = StreamAt(x, y, px, py);
    return stream && session_->Notify("NotifyPointerMotionAbsolute", "sdd", stream, px, py);
  }

  bool MoveBy(int32_t dx, int32_t dy) override {
    return session_->Notify("NotifyPointerMotionRelative", "dd", static_cast<double>(dx), static_cast<double>(dy));
  }

  bool Button(uint32_t code, bool down) override {
    return session_->Notify("NotifyPointerButton", "ib", static_cast<int32_t>(code), down ? 1 : 0);
  }

  bool Wheel(bool horizontal, int32_t steps) override {
    return steps == 0 || session_->Notify("NotifyPointerAxisDiscrete", "ui", horizontal ? 1u : 0u, steps);
  }

  // The compositor finds the key (and the level's modifiers) of a symbol itself, by the symbol
  // its keymap names: a character's own symbol where it has one (EuroSign), not its Unicode form.
  // A symbol the session's layout has no key for the compositor drops: false.
  bool KeySym(uint32_t sym, bool down) override {
    sym = Named(sym);
    if (sym == 0 || !LayoutHas(sym)) return false;
    return session_->Notify("NotifyKeyboardKeysym", "ub", sym, down ? 1 : 0);
  }
  // A character the layout has no key for is typed by the layout's own dead key and a letter
  // of it where they make it (ñ on a German layout: its dead tilde, then n), as a person of
  // that layout types it; false where the layout cannot make it.
  bool TypeSym(uint32_t sym, bool down) override {
    sym = Named(sym);
    if (sym == 0) return false;
    if (LayoutHas(sym)) return KeySym(sym, down);
    if (!down) {
      const auto held = composedHeld_.find(sym);
      if (held == composedHeld_.end()) return true;  // its press was never sent
      const uint32_t base = held->second;
      composedHeld_.erase(held);
      return session_->Notify("NotifyKeyboardKeysym", "ub", base, 0);
    }
    const auto way = DeadWay(sym);
    if (!way) return false;
    const bool sent = session_->Notify("NotifyKeyboardKeysym", "ub", way->first, 1) &&
                      session_->Notify("NotifyKeyboardKeysym", "ub", way->first, 0) &&
                      session_->Notify("NotifyKeyboardKeysym", "ub", way->second, 1);
    if (sent) composedHeld_[sym] = way->second;
    return sent;
  }
  // The compositor turns the key into a symbol by the session's layout.
  bool KeyCode(uint32_t evdev, bool down) override {
    return evdev != 0 && session_->Notify("NotifyKeyboardKeycode", "ub", evdev, down ? 1 : 0);
  }

  bool HasTouch() const override { return (devices_ & Remote::Touchscreen) != 0; }

  bool Touch(Touching step, uint32_t slot, int32_t x, int32_t y) override {
    if (!HasTouch()) return false;
    if (step == Touching::Up) return session_->Notify("NotifyTouchUp", "u", slot);
    double px = 0, py = 0;
    const char* stream = StreamAt(x, y, px, py);
    return stream && session_->Notify(step == Touching::Down ? "NotifyTouchDown" : "NotifyTouchMotion", "sudd", stream,
                                      slot, px, py);
  }

  bool Flush() override { return session_->Alive(); }

 private:
  // A seat without a keyboard of its own (a headless or remote session) gains the remote
  // desktop's as it is first used, and its clients take it only once told: the key that brings
  // it would be lost (the first key after the first click, where a person starts typing). Such
  // a seat is given the keyboard with a Shift, alone, as the session starts, and the keys wait
  // until the compositor has told its clients (as a client of our own hears it).
  void BringKeyboard() {
    SeatWatch seat;
    if (!seat.Ok() || (seat.Caps() & WL_SEAT_CAPABILITY_KEYBOARD) != 0) return;
    KeyCode(KEY_LEFTSHIFT, true);
    KeyCode(KEY_LEFTSHIFT, false);
    seat.WaitFor(WL_SEAT_CAPABILITY_KEYBOARD, KeyboardShownMs);
  }

  static uint32_t Named(uint32_t sym) {
    if ((sym & 0xFF000000u) == 0x01000000u)
      if (const xkb_keysym_t named = xkb_utf32_to_keysym(sym & 0x00FFFFFFu); named != XKB_KEY_NoSymbol) return named;
    return sym;
  }

  // The session's layout, read from the seat once its keyboard is there (none: every symbol is
  // taken to be there, as the compositor alone knows).
  xkb_keymap* SessionKeymap() {
    if (keymapRead_) return keymap_;
    SeatWatch seat;
    const std::string text = seat.Ok() ? seat.Keymap() : std::string();
    if (text.empty()) return nullptr;
    keymapRead_ = true;
    if (!xkb_) xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (xkb_)
      keymap_ = xkb_keymap_new_from_string(xkb_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    return keymap_;
  }

  // Whether a key of the layout's first group carries `sym` on some level.
  bool LayoutHas(uint32_t sym) {
    xkb_keymap* map = SessionKeymap();
    if (!map) return true;
    bool found = false;
    ForEachSym(map, [&](uint32_t s) { found = found || s == sym; });
    return found;
  }

  template <typename F>
  static void ForEachSym(xkb_keymap* map, F&& f) {
    for (xkb_keycode_t k = xkb_keymap_min_keycode(map); k <= xkb_keymap_max_keycode(map); ++k)
      for (xkb_level_index_t l = 0; l < xkb_keymap_num_levels_for_key(map, k, 0); ++l) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(map, k, 0, l, &syms);
        for (int i = 0; i < n; ++i) f(syms[i]);
      }
  }

  // A dead key and a symbol of the layout that compose `sym` (the compose table of the C
  // locale's, which the session's programs share for these), none where no pair does.
  std::optional<std::pair<uint32_t, uint32_t>> DeadWay(uint32_t sym) {
    if (const auto it = ways_.find(sym); it != ways_.end()) return it->second;
    std::optional<std::pair<uint32_t, uint32_t>>& way = ways_[sym];
    xkb_keymap* map = SessionKeymap();
    if (!map || !xkb_) return way;
    if (!compose_) compose_ = xkb_compose_table_new_from_locale(xkb_, "C", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!compose_) return way;
    const uint32_t wanted = xkb_keysym_to_utf32(sym);
    std::vector<uint32_t> dead, plain;
    ForEachSym(map, [&](uint32_t s) {
      auto& list = s >= XKB_KEY_dead_grave && s <= XKB_KEY_dead_greek ? dead : plain;
      if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
    });
    xkb_compose_state* state = xkb_compose_state_new(compose_, XKB_COMPOSE_STATE_NO_FLAGS);
    if (!state) return way;
    for (size_t d = 0; d < dead.size() && !way; ++d)
      for (size_t p = 0; p < plain.size() && !way; ++p) {
        xkb_compose_state_reset(state);
        xkb_compose_state_feed(state, dead[d]);
        xkb_compose_state_feed(state, plain[p]);
        if (xkb_compose_state_get_status(state) != XKB_COMPOSE_COMPOSED) continue;
        const xkb_keysym_t made = xkb_compose_state_get_one_sym(state);
        if (made == sym || (wanted != 0 && xkb_keysym_to_utf32(made) == wanted))
          way = std::make_pair(dead[d], plain[p]);
      }
    xkb_compose_state_unref(state);
    return way;
  }

  // The object path of the stream the point lands on, and the point in it.
  const char* StreamAt(int32_t x, int32_t y, double& px, double& py) {
    const auto& streams = session_->Streams();
    const CastStream* s = SessionBus::NearestStream(streams, x, y, px, py);
    return s ? session_->Paths()[static_cast<size_t>(s - streams.data())].c_str() : nullptr;
  }

  std::unique_ptr<Session> session_;
  const uint32_t devices_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  bool keymapRead_ = false;
  xkb_compose_table* compose_ = nullptr;
  std::map<uint32_t, std::optional<std::pair<uint32_t, uint32_t>>> ways_;
  std::map<uint32_t, uint32_t> composedHeld_;  // a composed character held: the symbol held for it
};

constexpr const char* UnattendedFile = "compositor-unattended";

std::mutex accessMu;
std::function<bool()>& Access() {
  static std::function<bool()> allowed;
  return allowed;
}

}  // namespace

MutterOffer QueryMutterOffer() {
  MutterOffer offer;
  sd_bus* bus = SessionBus::OpenUser();
  if (!bus) return offer;
  if (const auto v = Property<int32_t>(bus, CastName, CastPath, CastName, "Version", 'i')) {
    offer.screenCast = true;
    offer.castVersion = *v;
  }
  if (const auto v = Property<int32_t>(bus, RemoteName, RemotePath, RemoteName, "Version", 'i')) {
    offer.remoteDesktop = true;
    offer.remoteVersion = *v;
    offer.devices = Property<uint32_t>(bus, RemoteName, RemotePath, RemoteName, "SupportedDeviceTypes", 'u').value_or(0);
  }
  sd_bus_flush_close_unref(bus);
  return offer;
}

std::vector<std::string> MutterMonitors() {
  std::vector<std::string> out;
  sd_bus* bus = SessionBus::OpenUser();
  if (!bus) return out;
  sd_bus_message* reply = nullptr;
  sd_bus_error err{};
  uint32_t serial = 0;
  // (serial, monitors a((connector vendor product serial) modes properties), logical monitors,
  // properties): the connectors only.
  if (sd_bus_call_method(bus, DisplayName, DisplayPath, DisplayName, "GetCurrentState", &err, &reply, "") >= 0 &&
      sd_bus_message_read(reply, "u", &serial) >= 0 &&
      sd_bus_message_enter_container(reply, 'a', "((ssss)a(siiddada{sv})a{sv})") > 0) {
    while (sd_bus_message_enter_container(reply, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
      const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *number = nullptr;
      if (sd_bus_message_read(reply, "(ssss)", &connector, &vendor, &product, &number) < 0 || !connector) break;
      out.emplace_back(connector);
      if (sd_bus_message_skip(reply, "a(siiddada{sv})a{sv}") < 0 || sd_bus_message_exit_container(reply) < 0) break;
    }
  }
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return out;
}

std::unique_ptr<ScreenCast> OpenMutterCast(const MutterCastRequest& request, std::string& error) {
  const MutterOffer offer = QueryMutterOffer();
  if (!offer.screenCast) {
    error = "no screen-cast service of the compositor on the session bus";
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  if (!session->Create(false, error)) return nullptr;
  const uint32_t cursor = request.cursorMetadata ? CursorMetadata : CursorEmbedded;
  const bool recorded =
      request.window != 0
          ? session->Record("RecordWindow", error, "a{sv}", 2, "window-id", "t", request.window, "cursor-mode", "u", cursor)
          : session->Record("RecordMonitor", error, "sa{sv}", request.connector.c_str(), 1, "cursor-mode", "u", cursor);
  if (!recorded || !session->Start(request.timeoutMs, error)) return nullptr;
  if (request.window != 0)
    for (CastStream& s : session->Streams()) s.sourceType = Cast::Window;
  return std::make_unique<MutterCast>(std::move(session));
}

std::unique_ptr<VirtualInput> OpenMutterRemoteDesktop(std::string& error, int32_t timeoutMs) {
  const MutterOffer offer = QueryMutterOffer();
  if (!offer.remoteDesktop || !offer.screenCast) {
    error = "no remote-desktop service of the compositor on the session bus";
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  if (!session->Create(true, error)) return nullptr;
  std::vector<std::string> monitors = MutterMonitors();
  if (monitors.empty()) monitors.emplace_back();  // the primary one
  for (const std::string& connector : monitors)
    if (!session->Record("RecordMonitor", error, "sa{sv}", connector.c_str(), 1, "cursor-mode", "u", CursorMetadata))
      return nullptr;
  if (!session->Start(timeoutMs, error)) return nullptr;
  return std::make_unique<MutterInput>(std::move(session), offer.devices);
}

void SetUnattendedAccess(std::function<bool()> allowed) {
  std::lock_guard hold(accessMu);
  Access() = std::move(allowed);
}

bool UnattendedAccess() {
  std::function<bool()> allowed;
  {
    std::lock_guard hold(accessMu);
    allowed = Access();
  }
  if (allowed) return allowed();
  return LoadKeptLine(UnattendedFile, 8) == "1";
}

bool SaveUnattendedAccess(bool allowed) { return SaveKeptLine(UnattendedFile, allowed ? "1" : ""); }

}  // namespace Pylonar::Platform::Wayland
