#include "service/displaytopo/xorg_dummy.h"

// The test helpers come before Xlib, whose macros (None, Bool) would clash with them.
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

extern char** environ;

namespace Pylonar::Tests {

namespace {

const char* kConfig = R"(Section "ServerFlags"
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
  auto exe = FindTool("Xorg");
  if (!exe) return fail("needs Xorg (xserver-xorg-core), which is not installed");
  if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0) {
    return fail("needs the dummy video driver (xserver-xorg-video-dummy)");
  }
  auto dir = TestRoot() / "xorg-dummy";
  std::filesystem::create_directories(dir / "conf.d");
  std::string config = (dir / "xorg.conf").string();
  std::ofstream(config) << kConfig;
  static std::atomic<unsigned> seq{0};
  for (int attempt = 0; attempt < 8; ++attempt) {
    unsigned seed = static_cast<unsigned>(::getpid()) * 7919u + (++seq) * 104729u +
                    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    int number = 1000 + static_cast<int>(seed % 29000u);
    log_ = (dir / ("Xorg-" + std::to_string(number) + ".log")).string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (log_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> argv = {*exe, ":" + std::to_string(number), "-displayfd", "3", "-config", config,
                                     "-configdir", (dir / "conf.d").string(), "-logfile", log_, "-noreset",
                                     "-nolisten", "tcp", "-novtswitch", "-sharevts"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe->c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return fail("Xorg could not be started");
    }
    pid_ = pid;
    // Xorg writes the display number to fd 3 once it accepts clients.
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 15000) > 0) {
      char buf[32];
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (got.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    if (got.find('\n') != std::string::npos) {
      name_ = ":" + std::to_string(number);
      return true;
    }
    Stop();
  }
  return fail("Xorg with the dummy driver did not come up (see " + log_ + ")");
}

void XorgDummyDisplay::Stop() {
  if (pid_ > 1) {
    ::kill(pid_, SIGTERM);
    int st = 0;
    bool gone = WaitUntil([&] { return ::waitpid(pid_, &st, WNOHANG) == pid_; }, 5000);
    if (!gone) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &st, 0);
    }
  }
  pid_ = -1;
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
