#include "main/serve/input/owner_keys.h"

#include <condition_variable>
#include <map>
#include <string>

#include "main/base/app.h"
#include "main/serve/input/local_input.h"
#include "platform/wayland/portal.h"
#include "platform/xinput/virtual_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

namespace Pylonar::Companion {

namespace {

void Log(const std::string& text) { Base::App::Log("owner keys: " + text); }

}  // namespace

struct OwnerKeys::Ready {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

OwnerKeys::~OwnerKeys() {
  std::lock_guard hold(lock_);
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void OwnerKeys::Watch(const std::shared_ptr<Ready>& ready) {
  auto signal = [&] {
    std::lock_guard hold(ready->lock);
    ready->done = true;
    ready->cv.notify_all();
  };
  // In a Wayland session the X display is XWayland's: its one keyboard device brings whatever
  // the compositor's seat sends to a focused X window, the person's keys and the remote user's
  // (our virtual keyboard's) alike, and no device or flag tells them apart (the XTest devices
  // carry neither). Every key of the remote user would count as the owner's, and its release
  // would be held back as that of a key the owner holds: the key would stay down.
  if (Platform::Wayland::IsWaylandSession()) {
    Log("a Wayland session: the physical keyboard cannot be told apart; the guard is off");
    signal();
    return;
  }
  Display* d = XOpenDisplay(nullptr);
  int opcode = 0, ev = 0, err = 0;
  if (d == nullptr || !XQueryExtension(d, "XInputExtension", &opcode, &ev, &err)) {
    Log("no X display with XInput 2; the guard is off");
    if (d != nullptr) XCloseDisplay(d);
    signal();
    return;
  }
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XIEventMask m{XIAllDevices, sizeof mask, mask};
  XISelectEvents(d, DefaultRootWindow(d), &m, 1);
  XSync(d, False);
  // Key codes of the display as virtual keys; the side-specific codes win over the generic.
  std::map<int, std::pair<int, bool>> codes;
  for (int vk = 255; vk >= 1; --vk)
    for (bool ext : {false, true})
      if (const uint32_t sym = Sys::KeysymForVirtualKey(static_cast<uint16_t>(vk), ext))
        if (const int kc = XKeysymToKeycode(d, sym); kc != 0 && !codes.count(kc)) codes[kc] = {vk, ext};
  std::map<int, bool> xtest;  // device id -> it is an XTest device
  auto isXTest = [&](int id) {
    if (auto it = xtest.find(id); it != xtest.end()) return it->second;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d, id, &n);
    const bool x = info != nullptr && n > 0 && std::string(info->name).find("XTEST") != std::string::npos;
    if (info != nullptr) XIFreeDeviceInfo(info);
    return xtest[id] = x;
  };
  // The key is pressed again through the session's input, made at the first answer.
  std::shared_ptr<InputSink> sink;
  auto repress = [&sink](int code) {
    if (!sink) sink = MakeSessionSink();
    sink->Send({XLocalInput::KeyInput(code & 0xFF, false, (code & 0x100) != 0)});
  };
  watching_ = true;
  signal();
  while (!stop_) {
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (XPending(d) == 0 && ::poll(&p, 1, 100) <= 0) continue;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
      const auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      const bool down = raw->evtype == XI_RawKeyPress;
      if (!isXTest(raw->sourceid))
        if (auto it = codes.find(raw->detail); it != codes.end()) OnLocalKey(it->second.first, it->second.second, down, repress);
      XFreeEventData(d, &e.xcookie);
    }
  }
  watching_ = false;
  XCloseDisplay(d);
}

Text::PhysicalKeys& OwnerKeys::Tracker() { return tracker_; }

bool OwnerKeys::OnLocalKey(int vk, bool extended, bool down, const std::function<void(int)>& repress) {
  if (!tracker_.OnKey(vk, extended ? Text::PhysicalKeys::ExtendedFlag : 0, down)) return false;
  if (repress) repress(vk + (extended ? 256 : 0));
  return true;
}

void OwnerKeys::Start() {
  std::lock_guard hold(lock_);
  if (users_++ > 0) return;
  tracker_.Clear();
  stop_ = false;
  auto ready = std::make_shared<Ready>();
  thread_ = std::thread([this, ready] { Watch(ready); });
  std::unique_lock wait(ready->lock);
  ready->cv.wait_for(wait, std::chrono::milliseconds(ReadyWaitMs), [&] { return ready->done; });
}

// The watch ends under the lock: a Start meanwhile would clear the stop flag before the watch
// saw it, and the watch would run on beside the new one. The watch never takes the lock.
void OwnerKeys::Stop() {
  std::lock_guard hold(lock_);
  if (users_ == 0) return;
  if (--users_ > 0) return;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (const int32_t n = tracker_.TakeKept(); n > 0) Log(std::to_string(n) + " releases of the owner answered");
  tracker_.Clear();
}

int OwnerKeys::Users() {
  std::lock_guard hold(lock_);
  return users_;
}

bool OwnerKeys::Watching() const { return watching_; }

}  // namespace Pylonar::Companion
