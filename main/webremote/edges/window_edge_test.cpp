// The edge finder against a synthetic desktop whose windows answer hit tests from their frames.
#include "main/webremote/edges/window_edge.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace Pylonar::Web {
namespace {

using Point = std::pair<int32_t, int32_t>;

// Windows top first; each answers from its frame and client area, unless a point has a code of
// its own. Every window lookup is recorded.
struct MapDesk final : WindowEdge::Desk {
  struct Win {
    WindowEdge::Rect frame, client;
    bool zoomed = false, hung = false;
    std::map<Point, int32_t> codes;
  };
  std::vector<Win> windows;
  double scale = 1.0;
  std::vector<Point> looked;

  double Scale(int32_t, int32_t) override { return scale; }
  WindowEdge::Window TopWindowAt(int32_t x, int32_t y) override {
    looked.emplace_back(x, y);
    for (size_t i = 0; i < windows.size(); ++i) {
      const auto& f = windows[i].frame;
      if (x >= f.left && x < f.right && y >= f.top && y < f.bottom) return i + 1;
    }
    return 0;
  }
  int32_t HitTest(WindowEdge::Window w, int32_t x, int32_t y) override {
    const Win& win = windows.at(w - 1);
    if (win.hung) return 0;
    if (auto it = win.codes.find({x, y}); it != win.codes.end()) return it->second;
    return WindowEdge::CodeFromFrame(win.frame, win.client, x, y);
  }
  std::optional<WindowEdge::Rect> FrameOf(WindowEdge::Window w) override { return windows.at(w - 1).frame; }
  bool IsZoomed(WindowEdge::Window w) override { return windows.at(w - 1).zoomed; }
};

// A 400 x 300 frame at (100, 100): 4-pixel borders, a 30-pixel title.
MapDesk::Win Framed(int32_t left = 100, int32_t top = 100, int32_t right = 500, int32_t bottom = 400) {
  return {{left, top, right, bottom}, {left + 4, top + 30, right - 4, bottom - 4}};
}

Point Find(MapDesk& desk, int32_t x, int32_t y) {
  auto shared = std::shared_ptr<MapDesk>(&desk, [](MapDesk*) {});
  return WindowEdge(shared).FindEdge(x, y);
}

TEST(WindowEdge, HitCodesFromAFrame) {
  const auto w = Framed();
  struct Case {
    int32_t x, y, code;
  } cases[] = {{100, 250, 10}, {499, 250, 11}, {300, 100, 12}, {300, 399, 15}, {101, 101, 13}, {498, 102, 14},
               {100, 399, 16}, {499, 395, 17}, {300, 110, 2},  {300, 250, 1},  {99, 250, 0},   {500, 250, 0},
               {107, 100, 13}, {108, 100, 12}, {103, 392, 16}, {103, 391, 10}};
  for (const auto& c : cases) EXPECT_EQ(WindowEdge::CodeFromFrame(w.frame, w.client, c.x, c.y), c.code) << c.x << "," << c.y;
  EXPECT_EQ(WindowEdge::CodeFromFrame({0, 0, 50, 50}, {0, 0, 50, 50}, 0, 0), 1) << "no frame: nothing to size";
}

TEST(WindowEdge, FiguresGrowWithTheScale) {
  EXPECT_EQ(WindowEdge::FiguresFor(1.0), (WindowEdge::Figures{16, 5, 1}));
  EXPECT_EQ(WindowEdge::FiguresFor(1.5), (WindowEdge::Figures{24, 7, 1}));
  EXPECT_EQ(WindowEdge::FiguresFor(2.0), (WindowEdge::Figures{32, 10, 2}));
  // Probes when nothing is near: one look at the point, then the rings.
  for (auto [scale, looks] : {std::pair{1.0, 1 + 128}, {2.0, 1 + 128}, {1.5, 1 + 192}}) {
    MapDesk desk;
    desk.scale = scale;
    EXPECT_EQ(Find(desk, 1000, 1000), Point(1000, 1000));
    EXPECT_EQ(desk.looked.size(), size_t(looks)) << scale;
    if (scale == 2.0) {
      EXPECT_EQ(desk.looked[1], Point(998, 1000)) << "rings of 2 pixels at scale 2";
    }
  }
}

TEST(WindowEdge, PointsThatAlreadyMeanSomethingStay) {
  MapDesk desk;
  desk.windows = {Framed()};
  desk.windows[0].codes[{450, 110}] = 20;  // the close button
  desk.windows[0].codes[{420, 110}] = 8;   // minimize
  for (Point p : {Point{300, 110}, Point{450, 110}, Point{420, 110}, Point{101, 101}, Point{499, 399}})
    EXPECT_EQ(Find(desk, p.first, p.second), p);
  // On a side border: unchanged, unless a corner lies within reach outward from the nearest
  // frame corner.
  EXPECT_EQ(Find(desk, 101, 250), Point(101, 250));
  EXPECT_EQ(Find(desk, 101, 390), Point(100, 399));
  EXPECT_EQ(Find(desk, 300, 398), Point(300, 398)) << "the bottom's middle is far from either corner";
}

TEST(WindowEdge, NearbyBordersSnapButDeepPointsAndMaximizedWindowsDoNot) {
  MapDesk desk;
  desk.windows = {Framed()};
  EXPECT_EQ(Find(desk, 503, 250), Point(499, 250)) << "beside the right border, outside";
  EXPECT_EQ(Find(desk, 495, 250), Point(496, 250)) << "just inside the client area";
  EXPECT_EQ(Find(desk, 493, 250), Point(493, 250)) << "6 pixels deep is beyond the threshold";
  EXPECT_EQ(Find(desk, 300, 250), Point(300, 250));
  EXPECT_EQ(Find(desk, 503, 396), Point(499, 399)) << "near the corner, the corner";
  EXPECT_EQ(Find(desk, 520, 250), Point(520, 250)) << "beyond the reach";
  desk.windows[0].zoomed = true;
  EXPECT_EQ(Find(desk, 503, 250), Point(503, 250));
  // A window that does not answer counts as code 0.
  desk.windows[0].zoomed = false;
  desk.windows[0].hung = true;
  EXPECT_EQ(Find(desk, 503, 250), Point(503, 250));
}

TEST(WindowEdge, RingsGoOutwardInTheFixedDirectionOrderAndTheFirstBorderWins) {
  MapDesk empty;
  Find(empty, 1000, 1000);
  const std::vector<Point> first(empty.looked.begin() + 1, empty.looked.begin() + 9);
  EXPECT_EQ(first, (std::vector<Point>{{999, 1000}, {1001, 1000}, {1000, 999}, {1000, 1001}, {999, 999}, {1001, 999},
                                       {999, 1001}, {1001, 1001}}));
  EXPECT_EQ(empty.looked[9], Point(998, 1000));

  // Borders two pixels left and two pixels right of the point: left comes first.
  MapDesk desk;
  desk.windows = {Framed(100, 100, 299, 500), Framed(302, 100, 500, 500)};
  EXPECT_EQ(Find(desk, 300, 300), Point(298, 300));
  // A corner one pixel away diagonally beats both (an earlier ring).
  desk.windows.insert(desk.windows.begin(), Framed(301, 301, 400, 420));
  EXPECT_EQ(Find(desk, 300, 300), Point(301, 301));
}

}  // namespace
}  // namespace Pylonar::Web
