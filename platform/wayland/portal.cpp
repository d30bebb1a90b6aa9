#include "platform/wayland/portal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wayland/session_bus.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr const char* Desktop = "org.freedesktop.portal.Desktop";
constexpr const char* DesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* ScreenCastIface = "org.freedesktop.portal.ScreenCast";
constexpr const char* RemoteDesktopIface = "org.freedesktop.portal.RemoteDesktop";
constexpr uint64_t CallUs = 30ull * 1000 * 1000;

std::string Token() {
  static std::atomic<uint32_t> next{0};
  return "pylonar" + std::to_string(getpid()) + "_" + std::to_string(++next);
}

using SessionBus::ReadDict;
using SessionBus::ReadPathOrText;

bool ReadStreams(sd_bus_message* m, std::vector<CastStream>& out) {
  if (sd_bus_message_enter_container(m, 'v', "a(ua{sv})") <= 0) return false;
  if (sd_bus_message_enter_container(m, 'a', "(ua{sv})") <= 0) return false;
  int r;
  while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    CastStream s;
    if (sd_bus_message_read(m, "u", &s.node) < 0) return false;
    ReadDict(m, [&](const char* key, sd_bus_message* v) {
      if (strcmp(key, "position") == 0) return sd_bus_message_read(v, "v", "(ii)", &s.x, &s.y) >= 0;
      if (strcmp(key, "size") == 0) return sd_bus_message_read(v, "v", "(ii)", &s.width, &s.height) >= 0;
      if (strcmp(key, "source_type") == 0) return sd_bus_message_read(v, "v", "u", &s.sourceType) >= 0;
      return false;
    });
    sd_bus_message_exit_container(m);
    out.push_back(s);
  }
  sd_bus_message_exit_container(m);
  sd_bus_message_exit_container(m);
  return r >= 0;
}

struct Answer {
  bool got = false;
  uint32_t code = 2;
  std::function<void(sd_bus_message*)> results;
  // The portal's unique name: another program may send a signal to us directly, past the
  // bus's match on the portal's name.
  std::string portal;
};

// The end of a request's error when the person cancelled the portal's dialog.
constexpr const char* DeclinedEnd = ": declined";

int OnResponse(sd_bus_message* m, void* user, sd_bus_error*) {
  auto* a = static_cast<Answer*>(user);
  const char* sender = sd_bus_message_get_sender(m);
  if (a->got || !sender || a->portal != sender) return 0;
  if (sd_bus_message_read(m, "u", &a->code) < 0) a->code = 2;
  if (a->code == 0 && a->results) a->results(m);
  a->got = true;
  return 0;
}

// A request of the portal's request-and-response pattern: the call gets a request object,
// and the answer comes as its Response signal (after the person chose, where one is asked).
// `fill` appends the arguments before the options; the options get our handle token.
bool Ask(sd_bus* bus, const char* iface, const char* method, const std::function<int(sd_bus_message*)>& fill,
         const std::function<int(sd_bus_message*)>& options, int32_t timeoutMs,
         std::function<void(sd_bus_message*)> results, std::string& error) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || !unique) {
    error = "no name on the session bus";
    return false;
  }
  std::string sender = unique + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string token = Token();
  const std::string path = std::string(DesktopPath) + "/request/" + sender + "/" + token;
  Answer answer;
  answer.results = std::move(results);
  answer.portal = SessionBus::NameOwner(bus, Desktop, &error);
  if (answer.portal.empty()) {
    error = "no portal on the session bus: " + error;
    return false;
  }
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus, &slot, Desktop, path.c_str(), "org.freedesktop.portal.Request", "Response",
                              OnResponse, &answer);
  if (r < 0) {
    error = SessionBus::Error("the portal's answer cannot be awaited", r, nullptr);
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error err{};
  r = sd_bus_message_new_method_call(bus, &call, Desktop, DesktopPath, iface, method);
  if (r >= 0 && fill) r = fill(call);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0 && options) r = options(call);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_call(bus, call, CallUs, &err, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  if (r < 0) {
    error = SessionBus::Error(method, r, &err);
    sd_bus_error_free(&err);
    sd_bus_slot_unref(slot);
    return false;
  }
  SessionBus::WaitFor(bus, [&] { return answer.got; },
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs));
  sd_bus_slot_unref(slot);
  if (!answer.got) {
    error = std::string(method) + ": the portal did not answer";
    return false;
  }
  if (answer.code != 0) {
    error = std::string(method) + (answer.code == 1 ? DeclinedEnd : ": the portal refused");
    return false;
  }
  return true;
}

}  // namespace

