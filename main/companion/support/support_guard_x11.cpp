// The guard's raw-input watch on X11: one connection of its own that selects the raw key and
// button events of every device on the root window. The software devices (the XTEST slaves,
// through which XTest and the service's helper inject) are injected input; every other device
// is the person at the PC.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "main/companion/support/support_guard.h"

namespace Pylonar::Companion {

extern std::atomic<bool> g_reselect;

namespace {

struct RawEvent {
  bool key = false, press = false, injected = false;
  uint32_t detail = 0, time = 0;
  bool used = false;
};

struct RawLog {
  std::mutex m;
  std::condition_variable cv;
  std::array<RawEvent, 128> ring;
  size_t next = 0;
};

RawLog& Raw() {
  static RawLog* log = new RawLog();
  return *log;
}

bool SelectRaw(Display* dpy) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  bool ok = XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1) == Success;
  XSync(dpy, False);
  return ok;
}

bool SoftwareDevice(Display* dpy, int id) {
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, id, &n);
  if (info == nullptr) return false;
  bool software = n >= 1 && info->name != nullptr && std::string(info->name).find("XTEST") != std::string::npos;
  XIFreeDeviceInfo(info);
  return software;
}

}  // namespace

void SupportGuard::NoteRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, bool injected) {
  auto& r = Raw();
  {
    std::lock_guard lock(r.m);
    r.ring[r.next] = RawEvent{key, press, injected, detail, serverTime, true};
    r.next = (r.next + 1) % r.ring.size();
  }
  r.cv.notify_all();
}

std::optional<bool> SupportGuard::InjectedRaw(bool key, bool press, uint32_t detail, uint32_t serverTime, int64_t waitMs) {
  auto& r = Raw();
  std::optional<bool> found;
  auto look = [&] {
    for (const auto& e : r.ring) {
      if (e.used && e.key == key && e.press == press && e.detail == detail && e.time == serverTime) found = e.injected;
    }
    return found.has_value();
  };
  std::unique_lock lock(r.m);
  r.cv.wait_for(lock, std::chrono::milliseconds(waitMs), look);
  return found;
}

void RunRawWatch(const std::string& display, std::function<void()> ready) {
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) {
    SupportGuard::ReportHooks(false, "no X display");
    ready();
    return;
  }
  int opcode = 0, ev = 0, err = 0, major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err) || XIQueryVersion(dpy, &major, &minor) != Success ||
      !SelectRaw(dpy)) {
    SupportGuard::ReportHooks(false, "no X input extension 2.2");
    ready();
    XCloseDisplay(dpy);
    return;
  }
  SupportGuard::ReportHooks(true, "");
  ready();
  std::map<int, bool> software;
  for (;;) {
    if (g_reselect.exchange(false) && !SelectRaw(dpy)) SupportGuard::ReportHooks(false, "raw events refused");
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, 250);
    if (p.revents & (POLLHUP | POLLERR)) break;
    while (XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      XGenericEventCookie* c = &e.xcookie;
      if (c->type != GenericEvent || c->extension != opcode || !XGetEventData(dpy, c)) continue;
      auto* raw = static_cast<XIRawEvent*>(c->data);
      auto it = software.find(raw->sourceid);
      if (it == software.end()) it = software.emplace(raw->sourceid, SoftwareDevice(dpy, raw->sourceid)).first;
      bool injected = it->second;
      int type = c->evtype;
      bool key = type == XI_RawKeyPress || type == XI_RawKeyRelease;
      bool press = type == XI_RawKeyPress || type == XI_RawButtonPress;
      uint32_t detail = static_cast<uint32_t>(raw->detail), time = static_cast<uint32_t>(raw->time);
      // Buttons 4 to 7 are the wheel's turns, which count as no press.
      bool wheel = !key && detail >= 4 && detail <= 7;
      bool button = key || ((type == XI_RawButtonPress || type == XI_RawButtonRelease) && !wheel);
      XFreeEventData(dpy, c);
      SupportGuard::NoteInput(button, injected, true);
      if (button || wheel) SupportGuard::NoteRaw(key, press, detail, time, injected);
    }
  }
  SupportGuard::ReportHooks(false, "input guard stopped");
  XCloseDisplay(dpy);
}

}  // namespace Pylonar::Companion
