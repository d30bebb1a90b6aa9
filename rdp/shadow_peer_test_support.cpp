/*
 * Runs a FreeRDP shadow server on a private X display, draws a known picture there, and records
 * what a client session receives and injects. ShadowPeer starts Xvfb first, because the server
 * needs its display name, and then looks for a port. TestWindow opens on that display and hands
 * its X connection to a thread, which repaints and stores input under a mutex. Session callbacks
 * reach SessionRecorder through a user pointer and fill lists under its lock. CopyDesktop and
 * PixelAt turn the received picture back into colours to hold against the painted ones.
 */
#include "rdp/shadow_peer_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "rdp/pacing.h"
#include "testsupport/test_env.h"
#include "testsupport/ports.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Tests {


bool ShadowPeer::Start(Security security, std::string& why) {
  security_ = security;
  if (!FindTool("Xvfb")) {
    why = "needs Xvfb, which is not installed";
    return false;
  }
  if (!FindTool("freerdp-shadow-cli")) {
    why = "needs freerdp-shadow-cli (freerdp2-shadow-x11), which is not installed";
    return false;
  }
  if (!xvfb_.Start(std::to_string(ScreenWidth) + "x" + std::to_string(ScreenHeight) + "x24", &why)) return false;
  display_ = xvfb_.Number();
  if (security == Security::Nla) {
    sam_ = MakeTempDir("sam") / "shadow.sam";
    // NT hash of the test password, the form the SAM file holds.
    WriteFile(sam_, std::string(User()) + ":::469dcb69d4a58a5f29272787713d96f8:::\n");
  }
  // StartShadow takes the port from port_, so the lambda stores the candidate there before
  // launching. The result then overwrites it, and 0 means failure.
  port_ = StartOnFreeTcpPort([&](uint16_t port) {
    port_ = port;
    return StartShadow(why);
  });
  return port_ != 0;
}

bool ShadowPeer::StartWithPam(bool letIn, std::string& why) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libpam_wrapper.so")) {
    why = "needs pam_wrapper (libpam-wrapper), which is not installed";
    return false;
  }
  // The folder must be set and filled before Start, because StartShadow chooses PAM by pam_ being
  // non-empty.
  pam_ = MakeTempDir("shadow-pam");
  SetPamAnswer(letIn);
  return Start(Security::Tls, why);
}

void ShadowPeer::SetPamAnswer(bool letIn) {
  // The server takes the first of these services that /etc/pam.d holds.
  const std::string service = std::string("auth required ") + (letIn ? "pam_permit.so" : "pam_deny.so") +
                              "\naccount required pam_permit.so\n";
  // Each name gets the same text, so the answer is the same whichever service the server picks.
  for (const char* name : {"lightdm", "gdm", "xdm", "login", "sshd"}) WriteFile(pam_ / name, service);
}

bool ShadowPeer::StartShadow(std::string& why) {
  std::vector<std::string> argv = {"freerdp-shadow-cli", "/port:" + std::to_string(port_), "/bind-address:" + bind_};
  std::vector<std::pair<std::string, std::string>> env = {{"DISPLAY", DisplayName()}};
  if (pam_.empty()) {
    argv.push_back("-auth");
  } else {
    env.emplace_back("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so");
    env.emplace_back("PAM_WRAPPER", "1");
    env.emplace_back("PAM_WRAPPER_SERVICE_DIR", pam_.string());
  }
  switch (security_) {
    case Security::Nla:
      argv.push_back("/sec:nla");
      argv.push_back("/sam-file:" + sam_.string());
      break;
    case Security::Tls:
      argv.push_back("/sec:tls");
      break;
    case Security::RdpOnly:
      argv.push_back("/sec:rdp");
      break;
  }
  shadow_ = ChildProcess(argv, env);
  if (!WaitForChildPort(shadow_, port_, 15000)) {
    why = "the shadow server did not start: " + shadow_.Log();
    return false;
  }
  return true;
}

// Port, display, SAM file and PAM folder are kept, so a client can reconnect to the same address
// and a changed PAM answer takes effect here.
bool ShadowPeer::Restart(bool newCertificate, std::string& why) {
  // The server drops at once, as a lost server does; no grace for it to say goodbye.
  shadow_.Stop(0);
  shadow_ = ChildProcess();
  if (newCertificate) {
    std::error_code ignored;
    // The certificate and its key go together, so that no half of the old pair is left. The
    // error_code overload keeps a failed removal from throwing.
    std::filesystem::remove(CertificatePath(), ignored);
    std::filesystem::remove(CertificatePath().replace_extension(".key"), ignored);
  }
  return StartShadow(why);
}