namespace {

std::mutex storeMu;
TokenStore& Store() {
  static TokenStore store;
  return store;
}

constexpr size_t MaxToken = 256;

std::filesystem::path KeptFile(const std::string& name) { return Sys::ConfigHome() / "pylonar" / name; }

}  // namespace

std::string LoadKeptLine(const std::string& name, size_t maxSize) {
  // The line and its line break at most: whatever stands in the file's place (a link, a FIFO,
  // a device, a longer file) gives no line, and is never read without end.
  const std::optional<std::string> text = Sys::ReadOwnFile(KeptFile(name), maxSize + 1);
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  return line.size() <= maxSize ? line : std::string();
}

bool SaveKeptLine(const std::string& name, const std::string& line) {
  const std::filesystem::path file = KeptFile(name);
  std::error_code ec;
  if (line.empty()) return std::filesystem::remove(file, ec) || !ec;
  // The folder is this user's alone, whatever the umask (one made wider before is narrowed):
  // nobody else can plant a link in it. The line is written into a new file of a name of its
  // own, made here and never followed through a link, then renamed over the kept one (a link
  // in the kept one's place is replaced, not followed).
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::create_directories(folder, ec);
  struct stat st{};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  std::string tmp = file.string() + ".new.XXXXXX";
  Sys::UniqueFd fd(mkostemp(tmp.data(), O_CLOEXEC));  // O_CREAT | O_EXCL, mode 0600
  if (!fd) return false;
  const std::string text = line + "\n";
  const bool ok = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd.get()) == 0;
  fd.reset();
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

void SetTokenStore(TokenStore store) {
  std::lock_guard hold(storeMu);
  Store() = std::move(store);
}

std::string LoadToken(const std::string& kind) {
  {
    std::lock_guard hold(storeMu);
    if (Store().load) return Store().load(kind);
  }
  return LoadKeptLine(kind + "-token", MaxToken);
}

void SaveToken(const std::string& kind, const std::string& token) {
  {
    std::lock_guard hold(storeMu);
    if (Store().save) return Store().save(kind, token);
  }
  SaveKeptLine(kind + "-token", token);
}

bool IsDeclined(const std::string& error) {
  const std::string end = DeclinedEnd;
  return error.size() >= end.size() && error.compare(error.size() - end.size(), end.size(), end) == 0;
}

bool IsWaylandSession() {
  const char* type = getenv("XDG_SESSION_TYPE");
  if (type && *type) return strcmp(type, "wayland") == 0;
  const char* wl = getenv("WAYLAND_DISPLAY");
  return wl && *wl;
}

namespace {

// A number the portal publishes as a property of one of its interfaces.
std::optional<uint32_t> PortalNumber(sd_bus* bus, const char* iface, const char* name) {
  return SessionBus::Property<uint32_t>(bus, Desktop, DesktopPath, iface, name, 'u');
}

}  // namespace

CastOffer QueryCastOffer() {
  CastOffer offer;
  sd_bus* bus = SessionBus::OpenUser();
  if (!bus) return offer;
  if (const auto types = PortalNumber(bus, ScreenCastIface, "AvailableSourceTypes")) {
    offer.present = true;
    offer.sourceTypes = *types;
    offer.cursorModes = PortalNumber(bus, ScreenCastIface, "AvailableCursorModes").value_or(0);
    offer.version = PortalNumber(bus, ScreenCastIface, "version").value_or(0);
  }
  sd_bus_flush_close_unref(bus);
  return offer;
}

