#include "stream/player.h"

#include "stream/x11_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <map>

namespace Pylonar::Stream {

namespace {

// An X error of the calls since the last one on the player's connection (0 for none),
// after a round trip.
class Trap {
 public:
  explicit Trap(Display* d) : trap_(d) {}
  int End() { return trap_.End(); }

 private:
  X11::ErrorTrap trap_;
};

std::string FailText(const char* what, uint32_t code) {
  char text[300];
  std::snprintf(text, sizeof text, "%s (0x%08lX)", what, static_cast<unsigned long>(code));
  return text;
}

constexpr uint32_t InvalidHandle = 0x80070006u;
constexpr uint32_t PlayerFail = 0x80004005u;

}  // namespace

FitRect FitInto(int pw, int ph, int w, int h) {
  FitRect r;
  if (pw < 1 || ph < 1 || w < 1 || h < 1) return r;
  double s = std::min(static_cast<double>(w) / pw, static_cast<double>(h) / ph);
  r.width = std::max(1, static_cast<int>(pw * s + 0.5));
  r.height = std::max(1, static_cast<int>(ph * s + 0.5));
  r.x = (w - r.width) / 2;
  r.y = (h - r.height) / 2;
  return r;
}

int Player::Can(int codec) {
  if (codec == 1) return avcodec_find_decoder(AV_CODEC_ID_HEVC) ? 1 : 0;
  if (codec == 2) return avcodec_find_decoder_by_name("libdav1d") || avcodec_find_decoder(AV_CODEC_ID_AV1) ? 1 : 0;
  return avcodec_find_decoder(AV_CODEC_ID_H264) ? 1 : 0;
}

Player* Player::Open(uint64_t window, char* error, int32_t errorLength) {
  auto* p = new Player();
  std::string why;
  p->window_ = window;
  if (window) p->conn_ = X11::Connection::Open();
  p->display_ = p->conn_ ? p->conn_->Dpy() : nullptr;
  XWindowAttributes attrs{};
  if (p->display_ && X11::WindowExists(p->display_, window)) {
    Trap trap(p->display_);
    Status ok = XGetWindowAttributes(p->display_, static_cast<Window>(window), &attrs);
    if (trap.End() != 0 || !ok) why = FailText("no window", InvalidHandle);
  } else {
    why = FailText("no window", InvalidHandle);
  }
  if (why.empty()) {
    p->depth_ = attrs.depth;
    p->visual_ = attrs.visual;
    if ((attrs.depth != 24 && attrs.depth != 32) || !attrs.visual || attrs.visual->red_mask != 0xFF0000 ||
        attrs.visual->blue_mask != 0xFF) {
      why = FailText("swap chain", PlayerFail);  // only 32-bit true-colour windows are drawn
    }
  }
  if (why.empty()) {
    p->gc_ = reinterpret_cast<unsigned long>(XCreateGC(p->display_, static_cast<Window>(window), 0, nullptr));
    p->shm_ = XShmQueryExtension(p->display_) == True;
    if (!p->MakeTarget(attrs.width, attrs.height)) why = p->error_;
  }
  if (why.empty() && !p->decoder_.Open(VideoCodec::H264, true, &why)) {
  }
  if (!why.empty()) {
    WriteErrorText(why.substr(0, 255), error, errorLength);
    delete p;
    return nullptr;
  }
  p->hardwareAsked_ = true;
  return p;
}

Player::~Player() {
  std::lock_guard<std::mutex> lock(mu_);
  decoder_.Close();
  if (sws_) sws_freeContext(static_cast<SwsContext*>(sws_));
  if (display_ && !conn_->Dead()) {
    DropTarget();
    if (gc_) XFreeGC(display_, reinterpret_cast<GC>(gc_));
  } else if (image_) {
    // The server is gone: only this side's memory is released.
    if (auto* info = static_cast<XShmSegmentInfo*>(shmInfo_)) {
      shmdt(info->shmaddr);
      delete info;
      image_->data = nullptr;
    }
    XDestroyImage(image_);
  }
  if (display_ && conn_->Dead() && gc_) XFreeGC(display_, reinterpret_cast<GC>(gc_));  // frees this side's memory
  conn_.reset();
}

void Player::DropTarget() {
  if (!image_) return;
  auto* info = static_cast<XShmSegmentInfo*>(shmInfo_);
  if (info) {
    XShmDetach(display_, info);
    XSync(display_, False);
    shmdt(info->shmaddr);
    delete info;
    shmInfo_ = nullptr;
    image_->data = nullptr;
  }
  XDestroyImage(image_);  // frees the data of a plain image
  image_ = nullptr;
}

bool Player::MakeTarget(int width, int height) {
  DropTarget();
  int w = std::max(8, width), h = std::max(8, height);
  auto* visual = static_cast<Visual*>(visual_);
  if (shm_) {
    auto* info = new XShmSegmentInfo{};
    XImage* img = XShmCreateImage(display_, visual, static_cast<unsigned>(depth_), ZPixmap, nullptr, info,
                                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    bool ok = img && img->bits_per_pixel == 32;
    if (ok) {
      info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * h, IPC_CREAT | 0600);
      ok = info->shmid >= 0;
    }
    if (ok) {
      info->shmaddr = img->data = static_cast<char*>(shmat(info->shmid, nullptr, 0));
      ok = info->shmaddr != reinterpret_cast<char*>(-1);
      info->readOnly = False;
      if (ok) {
        Trap trap(display_);
        ok = XShmAttach(display_, info);
        ok = trap.End() == 0 && ok;
      }
      shmctl(info->shmid, IPC_RMID, nullptr);  // gone once both sides detach
      if (!ok && info->shmaddr != reinterpret_cast<char*>(-1)) shmdt(info->shmaddr);
    }
    if (ok) {
      image_ = img;
      shmInfo_ = info;
    } else {
      if (img) {
        img->data = nullptr;
        XDestroyImage(img);
      }
      delete info;
      shm_ = false;  // a remote server: plain images from now on
    }
  }
  if (!image_) {
    XImage* img = XCreateImage(display_, visual, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!img || img->bits_per_pixel != 32) {
      if (img) XDestroyImage(img);
      SetError(FailText("swap chain", PlayerFail));
      return false;
    }
    img->data = static_cast<char*>(calloc(static_cast<size_t>(img->bytes_per_line) * h, 1));
    image_ = img;
  }
  targetW_ = w;
  targetH_ = h;
  return true;
}

int Player::Restart(bool hardware) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string why;
  hardwareAsked_ = hardware;
  if (!decoder_.Open(static_cast<VideoCodec>(codec_), hardware, &why)) {
    SetError(why);
    return 0;
  }
  return 1;
}

