#include "main/remote/viewer/pc_stream_mouse.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include "main/base/app.h"
#include "platform/unique_fd.h"

namespace Pylonar::Companion {
namespace {

void Log(const std::string& line) { Base::App::Log("Raw mouse: " + line); }

// How a device reports its first two valuators: relative, or absolute within min..max.
struct Axes {
  bool Absolute = false;
  double MinX = 0, MaxX = 0, MinY = 0, MaxY = 0;
};

Axes AxesOf(Display* d, int device) {
  Axes a;
  int n = 0;
  XIDeviceInfo* info = XIQueryDevice(d, device, &n);
  if (!info) return a;
  for (int i = 0; i < info->num_classes; ++i) {
    if (info->classes[i]->type != XIValuatorClass) continue;
    auto* v = reinterpret_cast<XIValuatorClassInfo*>(info->classes[i]);
    if (v->number == 0) {
      a.Absolute = v->mode == XIModeAbsolute;
      a.MinX = v->min;
      a.MaxX = v->max;
    } else if (v->number == 1) {
      a.MinY = v->min;
      a.MaxY = v->max;
    }
  }
  XIFreeDeviceInfo(info);
  return a;
}

int32_t Saturate(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

PcStreamMouse::PcStreamMouse(bool runThreads) {
  if (!runThreads) return;
  window_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-rawmouse");
    WindowThread();
  });
  sender_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stream-rawmove");
    SenderThread();
  });
}

PcStreamMouse::~PcStreamMouse() { Dispose(); }

const char* PcStreamMouse::ButtonName(int b) {
  switch (b) {
    case 1:
      return "left";
    case 2:
      return "middle";
    case 3:
      return "right";
    case 8:
      return "x1";
    case 9:
      return "x2";
    default:
      return nullptr;
  }
}

void PcStreamMouse::SetCapturing(bool on) {
  {
    std::lock_guard hold(lock_);
    capture_ = on;
    // The window thread applies the change to the X server.
    if (const unsigned long w = wakeWindow_.load()) (void)::write(static_cast<int>(w), "c", 1);
  }
  wake_.notify_all();
}

void PcStreamMouse::Dispose() {
  {
    std::lock_guard hold(lock_);
    stop_ = true;
    if (const unsigned long w = wakeWindow_.load()) (void)::write(static_cast<int>(w), "q", 1);
  }
  wake_.notify_all();
  if (window_.joinable()) window_.join();
  if (sender_.joinable()) sender_.join();
}

void PcStreamMouse::Flush() {
  const int32_t dx = dx_.exchange(0), dy = dy_.exchange(0);
  if ((dx != 0 || dy != 0) && OnMove) OnMove(dx, dy);
}

void PcStreamMouse::Handle(const Report& r) {
  if (!IsActive()) {
    lastX_ = -1;
    return;
  }
  if (r.Button == 0) {
    if (r.Absolute) {
      if (lastX_ != -1) {
        dx_.fetch_add(r.Dx - lastX_);
        dy_.fetch_add(r.Dy - lastY_);
      }
      lastX_ = r.Dx;
      lastY_ = r.Dy;
    } else if (r.Dx != 0 || r.Dy != 0) {
      dx_.fetch_add(r.Dx);
      dy_.fetch_add(r.Dy);
    }
    return;
  }
  // Wheel buttons: a press is one notch (up and right positive).
  if (r.Button >= 4 && r.Button <= 7) {
    if (!r.Down) return;
    const bool horizontal = r.Button >= 6;
    int32_t& rest = horizontal ? hwheel_ : wheel_;
    rest += (r.Button == 4 || r.Button == 7) ? Notch : -Notch;
    if (rest >= Notch || rest <= -Notch) {
      const int32_t n = rest / Notch;
      rest %= Notch;
      if (OnWheel) OnWheel(n, horizontal);
    }
    return;
  }
  const char* name = ButtonName(r.Button);
  if (!name || ((r.Button == 8 || r.Button == 9) && !SideButtonsOn())) return;
  // A click follows the motion before it.
  Flush();
  if (OnButton) OnButton(name, r.Down);
}