namespace {

void CloseSession(sd_bus* bus, const std::string& session) {
  if (bus && !session.empty())
    sd_bus_call_method(bus, Desktop, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr, "");
}

// The steps a screen cast and a remote desktop take alike.
bool CreatePortalSession(sd_bus* bus, const char* iface, int32_t timeoutMs, std::string& session, std::string& error) {
  const std::string sessionToken = Token();
  if (!Ask(
          bus, iface, "CreateSession", nullptr,
          [&](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "session_handle_token", "s", sessionToken.c_str()); },
          timeoutMs,
          [&](sd_bus_message* m) {
            ReadDict(m, [&](const char* key, sd_bus_message* v) {
              return strcmp(key, "session_handle") == 0 && ReadPathOrText(v, session);
            });
          },
          error))
    return false;
  if (session.empty()) {
    error = "CreateSession: the portal gave no session";
    return false;
  }
  return true;
}

// `persist`: the choice is kept with a token (a remote desktop keeps it with its devices).
bool SelectCastSources(sd_bus* bus, const std::string& session, uint32_t types, bool multiple, uint32_t cursor,
                       bool persist, const std::string& restoreToken, int32_t timeoutMs, std::string& error) {
  return Ask(
      bus, ScreenCastIface, "SelectSources", [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", session.c_str()); },
      [&](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "{sv}", "types", "u", types);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", multiple ? 1 : 0);
        if (r >= 0 && cursor) r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursor);
        if (r >= 0 && persist) {
          r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", 2u);
          if (r >= 0 && !restoreToken.empty())
            r = sd_bus_message_append(m, "{sv}", "restore_token", "s", restoreToken.c_str());
        }
        return r;
      },
      timeoutMs, nullptr, error);
}

struct Started {
  std::vector<CastStream> streams;
  std::string token;
  uint32_t devices = 0;
};

bool StartPortalSession(sd_bus* bus, const char* iface, const std::string& session, int32_t timeoutMs, Started& out,
                        std::string& error) {
  if (!Ask(
          bus, iface, "Start",
          [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "o", session.c_str());
            return r < 0 ? r : sd_bus_message_append(m, "s", "");
          },
          nullptr, timeoutMs,
          [&](sd_bus_message* m) {
            ReadDict(m, [&](const char* key, sd_bus_message* v) {
              if (strcmp(key, "streams") == 0) return ReadStreams(v, out.streams);
              if (strcmp(key, "restore_token") == 0) return ReadPathOrText(v, out.token);
              if (strcmp(key, "devices") == 0) return sd_bus_message_read(v, "v", "u", &out.devices) >= 0;
              return false;
            });
          },
          error))
    return false;
  if (out.streams.empty()) {
    error = "Start: the portal gave no stream";
    return false;
  }
  return true;
}

}  // namespace

struct CastSession::Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

CastSession::CastSession() : bus_(std::make_unique<Bus>()) {}

CastSession::~CastSession() { CloseSession(bus_->bus, session_); }

std::unique_ptr<CastSession> CastSession::Open(const CastRequest& request, std::string& error) {
  const CastOffer offer = QueryCastOffer();
  if (!offer.present) {
    error = "no screen-cast portal on the session bus";
    return nullptr;
  }
  if ((offer.sourceTypes & request.types) == 0) {
    error = "the portal offers no source of the asked kind";
    return nullptr;
  }
  std::unique_ptr<CastSession> s(new CastSession());
  s->bus_->bus = SessionBus::OpenUser();
  if (!s->bus_->bus) {
    error = "no session bus";
    return nullptr;
  }
  sd_bus* bus = s->bus_->bus;
  if (!CreatePortalSession(bus, ScreenCastIface, request.timeoutMs, s->session_, error)) return nullptr;
  uint32_t cursor = 0;
  if (offer.version >= 2) {
    if (request.cursorMetadata && (offer.cursorModes & Cast::CursorMetadata)) cursor = Cast::CursorMetadata;
    else if (offer.cursorModes & Cast::CursorEmbedded) cursor = Cast::CursorEmbedded;
  }
  s->cursorMode_ = cursor;
  if (!SelectCastSources(bus, s->session_, request.types & offer.sourceTypes, request.multiple, cursor,
                         offer.version >= 4, request.restoreToken, request.timeoutMs, error))
    return nullptr;
  Started started;
  if (!StartPortalSession(bus, ScreenCastIface, s->session_, request.timeoutMs, started, error)) return nullptr;
  s->streams_ = std::move(started.streams);
  s->token_ = std::move(started.token);
  return s;
}

