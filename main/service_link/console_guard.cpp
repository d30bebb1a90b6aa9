#include "main/service_link/console_guard.h"

#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "main/base/platform_hooks.h"
#include "main/service_link/console_session.h"
#include "platform/clock.h"

// Last: the X headers define words such as None and Bool.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace Pylonar::ServiceLink {

namespace fs = std::filesystem;

namespace {

void Log(const std::string& line) { Base::Platform::Log("ConsoleGuard: " + line); }

// The device tree above a shared device is at most this deep before the virtual host
// controller.
constexpr int MaxAncestors = 8;
constexpr const char* VirtualHostController = "vhci_hcd";

}  // namespace

struct ConsoleGuard::State {
  std::mutex mu;  // thread, stop and hold flags
  std::thread thread;
  std::atomic<bool> stop{false};
  std::condition_variable stopCv;
  bool holdRunning = false;
  std::string display;

  std::mutex inputMu;  // options and the detector
  bool blockOn = false, hideOption = false, hideWanted = false;
  std::function<void()> onLocalInput;
  ConsoleSession::Source session;  // of the guard's remote session
  LocalInputDetector detector;

  std::mutex cacheMu;
  std::map<int, bool> cache;
  uint32_t cacheGeneration = 0;
  ConsoleGuard::UsbReceiving usb;
};

namespace {

using State = ConsoleGuard::State;

std::string Bit(bool b) { return b ? "on" : "off"; }

// Hiding needs covers that the capture leaves out, which an X server cannot give.
void ShowCovers() { Log("no covers: this display cannot keep a window out of the screen capture"); }

// Facts of one X input device: injected by software (the XTEST devices), absolute axes, and
// its sysfs device.
struct DeviceFacts {
  bool injected = false;
  bool absolute = false;
  std::string sysfs;
};

DeviceFacts QueryDevice(Display* dpy, int id) {
  DeviceFacts f;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(dpy, id, &n);
  if (info == nullptr || n < 1) return f;
  std::string name = info->name != nullptr ? info->name : "";
  f.injected = name.find("XTEST") != std::string::npos;
  for (int i = 0; i < info->num_classes; ++i) {
    if (info->classes[i]->type != XIValuatorClass) continue;
    auto* v = reinterpret_cast<XIValuatorClassInfo*>(info->classes[i]);
    if (v->number == 0) f.absolute = v->mode == XIModeAbsolute;
  }
  XIFreeDeviceInfo(info);
  Atom node = XInternAtom(dpy, "Device Node", True);
  if (node != 0) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XIGetProperty(dpy, id, node, 0, 1024, False, AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
      std::string path(reinterpret_cast<char*>(data), items);
      if (path.rfind("/dev/input/", 0) == 0) f.sysfs = "/sys/class/input/" + path.substr(11) + "/device";
      XFree(data);
    }
  }
  return f;
}

// The value of axis `axis` in a raw event, none when the event does not carry it.
std::optional<double> RawAxis(const XIRawEvent* e, int axis) {
  const double* v = e->raw_values;
  for (int i = 0; i < e->valuators.mask_len * 8; ++i) {
    if (!XIMaskIsSet(e->valuators.mask, i)) continue;
    if (i == axis) return *v;
    ++v;
  }
  return std::nullopt;
}

bool IsForwardedIn(State& g, int deviceId, const std::string& sysfsPath) {
  std::lock_guard lock(g.cacheMu);
  if (!g.usb.isReceiving || !g.usb.isReceiving()) return false;
  uint32_t generation = g.usb.relayChanges ? g.usb.relayChanges() : 0;
  if (generation != g.cacheGeneration) {
    g.cache.clear();
    g.cacheGeneration = generation;
  }
  if (auto it = g.cache.find(deviceId); it != g.cache.end()) return it->second;
  std::error_code ec;
  fs::path at = sysfsPath.empty() ? fs::path() : fs::canonical(sysfsPath, ec);
  if (at.empty() || ec) return false;  // not cached: the next input tries again
  bool forwarded = false;
  for (int i = 0; i <= MaxAncestors && !forwarded && at.has_relative_path(); ++i, at = at.parent_path()) {
    forwarded = at.filename().string().rfind(VirtualHostController, 0) == 0 ||
                fs::read_symlink(at / "driver", ec).filename() == VirtualHostController;
  }
  Log("device " + std::to_string(deviceId) + " at " + sysfsPath + (forwarded ? ": shared from the remote side" : ": local"));
  g.cache[deviceId] = forwarded;
  return forwarded;
}

