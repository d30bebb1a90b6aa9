// The screen painter of the stream tests: a moving bar on the root window of a display.
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace Pylonar::Companion::StreamTests {

namespace {
struct Painter {
  std::atomic<bool> stop{false};
  std::thread thread;
};
}  // namespace

void* StartPainter(const std::string& display) {
  auto* p = new Painter;
  // Connected here, not on the painter's thread: opening a display reads the environment,
  // which a test may change meanwhile (a sound daemon's address) on its own thread.
  Display* d = XOpenDisplay(display.c_str());
  p->thread = std::thread([p, d] {
    if (d == nullptr) return;
    const Window root = RootWindow(d, DefaultScreen(d));
    GC gc = XCreateGC(d, root, 0, nullptr);
    for (int i = 0; !p->stop; ++i) {
      XSetForeground(d, gc, 0x102030u * static_cast<unsigned>(i % 7 + 1));
      XFillRectangle(d, root, gc, (i * 13) % 500, (i * 7) % 380, 120, 90);
      XFlush(d);
      // A screen that changes at its own pace, about 60 times a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    XFreeGC(d, gc);
    XCloseDisplay(d);
  });
  return p;
}

void StopPainter(void* painter) {
  auto* p = static_cast<Painter*>(painter);
  p->stop = true;
  p->thread.join();
  delete p;
}

}  // namespace Pylonar::Companion::StreamTests
