// Where remote viewers point, shown to the person at this PC: each pointer position is a dot
// that fades, the dots of one stroke are joined by lines, a stroke's start ripples, and marks
// (arrow, oval, rectangle) stay for a few seconds or until cleared. Everything is drawn into
// one click-through, top-most window of the live items' size, on the overlay's own thread;
// requests only queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/serve/neighbours/monitor_rect.h"

namespace Pylonar::Companion {

// A box of pixels in premultiplied BGRA (0xAARRGGBB words), `left`/`top` on the screen.
struct OverlayCanvas {
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int32_t sx, int32_t sy) const { return pixels[static_cast<size_t>(sy - top) * width + (sx - left)]; }
};

// The window the overlay shows its canvas in (an X11 window in real use).
class OverlayWindow {
 public:
  virtual ~OverlayWindow() = default;
  virtual void Show(const OverlayCanvas& canvas) = 0;
  virtual void Hide() = 0;
};

// A click-through, override-redirect ARGB window on `display` ($DISPLAY when empty); none when
// there is no display or no 32-bit visual.
std::unique_ptr<OverlayWindow> MakeXOverlayWindow(const std::string& display = {});

class PointOverlay {
 public:
  static constexpr int64_t DotLifeMs = 4000, TapLifeMs = 1500, MarkLifeMs = 4000, RippleMs = 1500, TickMs = 16,
                           DotGapMs = 45, StrokeGapMs = 160;
  static constexpr double Fade = 0.3;
  static constexpr size_t MaxDots = 4000, MaxMarks = 64;
  static constexpr uint32_t Colours[4] = {0xFF4D4F, 0xFFC53D, 0x4096FF, 0x1F1F1F};

  struct Dot {
    int32_t x = 0, y = 0;
    int64_t time = 0;
    bool newStroke = false;
    double scale = 1;
    MonitorRect rect;
    bool continued = false;
    int32_t stroke = 0;
    uint32_t colour = 0;
    bool sticky = false;
    bool operator==(const Dot&) const = default;
  };
  struct Mark {
    int64_t time = 0;
    double scale = 1;
    int32_t id = 0;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    uint32_t colour = 0;
    char16_t kind = u'a';
    bool sticky = false;
    MonitorRect rect;
    bool operator==(const Mark&) const = default;
  };

  // `window` makes the window on the overlay thread (none: draw only, for tests); `scaleAt`
  // is the display scale at a point (1 when not given). With `ownThread` false the caller
  // drives the overlay with Step.
  PointOverlay(std::function<std::unique_ptr<OverlayWindow>()> window = {},
               std::function<double(int32_t, int32_t)> scaleAt = {}, bool ownThread = true);
  ~PointOverlay();

  void AddDot(double xf, double yf, const MonitorRect& rect, int32_t strokeId, uint32_t colour, bool sticky);
  void AddMark(int32_t id, char16_t kind, double x1, double y1, double x2, double y2, const MonitorRect& rect,
               uint32_t colour, bool sticky);
  void Clear();
  void Dispose();

  // One pass of the overlay's loop at `now`: takes the queue (and a dot held for its gap once
  // the gap has passed), drops expired items, renders when needed. True while something
  // animates or a dot is held.
  bool Step(int64_t now);

  // Request readers.
  static std::optional<double> NumberOf(const nlohmann::json& v);
  static uint32_t ColorOf(const nlohmann::json& message, const char* key);
  static bool StickyOf(const nlohmann::json& message, const char* key);
  static int32_t IdOf(const nlohmann::json& message, const char* key);
  static double FractionOf(const nlohmann::json& message, const char* key);
  static int32_t ToPixel(double f, int32_t origin, int32_t size);

  // Drawing on a canvas (screen coordinates; only pixels inside the canvas are touched).
  static void Blend(uint32_t& px, double coverage, double opacity, uint32_t colour);
  static void Disk(OverlayCanvas& c, double cx, double cy, double r, double o, uint32_t colour);
  static void Ring(OverlayCanvas& c, double cx, double cy, double r, double w, double o, uint32_t colour);
  static void Segment(OverlayCanvas& c, double px, double py, double qx, double qy, double w, double o, uint32_t colour);

  // What the last frame drew (tests), and the live items.
  const OverlayCanvas& Canvas() const { return canvas_; }
  const std::deque<Dot>& Dots() const { return dots_; }
  const std::deque<Mark>& Marks() const { return marks_; }
  int64_t DroppedDots() const { return dropped_; }
  bool Visible() const { return visible_; }
  int64_t Frames() const { return frames_; }

 private:
  using Item = std::variant<std::monostate, Dot, Mark>;
  void Enqueue(Item item);
  void EnsureThread();
  void Loop();
  void Render(int64_t now);
  static double DotOpacity(const Dot& d, int64_t now);
  static double MarkOpacity(const Mark& m, int64_t now);
  static int64_t DotLife(const Dot& d);
  void DrawMark(const Mark& m, double o);
  void DrawLine(double x1, double y1, double x2, double y2, double scale, double o, uint32_t colour);

  std::function<std::unique_ptr<OverlayWindow>()> makeWindow_;
  std::function<double(int32_t, int32_t)> scaleAt_;
  bool ownThread_;
  std::mutex inboxLock_, startLock_;
  std::condition_variable wake_;
  std::deque<Item> inbox_;
  bool woken_ = false;
  std::atomic<bool> disposed_{false}, closed_{false};
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<int64_t> lastDotTime_{-10000};
  std::atomic<int32_t> lastStrokeId_{0}, strokeCount_{0};
  std::atomic<int64_t> dropped_{0}, queued_{0};
  // The newest dot that came within the gap of its stroke's last one (under inboxLock_).
  std::optional<Dot> held_;
  // The overlay thread's own.
  std::deque<Dot> dots_;
  std::deque<Mark> marks_;
  OverlayCanvas canvas_;
  std::unique_ptr<OverlayWindow> window_;
  bool visible_ = false;
  int64_t frames_ = 0;
};

}  // namespace Pylonar::Companion