void Player::Flush() {
  std::lock_guard<std::mutex> lock(mu_);
  decoder_.Flush();
}

bool Player::Take(const uint8_t* nv12, int width, int height, bool onHardware) {
  if (width != picW_ || height != picH_ || picture_.empty()) {
    picture_.assign(static_cast<size_t>(width) * height * 4, 0);
    picW_ = width;
    picH_ = height;
  }
  Nv12ToBgraBands(nv12, nv12 + static_cast<size_t>(width) * height, width, width, height, picture_.data());
  lastPath_ = onHardware ? 1 : 2;
  hasPicture_ = true;
  shownW_ = width;
  shownH_ = height;
  ++pictures_;
  return true;
}

bool Player::Draw(uint8_t* out, int stride, int w, int h) {
  if (!hasPicture_) return false;
  for (int y = 0; y < h; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * stride);
    for (int x = 0; x < w; ++x) row[x] = 0xFF000000u;  // opaque black bars
  }
  FitRect r = FitInto(picW_, picH_, w, h);
  if (r.width < 1) return false;
  uint8_t* dst = out + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x) * 4;
  if (r.width == picW_ && r.height == picH_) {
    for (int y = 0; y < picH_; ++y)
      std::memcpy(dst + static_cast<size_t>(y) * stride, picture_.data() + static_cast<size_t>(y) * picW_ * 4,
                  static_cast<size_t>(picW_) * 4);
    return true;
  }
  sws_ = sws_getCachedContext(static_cast<SwsContext*>(sws_), picW_, picH_, AV_PIX_FMT_BGRA, r.width, r.height,
                              AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws_) {
    SetError(FailText("video processor", PlayerFail));
    return false;
  }
  const uint8_t* src[4] = {picture_.data(), nullptr, nullptr, nullptr};
  int srcStride[4] = {picW_ * 4, 0, 0, 0};
  uint8_t* dstp[4] = {dst, nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  if (sws_scale(static_cast<SwsContext*>(sws_), src, srcStride, 0, picH_, dstp, dstStride) <= 0) {
    SetError(FailText("video processor blt", PlayerFail));
    return false;
  }
  return true;
}

