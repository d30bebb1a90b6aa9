// The pointer overlay's window: override-redirect (no window manager frame, never focused),
// 32-bit with alpha, and an empty input shape so every click goes through to what is under it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "main/serve/input/point_overlay.h"

namespace Pylonar::Companion {

namespace {

class XOverlayWindow final : public OverlayWindow {
 public:
  XOverlayWindow(Display* d, const XVisualInfo& vi) : d_(d) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.colormap = XCreateColormap(d_, DefaultRootWindow(d_), vi.visual, AllocNone);
    a.background_pixel = 0;
    a.border_pixel = 0;
    colormap_ = a.colormap;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
                       CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &a);
    XShapeCombineRectangles(d_, w_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XStoreName(d_, w_, "Pylonar pointer overlay");
    gc_ = XCreateGC(d_, w_, 0, nullptr);
    visual_ = vi.visual;
  }
  ~XOverlayWindow() override {
    XFreeGC(d_, gc_);
    XDestroyWindow(d_, w_);
    XFreeColormap(d_, colormap_);
    XCloseDisplay(d_);
  }
  void Show(const OverlayCanvas& c) override {
    if (c.width < 1 || c.height < 1) return;
    XMoveResizeWindow(d_, w_, c.left, c.top, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
    if (!mapped_) {
      XMapRaised(d_, w_);
      mapped_ = true;
    } else {
      XRaiseWindow(d_, w_);
    }
    XImage* img = XCreateImage(d_, visual_, 32, ZPixmap, 0,
                               reinterpret_cast<char*>(const_cast<uint32_t*>(c.pixels.data())),
                               static_cast<unsigned>(c.width), static_cast<unsigned>(c.height), 32, c.width * 4);
    if (img != nullptr) {
      XPutImage(d_, w_, gc_, img, 0, 0, 0, 0, static_cast<unsigned>(c.width), static_cast<unsigned>(c.height));
      img->data = nullptr;  // the canvas keeps its pixels
      XDestroyImage(img);
    }
    XFlush(d_);
  }
  void Hide() override {
    if (mapped_) XUnmapWindow(d_, w_);
    mapped_ = false;
    XFlush(d_);
  }

 private:
  Display* d_;
  Window w_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;
  Visual* visual_ = nullptr;
  bool mapped_ = false;
};

}  // namespace

std::unique_ptr<OverlayWindow> MakeXOverlayWindow(const std::string& display) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (d == nullptr) return nullptr;
  XVisualInfo vi{};
  int ev = 0, err = 0;
  if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi) || !XShapeQueryExtension(d, &ev, &err)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::make_unique<XOverlayWindow>(d, vi);
}

}  // namespace Pylonar::Companion
