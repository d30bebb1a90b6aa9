#include "platform/wayland/portal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace Pylonar::Platform::Wayland {

namespace {

constexpr const char* Desktop = "org.freedesktop.portal.Desktop";
constexpr const char* DesktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* ScreenCastIface = "org.freedesktop.portal.ScreenCast";
constexpr uint64_t CallUs = 30ull * 1000 * 1000;

std::string Token() {
  static std::atomic<uint32_t> next{0};
  return "pylonar" + std::to_string(getpid()) + "_" + std::to_string(++next);
}

std::string BusError(const char* what, int r, const sd_bus_error* e) {
  std::string s = what;
  if (e && sd_bus_error_is_set(e)) {
    s += ": ";
    s += e->message ? e->message : e->name;
  } else if (r < 0) {
    s += ": ";
    s += strerror(-r);
  }
  return s;
}

sd_bus* OpenUserBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  return bus;
}

// Reads a dictionary of variants; `take` reads the value of a key it wants and returns
// true, the others are skipped.
int ReadDict(sd_bus_message* m, const std::function<bool(const char*, sd_bus_message*)>& take) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r <= 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    if (!take(key, m) && (r = sd_bus_message_skip(m, "v")) < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// A text or object path inside a variant.
bool ReadPathOrText(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return false;
  if (strcmp(contents, "s") != 0 && strcmp(contents, "o") != 0) return false;
  const char* v = nullptr;
  if (sd_bus_message_read(m, "v", contents, &v) < 0 || !v) return false;
  out = v;
  return true;
}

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
};

int OnResponse(sd_bus_message* m, void* user, sd_bus_error*) {
  auto* a = static_cast<Answer*>(user);
  if (sd_bus_message_read(m, "u", &a->code) < 0) a->code = 2;
  if (a->code == 0 && a->results) a->results(m);
  a->got = true;
  return 0;
}

// A request of the portal's request-and-response pattern: the call gets a request object,
// and the answer comes as its Response signal (after the person chose, where one is asked).
// `fill` appends the arguments before the options; the options get our handle token.
bool Ask(sd_bus* bus, const char* method, const std::function<int(sd_bus_message*)>& fill,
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
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_match_signal(bus, &slot, Desktop, path.c_str(), "org.freedesktop.portal.Request", "Response",
                              OnResponse, &answer);
  if (r < 0) {
    error = BusError("the portal's answer cannot be awaited", r, nullptr);
    return false;
  }
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  r = sd_bus_message_new_method_call(bus, &call, Desktop, DesktopPath, ScreenCastIface, method);
  if (r >= 0 && fill) r = fill(call);
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0) r = sd_bus_message_append(call, "{sv}", "handle_token", "s", token.c_str());
  if (r >= 0 && options) r = options(call);
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_call(bus, call, CallUs, &err, &reply);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  if (r < 0) {
    error = BusError(method, r, &err);
    sd_bus_error_free(&err);
    sd_bus_slot_unref(slot);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!answer.got) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    sd_bus_wait(bus, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
  }
  sd_bus_slot_unref(slot);
  if (!answer.got) {
    error = std::string(method) + ": the portal did not answer";
    return false;
  }
  if (answer.code != 0) {
    error = std::string(method) + (answer.code == 1 ? ": declined" : ": the portal refused");
    return false;
  }
  return true;
}

}  // namespace

bool IsWaylandSession() {
  const char* type = getenv("XDG_SESSION_TYPE");
  if (type && *type) return strcmp(type, "wayland") == 0;
  const char* wl = getenv("WAYLAND_DISPLAY");
  return wl && *wl;
}

CastOffer QueryCastOffer() {
  CastOffer offer;
  sd_bus* bus = OpenUserBus();
  if (!bus) return offer;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  uint32_t v = 0;
  if (sd_bus_get_property_trivial(bus, Desktop, DesktopPath, ScreenCastIface, "AvailableSourceTypes", &err, 'u', &v) >=
      0) {
    offer.present = true;
    offer.sourceTypes = v;
    sd_bus_error_free(&err);
    if (sd_bus_get_property_trivial(bus, Desktop, DesktopPath, ScreenCastIface, "AvailableCursorModes", &err, 'u', &v) >= 0)
      offer.cursorModes = v;
    sd_bus_error_free(&err);
    if (sd_bus_get_property_trivial(bus, Desktop, DesktopPath, ScreenCastIface, "version", &err, 'u', &v) >= 0)
      offer.version = v;
  }
  sd_bus_error_free(&err);
  sd_bus_flush_close_unref(bus);
  return offer;
}