int CastSession::OpenRemote(std::string& error) {
  sd_bus_message* reply = nullptr;
  sd_bus_error err{};
  int r = sd_bus_call_method(bus_->bus, Desktop, DesktopPath, ScreenCastIface, "OpenPipeWireRemote", &err, &reply,
                             "oa{sv}", session_.c_str(), 0);
  int fd = -1;
  if (r >= 0) {
    int borrowed = -1;
    r = sd_bus_message_read(reply, "h", &borrowed);
    if (r >= 0) fd = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
  }
  if (fd < 0) error = SessionBus::Error("OpenPipeWireRemote", r, &err);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return fd;
}

RemoteDesktopOffer QueryRemoteDesktopOffer() {
  RemoteDesktopOffer offer;
  sd_bus* bus = SessionBus::OpenUser();
  if (!bus) return offer;
  if (const auto devices = PortalNumber(bus, RemoteDesktopIface, "AvailableDeviceTypes")) {
    offer.present = true;
    offer.devices = *devices;
    offer.version = PortalNumber(bus, RemoteDesktopIface, "version").value_or(0);
  }
  sd_bus_flush_close_unref(bus);
  return offer;
}

namespace {

// The devices of a started remote-desktop session. Every event is a call the portal answers,
// so a refused one (a device the person did not allow, a closed session) is reported.
class RemoteInput final : public VirtualInput {
 public:
  RemoteInput(sd_bus* bus, std::string session, Started started)
      : bus_(bus), session_(std::move(session)), streams_(std::move(started.streams)), devices_(started.devices) {}
  ~RemoteInput() override {
    CloseSession(bus_, session_);
    sd_bus_flush_close_unref(bus_);
  }
  RemoteInput(const RemoteInput&) = delete;
  RemoteInput& operator=(const RemoteInput&) = delete;

  Box Layout() override {
    std::vector<Box> boxes;
    for (const CastStream& s : streams_) boxes.push_back(Box{s.x, s.y, s.width, s.height});
    return BoundingBox(boxes);
  }

  bool MoveTo(int32_t x, int32_t y) override {
    double px = 0, py = 0;
    const CastStream* best = SessionBus::NearestStream(streams_, x, y, px, py);
    if (!best || !Has(Remote::Pointer)) return false;
    return Notify("NotifyPointerMotionAbsolute", "oa{sv}udd", session_.c_str(), 0, best->node, px, py);
  }

  bool MoveBy(int32_t dx, int32_t dy) override {
    return Has(Remote::Pointer) &&
           Notify("NotifyPointerMotion", "oa{sv}dd", session_.c_str(), 0, static_cast<double>(dx), static_cast<double>(dy));
  }

  bool Button(uint32_t code, bool down) override {
    return Has(Remote::Pointer) && Notify("NotifyPointerButton", "oa{sv}iu", session_.c_str(), 0,
                                          static_cast<int32_t>(code), down ? 1u : 0u);
  }

  bool Wheel(bool horizontal, int32_t steps) override {
    if (steps == 0) return true;
    return Has(Remote::Pointer) &&
           Notify("NotifyPointerAxisDiscrete", "oa{sv}ui", session_.c_str(), 0, horizontal ? 1u : 0u, steps);
  }