void OnInputIn(State& g, LocalInputDetector::Kind kind, int32_t x, int32_t y, bool injected, bool forwarded) {
  std::function<void()> action;
  {
    std::lock_guard lock(g.inputMu);
    if (!g.blockOn || injected || forwarded) return;
    const int64_t now = Sys::TickMs();
    if (!g.detector.Touch(kind, x, y, now) || !g.session.IsConsole()) return;
    g.detector.Triggered(now);
    action = g.onLocalInput;
  }
  Log(kind == LocalInputDetector::Kind::Key ? "local key" : "local mouse");
  if (action) action();
}

// Watches the display's raw input until asked to stop; false when it cannot watch.
bool WatchInput(State& g, const std::string& displayName) {
  Display* dpy = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
  if (dpy == nullptr) return false;
  int opcode = 0, ev = 0, err = 0, major = 2, minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &ev, &err) || XIQueryVersion(dpy, &major, &minor) != Success) {
    XCloseDisplay(dpy);
    return false;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
  std::map<int, DeviceFacts> devices;
  while (!g.stop.load()) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    ::poll(&p, 1, 250);
    while (!g.stop.load() && XPending(dpy) > 0) {
      XEvent e;
      XNextEvent(dpy, &e);
      XGenericEventCookie* c = &e.xcookie;
      if (c->type != GenericEvent || c->extension != opcode || !XGetEventData(dpy, c)) continue;
      auto* raw = static_cast<XIRawEvent*>(c->data);
      auto it = devices.find(raw->sourceid);
      if (it == devices.end()) it = devices.emplace(raw->sourceid, QueryDevice(dpy, raw->sourceid)).first;
      const DeviceFacts& f = it->second;
      using Kind = LocalInputDetector::Kind;
      Kind kind = Kind::Other;
      int32_t x = 0, y = 0;
      if (c->evtype == XI_RawKeyPress) kind = Kind::Key;
      if (c->evtype == XI_RawButtonPress) kind = Kind::Button;
      if (c->evtype == XI_RawMotion) {
        kind = f.absolute ? Kind::Absolute : Kind::Relative;
        x = static_cast<int32_t>(RawAxis(raw, 0).value_or(0));
        y = static_cast<int32_t>(RawAxis(raw, 1).value_or(0));
      }
      int source = raw->sourceid;
      XFreeEventData(dpy, c);
      if (kind == Kind::Other) continue;
      bool forwarded = !f.injected && IsForwardedIn(g, source, f.sysfs);
      OnInputIn(g, kind, x, y, f.injected, forwarded);
    }
  }
  XCloseDisplay(dpy);
  return true;
}

void Run(std::shared_ptr<State> held, bool block, bool hide, std::function<void()> action,
         std::shared_ptr<std::promise<void>> ready) {
  State& g = *held;
  std::string display;
  {
    std::lock_guard lock(g.inputMu);
    g.hideOption = hide;
    g.hideWanted = hide;
    g.blockOn = block;
    g.onLocalInput = std::move(action);
    g.detector.Reset(Sys::TickMs());
  }
  {
    std::lock_guard lock(g.mu);
    display = g.display;
  }
  if (hide) ShowCovers();
  Log("started: block " + Bit(block) + ", hide " + Bit(hide));
  ready->set_value();
  bool watching = block && WatchInput(g, display);
  if (block && !watching) Log("local input cannot be watched on this display");
  if (!watching) {
    std::unique_lock lock(g.mu);
    g.stopCv.wait(lock, [&] { return g.stop.load(); });
  }
  Log("ended");
}

// Starts the thread; with g.mu held.
void StartLocked(const std::shared_ptr<State>& held, bool block, bool hide, std::function<void()> action,
                 std::unique_lock<std::mutex>& lock) {
  State& g = *held;
  g.stop.store(false);
  auto ready = std::make_shared<std::promise<void>>();
  auto readyFuture = ready->get_future();
  g.thread = std::thread(Run, held, block, hide, std::move(action), ready);
  lock.unlock();
  readyFuture.wait_for(std::chrono::milliseconds(ConsoleGuard::ReadyWaitMs));
}

}  // namespace