void PcStreamMouse::SenderThread() {
  for (;;) {
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [this] { return stop_.load() || capture_.load(); });
      if (stop_) return;
    }
    while (!stop_ && capture_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(BatchMs));
      Flush();
    }
    Flush();
  }
}

void PcStreamMouse::WindowThread() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    Log("no wake pipe");
    return;
  }
  Sys::UniqueFd wakeRead(pipeFds[0]), wakeWrite(pipeFds[1]);
  Display* d = XOpenDisplay(nullptr);
  int opcode = 0, ev = 0, err = 0, major = 2, minor = 2;
  if (!d) {
    Log("the X display does not open");
  } else if (!XQueryExtension(d, "XInputExtension", &opcode, &ev, &err) ||
             XIQueryVersion(d, &major, &minor) != Success) {
    Log("the X server has no XInput 2");
    XCloseDisplay(d);
    d = nullptr;
  }
  if (!d) return;
  {
    std::lock_guard hold(lock_);
    wakeWindow_ = static_cast<unsigned long>(wakeWrite.get());
  }
  std::map<int, Axes> axes;
  bool selected = false;
  auto select = [&](bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
      XISetMask(bits, XI_RawMotion);
      XISetMask(bits, XI_RawButtonPress);
      XISetMask(bits, XI_RawButtonRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    XISelectEvents(d, DefaultRootWindow(d), &mask, 1);
    XFlush(d);
    selected = on;
    listening_ = on;
    Log(on ? "listening" : "not listening");
  };
  const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
  while (!stop_) {
    if (capture_ != selected) select(capture_);
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.xcookie.type != GenericEvent || e.xcookie.extension != opcode || !XGetEventData(d, &e.xcookie)) continue;
      auto* raw = static_cast<XIRawEvent*>(e.xcookie.data);
      Report r;
      if (e.xcookie.evtype == XI_RawMotion) {
        auto it = axes.find(raw->sourceid);
        if (it == axes.end()) it = axes.emplace(raw->sourceid, AxesOf(d, raw->sourceid)).first;
        const Axes& a = it->second;
        double v[2] = {0, 0};
        bool has[2] = {false, false};
        const double* values = raw->raw_values;
        for (int i = 0; i < raw->valuators.mask_len * 8 && i < 64; ++i) {
          if (!XIMaskIsSet(raw->valuators.mask, i)) continue;
          if (i < 2) {
            v[i] = *values;
            has[i] = true;
          }
          ++values;
        }
        if (a.Absolute) {
          // Absolute devices: their range spread over the screen.
          r.Absolute = true;
          const double sx = a.MaxX > a.MinX ? (v[0] - a.MinX) / (a.MaxX - a.MinX) * screenW : v[0];
          const double sy = a.MaxY > a.MinY ? (v[1] - a.MinY) / (a.MaxY - a.MinY) * screenH : v[1];
          if (!has[0] || !has[1]) {
            XFreeEventData(d, &e.xcookie);
            continue;
          }
          r.Dx = Saturate(sx);
          r.Dy = Saturate(sy);
        } else {
          r.Dx = Saturate(std::trunc(v[0]));
          r.Dy = Saturate(std::trunc(v[1]));
        }
      } else if (e.xcookie.evtype == XI_RawButtonPress || e.xcookie.evtype == XI_RawButtonRelease) {
        r.Button = raw->detail;
        r.Down = e.xcookie.evtype == XI_RawButtonPress;
      }
      XFreeEventData(d, &e.xcookie);
      if (capture_) Handle(r);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    if (poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
      char buf[64];
      while (::read(wakeRead.get(), buf, sizeof buf) > 0) {}
    }
  }
  {
    std::lock_guard hold(lock_);
    wakeWindow_ = 0;
  }
  if (selected) select(false);
  XCloseDisplay(d);
  wakeRead.reset();
  wakeWrite.reset();
}

}  // namespace Pylonar::Companion