struct CastSession::Bus {
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

CastSession::CastSession() : bus_(std::make_unique<Bus>()) {}

CastSession::~CastSession() {
  if (bus_->bus && !session_.empty())
    sd_bus_call_method(bus_->bus, Desktop, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                       nullptr, "");
}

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
  s->bus_->bus = OpenUserBus();
  if (!s->bus_->bus) {
    error = "no session bus";
    return nullptr;
  }
  sd_bus* bus = s->bus_->bus;
  const std::string sessionToken = Token();
  if (!Ask(
          bus, "CreateSession", nullptr,
          [&](sd_bus_message* m) { return sd_bus_message_append(m, "{sv}", "session_handle_token", "s", sessionToken.c_str()); },
          request.timeoutMs,
          [&](sd_bus_message* m) {
            ReadDict(m, [&](const char* key, sd_bus_message* v) {
              return strcmp(key, "session_handle") == 0 && ReadPathOrText(v, s->session_);
            });
          },
          error))
    return nullptr;
  if (s->session_.empty()) {
    error = "CreateSession: the portal gave no session";
    return nullptr;
  }
  const auto appendSession = [&](sd_bus_message* m) { return sd_bus_message_append(m, "o", s->session_.c_str()); };

  uint32_t cursor = 0;
  if (offer.version >= 2) {
    if (request.cursorMetadata && (offer.cursorModes & Cast::CursorMetadata)) cursor = Cast::CursorMetadata;
    else if (offer.cursorModes & Cast::CursorEmbedded) cursor = Cast::CursorEmbedded;
  }
  s->cursorMode_ = cursor;
  if (!Ask(
          bus, "SelectSources", appendSession,
          [&](sd_bus_message* m) {
            int r = sd_bus_message_append(m, "{sv}", "types", "u", request.types & offer.sourceTypes);
            if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", request.multiple ? 1 : 0);
            if (r >= 0 && cursor) r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursor);
            if (r >= 0 && offer.version >= 4) {
              r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", 2u);
              if (r >= 0 && !request.restoreToken.empty())
                r = sd_bus_message_append(m, "{sv}", "restore_token", "s", request.restoreToken.c_str());
            }
            return r;
          },
          request.timeoutMs, nullptr, error))
    return nullptr;
  if (!Ask(
          bus, "Start",
          [&](sd_bus_message* m) {
            int r = appendSession(m);
            return r < 0 ? r : sd_bus_message_append(m, "s", "");
          },
          nullptr, request.timeoutMs,
          [&](sd_bus_message* m) {
            ReadDict(m, [&](const char* key, sd_bus_message* v) {
              if (strcmp(key, "streams") == 0) return ReadStreams(v, s->streams_);
              if (strcmp(key, "restore_token") == 0) return ReadPathOrText(v, s->token_);
              return false;
            });
          },
          error))
    return nullptr;
  if (s->streams_.empty()) {
    error = "Start: the portal gave no stream";
    return nullptr;
  }
  return s;
}

int CastSession::OpenRemote(std::string& error) {
  sd_bus_message* reply = nullptr;
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus_->bus, Desktop, DesktopPath, ScreenCastIface, "OpenPipeWireRemote", &err, &reply,
                             "oa{sv}", session_.c_str(), 0);
  int fd = -1;
  if (r >= 0) {
    int borrowed = -1;
    r = sd_bus_message_read(reply, "h", &borrowed);
    if (r >= 0) fd = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
  }
  if (fd < 0) error = BusError("OpenPipeWireRemote", r, &err);
  sd_bus_error_free(&err);
  sd_bus_message_unref(reply);
  return fd;
}

}  // namespace Pylonar::Platform::Wayland
