#include "service/frame_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"

namespace Pylonar::Service {

namespace {

// X errors (a refused segment, a window gone) must not end the helper.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A lost display must not end it either. Xlib's own handler for a broken connection ends
// the process, so this one returns, and the display's exit handler marks it dead; it is
// opened again next time.
int ReturnFromIoError(Display*) { return 0; }
void MarkDead(Display*, void* dead) { *static_cast<bool*>(dead) = true; }

void PutI32(std::string& out, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xff);
}

// The lowest set bit of a colour mask and the mask shifted down to it.
std::pair<int, unsigned long> MaskShift(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return {shift, mask};
}

// The image's pixels as BGRx rows without padding.
void CopyImage(XImage* img, int32_t w, int32_t h, std::vector<uint8_t>& out) {
  out.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  const size_t row = static_cast<size_t>(w) * 4;
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xff0000 &&
      img->green_mask == 0xff00 && img->blue_mask == 0xff) {
    for (int32_t r = 0; r < h; ++r) std::memcpy(out.data() + r * row, img->data + static_cast<size_t>(r) * img->bytes_per_line, row);
    return;
  }
  auto [rs, rm] = MaskShift(img->red_mask);
  auto [gs, gm] = MaskShift(img->green_mask);
  auto [bs, bm] = MaskShift(img->blue_mask);
  auto scale = [](unsigned long p, int s, unsigned long m) {
    return static_cast<uint8_t>(m == 0 ? 0 : ((p >> s) & m) * 255 / m);
  };
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = out.data() + y * row;
    for (int32_t x = 0; x < w; ++x, d += 4) {
      unsigned long p = XGetPixel(img, x, y);
      d[0] = scale(p, bs, bm);
      d[1] = scale(p, gs, gm);
      d[2] = scale(p, rs, rm);
      d[3] = 255;
    }
  }
}

}  // namespace

std::string FrameReply(int32_t w, int32_t h, const uint8_t* pixels) {
  std::string out;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  out.reserve(8 + bytes);
  PutI32(out, w);
  PutI32(out, h);
  out.append(reinterpret_cast<const char*>(pixels), bytes);
  return out;
}

std::string TestFrameReply(uint8_t counter) {
  std::vector<uint8_t> px(static_cast<size_t>(TestFrameWidth) * TestFrameHeight * 4);
  uint8_t* d = px.data();
  for (int32_t i = 0; i < TestFrameHeight; ++i) {
    for (int32_t j = 0; j < TestFrameWidth; ++j, d += 4) {
      d[0] = static_cast<uint8_t>(counter + j);
      d[1] = static_cast<uint8_t>(counter + i);
      d[2] = static_cast<uint8_t>(i + j);
      d[3] = 255;
    }
  }
  return FrameReply(TestFrameWidth, TestFrameHeight, px.data());
}

void DrawCursor(uint8_t* pixels, int32_t w, int32_t h, const uint32_t* argb, int32_t cw, int32_t ch, int32_t x,
                int32_t y) {
  for (int32_t r = 0; r < ch; ++r) {
    int32_t py = y + r;
    if (py < 0 || py >= h) continue;
    for (int32_t c = 0; c < cw; ++c) {
      int32_t px = x + c;
      if (px < 0 || px >= w) continue;
      uint32_t s = argb[static_cast<size_t>(r) * cw + c];
      uint32_t a = s >> 24;
      if (a == 0) continue;
      uint8_t* d = pixels + (static_cast<size_t>(py) * w + px) * 4;
      // Premultiplied: out = source + destination x (1 - alpha).
      const uint32_t src[3] = {s & 0xff, (s >> 8) & 0xff, (s >> 16) & 0xff};
      for (int k = 0; k < 3; ++k) d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, src[k] + d[k] * (255 - a) / 255));
    }
  }
}

struct FrameCapture::X {
  Display* dpy = nullptr;
  bool dead = false;
  bool fixes = false;
  XShmSegmentInfo shm{};
  XImage* shared = nullptr;
  int32_t sharedW = 0, sharedH = 0;
};

FrameCapture::FrameCapture(std::string display, bool privileged, LogFn log)
    : displayName_(std::move(display)), privileged_(privileged), log_(std::move(log)), x_(std::make_unique<X>()) {}

FrameCapture::~FrameCapture() {
  std::lock_guard lock(mu_);
  CloseDisplay();
}

bool FrameCapture::OpenDisplay() {
  if (x_->dpy != nullptr && x_->dead) CloseDisplay();
  if (x_->dpy != nullptr) return true;
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(IgnoreXError);
    XSetIOErrorHandler(ReturnFromIoError);
  });
  x_->dpy = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
  if (x_->dpy == nullptr) return false;
  x_->dead = false;
  XSetIOErrorExitHandler(x_->dpy, MarkDead, &x_->dead);
  int ev = 0, err = 0;
  x_->fixes = XFixesQueryExtension(x_->dpy, &ev, &err) != 0;
  return true;
}

void FrameCapture::CloseDisplay() {
  if (x_->dpy == nullptr) return;
  StopShared();
  XCloseDisplay(x_->dpy);
  x_->dpy = nullptr;
}

