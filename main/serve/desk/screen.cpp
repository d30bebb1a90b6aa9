#include "main/serve/desk/screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace Pylonar::Companion {

namespace {

// Xlib's default handler ends the process on an X error (a rectangle off the screen, a
// display that went away): errors are only counted here.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr Open(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(&IgnoreXError);
  });
  return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

}  // namespace

DeskScreen::DeskScreen(std::string display) : display_(std::move(display)) {}

std::vector<MonitorRect> DeskScreen::Monitors() const {
  std::vector<MonitorRect> out;
  auto d = Open(display_);
  if (!d) return out;
  int n = 0;
  XRRMonitorInfo* m = XRRGetMonitors(d.get(), DefaultRootWindow(d.get()), True, &n);
  for (int i = 0; m && i < n; ++i) out.push_back({m[i].x, m[i].y, m[i].width, m[i].height, m[i].primary != 0});
  if (m) XRRFreeMonitors(m);
  std::stable_sort(out.begin(), out.end(), [](const MonitorRect& a, const MonitorRect& b) {
    return a.x != b.x ? a.x < b.x : a.y < b.y;
  });
  return out;
}

MonitorRect DeskScreen::VirtualScreen() const {
  auto d = Open(display_);
  if (!d) return {};
  const int s = DefaultScreen(d.get());
  return {0, 0, DisplayWidth(d.get(), s), DisplayHeight(d.get(), s), false};
}

MonitorRect DeskScreen::SelectedRect(int selected) const {
  const auto list = Monitors();
  if (selected >= 0 && selected < static_cast<int>(list.size())) return list[selected];
  if (selected == -1) return VirtualScreen();
  for (const auto& m : list)
    if (m.primary) return m;
  return VirtualScreen();
}

std::optional<std::vector<uint8_t>> DeskScreen::CaptureJpeg(const MonitorRect& rect, int width, int height,
                                                             int quality) const {
  if (rect.width <= 0 || rect.height <= 0 || width <= 0 || height <= 0) return std::nullopt;
  auto d = Open(display_);
  if (!d) return std::nullopt;
  XImage* img = XGetImage(d.get(), DefaultRootWindow(d.get()), rect.x, rect.y, static_cast<unsigned>(rect.width),
                          static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  struct ImageCloser {
    void operator()(XImage* i) const { XDestroyImage(i); }
  };
  std::unique_ptr<XImage, ImageCloser> owned(img);
  if (img->bits_per_pixel != 32) return std::nullopt;
  // Bilinear scaling of the 32-bit BGRX rows into packed RGB.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const double sx = static_cast<double>(rect.width) / width, sy = static_cast<double>(rect.height) / height;
  auto px = [&](int x, int y) {
    return reinterpret_cast<const uint8_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line + static_cast<size_t>(x) * 4);
  };
  for (int y = 0; y < height; ++y) {
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, rect.height - 1.0);
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, rect.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, rect.width - 1.0);
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, rect.width - 1);
      const double wx = fx - x0;
      const uint8_t *a = px(x0, y0), *b = px(x1, y0), *c = px(x0, y1), *e = px(x1, y1);
      uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      for (int ch = 0; ch < 3; ++ch) {
        const double top = a[2 - ch] * (1 - wx) + b[2 - ch] * wx, bottom = c[2 - ch] * (1 - wx) + e[2 - ch] * wx;
        out[ch] = static_cast<uint8_t>(top * (1 - wy) + bottom * wy + 0.5);
      }
    }
  }
  return EncodeJpeg(rgb.data(), width, height, false, quality);
}

std::optional<std::vector<uint8_t>> EncodeJpeg(const uint8_t* pixels, int width, int height, bool bgrx, int quality) {
  if (!pixels || width <= 0 || height <= 0) return std::nullopt;
  tjhandle tj = tjInitCompress();
  if (!tj) return std::nullopt;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  const int r = tjCompress2(tj, pixels, width, 0, height, bgrx ? TJPF_BGRX : TJPF_RGB, &jpeg, &size, TJSAMP_420,
                            std::clamp(quality, 1, 100), TJFLAG_FASTDCT);
  std::optional<std::vector<uint8_t>> out;
  if (r == 0) out.emplace(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

}  // namespace Pylonar::Companion
