#include "main/webremote/edges/window_edge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>

#include <X11/Xlib.h>

#include "main/base/app.h"
#include "main/serve/windows/x_windows.h"

namespace Pylonar::Web {

namespace {

int32_t Saturated(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(std::trunc(v), double(std::numeric_limits<int32_t>::min()),
                                         double(std::numeric_limits<int32_t>::max())));
}

int32_t Offset(int64_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

void Log(const std::string& line) { Base::App::Log("window edge: " + line); }

}  // namespace

bool WindowEdge::Meaningful(int32_t code) {
  switch (code) {
    case 2: case 3: case 6: case 7: case 8: case 9: case 13: case 14: case 16: case 17: case 20: case 21:
      return true;
    default:
      return false;
  }
}

WindowEdge::Figures WindowEdge::FiguresFor(double scale) {
  return {Saturated(16 * scale), Saturated(5 * scale), std::max(1, Saturated(scale))};
}

int32_t WindowEdge::DistanceToFrame(Window w, int32_t x, int32_t y) {
  const auto f = desk_->FrameOf(w);
  if (!f) return 0;
  const int64_t d = std::min({int64_t{x} - f->left, int64_t{f->right} - 1 - x, int64_t{y} - f->top,
                              int64_t{f->bottom} - 1 - y});
  return static_cast<int32_t>(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::optional<std::pair<int32_t, int32_t>> WindowEdge::ScanForCorner(Window w, int32_t x, int32_t y, int32_t reach,
                                                                     int32_t step) {
  const auto f = desk_->FrameOf(w);
  if (!f || desk_->IsZoomed(w)) return std::nullopt;
  const bool left = int64_t{x} - f->left < int64_t{f->right} - x - 1;
  const bool top = int64_t{y} - f->top < int64_t{f->bottom} - y - 1;
  const int64_t cx = left ? f->left : int64_t{f->right} - 1, cy = top ? f->top : int64_t{f->bottom} - 1;
  const int ux = left ? -1 : 1, uy = top ? -1 : 1;
  if (std::llabs(x - cx) > reach || std::llabs(y - cy) > reach) return std::nullopt;
  for (int64_t v = 0; v <= reach; v += step) {
    const int32_t px = Offset(cx, ux * v), py = Offset(cy, uy * v);
    if (desk_->TopWindowAt(px, py) == w && IsCorner(desk_->HitTest(w, px, py))) {
      Log("corner at " + std::to_string(px - int64_t{x}) + "," + std::to_string(py - int64_t{y}));
      return std::make_pair(px, py);
    }
  }
  return std::nullopt;
}

std::pair<int32_t, int32_t> WindowEdge::FindEdge(int32_t x, int32_t y) {
  const auto [reach, threshold, step] = FiguresFor(desk_->Scale(x, y));
  if (const Window w = desk_->TopWindowAt(x, y)) {
    const int32_t h = desk_->HitTest(w, x, y);
    if (IsSide(h)) return ScanForCorner(w, x, y, reach, step).value_or(std::make_pair(x, y));
    if (Meaningful(h)) return {x, y};
  }
  for (int64_t m = step; m <= reach; m += step) {
    for (const auto& [dx, dy] : Directions) {
      const int32_t px = Offset(x, m * dx), py = Offset(y, m * dy);
      const Window q = desk_->TopWindowAt(px, py);
      if (!q || desk_->IsZoomed(q) || !IsSizing(desk_->HitTest(q, px, py)) || DistanceToFrame(q, x, y) > threshold)
        continue;
      const auto at = ScanForCorner(q, x, y, reach, step).value_or(std::make_pair(px, py));
      Log("edge at " + std::to_string(at.first - int64_t{x}) + "," + std::to_string(at.second - int64_t{y}));
      return at;
    }
  }
  return {x, y};
}

int32_t WindowEdge::CodeFromFrame(const Rect& frame, const Rect& client, int32_t x, int32_t y) {
  if (x < frame.left || x >= frame.right || y < frame.top || y >= frame.bottom) return 0;
  const int32_t side = std::max({0, client.left - frame.left, frame.right - client.right, frame.bottom - client.bottom});
  const int32_t caption = std::max(0, client.top - frame.top);
  if (side == 0 && caption == 0) return 1;  // no frame: nothing to size by
  const int32_t band = std::max(1, side), corner = 2 * band;
  const int64_t l = int64_t{x} - frame.left, r = int64_t{frame.right} - 1 - x;
  const int64_t t = int64_t{y} - frame.top, b = int64_t{frame.bottom} - 1 - y;
  if (t < band) return l < corner ? 13 : r < corner ? 14 : 12;
  if (b < band) return l < corner ? 16 : r < corner ? 17 : 15;
  if (l < band) return t < corner ? 13 : b < corner ? 16 : 10;
  if (r < band) return t < corner ? 14 : b < corner ? 17 : 11;
  if (y < client.top) return 2;
  return 1;
}

namespace {

// The window manager's frames stand for the hit tests X windows do not answer.
class XDesk final : public WindowEdge::Desk {
 public:
  double Scale(int32_t, int32_t) override {
    std::call_once(once_, [this] { scale_ = ReadScale(); });
    return scale_;
  }
  WindowEdge::Window TopWindowAt(int32_t x, int32_t y) override { return Companion::XWindows::WindowAt(x, y); }
  int32_t HitTest(WindowEdge::Window w, int32_t x, int32_t y) override {
    const auto frame = FrameOf(w);
    const auto placement = Companion::XWindows::GetPlacement(w);
    if (!frame || !placement) return 0;
    // Managers draw the same border left, right and below; the rest of the height is the title.
    const int32_t side = std::max(0, (frame->right - frame->left - placement->width) / 2);
    WindowEdge::Rect client{frame->left + side, 0, frame->right - side, frame->bottom - side};
    client.top = client.bottom - placement->height;
    return WindowEdge::CodeFromFrame(*frame, client, x, y);
  }
  std::optional<WindowEdge::Rect> FrameOf(WindowEdge::Window w) override {
    const auto r = Companion::XWindows::FrameRect(w);
    if (!r) return std::nullopt;
    return WindowEdge::Rect{r->left, r->top, r->right, r->bottom};
  }
  bool IsZoomed(WindowEdge::Window w) override {
    const auto p = Companion::XWindows::GetPlacement(w);
    return p && p->maximized;
  }

 private:
  // X has one resolution for the whole screen: Xft.dpi of the resource database, over 96.
  static double ReadScale() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1.0;
    double dpi = 0;
    if (const char* rm = XResourceManagerString(d)) {
      const std::string text(rm);
      const auto at = text.find("Xft.dpi:");
      if (at != std::string::npos) dpi = std::strtod(text.c_str() + at + 8, nullptr);
    }
    XCloseDisplay(d);
    return dpi > 0 ? dpi / 96.0 : 1.0;
  }
  std::once_flag once_;
  double scale_ = 1.0;
};

}  // namespace

std::shared_ptr<WindowEdge::Desk> XWindowDesk() { return std::make_shared<XDesk>(); }

}  // namespace Pylonar::Web