int Player::PresentLocked() {
  if (!image_ || targetW_ < 1 || targetH_ < 1) return 1;
  if (!Draw(reinterpret_cast<uint8_t*>(image_->data), image_->bytes_per_line, targetW_, targetH_)) return -4;
  if (conn_->Dead()) {
    lost_ = true;
    SetError("GPU lost");
    return -5;
  }
  auto win = static_cast<Window>(window_);
  auto gc = reinterpret_cast<GC>(gc_);
  Trap trap(display_);
  if (shmInfo_)
    XShmPutImage(display_, win, gc, image_, 0, 0, 0, 0, static_cast<unsigned>(targetW_),
                 static_cast<unsigned>(targetH_), False);
  else
    XPutImage(display_, win, gc, image_, 0, 0, 0, 0, static_cast<unsigned>(targetW_),
              static_cast<unsigned>(targetH_));
  if (trap.End() != 0) {
    if (conn_->Dead()) {
      lost_ = true;
      SetError("GPU lost");
      return -5;
    }
    SetError(FailText("present", PlayerFail));
    return -4;
  }
  ++presented_;
  return 1;
}

int Player::Decode(const uint8_t* data, int32_t length, int64_t timestamp) {
  if (!data || length <= 0) return -1;
  std::lock_guard<std::mutex> lock(mu_);
  if (lost_) return -5;
  int r = decoder_.Decode(data, length, timestamp,
                          [this](const uint8_t* p, int w, int h, bool hw) { return Take(p, w, h, hw); });
  if (r != 1) return r;
  return PresentLocked();
}

void Player::Resize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  int w = std::max(8, width), h = std::max(8, height);
  if (lost_ || (w == targetW_ && h == targetH_)) return;
  if (!MakeTarget(w, h)) {
    SetError(FailText("resize", PlayerFail));
    return;
  }
  if (hasPicture_ && !lost_) PresentLocked();
}

int Player::Snapshot(uint8_t* dest, int32_t stride, int32_t width, int32_t height) {
  if (!dest || width < 1 || height < 1 || stride < width * 4) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (!hasPicture_) return 0;
  return Draw(dest, stride, width, height) ? 1 : 0;
}

int Player::Info(char* text, int32_t length) {
  if (!text || length < 1) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  const char* path;
  if (lastPath_ == 1)
    path = "vaapi";
  else if (decoder_.HardwareOn())
    path = lastPath_ == 2 ? "software(gpu refused)" : "vaapi?";
  else
    path = "software";
  int n = std::snprintf(text, static_cast<size_t>(length), "%s %s nv12 %s %ux%u%s%s", shmInfo_ ? "xshm" : "xput",
                        path, "tearing", static_cast<unsigned>(targetW_), static_cast<unsigned>(targetH_),
                        error_.empty() ? "" : " | ", error_.c_str());
  if (n < 0) return 0;
  return std::min(n, length - 1);
}

}  // namespace Pylonar::Stream