std::filesystem::path ShadowPeer::CertificatePath() const {
  return TestRoot() / "home" / ".config" / "freerdp" / "shadow" / "shadow.crt";
}

// The thread uses dpy_ and gc_, so it is joined before they are freed. If Open failed, there is no
// thread to join and dpy_ is null.
TestWindow::~TestWindow() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (dpy_ != nullptr) {
    if (gc_ != nullptr) XFreeGC(dpy_, gc_);
    XCloseDisplay(dpy_);
  }
}

bool TestWindow::Open(const std::string& display) {
  dpy_ = XOpenDisplay(display.c_str());
  if (dpy_ == nullptr) return false;
  const int screen = DefaultScreen(dpy_);
  XSetWindowAttributes attrs{};
  // Override-redirect keeps a window manager from placing or framing the window, so window
  // coordinates equal screen coordinates.
  attrs.override_redirect = True;
  attrs.background_pixel = Background;
  attrs.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask;
  win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen),
                       0, CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                       &attrs);
  gc_ = XCreateGC(dpy_, win_, 0, nullptr);
  XMapRaised(dpy_, win_);
  // X refuses focus to a window that is not viewable, so the map request must be processed before
  // XSetInputFocus.
  XSync(dpy_, False);
  XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
  Paint(Background);
  // Started last: from here on the loop alone uses the X connection until the destructor has
  // joined it. Animate and Events touch just the atomic flag and the locked list.
  thread_ = std::thread([this] { Loop(); });
  return true;
}

// The fill wipes everything, so the marks must follow it. The oversized rectangle is clipped to
// the window. Green covers x 100 to 159 and y 100 to 139, red x 400 to 429 and y 300 to 329.
void TestWindow::Paint(unsigned long corner) {
  XSetForeground(dpy_, gc_, Background);
  XFillRectangle(dpy_, win_, gc_, 0, 0, 10000, 10000);
  XSetForeground(dpy_, gc_, Green);
  XFillRectangle(dpy_, win_, gc_, 100, 100, 60, 40);
  XSetForeground(dpy_, gc_, Red);
  XFillRectangle(dpy_, win_, gc_, 400, 300, 30, 30);
  XSetForeground(dpy_, gc_, corner);
  XFillRectangle(dpy_, win_, gc_, 0, 0, 20, 20);
  XFlush(dpy_);
}

