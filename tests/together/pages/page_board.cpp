#include "tests/together/pages/page_board.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/utf.h"

namespace Pylonar::Tests {

namespace {

// The text a key press makes, as a program that reads keysyms sees it.
std::string TextOf(KeySym sym) {
  uint32_t cp = 0;
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) cp = static_cast<uint32_t>(sym);
  else if ((sym & 0xFF000000) == 0x01000000) cp = static_cast<uint32_t>(sym & 0x00FFFFFF);
  else if (sym == XK_EuroSign) cp = 0x20AC;
  if (cp == 0) return {};
  std::string out;
  Sys::AppendUtf8(out, cp);
  return out;
}

// Soft gradients with squares and thin lines over them: detail an encoder must keep.
uint32_t PatternAt(int x, int y, int w, int h) {
  uint32_t r = static_cast<uint32_t>(x * 255 / std::max(1, w - 1)), g = static_cast<uint32_t>(y * 255 / std::max(1, h - 1));
  uint32_t b = ((x / 40) + (y / 40)) % 2 ? 190 : 60;
  if (x % 100 < 2 || y % 75 < 2) r = g = b = 250;
  if ((x / 160 + y / 120) % 5 == 0 && x % 160 > 20 && x % 160 < 140 && y % 120 > 30 && y % 120 < 90) r = 20, g = 30, b = 40;
  return (r << 16) | (g << 8) | b;
}

}  // namespace

PageBoard::~PageBoard() {
  if (thread_.joinable()) {
    const char c = 'q';
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
    thread_.join();
  }
  if (x_) XCloseDisplay(static_cast<Display*>(x_));
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool PageBoard::Open(const std::string& display, int width, int height, std::string* why) {
  display_ = display;
  width_ = width;
  height_ = height;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return *why = "cannot open " + display, false;
  x_ = d;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.event_mask = ButtonPressMask | KeyPressMask | ExposureMask;
  const int screen = DefaultScreen(d);
  window_ = XCreateWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 24, InputOutput,
                          DefaultVisual(d, screen), CWOverrideRedirect | CWEventMask, &a);
  XMapRaised(d, window_);
  XSync(d, False);
  // The picture, once; Xvfb keeps what is drawn while nothing covers it.
  XImage* img = XCreateImage(d, DefaultVisual(d, screen), 24, ZPixmap, 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) XPutPixel(img, x, y, PatternAt(x, y, width, height));
  XPutImage(d, window_, DefaultGC(d, screen), img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XDestroyImage(img);
  XSetInputFocus(d, window_, RevertToParent, CurrentTime);
  XSync(d, False);
  if (pipe(wake_) != 0) return *why = "no pipe", false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PageBoard::Run() {
  Display* d = static_cast<Display*>(x_);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      std::lock_guard lock(mu_);
      if (e.type == ButtonPress) {
        presses_.push_back({static_cast<int>(e.xbutton.button), e.xbutton.x_root, e.xbutton.y_root});
      } else if (e.type == KeyPress) {
        // The key's symbol by the server's mapping as it is when the key is read, as the
        // toolkits see it, which fetch the mapping anew on each change they hear of. Xlib's
        // own copy can miss a change told while it fetches an earlier one, and then holds no
        // symbol for a code the PC bound just before.
        KeySym sym = NoSymbol;
        unsigned int mods = 0;
        if (XkbDescPtr xkb = XkbGetMap(d, XkbAllClientInfoMask, XkbUseCoreKbd)) {
          XkbTranslateKeyCode(xkb, static_cast<KeyCode>(e.xkey.keycode), e.xkey.state, &mods, &sym);
          XkbFreeKeyboard(xkb, 0, True);
        }
        // Xlib makes the name of a Unicode symbol anew on each call and never frees it: those
        // are named here.
        if ((sym & 0xFF000000) == 0x01000000) {
          char name[16];
          std::snprintf(name, sizeof name, "U%04lX", sym & 0x00FFFFFF);
          keys_.push_back(name);
        } else {
          const char* name = XKeysymToString(sym);
          keys_.push_back(name ? name : "?");
        }
        // A key with Control is a shortcut, not text.
        if ((e.xkey.state & ControlMask) == 0) typed_ += TextOf(sym);
      }
    }
    pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, 1000) < 0) continue;
    if (p[1].revents) return;
  }
}

std::vector<PageBoard::Press> PageBoard::Presses() const {
  std::lock_guard lock(mu_);
  return presses_;
}

std::vector<std::string> PageBoard::Keys() const {
  std::lock_guard lock(mu_);
  return keys_;
}

std::string PageBoard::Typed() const {
  std::lock_guard lock(mu_);
  return typed_;
}

void PageBoard::Mark(int x, int y, int width, int height, uint32_t rgb) {
  // A connection of its own: the board's is read on its thread.
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return;
  GC gc = XCreateGC(d, window_, 0, nullptr);
  XSetForeground(d, gc, rgb);
  XFillRectangle(d, window_, gc, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFreeGC(d, gc);
  XSync(d, False);
  XCloseDisplay(d);
}

std::vector<uint8_t> PageBoard::Grab() const {
  std::vector<uint8_t> out;
  Display* d = XOpenDisplay(display_.c_str());
  if (!d) return out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes, ZPixmap);
  if (img) {
    out.reserve(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        out.push_back(static_cast<uint8_t>(p >> 16));
        out.push_back(static_cast<uint8_t>(p >> 8));
        out.push_back(static_cast<uint8_t>(p));
      }
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}

double PictureDb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double diff = double(a[i]) - double(b[i]);
    sum += diff * diff;
  }
  const double mse = sum / double(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace Pylonar::Tests
