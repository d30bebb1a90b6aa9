// Input over the Secure socket reaches the X display: a recording X client on Xvfb sees
// what the requests injected.
#include "service/input_inject.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "service/helper_test_sessions.h"
#include "service/secure_pipe.h"
#include "service/service_paths.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

// Last: Xlib's macros (None, Bool, Status ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Service {
namespace {
namespace fs = std::filesystem;

// A window over the whole screen with the input focus that records key, button and
// pointer events as text ("key-press a", "button-press 1", "motion 512 384").
class XRecorder {
 public:
  explicit XRecorder(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr) return;
    int screen = DefaultScreen(dpy_);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen),
                               DisplayHeight(dpy_, screen), 0, 0, 0);
    XSelectInput(dpy_, win_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ExposureMask);
    XMapRaised(dpy_, win_);
    XSync(dpy_, False);
    // Mapped before the focus can be set on it.
    Tests::WaitUntil([&] {
      XWindowAttributes a;
      XGetWindowAttributes(dpy_, win_, &a);
      return a.map_state == IsViewable;
    });
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { Run(); });
  }
  ~XRecorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool Ok() const { return dpy_ != nullptr; }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool Has(const std::string& e) {
    std::lock_guard lock(mu_);
    return std::find(events_.begin(), events_.end(), e) != events_.end();
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // Raised after each event is recorded.
  Tests::EventCount recorded;

 private:
  void Run() {
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        std::string e;
        switch (ev.type) {
          case KeyPress:
          case KeyRelease: {
            const char* name = XKeysymToString(XLookupKeysym(&ev.xkey, 0));
            e = std::string(ev.type == KeyPress ? "key-press " : "key-release ") + (name ? name : "?");
            break;
          }
          case ButtonPress:
          case ButtonRelease:
            e = std::string(ev.type == ButtonPress ? "button-press " : "button-release ") + std::to_string(ev.xbutton.button);
            break;
          case MotionNotify:
            e = "motion " + std::to_string(ev.xmotion.x_root) + " " + std::to_string(ev.xmotion.y_root);
            break;
          default:
            continue;
        }
        {
          std::lock_guard lock(mu_);
          events_.push_back(e);
        }
        recorded.Add();
      }
      // Sleeps until the X server sends something (or a moment passes, to see stop_).
      pollfd x{ConnectionNumber(dpy_), POLLIN, 0};
      ::poll(&x, 1, 50);
    }
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

std::string Event(uint8_t kind, uint8_t down, uint8_t sub, uint8_t ext, int32_t x, int32_t y, uint16_t vk) {
  InputEvent e{kind, down, sub, ext, x, y, vk};
  uint8_t b[InputEventBytes];
  e.Write(b);
  return "I" + std::string(reinterpret_cast<char*>(b), sizeof b);
}

TEST(InputInjectTest, RequestsReachAnXClientOnTheSessionsDisplay) {
  PYLONAR_REQUIRE_TOOL("Xvfb");
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
  ::setenv("DISPLAY", xvfb.Name().c_str(), 1);
  XRecorder rec(xvfb.Name());
  ASSERT_TRUE(rec.Ok());

  ::setenv("PYLONAR_SERVICE_ROOT", Tests::TestRoot().c_str(), 1);
  Tests::TableSessions sessions;
  sessions.sessions[5] = {SessionActive, "alice", 0};
  sessions.SetProcessSession(::getpid(), 5);
  Tests::LogRecord log;
  auto target = MakeXTestTarget();
  SecureInput input(*target, log.Fn());
  ConsoleMoves moves(sessions, log.Fn());
  SecurePipeConfig c;
  c.appSession = 5;
  c.privileged = true;
  c.appPath = OwnExePath();
  c.sessionUid = 0;
  c.socketPath = (Tests::MakeTempDir("sock") / SecurePipeName).string();
  SecurePipeServer server(c, sessions, input, moves, {}, log.Fn());
  ASSERT_TRUE(server.Start());
  auto s = Sys::UnixStream::Connect(c.socketPath, 2000);
  ASSERT_TRUE(s.Valid());

  // Not armed: nothing reaches the display.
  ASSERT_TRUE(s.WriteAll(Event(KeyInput, 1, 0, 0, 0, 0, 'Q') + Event(KeyInput, 0, 0, 0, 0, 0, 'Q'), 1000));
  ASSERT_TRUE(s.WriteAll("A", 1000));
  struct Step {
    const char* what;
    std::string request;
    std::string seen;
  };
  const std::vector<Step> steps = {
      {"absolute move to the middle", Event(MoveAbsoluteInput, 0, 0, 0, 32768, 32768, 0), "motion 511 383"},
      {"relative move", Event(MoveRelativeInput, 0, 0, 0, 10, -3, 0), "motion 521 380"},
      {"left button (sub-kind 7)", Event(ButtonInput, 1, 7, 0, 0, 0, 0), "button-press 1"},
      {"left button up", Event(ButtonInput, 0, 7, 0, 0, 0, 0), "button-release 1"},
      {"right button", Event(ButtonInput, 1, 2, 0, 0, 0, 0), "button-press 3"},
      {"wheel one notch down", Event(WheelInput, 0, 0, 0, -120, 0, 0), "button-press 5"},
      {"wheel one notch left", Event(WheelInput, 0, 1, 0, -120, 0, 0), "button-press 6"},
      {"key A", Event(KeyInput, 1, 0, 0, 0, 0, 'A'), "key-press a"},
      {"key A up", Event(KeyInput, 0, 0, 0, 0, 0, 'A'), "key-release a"},
      {"right Ctrl down", Event(KeyInput, 1, 0, 1, 0, 0, 0xA3), "key-press Control_R"},
      {"right Ctrl up (extended)", Event(KeyInput, 0, 0, 1, 0, 0, 0xA3), "key-release Control_R"},
      {"left Ctrl down", Event(KeyInput, 1, 0, 0, 0, 0, 0xA2), "key-press Control_L"},
      {"modifiers released (B)", "B", "key-release Control_L"},
  };
  for (const Step& st : steps) {
    ASSERT_TRUE(s.WriteAll(st.request, 1000)) << st.what;
    EXPECT_TRUE(rec.recorded.WaitUntil([&] { return rec.Has(st.seen); }, 5000)) << st.what << "\n" << testing::PrintToString(rec.Events());
  }
  // Kind 5 injects nothing and keeps the connection.
  ASSERT_TRUE(s.WriteAll(Event(5, 1, 0, 0, 0, 0, 'Z'), 1000));
  ASSERT_TRUE(s.WriteAll(Event(KeyInput, 1, 0, 0, 0, 0, 'W') + Event(KeyInput, 0, 0, 0, 0, 0, 'W'), 1000));
  EXPECT_TRUE(rec.recorded.WaitUntil([&] { return rec.Has("key-release w"); }, 5000));
  EXPECT_FALSE(rec.Has("key-press q")) << "an unarmed connection injects nothing";
  EXPECT_FALSE(rec.Has("key-press z"));
  EXPECT_EQ(log.Count("inject-press-ok 1"), 1u);
}

}  // namespace
}  // namespace Pylonar::Service
