// The pointer overlay's window: override-redirect (no window manager frame, never focused),
// 32-bit with alpha, and an empty input shape so every click goes through to what is under it.
// Without a compositing manager nothing blends the alpha, so the window's shape is cut to the
// pixels that hold something: the screen stays visible around the marks.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <vector>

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
    compositor_ = XInternAtom(d_, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(d_))).c_str(), False);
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
    CutShape(c);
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
  // With no compositing manager: the window's bounding shape is the runs of pixels of each row
  // that are not fully transparent; with one, the whole box, blended by it.
  void CutShape(const OverlayCanvas& c) {
    if (XGetSelectionOwner(d_, compositor_) != None) {
      if (cut_) XShapeCombineMask(d_, w_, ShapeBounding, 0, 0, None, ShapeSet);
      cut_ = false;
      return;
    }
    std::vector<XRectangle> runs;
    for (int32_t y = 0; y < c.height; ++y) {
      const uint32_t* row = c.pixels.data() + static_cast<size_t>(y) * c.width;
      for (int32_t x = 0; x < c.width;) {
        if ((row[x] >> 24) == 0) {
          ++x;
          continue;
        }
        const int32_t start = x;
        while (x < c.width && (row[x] >> 24) != 0) ++x;
        runs.push_back({static_cast<short>(start), static_cast<short>(y), static_cast<unsigned short>(x - start), 1});
      }
    }
    XShapeCombineRectangles(d_, w_, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()), ShapeSet,
                            YXBanded);
    cut_ = true;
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
  Atom compositor_ = None;
  bool cut_ = false;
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