  // The compositor finds the key (and the level's modifiers) of a symbol itself.
  bool KeySym(uint32_t sym, bool down) override {
    return sym != 0 && Has(Remote::Keyboard) &&
           Notify("NotifyKeyboardKeysym", "oa{sv}iu", session_.c_str(), 0, static_cast<int32_t>(sym), down ? 1u : 0u);
  }
  bool TypeSym(uint32_t sym, bool down) override { return KeySym(sym, down); }
  // The compositor turns the key into a symbol by the session's layout.
  bool KeyCode(uint32_t evdev, bool down) override {
    return evdev != 0 && Has(Remote::Keyboard) &&
           Notify("NotifyKeyboardKeycode", "oa{sv}iu", session_.c_str(), 0, static_cast<int32_t>(evdev), down ? 1u : 0u);
  }

  bool HasTouch() const override { return Has(Remote::Touchscreen); }

  bool Touch(Touching step, uint32_t slot, int32_t x, int32_t y) override {
    if (!Has(Remote::Touchscreen)) return false;
    if (step == Touching::Up) return Notify("NotifyTouchUp", "oa{sv}u", session_.c_str(), 0, slot);
    double px = 0, py = 0;
    const CastStream* s = SessionBus::NearestStream(streams_, x, y, px, py);
    return s && Notify(step == Touching::Down ? "NotifyTouchDown" : "NotifyTouchMotion", "oa{sv}uudd", session_.c_str(), 0,
                       s->node, slot, px, py);
  }

  bool Flush() override { return sd_bus_flush(bus_) >= 0 && sd_bus_is_open(bus_) > 0; }

 private:
  bool Has(uint32_t device) const { return (devices_ & device) != 0; }

  template <typename... Args>
  bool Notify(const char* method, const char* signature, Args... args) {
    sd_bus_error err{};
    const int r = sd_bus_call_method(bus_, Desktop, DesktopPath, RemoteDesktopIface, method, &err, nullptr, signature,
                                     args...);
    sd_bus_error_free(&err);
    return r >= 0;
  }

  sd_bus* bus_;
  const std::string session_;
  const std::vector<CastStream> streams_;
  const uint32_t devices_;
};

}  // namespace

std::unique_ptr<VirtualInput> OpenRemoteDesktop(const RemoteDesktopRequest& request, std::string& token,
                                               std::string& error) {
  token.clear();
  const RemoteDesktopOffer offer = QueryRemoteDesktopOffer();
  if (!offer.present) {
    error = "no remote-desktop portal on the session bus";
    return nullptr;
  }
  const uint32_t devices = request.devices & offer.devices;
  if (devices == 0) {
    error = "the portal offers none of the asked devices";
    return nullptr;
  }
  const CastOffer cast = QueryCastOffer();
  if (!cast.present || (cast.sourceTypes & Cast::Monitor) == 0) {
    error = "the portal offers no screen cast of the monitors";
    return nullptr;
  }
  sd_bus* bus = SessionBus::OpenUser();
  if (!bus) {
    error = "no session bus";
    return nullptr;
  }
  std::string session;
  Started started;
  const bool ok =
      CreatePortalSession(bus, RemoteDesktopIface, request.timeoutMs, session, error) &&
      Ask(
          bus, RemoteDesktopIface, "SelectDevices",
          [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", session.c_str()); },
          [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "{sv}", "types", "u", devices);
            if (r >= 0 && offer.version >= 2) {
              r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", 2u);
              if (r >= 0 && !request.restoreToken.empty())
                r = sd_bus_message_append(m, "{sv}", "restore_token", "s", request.restoreToken.c_str());
            }
            return r;
          },
          request.timeoutMs, nullptr, error) &&
      // The monitors' streams give the places of absolute moves; the token of the devices
      // covers them.
      SelectCastSources(bus, session, Cast::Monitor, true, 0, false, {}, request.timeoutMs, error) &&
      StartPortalSession(bus, RemoteDesktopIface, session, request.timeoutMs, started, error);
  if (ok && (started.devices & devices) == 0) error = "Start: the portal gave no device";
  if (!ok || (started.devices & devices) == 0) {
    CloseSession(bus, session);
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  token = started.token;
  return std::make_unique<RemoteInput>(bus, std::move(session), std::move(started));
}

}  // namespace Pylonar::Platform::Wayland
