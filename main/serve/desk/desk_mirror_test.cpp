// The monitor list and the mirror: the rules of their sizes and pauses, and the pictures of two
// RandR monitors of a private Xvfb.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include "main/serve/desk/desk_fixture.h"
#include "main/serve/listener/device_session.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "main/base/sealing.h"

// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Pylonar::Tests {
namespace {

TEST(DeskMirrorRules, PictureSizesAndPauses) {
  const MonitorRect uhd{0, 0, 3840, 2160, true};
  EXPECT_EQ(DeskMirror::PictureSize(uhd, 1280), std::make_pair(1280, 720));
  EXPECT_EQ(DeskMirror::PictureSize(uhd, 320), std::make_pair(320, 180));
  EXPECT_EQ(DeskMirror::PictureSize({0, 0, 800, 600, false}, 1280), std::make_pair(800, 600));
  const auto lan = CompanionHost::Link::BudgetFor(CompanionHost::Link::LanLabel, false).byteBudget;
  const auto relay = CompanionHost::Link::BudgetFor(CompanionHost::Link::RelayLabel, false).byteBudget;
  EXPECT_EQ(DeskMirror::Pause(150'000, lan), 250);
  EXPECT_EQ(DeskMirror::Pause(150'000, relay), 1000);
  EXPECT_EQ(DeskMirror::Pause(400'000, relay), 2000);
}

// Two RandR monitors side by side on a private Xvfb, the right one primary.
class DeskOnXvfb : public DeskFixture {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb.Start("3840x2160x24", &why)) GTEST_SKIP() << "Xvfb did not start: " << why;
    DeskFixture::SetUp();
    d = XOpenDisplay(xvfb.Name().c_str());
    ASSERT_NE(d, nullptr);
    XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
    ASSERT_TRUE(res && res->noutput > 0);
    const RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    for (int i = 0; i < 2; ++i) {
      XRRMonitorInfo* m = XRRAllocateMonitor(d, i == 0 ? 1 : 0);
      m->name = XInternAtom(d, i == 0 ? "RIGHT" : "LEFT", False);
      m->primary = i == 0;
      m->x = i == 0 ? 1920 : 0;
      m->width = 1920;
      m->height = i == 0 ? 1080 : 2160;
      m->mwidth = 500;
      m->mheight = 300;
      if (i == 0) m->outputs[0] = output;
      XRRSetMonitor(d, DefaultRootWindow(d), m);
      XRRFreeMonitors(m);
    }
    XSync(d, False);
    n->screen = std::make_shared<DeskScreen>(xvfb.Name());
  }
  void TearDown() override {
    if (d) XCloseDisplay(d);
    if (desk) DeskFixture::TearDown();
  }
  // Paints the root window a solid colour.
  void Paint(unsigned long pixel) {
    XSetWindowBackground(d, DefaultRootWindow(d), pixel);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }
  std::vector<Json> Sent(const std::string& kind) {
    std::vector<Json> out;
    for (auto& m : sent)
      if (m["type"] == kind) out.push_back(m);
    return out;
  }
  XvfbDisplay xvfb;
  Display* d = nullptr;
};

TEST_F(DeskOnXvfb, RandrGivesTheMonitorListAndAnIndexOutOfRangeSelectsAll) {
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "monitors"}});
  auto lists = Sent("monitors");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0]["list"], Json::parse(R"([{"index":0,"x":0,"y":0,"width":1920,"height":2160,"primary":false},
                                              {"index":1,"x":1920,"y":0,"width":1920,"height":1080,"primary":true}])"));
  EXPECT_EQ(lists[0]["selected"], 1);  // the primary one
  EXPECT_EQ(Sent("monitor-size").back(), Json({{"type", "monitor-size"}, {"width", 1920}, {"height", 1080}}));
  Do({{"type", "select-monitor"}, {"index", 7}});
  EXPECT_EQ(Sent("monitors").back()["selected"], -1);
  EXPECT_EQ(Sent("monitor-size").back(), Json({{"type", "monitor-size"}, {"width", 3840}, {"height", 2160}}));
  // A pointer at the right edge of the primary monitor lands on its last column.
  Do({{"type", "select-monitor"}, {"index", 1}});
  calls.lines.clear();
  Do({{"type", "desk-pointer"}, {"x", 1.0}, {"y", 0.0}, {"phase", 1}});
  EXPECT_EQ(calls.lines, std::vector<std::string>{"Mouse down left 3839,0 0"});
}

TEST_F(DeskOnXvfb, MirrorPicturesHaveTheGivenSizesAndPauses) {
  Tests::ScopedFakeClock clock;
  Paint(0x336699);
  Do({{"type", "open-view"}, {"id", "desktop"}, {"mode", "monitors"}});
  Do({{"type", "select-monitor"}, {"index", -1}});  // the whole 3840 x 2160 screen
  Do({{"type", "mirror"}, {"on", true}});
  clock->Advance(0);
  ASSERT_EQ(Sent("mirror-size").size(), 1u);
  EXPECT_EQ(Sent("mirror-size")[0], Json({{"type", "mirror-size"}, {"width", 1280}, {"height", 720}}));
  auto frames = Sent("mirror-frame");
  ASSERT_EQ(frames.size(), 1u);
  const auto jpeg = *Base::Sealing::Base64Decode(frames[0]["picture"].get<std::string>());
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &space), 0);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(1280, 720));
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  ASSERT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  EXPECT_NEAR(rgb[(360 * 1280 + 640) * 3 + 0], 0x33, 4);
  EXPECT_NEAR(rgb[(360 * 1280 + 640) * 3 + 2], 0x99, 4);
  // A small picture on the LAN budget: the shortest pause; an unchanged screen sends nothing.
  clock->Advance(249);
  EXPECT_EQ(Sent("mirror-frame").size(), 1u);
  clock->Advance(1);
  EXPECT_EQ(Sent("mirror-frame").size(), 1u);
  Paint(0x993311);
  clock->Advance(250);
  EXPECT_EQ(Sent("mirror-frame").size(), 2u);
  // On a tiny budget the pause grows to its ceiling.
  budget = {1, 50, 33};
  Paint(0x119933);
  clock->Advance(250);
  ASSERT_EQ(Sent("mirror-frame").size(), 3u);
  Paint(0x000000);
  clock->Advance(1999);
  EXPECT_EQ(Sent("mirror-frame").size(), 3u);
  clock->Advance(1);
  EXPECT_EQ(Sent("mirror-frame").size(), 4u);
  // A size below the floor gives 320 x 180 pictures; off stops the pictures.
  Do({{"type", "mirror"}, {"on", true}, {"size", 100}});
  clock->Advance(0);
  EXPECT_EQ(Sent("mirror-size").back(), Json({{"type", "mirror-size"}, {"width", 320}, {"height", 180}}));
  Do({{"type", "mirror"}, {"on", false}});
  const size_t count = Sent("mirror-frame").size();
  Paint(0xffffff);
  clock->Advance(5000);
  EXPECT_EQ(Sent("mirror-frame").size(), count);
  EXPECT_FALSE(desk->Mirror().Running());
}

}  // namespace
}  // namespace Pylonar::Tests
