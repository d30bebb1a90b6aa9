// Monitor targets on a two-monitor Xvfb: the media library's monitor rectangles decide what a
// monitor target captures and on which monitor a target window lies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/game/capture_target.h"
#include "testsupport/helpers.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Pylonar::Web::Game {
namespace {

using N = Companion::ScreenStreamNative;

// The monitors as the media library reads them; one window of the test's own.
class LibraryMonitors final : public TargetDesk {
 public:
  explicit LibraryMonitors(Display* d) : d_(d) {}
  int MonitorCount() override {
    int n = 0;
    N::Rect r;
    while (n < 16 && N::qvs_monitor_rect(n, &r)) ++n;
    return std::max(n, 1);
  }
  std::optional<Rect> MonitorRect(int i) override {
    N::Rect r;
    if (!N::qvs_monitor_rect(i, &r)) return std::nullopt;
    return Rect{r.x, r.y, r.width, r.height};
  }
  std::optional<Rect> WindowRect(uint64_t w) override {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d_, static_cast<Window>(w), &a)) return std::nullopt;
    return Rect{a.x, a.y, a.width, a.height};
  }
  std::string WindowTitle(uint64_t) override { return "game"; }

 private:
  Display* d_;
};

TEST(CaptureTargetOnXvfb, MonitorAndWindowTargetsPickTheirMonitor) {
#ifndef PYLONAR_STREAM_LIBRARY
  GTEST_SKIP() << "the media library is not built";
#else
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("3840x1080x24", &why)) GTEST_SKIP() << why;
  setenv("DISPLAY", xvfb.Name().c_str(), 1);
  N::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  Display* d = XOpenDisplay(xvfb.Name().c_str());
  ASSERT_TRUE(d);
  XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
  ASSERT_TRUE(res && res->noutput > 0);
  const RROutput output = res->outputs[0];
  XRRFreeScreenResources(res);
  for (int i = 0; i < 2; ++i) {
    XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
    m->name = XInternAtom(d, i == 0 ? "LEFT" : "RIGHT", False);
    m->primary = i == 0;
    m->x = i * 1920;
    m->width = 1920;
    m->height = 1080;
    m->mwidth = 500;
    m->mheight = 300;
    if (i == 0) m->outputs[0] = output;
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
  }
  XSync(d, False);
  auto desk = std::make_shared<LibraryMonitors>(d);
  ASSERT_EQ(desk->MonitorCount(), 2);
  int right = -1;
  for (int i = 0; i < 2; ++i)
    if (desk->MonitorRect(i)->x == 1920) right = i;
  ASSERT_GE(right, 0) << "the library does not see the right monitor";

  TargetSession s;
  s.supportSession = [] { return true; };
  CaptureTarget one(s, desk, "mon:" + std::to_string(right));
  EXPECT_EQ(one.MonitorToCapture(1 - right), right);
  EXPECT_EQ(one.MonitorList(1).first, Json::array({0}));
  CaptureTarget five(s, desk, "mon:5");
  EXPECT_EQ(five.MonitorToCapture(1 - right), 1 - right) << "out of range: the current monitor";

  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 2200, 100, 400, 300, 0, 0, 0);
  XSync(d, False);
  CaptureTarget t(s, desk);
  EXPECT_EQ(t.MonitorOfWindow(w), right);
  XMoveWindow(d, w, 100, 100);
  XSync(d, False);
  EXPECT_EQ(t.MonitorOfWindow(w), 1 - right);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
#endif
}

}  // namespace
}  // namespace Pylonar::Web::Game