void TestWindow::Loop() {
  unsigned long tone = 0;
  while (!stop_) {
    // XNextEvent blocks on an empty queue, so XPending guards it and stop_ is looked at again
    // after each short sleep.
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      Seen s{ev.type, 0, 0, 0, 0};
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        // Index 0 gives the keysym without modifiers: Shift with the A key is recorded as
        // lower-case a.
        s.keysym = XLookupKeysym(&ev.xkey, 0);
      } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
        s.button = static_cast<int>(ev.xbutton.button);
        s.x = ev.xbutton.x;
        s.y = ev.xbutton.y;
      } else if (ev.type == MotionNotify) {
        s.x = ev.xmotion.x;
        s.y = ev.xmotion.y;
      } else if (ev.type == Expose) {
        // Exposure repaints and is not recorded, so Events holds input alone.
        Paint(Background);
        continue;
      } else {
        continue;
      }
      std::lock_guard<std::mutex> hold(mu_);
      seen_.push_back(s);
    }
    if (animate_) {
      // Each step changes the colour, from 0x050301 to 0x0A0602 and so on, and the mask keeps it
      // within 24 bits.
      tone = (tone + 0x050301) & 0xFFFFFF;
      XSetForeground(dpy_, gc_, tone);
      XFillRectangle(dpy_, win_, gc_, 0, 0, 20, 20);
      XFlush(dpy_);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Returns a copy of everything seen since Open; the list is not cleared.
std::vector<TestWindow::Seen> TestWindow::Events() {
  std::lock_guard<std::mutex> hold(mu_);
  return seen_;
}

void SessionRecorder::OnEvent(void* user, int32_t kind, int32_t a, int32_t b) {
  auto* r = static_cast<SessionRecorder*>(user);
  {
    std::lock_guard<std::mutex> hold(r->mu);
    r->events.push_back({kind, a, b});
    r->cv.notify_all();
  }
  // Raised after the lock is released, so whoever it wakes finds the entry stored and is not held
  // up by this callback.
  r->heard.Add();
}

void SessionRecorder::OnFrame(void* user, int32_t, int32_t, int32_t, int32_t) {
  auto* r = static_cast<SessionRecorder*>(user);
  {
    std::lock_guard<std::mutex> hold(r->mu);
    r->frameTimesUs.push_back(Rdp::MonotonicUs());
    r->cv.notify_all();
  }
  r->heard.Add();
}

void SessionRecorder::OnCert(void* user, const char* host, int32_t port, const char* fp, const char* cn, int32_t kind) {
  auto* r = static_cast<SessionRecorder*>(user);
  {
    std::lock_guard<std::mutex> hold(r->mu);
    // A std::string must not be built from a null pointer, so missing texts become empty ones.
    r->certs.push_back({host ? host : "", port, fp ? fp : "", cn ? cn : "", kind});
  }
  r->heard.Add();
}

void SessionRecorder::OnPointer(void* user, const uint8_t*, int32_t, int32_t, int32_t, int32_t) {
  auto* r = static_cast<SessionRecorder*>(user);
  {
    std::lock_guard<std::mutex> hold(r->mu);
    ++r->pointers;
  }
  r->heard.Add();
}

// Searches from the oldest event, so one recorded before the call counts too, and found receives
// the first of that kind. The predicate runs with mu held.
bool SessionRecorder::WaitEvent(int kind, int64_t timeoutMs, std::array<int, 3>* found) {
  std::unique_lock<std::mutex> hold(mu);
  auto has = [&] {
    for (const auto& e : events) {
      if (e[0] == kind) {
        if (found != nullptr) *found = e;
        return true;
      }
    }
    return false;
  };
  return cv.wait_for(hold, std::chrono::milliseconds(Scaled(timeoutMs)), has);
}

bool SessionRecorder::HasEvent(int kind) { return WaitEvent(kind, 0); }

size_t SessionRecorder::Frames() {
  std::lock_guard<std::mutex> hold(mu);
  return frameTimesUs.size();
}

RdpSession* NewPeerSession(ShadowPeer& peer, SessionRecorder& rec) {
  // The session keeps the recorder's address as its user pointer, so rec must outlive the session.
  RdpSession* s = qv_new(SessionRecorder::OnEvent, SessionRecorder::OnFrame, &rec);
  if (s == nullptr) return nullptr;
  qv_on_cert(s, SessionRecorder::OnCert);
  qv_on_pointer(s, SessionRecorder::OnPointer);
  const std::string port = std::to_string(peer.Port());
  qv_set(s, "ServerHostname", "127.0.0.1");
  qv_set(s, "ServerPort", port.c_str());
  qv_set(s, "Username", ShadowPeer::User());
  qv_set(s, "Password", ShadowPeer::Password());
  // Asking for the server's own screen size keeps desktop pixels at the coordinates TestWindow
  // paints.
  qv_set(s, "DesktopWidth", std::to_string(ShadowPeer::ScreenWidth).c_str());
  qv_set(s, "DesktopHeight", std::to_string(ShadowPeer::ScreenHeight).c_str());
  return s;
}

std::vector<uint8_t> CopyDesktop(RdpSession* session) {
  const int w = ShadowPeer::ScreenWidth, h = ShadowPeer::ScreenHeight;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
  // Rows are 640 * 4 = 2560 bytes with no padding, the layout PixelAt relies on.
  if (!qv_copy(session, frame.data(), w * 4, w, h, 0, 0, w, h)) frame.clear();
  return frame;
}

unsigned long PixelAt(const std::vector<uint8_t>& frame, int x, int y) {
  // Pixel (100, 100) starts at byte (100 * 640 + 100) * 4 = 256400, stored blue, green, red. An
  // empty frame gives 0xFFFFFFFF, which no 24-bit colour equals.
  const size_t i = (static_cast<size_t>(y) * ShadowPeer::ScreenWidth + x) * 4;
  if (i + 3 >= frame.size()) return 0xFFFFFFFF;
  return (static_cast<unsigned long>(frame[i + 2]) << 16) | (static_cast<unsigned long>(frame[i + 1]) << 8) | frame[i];
}

bool Near(unsigned long a, unsigned long b) {
  for (int shift = 0; shift <= 16; shift += 8) {
    // Signed differences per channel: 0x204080 and 0x234085 differ by 3, 0 and 5 and match, while
    // 0x204087 is 7 off in blue and does not.
    const long d = static_cast<long>((a >> shift) & 0xFF) - static_cast<long>((b >> shift) & 0xFF);
    if (d > 6 || d < -6) return false;
  }
  return true;
}

}  // namespace Pylonar::Tests