std::string FrameCapture::SendFrame() {
  std::lock_guard lock(mu_);
  int32_t w = 0, h = 0;
  bool screenNull = true;
  bool ok = false;
  std::vector<uint8_t> pixels;
  if (OpenDisplay()) {
    // The root's geometry is asked each time: a size change of the screen shows at once.
    Window root = DefaultRootWindow(x_->dpy), rootRet = 0;
    int gx = 0, gy = 0;
    unsigned int gw = 0, gh = 0, border = 0, depth = 0;
    if (XGetGeometry(x_->dpy, root, &rootRet, &gx, &gy, &gw, &gh, &border, &depth) != 0 && gw > 0 && gh > 0) {
      screenNull = false;
      w = static_cast<int32_t>(gw);
      h = static_cast<int32_t>(gh);
      ok = SharedFrame(w, h, pixels) || PlainFrame(w, h, pixels);
      if (ok) AddCursor(pixels, w, h);
    }
    if (x_->dead) {
      ok = false;
      CloseDisplay();
    }
  }
  if (!ok && !privileged_) {
    const char* test = std::getenv("PYLONAR_HELPER_TEST");
    if (test != nullptr && test[0] != '\0') {
      testCounter_ = static_cast<uint8_t>(testCounter_ + 8);
      return TestFrameReply(testCounter_);
    }
  }
  if (!ok) {
    log_("frame-fail", "w", static_cast<uint32_t>(w));
    log_("frame-fail", "screen-null", screenNull ? 1 : 0);
    return std::string(8, '\0');
  }
  return FrameReply(w, h, pixels.data());
}

bool FrameCapture::SharedFrame(int32_t w, int32_t h, std::vector<uint8_t>& out) {
  if (Sys::TickMs() < retryAfter_) return false;
  if (x_->shared != nullptr && (x_->sharedW != w || x_->sharedH != h)) {
    // The screen changed size: a new image next time, without waiting.
    StopShared();
    return false;
  }
  if (x_->shared == nullptr && !StartShared(w, h)) return false;
  if (XShmGetImage(x_->dpy, DefaultRootWindow(x_->dpy), x_->shared, 0, 0, AllPlanes) == 0) {
    BackOff("shm-read", 0);
    return false;
  }
  CopyImage(x_->shared, w, h, out);
  return true;
}

bool FrameCapture::StartShared(int32_t w, int32_t h) {
  Display* dpy = x_->dpy;
  if (XShmQueryExtension(dpy) == 0) {
    BackOff("shm-none", 0);
    return false;
  }
  int screen = DefaultScreen(dpy);
  XShmSegmentInfo& shm = x_->shm;
  shm = {};
  shm.shmid = -1;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, screen), static_cast<unsigned>(DefaultDepth(dpy, screen)),
                                ZPixmap, nullptr, &shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (img == nullptr) {
    BackOff("shm-image", 0);
    return false;
  }
  x_->shared = img;
  x_->sharedW = w;
  x_->sharedH = h;
  shm.shmid = ::shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    BackOff("shm-segment", static_cast<uint32_t>(errno));
    return false;
  }
  void* addr = ::shmat(shm.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    BackOff("shm-map", static_cast<uint32_t>(errno));
    return false;
  }
  shm.shmaddr = img->data = static_cast<char*>(addr);
  shm.readOnly = False;
  if (XShmAttach(dpy, &shm) == 0) {
    BackOff("shm-attach", 0);
    return false;
  }
  XSync(dpy, False);
  // Gone once both sides let go. An X server that could not attach (another user's
  // server) makes the first read fail, which backs off to the plain path.
  ::shmctl(shm.shmid, IPC_RMID, nullptr);
  failures_ = 0;
  if (!onLogged_) {
    onLogged_ = true;
    log_("shm-on", nullptr, 0);
  }
  return true;
}

void FrameCapture::StopShared() {
  XShmSegmentInfo& shm = x_->shm;
  if (x_->shared != nullptr) {
    if (shm.shmaddr != nullptr) {
      XShmDetach(x_->dpy, &shm);
      XSync(x_->dpy, False);
      ::shmdt(shm.shmaddr);
    }
    x_->shared->data = nullptr;  // the segment's memory, not the image's own
    XDestroyImage(x_->shared);
    x_->shared = nullptr;
  }
  if (shm.shmid >= 0) ::shmctl(shm.shmid, IPC_RMID, nullptr);
  shm = {};
  shm.shmid = -1;
}

void FrameCapture::BackOff(const char* word, uint32_t status) {
  log_(word, nullptr, status);
  StopShared();
  failures_ += 1;
  retryAfter_ = Sys::TickMs() + std::min(failures_, FrameBackOffMaxSteps) * FrameBackOffStepMs;
}

bool FrameCapture::PlainFrame(int32_t w, int32_t h, std::vector<uint8_t>& out) {
  XImage* img = XGetImage(x_->dpy, DefaultRootWindow(x_->dpy), 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                          AllPlanes, ZPixmap);
  if (img == nullptr) {
    log_("image-fail", nullptr, 0);
    return false;
  }
  CopyImage(img, w, h, out);
  XDestroyImage(img);
  return true;
}

void FrameCapture::AddCursor(std::vector<uint8_t>& pixels, int32_t w, int32_t h) {
  if (!x_->fixes) return;
  XFixesCursorImage* ci = XFixesGetCursorImage(x_->dpy);
  if (ci == nullptr) return;
  // The server's words are unsigned long (64 bits here); each carries one ARGB pixel.
  std::vector<uint32_t> argb(static_cast<size_t>(ci->width) * ci->height);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = static_cast<uint32_t>(ci->pixels[i]);
  DrawCursor(pixels.data(), w, h, argb.data(), ci->width, ci->height, ci->x - ci->xhot, ci->y - ci->yhot);
  XFree(ci);
}

}  // namespace Pylonar::Service
