// Tests: a private Xvfb with openbox, and a small X client of the test's own that shows
// windows and popups for other processes (each window names a stand-in process by its
// _NET_WM_PID: a `sleep` started for it, so its image path is real).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/serve/windows/x_windows.h"
#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

// Last: its macros clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Companion {

namespace T = Pylonar::Tests;

// A process that only waits, run from a copy of sleep in `folder` (or the system's).
class StandIn {
 public:
  explicit StandIn(const std::filesystem::path& folder = {}) {
    std::string program = "/bin/sleep";
    if (!folder.empty()) {
      std::filesystem::create_directories(folder);
      program = (folder / "game-bin").string();
      std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Until the program runs, the image path is this test's own.
    for (int i = 0; i < 500; ++i) {
      char buf[1024];
      const ssize_t n = readlink(("/proc/" + std::to_string(pid_) + "/exe").c_str(), buf, sizeof buf);
      if (n > 0 && std::string(buf, static_cast<size_t>(n)) == std::filesystem::canonical(program).string()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint32_t Pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_ = -1;
};

class TestClient {
 public:
  struct Look {
    int x = 40, y = 40, width = 300, height = 200;
    std::string title = "window";
    std::string cls = "Testwindow";
    uint32_t pid = 0;
    Window owner = 0;
    bool tool = false, popup = false, icon = false;
    // The manager's frame, not the window inside it, gets this size.
    bool exactFrame = false;
    unsigned long colour = 0x3366cc;
  };

  explicit TestClient(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (d_) thread_ = std::thread([this] { Loop(); });
  }
  ~TestClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool Ok() const { return d_ != nullptr; }

  Window Show(const Look& s) {
    std::lock_guard<std::mutex> hold(lock_);
    XSetWindowAttributes a{};
    a.override_redirect = s.popup ? True : False;
    a.background_pixel = s.colour;
    a.event_mask = ExposureMask | StructureNotifyMask;
    const Window w = XCreateWindow(d_, DefaultRootWindow(d_), s.x, s.y, static_cast<unsigned>(s.width),
                                   static_cast<unsigned>(s.height), 0, 24, InputOutput,
                                   DefaultVisual(d_, DefaultScreen(d_)), CWOverrideRedirect | CWBackPixel | CWEventMask,
                                   &a);
    if (!s.title.empty()) {
      XStoreName(d_, w, s.title.c_str());
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(s.title.data()),
                      static_cast<int>(s.title.size()));
    }
    XClassHint hint;
    std::string name = "test";
    hint.res_name = name.data();
    std::string cls = s.cls;
    hint.res_class = cls.data();
    XSetClassHint(d_, w, &hint);
    const long pid = s.pid;
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (s.owner) XSetTransientForHint(d_, w, s.owner);
    if (s.tool) {
      const long type = static_cast<long>(XInternAtom(d_, "_NET_WM_WINDOW_TYPE_UTILITY", False));
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&type), 1);
    }
    if (s.icon) {
      std::vector<long> icon = {16, 16};
      for (int i = 0; i < 256; ++i) icon.push_back(static_cast<long>(0xFFFF0000u));
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
    }
    // Position and size as asked (the manager honours user-specified ones).
    XSizeHints sh{};
    sh.flags = USPosition | USSize;
    sh.x = s.x, sh.y = s.y, sh.width = s.width, sh.height = s.height;
    XSetWMNormalHints(d_, w, &sh);
    XMapRaised(d_, w);
    XSync(d_, False);
    colours_[w] = s.colour;
    return w;
  }

  void Close(Window w) {
    std::lock_guard<std::mutex> hold(lock_);
    XDestroyWindow(d_, w);
    colours_.erase(w);
    XSync(d_, False);
  }
  void Resize(Window w, int width, int height) {
    std::lock_guard<std::mutex> hold(lock_);
    XResizeWindow(d_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(d_, False);
  }
  // The manager's border widths (left, right, top, bottom), once it has set them.
  bool FrameExtents(Window w, std::array<long, 4>* out) {
    std::lock_guard<std::mutex> hold(lock_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = XGetWindowProperty(d_, w, XInternAtom(d_, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL,
                                       &type, &format, &count, &after, &data) == Success &&
                    type == XA_CARDINAL && format == 32 && count == 4;
    if (ok) {
      const long* v = reinterpret_cast<const long*>(data);
      for (size_t i = 0; i < 4; ++i) (*out)[i] = v[i];
    }
    if (data) XFree(data);
    return ok;
  }
  void Iconify(Window w) {
    std::lock_guard<std::mutex> hold(lock_);
    XIconifyWindow(d_, w, DefaultScreen(d_));
    XSync(d_, False);
  }
  void Paint(Window w, unsigned long colour) {
    std::lock_guard<std::mutex> hold(lock_);
    colours_[w] = colour;
    XSetWindowBackground(d_, w, colour);
    XClearWindow(d_, w);
    XSync(d_, False);
  }
  void Activate(Window w) {
    std::lock_guard<std::mutex> hold(lock_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d_, False);
  }
  void SetOwnPid(Window w) {
    std::lock_guard<std::mutex> hold(lock_);
    const long pid = getpid();
    XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XSync(d_, False);
  }

 private:
  void Loop() {
    while (!stop_) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        while (XPending(d_)) {
          XEvent e;
          XNextEvent(d_, &e);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Display* d_ = nullptr;
  std::mutex lock_;
  std::map<Window, unsigned long> colours_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits (real time, bounded) until the window manager or server state says so.
template <typename F>
bool Eventually(F f, int64_t ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(T::Scaled(ms));
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!T::FindTool("openbox")) GTEST_SKIP() << "needs openbox, which is not installed";
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    wm_ = T::ChildProcess({"openbox", "--sm-disable"}, {{"DISPLAY", x_.Name()}});
    ASSERT_TRUE(T::WaitForWindowManager(x_.Name(), &why)) << why << "\n" << wm_.Log();
    XWindows::UseDisplay(x_.Name());
    client_ = std::make_unique<TestClient>(x_.Name());
    ASSERT_TRUE(client_->Ok());
  }
  void TearDown() override { client_.reset(); }

  // Shows a window and waits until the manager lists it.
  Window Show(TestClient::Look s) {
    const Window w = client_->Show(s);
    if (!s.popup) {
      EXPECT_TRUE(Eventually([&] {
        bool listed = false;
        for (auto t : XWindows::TopLevel()) listed = listed || t == w;
        return listed && XWindows::Visible(w) && XWindows::FrameRect(w);
      })) << "the manager did not take window " << s.title;
      if (s.exactFrame) {
        // The borders the manager says it draws; the window's own size is read back only once
        // the manager has settled it, so the sum is taken from the borders alone.
        std::array<long, 4> ext{};
        EXPECT_TRUE(Eventually([&] { return client_->FrameExtents(w, &ext); }))
            << "the manager did not say the borders of " << s.title;
        const int width = s.width - static_cast<int>(ext[0] + ext[1]);
        const int height = s.height - static_cast<int>(ext[2] + ext[3]);
        // A busy manager can take a first resize while it still sets the window up, and then
        // apply its own: ask again until the frame has the size.
        bool sized = false;
        for (int ask = 0; ask < 10 && !sized; ++ask) {
          client_->Resize(w, width, height);
          sized = Eventually([&] {
            const auto r = XWindows::FrameRect(w);
            return r && r->Width() == s.width && r->Height() == s.height;
          }, 1000);
        }
        EXPECT_TRUE(sized) << "the frame of " << s.title << " did not get its size";
      }
    } else {
      EXPECT_TRUE(Eventually([&] { return XWindows::Visible(w); }));
    }
    return w;
  }

  T::XvfbDisplay x_;
  T::ChildProcess wm_;
  std::unique_ptr<TestClient> client_;
};

}  // namespace Pylonar::Companion
