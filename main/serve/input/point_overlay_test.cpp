#include <gtest/gtest.h>

#include "main/serve/input/point_overlay.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Pylonar::Companion {
namespace {

uint32_t Alpha(uint32_t px) { return px >> 24; }

OverlayCanvas Blank(int32_t l, int32_t t, int32_t w, int32_t h) {
  OverlayCanvas c{l, t, w, h, {}};
  c.pixels.assign(static_cast<size_t>(w) * h, 0);
  return c;
}

TEST(PointOverlay, BlendIsPremultipliedAndRounded) {
  uint32_t px = 0;
  PointOverlay::Blend(px, 1, 0.5, 0xFF4D4F);
  // 255*0.5 = 127.5 rounds half up to 128; 0x4D*0.5 = 38.5 -> 39; 0x4F*0.5 = 39.5 -> 40.
  EXPECT_EQ(px, 0x80802728u);
  uint32_t over = px;
  PointOverlay::Blend(over, 1, 0.5, 0xFFFFFF);
  // 255*0.5 + 128*0.5 = 128 + 64; alpha 128 + 64.
  EXPECT_EQ(over, (192u << 24) | (192u << 16) | (148u << 8) | 148u);
  uint32_t faint = 0x12345678;
  PointOverlay::Blend(faint, 0.003, 1, 0xFFFFFF);
  EXPECT_EQ(faint, 0x12345678u);
  uint32_t full = 0x11111111;
  PointOverlay::Blend(full, 3, 1, 0x1F1F1F);
  EXPECT_EQ(full, 0xFF1F1F1Fu);
}

TEST(PointOverlay, DiskRingAndSegmentCoverage) {
  auto c = Blank(0, 0, 40, 40);
  PointOverlay::Disk(c, 20, 20, 6, 1, 0xFFFFFF);
  EXPECT_EQ(Alpha(c.At(20, 20)), 255u);
  EXPECT_EQ(Alpha(c.At(26, 20)), 128u);  // distance 6: coverage 0.5
  EXPECT_EQ(Alpha(c.At(27, 20)), 0u);
  EXPECT_EQ(Alpha(c.At(3, 3)), 0u);
  auto r = Blank(0, 0, 60, 60);
  PointOverlay::Ring(r, 30, 30, 12, 2, 1, 0xFFFFFF);
  EXPECT_EQ(Alpha(r.At(30, 30)), 0u);
  EXPECT_EQ(Alpha(r.At(42, 30)), 255u);
  EXPECT_EQ(Alpha(r.At(44, 30)), 128u);  // |14 - 12| = 2: coverage 0.5
  EXPECT_EQ(Alpha(r.At(45, 30)), 0u);
  auto s = Blank(0, 0, 40, 20);
  PointOverlay::Segment(s, 5, 10, 30, 10, 3.5, 0.9, 0x4096FF);
  EXPECT_EQ(Alpha(s.At(17, 10)), 230u);  // inside: 0.9
  EXPECT_EQ(Alpha(s.At(17, 14)), 0u);    // 4 away: 3.5 + 0.5 - 4 = 0
  EXPECT_EQ(Alpha(s.At(1, 10)), 0u);     // past the start
  EXPECT_EQ(Alpha(s.At(2, 10)), 230u);   // 3 before the start: still inside the round end
  // A zero-length segment is its start point; nothing outside the canvas is touched.
  auto z = Blank(10, 10, 5, 5);
  PointOverlay::Segment(z, 0, 0, 0, 0, 20, 1, 0xFFFFFF);
  EXPECT_EQ(Alpha(z.At(10, 10)), 255u);
}

TEST(PointOverlay, RequestReaders) {
  using J = nlohmann::json;
  EXPECT_EQ(PointOverlay::ColorOf(J{{"c", 3}}, "c"), 0x1F1F1Fu);
  EXPECT_EQ(PointOverlay::ColorOf(J{{"c", 4}}, "c"), 0xFF4D4Fu);
  EXPECT_EQ(PointOverlay::ColorOf(J::object(), "c"), 0xFF4D4Fu);
  EXPECT_TRUE(PointOverlay::StickyOf(J{{"s", true}}, "s"));
  EXPECT_FALSE(PointOverlay::StickyOf(J{{"s", 2}}, "s"));
  EXPECT_EQ(PointOverlay::IdOf(J{{"i", 5.9}}, "i"), 5);
  EXPECT_EQ(PointOverlay::IdOf(J{{"i", 2147483647}}, "i"), 0);
  EXPECT_TRUE(std::isnan(PointOverlay::FractionOf(J{{"x", 1.01}}, "x")));
  EXPECT_EQ(PointOverlay::ToPixel(0.5, 100, 1920), 100 + 960);  // 959.5 to even
  EXPECT_EQ(PointOverlay::ToPixel(0.5, 0, 4), 2);                // 1.5 to even
}

struct Overlay {
  Tests::ScopedFakeClock clock;
  PointOverlay o{{}, {}, false};
  MonitorRect screen{0, 0, 1920, 1080};
  int64_t Now() { return clock->TickMs(); }
  void After(int64_t ms) {
    clock->Advance(ms);
    o.Step(Now());
  }
};

TEST(PointOverlay, DotsStrokesAndTheirCaps) {
  Overlay f;
  f.o.AddDot(0.5, 0.5, f.screen, 7, 0, false);
  f.clock->Advance(30);
  f.o.AddDot(0.51, 0.5, f.screen, 7, 0, false);  // 30 ms later on the same stroke: held
  EXPECT_EQ(f.o.DroppedDots(), 0);
  f.clock->Advance(20);
  f.o.AddDot(0.52, 0.5, f.screen, 7, 0, false);  // past the gap: the held dot is dropped
  EXPECT_EQ(f.o.DroppedDots(), 1);
  f.o.Step(f.Now());
  ASSERT_EQ(f.o.Dots().size(), 2u);
  EXPECT_TRUE(f.o.Dots()[0].continued);
  EXPECT_EQ(f.o.Dots()[0].stroke, f.o.Dots()[1].stroke);
  // The joining segment is drawn between them.
  const auto& c = f.o.Canvas();
  const int32_t mid = (f.o.Dots()[0].x + f.o.Dots()[1].x) / 2;
  EXPECT_GT(c.At(mid, 539 + 1) >> 24, 0u);
  // Stroke id 0 and 200 ms apart: two strokes.
  f.o.Clear();
  f.clock->Advance(1);
  f.o.AddDot(0.1, 0.1, f.screen, 0, 0, false);
  f.clock->Advance(200);
  f.o.AddDot(0.3, 0.1, f.screen, 0, 0, false);
  f.o.Step(f.Now());
  ASSERT_EQ(f.o.Dots().size(), 2u);
  EXPECT_TRUE(f.o.Dots()[0].newStroke && f.o.Dots()[1].newStroke);
  EXPECT_NE(f.o.Dots()[0].stroke, f.o.Dots()[1].stroke);
  // A lone tap lasts 1.5 s.
  f.After(1300);
  EXPECT_EQ(f.o.Dots().size(), 1u);
  f.After(200);
  EXPECT_TRUE(f.o.Dots().empty());
  EXPECT_FALSE(f.o.Visible());
  // 4001 dots on different strokes keep the newest 4000.
  for (int i = 1; i <= 4001; ++i) f.o.AddDot(0.5, 0.5, f.screen, i, 0, false);
  f.o.Step(f.Now());
  EXPECT_EQ(f.o.Dots().size(), 4000u);
  EXPECT_EQ(f.o.Dots().front().stroke + 3999, f.o.Dots().back().stroke);
}

// Dots of one stroke that come together (a busy PC's or network's) are one dot per gap, and the
// last of them is added once the gap has passed: the stroke reaches where it ended.
TEST(PointOverlay, DotsThatComeTogetherKeepTheirStrokesEnd) {
  Overlay f;
  for (double x : {0.1, 0.2, 0.3}) f.o.AddDot(x, 0.5, f.screen, 9, 0, false);
  EXPECT_TRUE(f.o.Step(f.Now()));
  ASSERT_EQ(f.o.Dots().size(), 1u);
  f.After(PointOverlay::DotGapMs - 1);
  EXPECT_EQ(f.o.Dots().size(), 1u);
  f.After(1);
  ASSERT_EQ(f.o.Dots().size(), 2u);
  EXPECT_EQ(f.o.DroppedDots(), 1);
  const auto& end = f.o.Dots().back();
  EXPECT_EQ(end.x, PointOverlay::ToPixel(0.3, 0, 1920));
  EXPECT_FALSE(end.newStroke);
  EXPECT_EQ(end.stroke, f.o.Dots().front().stroke);
  EXPECT_TRUE(f.o.Dots().front().continued);
  // The line between them is drawn; a stroke's first dot is never held.
  EXPECT_GT(f.o.Canvas().At(PointOverlay::ToPixel(0.2, 0, 1920), end.y) >> 24, 0u);
  f.o.AddDot(0.7, 0.5, f.screen, 10, 0, false);
  f.o.Step(f.Now());
  EXPECT_EQ(f.o.Dots().size(), 3u);
  EXPECT_TRUE(f.o.Dots().back().newStroke);
  // A clear drops a held dot with the rest.
  f.o.AddDot(0.8, 0.5, f.screen, 10, 0, false);
  f.o.Clear();
  f.After(PointOverlay::DotGapMs);
  EXPECT_TRUE(f.o.Dots().empty());
}

TEST(PointOverlay, StickyDotsStopAnimatingAndMarksKeepTheirFirstTime) {
  Overlay f;
  f.o.AddDot(0.5, 0.5, f.screen, 3, 2, true);
  EXPECT_TRUE(f.o.Step(f.Now()));  // the ripple animates
  f.After(1500);
  EXPECT_FALSE(f.o.Step(f.Now()));
  f.After(100000);
  EXPECT_EQ(f.o.Dots().size(), 1u);
  f.o.Clear();
  f.o.Step(f.Now());
  for (int i = 0; i < 3; ++i) {
    f.o.AddMark(5, u'r', 0.1, 0.1, 0.2 + i * 0.01, 0.2, f.screen, 0x1F1F1F, false);
    f.After(1000);
  }
  EXPECT_EQ(f.o.Marks().size(), 1u);
  f.After(999);  // 3999 ms after the first
  EXPECT_EQ(f.o.Marks().size(), 1u);
  f.After(1);
  EXPECT_TRUE(f.o.Marks().empty());
  f.o.AddMark(1, u'x', 0.1, 0.1, 0.2, 0.2, f.screen, 0, false);
  f.o.AddMark(1, u'o', std::nan(""), 0.1, 0.2, 0.2, f.screen, 0, false);
  for (int i = 1; i <= 65; ++i) f.o.AddMark(i, u'a', 0.1, 0.1, 0.2, 0.2, f.screen, 0, true);
  f.o.Step(f.Now());
  EXPECT_EQ(f.o.Marks().size(), 64u);
  EXPECT_EQ(f.o.Marks().front().id, 2);
}

TEST(PointOverlay, TheBoxStaysInsideTheMonitor) {
  Overlay f;
  f.o.AddDot(1, 1, f.screen, 1, 0, false);
  f.o.Step(f.Now());
  const auto& c = f.o.Canvas();
  EXPECT_EQ(c.left + c.width, 1919);
  EXPECT_EQ(c.top + c.height, 1079);
  EXPECT_EQ(c.width, 46);  // ceil(44 + 2) to the left, pulled in at the edge
  // A near-black stroke has its white halo: the rim is lighter than the centre.
  f.o.Clear();
  f.o.Step(f.Now());
  f.clock->Advance(100);
  f.o.AddDot(0.5, 0.5, f.screen, 9, PointOverlay::Colours[3], true);
  f.clock->Advance(50);
  f.o.AddDot(0.52, 0.5, f.screen, 9, PointOverlay::Colours[3], true);
  f.o.Step(f.Now());
  const int32_t y = f.o.Dots()[0].y + 4, x = (f.o.Dots()[0].x + f.o.Dots()[1].x) / 2;
  EXPECT_EQ(f.o.Canvas().At(x, y), 0x99999999u);  // white at 0.6, nothing of the line itself
}

// The real window on a private X display: the dot shows on the screen, clicks go through, and
// with no compositing manager the screen around the dot stays visible inside the window's box.
TEST(PointOverlay, TheWindowShowsTheDotOnAnXDisplay) {
  Tests::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("640x480x24", &why, {"-wr"})) GTEST_SKIP() << why;
  const std::string name = xvfb.Name();
  bool made = false;
  PointOverlay o([&] {
    auto w = MakeXOverlayWindow(name);
    made = w != nullptr;
    return w;
  });
  o.AddDot(0.5, 0.5, {0, 0, 640, 480}, 1, PointOverlay::Colours[0], true);
  Display* d = XOpenDisplay(name.c_str());
  ASSERT_NE(d, nullptr);
  unsigned long px = 0;
  ASSERT_TRUE(Tests::WaitUntil([&] {
    XImage* img = XGetImage(d, DefaultRootWindow(d), 320, 240, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return false;
    px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return (px & 0xFFFFFF) == 0xFF4D4F;
  }, 5000)) << std::hex << px;
  // A corner of the box (the dot's margin is 46 pixels), far from the dot and its ripple.
  XImage* corner = XGetImage(d, DefaultRootWindow(d), 320 + 44, 240 + 44, 1, 1, AllPlanes, ZPixmap);
  ASSERT_NE(corner, nullptr);
  EXPECT_EQ(XGetPixel(corner, 0, 0) & 0xFFFFFF, 0xFFFFFFu) << "the white screen, not the window's black";
  XDestroyImage(corner);
  EXPECT_TRUE(made);
  XCloseDisplay(d);
  o.Dispose();
}

}  // namespace
}  // namespace Pylonar::Companion
