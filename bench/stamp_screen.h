// The screen the stream benchmarks measure on: a painter draws, every StampEveryUs, the low 32
// bits of the bench clock in microseconds as two rows of black and white squares in the top left
// corner (two rows, so a half-drawn stamp is seen and skipped), and once a frame moves three
// windows with fine stripes over the rest of the screen. Each receiver reads the stamp back from
// its own pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/bench_env.h"

// Last: Xlib defines names (None, Bool, Status ...) that other headers use.
#include <X11/Xlib.h>

namespace Pylonar::Bench::StampScreen {

constexpr int W = 1920, H = 1080, FrameRate = 60;
// The stamp: Bits squares of Cell pixels from (StampX, RowA), the same again at RowB.
constexpr int Bits = 32, Cell = 24, StampX = 8, RowA = 8, RowB = 40;
constexpr int ContentTop = 96;
constexpr int64_t StampEveryUs = 2000;

inline uint32_t NowStamp() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Tests::BenchClock::now().time_since_epoch()).count());
}

// Draws the stamp and the moving windows on the display until destroyed.
class ScreenPainter {
 public:
  explicit ScreenPainter(const std::string& display) {
    thread_ = std::thread([this, display] { Run(display); });
  }
  ~ScreenPainter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(const std::string& display) {
    ::Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    const ::Window root = RootWindow(d, DefaultScreen(d));
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetForeground(d, gc, 0x304050);
    XFillRectangle(d, root, gc, 0, 0, W, H);
    auto next = Tests::BenchClock::now();
    const int64_t everyFrame = 1'000'000 / FrameRate / StampEveryUs;
    for (int64_t i = 0; !stop_; ++i) {
      if (i % everyFrame == 0) Content(d, root, gc, static_cast<int>(i / everyFrame));
      const uint32_t stamp = NowStamp();
      for (int b = 0; b < Bits; ++b) {
        XSetForeground(d, gc, ((stamp >> (Bits - 1 - b)) & 1u) != 0 ? 0xFFFFFF : 0x000000);
        XFillRectangle(d, root, gc, StampX + b * Cell, RowA, Cell, Cell);
        XFillRectangle(d, root, gc, StampX + b * Cell, RowB, Cell, Cell);
      }
      XSync(d, False);
      next += std::chrono::microseconds(StampEveryUs);
      std::this_thread::sleep_until(next);
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }

  // Three windows sliding at different speeds, each with a block of fine stripes.
  static void Content(::Display* d, ::Window root, GC gc, int frame) {
    XSetForeground(d, gc, 0x304050);
    XFillRectangle(d, root, gc, 0, ContentTop, W, H - ContentTop);
    for (int k = 0; k < 3; ++k) {
      const int w = 700, h = 420;
      const int x = (frame * (6 + 5 * k) + k * 500) % (W - w);
      const int y = ContentTop + 40 + k * 180;
      XSetForeground(d, gc, 0xF0F0F0 - 0x202000u * static_cast<unsigned>(k));
      XFillRectangle(d, root, gc, x, y, w, h);
      XSetForeground(d, gc, 0x202020 + 0x300000u * static_cast<unsigned>(k));
      for (int line = 0; line < 24; ++line)
        XFillRectangle(d, root, gc, x + 20 + (line * 37 + frame * 3) % 60, y + 30 + line * 16, 500 - (line * 53) % 200, 3);
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace Pylonar::Bench::StampScreen
