#include "service/displaytopo/xorg_dummy.h"

// The test helpers come before Xlib, whose macros (None, Bool) would clash with them.
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace Pylonar::Tests {

namespace {

const char* Config = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
  EndSubSection
EndSection
)";

// Runs `fn` on a connection to `display`; false when it cannot be opened.
bool WithDisplay(const std::string& display, const std::function<bool(Display*, Window)>& fn) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  bool ok = fn(d, DefaultRootWindow(d));
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

RROutput FindOutput(Display* d, XRRScreenResources* r, const std::string& name) {
  for (int i = 0; i < r->noutput; ++i) {
    XRROutputInfo* o = XRRGetOutputInfo(d, r, r->outputs[i]);
    bool match = o != nullptr && name == o->name;
    if (o != nullptr) XRRFreeOutputInfo(o);
    if (match) return r->outputs[i];
  }
  return None;
}

}  // namespace

bool XorgDummyDisplay::Start(std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    Stop();
    return false;
  };
  Stop();
  auto exe = FindTool("Xorg");
  if (!exe) return fail("needs Xorg (xserver-xorg-core), which is not installed");
  if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
    return fail("needs the dummy video driver (xserver-xorg-video-dummy)");
  }
  auto dir = TestRoot() / "xorg-dummy";
  std::filesystem::create_directories(dir / "conf.d");
  std::string config = (dir / "xorg.conf").string();
  std::ofstream(config) << Config;
  // A number nobody holds (no lock file, no socket); Xorg ends at once when another server
  // takes it first, and the next number is tried.
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int number = 2000 + static_cast<int>(random() % 28000u);
    std::string n = std::to_string(number);
    if (::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 ||
        ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0) {
      continue;
    }
    server_ = ChildProcess({*exe, ":" + n, "-config", config, "-configdir", (dir / "conf.d").string(), "-logfile",
                            (dir / ("Xorg-" + n + ".log")).string(), "-noreset", "-nolisten", "tcp", "-novtswitch",
                            "-sharevts"});
    if (!server_.Started()) return fail("Xorg could not be started");
    std::string name = ":" + n;
    bool up = WaitUntil(
        [&] {
          if (!server_.Running()) return true;
          Display* d = XOpenDisplay(name.c_str());
          if (d != nullptr) XCloseDisplay(d);
          return d != nullptr;
        },
        15000);
    if (up && server_.Running()) {
      name_ = name;
      return true;
    }
    server_.Stop();
  }
  return fail("Xorg with the dummy driver did not come up (see " + (dir / "Xorg-*.log").string() + ")");
}

void XorgDummyDisplay::Stop() {
  if (server_.Started()) server_.Stop();
  name_.clear();
}

bool XorgDummyDisplay::Connect(const std::string& output, bool keepOn, int x) {
  return WithDisplay(name_, [&](Display* d, Window root) {
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
    if (r == nullptr) return false;
    bool ok = false;
    RROutput o = FindOutput(d, r, output);
    XRROutputInfo* info = o != None ? XRRGetOutputInfo(d, r, o) : nullptr;
    if (info != nullptr) {
      // A 1280x720 mode at 60 Hz (CVT timings).
      static std::atomic<unsigned> made{0};
      std::string name = output + "-720p-" + std::to_string(++made);  // names are unique per server
      XRRModeInfo m{};
      m.width = 1280;
      m.height = 720;
      m.dotClock = 74500000;
      m.hSyncStart = 1344;
      m.hSyncEnd = 1472;
      m.hTotal = 1664;
      m.vSyncStart = 723;
      m.vSyncEnd = 728;
      m.vTotal = 748;
      m.name = name.data();
      m.nameLength = static_cast<unsigned>(name.size());
      RRMode mode = XRRCreateMode(d, root, &m);
      XRRAddOutputMode(d, o, mode);
      XSync(d, False);
      RRCrtc crtc = None;
      for (int i = 0; i < info->ncrtc && crtc == None; ++i) {
        XRRCrtcInfo* c = XRRGetCrtcInfo(d, r, info->crtcs[i]);
        if (c != nullptr && c->noutput == 0) crtc = info->crtcs[i];
        if (c != nullptr) XRRFreeCrtcInfo(c);
      }
      if (crtc != None) {
        int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
        int nw = std::max(w, x + 1280), nh = std::max(h, 720);
        if (nw != w || nh != h) XRRSetScreenSize(d, root, nw, nh, nw * 254 / 960, nh * 254 / 960);
        ok = XRRSetCrtcConfig(d, r, crtc, CurrentTime, x, 0, mode, RR_Rotate_0, &o, 1) == RRSetConfigSuccess;
        if (ok && !keepOn) XRRSetCrtcConfig(d, r, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
      }
      XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(r);
    return ok;
  });
}

bool XorgDummyDisplay::SetEdid(const std::string& output, const char* maker, unsigned product) {
  return WithDisplay(name_, [&](Display* d, Window root) {
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
    if (r == nullptr) return false;
    RROutput o = FindOutput(d, r, output);
    XRRFreeScreenResources(r);
    if (o == None) return false;
    unsigned char edid[128] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    unsigned code = ((maker[0] - '@') << 10) | ((maker[1] - '@') << 5) | (maker[2] - '@');
    edid[8] = static_cast<unsigned char>(code >> 8);
    edid[9] = static_cast<unsigned char>(code);
    edid[10] = static_cast<unsigned char>(product);
    edid[11] = static_cast<unsigned char>(product >> 8);
    XRRChangeOutputProperty(d, o, XInternAtom(d, RR_PROPERTY_RANDR_EDID, False), XA_INTEGER, 8, PropModeReplace, edid,
                            128);
    return true;
  });
}

std::string XorgDummyDisplay::Lit() {
  std::string out;
  WithDisplay(name_, [&](Display* d, Window root) {
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(d, root);
    if (r == nullptr) return false;
    for (int i = 0; i < r->noutput; ++i) {
      XRROutputInfo* o = XRRGetOutputInfo(d, r, r->outputs[i]);
      if (o != nullptr && o->crtc != None) {
        XRRCrtcInfo* c = XRRGetCrtcInfo(d, r, o->crtc);
        if (c != nullptr) {
          if (!out.empty()) out += ' ';
          out += std::string(o->name) + " " + std::to_string(c->width) + "x" + std::to_string(c->height) + "+" +
                 std::to_string(c->x) + "+" + std::to_string(c->y);
          XRRFreeCrtcInfo(c);
        }
      }
      if (o != nullptr) XRRFreeOutputInfo(o);
    }
    XRRFreeScreenResources(r);
    return true;
  });
  return out;
}

}  // namespace Pylonar::Tests
