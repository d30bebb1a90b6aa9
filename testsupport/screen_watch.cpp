#include "testsupport/screen_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "testsupport/wait_limit.h"


namespace Pylonar::Tests {

std::vector<uint8_t> ScreenWatch::Grab() const {
  std::vector<uint8_t> pixels;
  Display* d = XOpenDisplay(display_.empty() ? nullptr : display_.c_str());
  if (!d) return pixels;
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, root, &a) && a.width > 0 && a.height > 0) {
    if (XImage* img = XGetImage(d, root, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                                ZPixmap)) {
      const size_t bytes = static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(img->height);
      pixels.assign(reinterpret_cast<const uint8_t*>(img->data), reinterpret_cast<const uint8_t*>(img->data) + bytes);
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return pixels;
}

void ScreenWatch::Mark() { marked_ = Grab(); }

bool ScreenWatch::Settled(int64_t timeoutMs, int64_t changeMs) {
  using Clock = std::chrono::steady_clock;
  timeoutMs = Scaled(timeoutMs);
  changeMs = Scaled(changeMs);
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(); };
  std::vector<uint8_t> marked = std::move(marked_);
  marked_.clear();
  std::vector<uint8_t> last = Grab();
  if (!marked.empty())
    while (last == marked && elapsed() < changeMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      last = Grab();
    }
  // Still means the same picture over a few frames of a busy program, not two grabs that
  // happened to fall between its paints.
  int same = 0;
  while (elapsed() < timeoutMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::vector<uint8_t> now = Grab();
    same = now == last ? same + 1 : 0;
    if (same >= 3) return true;
    last = std::move(now);
  }
  std::fprintf(stderr, "screen watch: the screen still moved after %lld ms\n", static_cast<long long>(timeoutMs));
  return false;
}

}  // namespace Pylonar::Tests