void LocalInputDetector::Reset(int64_t startTick) {
  startTick_ = startTick;
  lastTrigger_.reset();
  moveWindowStart_ = startTick;
  moveSum_ = 0;
  lastAbsX_ = lastAbsY_ = -1;
}

bool LocalInputDetector::Touch(Kind kind, int32_t x, int32_t y, int64_t now) {
  if (now - startTick_ < StartQuietMs || (lastTrigger_ && now - *lastTrigger_ < TriggerGapMs)) return false;
  switch (kind) {
    case Kind::Key:
    case Kind::Button:
      return true;
    case Kind::Absolute: {
      bool jump = lastAbsX_ >= 0 && int64_t{std::abs(int64_t{x} - lastAbsX_)} + std::abs(int64_t{y} - lastAbsY_) > JumpThreshold;
      lastAbsX_ = x;
      lastAbsY_ = y;
      return jump;
    }
    case Kind::Relative:
      if (now - moveWindowStart_ > MoveWindowMs) {
        moveWindowStart_ = now;
        moveSum_ = 0;
      }
      moveSum_ += std::abs(int64_t{x}) + std::abs(int64_t{y});
      return moveSum_ > MoveThreshold;
    case Kind::Other:
      break;
  }
  return false;
}

void LocalInputDetector::Triggered(int64_t now) {
  lastTrigger_ = now;
  moveSum_ = 0;
}

ConsoleGuard::ConsoleGuard(UsbReceiving usb, std::string display) : s_(std::make_shared<State>()) {
  s_->usb = std::move(usb);
  s_->display = std::move(display);
}

ConsoleGuard::~ConsoleGuard() { Stop(); }

void ConsoleGuard::Begin(bool block, bool hide, std::function<void()> onLocalInput, ConsoleSession::Source session) {
  if (!block && !hide) return;
  State& g = *s_;
  bool hold;
  {
    std::lock_guard lock(g.mu);
    hold = g.holdRunning;
  }
  if (hold) Stop();  // a guard of Hold is replaced by the session's own
  std::unique_lock lock(g.mu);
  if (g.thread.joinable()) return;  // the running guard keeps its options
  {
    std::lock_guard cache(g.cacheMu);
    g.cache.clear();
  }
  {
    std::lock_guard input(g.inputMu);
    g.session = std::move(session);
  }
  StartLocked(s_, block, hide, std::move(onLocalInput), lock);
}

void ConsoleGuard::Hold(bool on) {
  State& g = *s_;
  std::unique_lock lock(g.mu);
  if (on && !g.thread.joinable()) {
    g.holdRunning = true;
    StartLocked(s_, false, true, {}, lock);
    return;
  }
  if (!on && g.holdRunning) {
    lock.unlock();
    Stop();
    return;
  }
  lock.unlock();
  std::lock_guard input(g.inputMu);
  bool wanted = on || g.hideOption;
  if (wanted && !g.hideWanted) ShowCovers();
  g.hideWanted = wanted;
  Log(std::string("hide ") + Bit(wanted) + (on ? " (asked)" : ""));
}

void ConsoleGuard::Stop() {
  State& g = *s_;
  std::thread taken;
  {
    std::lock_guard lock(g.mu);
    g.holdRunning = false;
    taken = std::move(g.thread);
    g.stop.store(true);
  }
  g.stopCv.notify_all();
  if (!taken.joinable()) return;
  if (taken.get_id() == std::this_thread::get_id()) {
    taken.detach();  // the action stopped the guard from its own thread: it ends by itself
    return;
  }
  taken.join();  // the watch looks at the stop flag every 250 ms
  std::lock_guard input(g.inputMu);
  g.blockOn = false;
  g.onLocalInput = nullptr;
}

bool ConsoleGuard::Running() const {
  std::lock_guard lock(s_->mu);
  return s_->thread.joinable();
}

void ConsoleGuard::OnInput(LocalInputDetector::Kind kind, int32_t x, int32_t y, bool injected, bool forwarded) {
  OnInputIn(*s_, kind, x, y, injected, forwarded);
}

bool ConsoleGuard::IsForwarded(int deviceId, const std::string& sysfsPath) { return IsForwardedIn(*s_, deviceId, sysfsPath); }

}  // namespace Pylonar::ServiceLink
