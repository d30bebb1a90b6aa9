// Moves a desktop point onto the nearest resize border or corner of a top-level window, so that
// a remote pointer that lands a few pixels beside a thin frame still grabs it. The answer is a
// nearby point where the window reports a sizing hit-test code, else the point unchanged.
// Distances grow with the monitor's scale: reach 16, threshold 5, step 1 at scale 1.
//
// Hit-test codes: 1 client, 2 caption, 3 system menu, 6 and 7 scroll bars, 8 minimize,
// 9 maximize, 10 left, 11 right, 12 top, 13 top-left, 14 top-right, 15 bottom, 16 bottom-left,
// 17 bottom-right, 20 close, 21 help; 0 nothing (also a window that does not answer).
//
// Stateless over its desk; callable from any thread when the desk is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace Pylonar::Web {

class WindowEdge {
 public:
  using Window = uint64_t;  // 0: none
  // Right and bottom exclusive.
  struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };
  // The windows of the desktop as the finder asks about them.
  class Desk {
   public:
    virtual ~Desk() = default;
    // The scale of the monitor nearest to the point (1.0 when unknown).
    virtual double Scale(int32_t x, int32_t y) = 0;
    // The top-level window at the point.
    virtual Window TopWindowAt(int32_t x, int32_t y) = 0;
    virtual int32_t HitTest(Window w, int32_t x, int32_t y) = 0;
    // The visible frame, without shadows.
    virtual std::optional<Rect> FrameOf(Window w) = 0;
    virtual bool IsZoomed(Window w) = 0;
  };

  static constexpr std::pair<int, int> Directions[8] = {{-1, 0}, {1, 0},  {0, -1}, {0, 1},
                                                        {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};

  explicit WindowEdge(std::shared_ptr<Desk> desk) : desk_(std::move(desk)) {}

  std::pair<int32_t, int32_t> FindEdge(int32_t x, int32_t y);
  // The reach, threshold and step of a scale.
  struct Figures {
    int32_t reach, threshold, step;
    bool operator==(const Figures&) const = default;
  };
  static Figures FiguresFor(double scale);
  // The depth of a point inside the window's frame (negative outside; 0 without a frame).
  int32_t DistanceToFrame(Window w, int32_t x, int32_t y);
  std::optional<std::pair<int32_t, int32_t>> ScanForCorner(Window w, int32_t x, int32_t y, int32_t reach, int32_t step);

  static bool IsSide(int32_t code) { return code == 10 || code == 11 || code == 12 || code == 15; }
  static bool IsCorner(int32_t code) { return code == 13 || code == 14 || code == 16 || code == 17; }
  static bool IsSizing(int32_t code) { return code >= 10 && code <= 17; }
  // Codes where the point already means something: caption, buttons, scroll bars, corners.
  static bool Meaningful(int32_t code);

  // The hit-test code of a point in a frame whose client area is `client` (inside `frame`):
  // resize bands as wide as the side border (at least 1 pixel), corners twice that along each
  // edge, the caption above the client area. For desktops whose windows do not answer hit tests.
  static int32_t CodeFromFrame(const Rect& frame, const Rect& client, int32_t x, int32_t y);

 private:
  std::shared_ptr<Desk> desk_;
};

// The X11 desktop: the window manager's client windows, their frames (_NET_FRAME_EXTENTS), the
// maximized state, hit codes from the frames, and the scale from Xft.dpi.
std::shared_ptr<WindowEdge::Desk> XWindowDesk();

}  // namespace Pylonar::Web
