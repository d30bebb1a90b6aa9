#include "platform/wayland/screen_copy.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "platform/wayland/wl_connection.h"
#include "wlr-screencopy-unstable-v1-client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr int RoundtripMs = 2000;
constexpr uint32_t MaxSide = 16384;
// The version whose events this client reads: damage from 2, the end of the buffer offers
// from 3.
constexpr uint32_t CopyVersion = 3;
// How long a copy waits for damage before a plain copy looks again.
constexpr int32_t RecheckMs = 250;

bool LayoutOf(uint32_t format, ScreenCopy::Layout& layout) {
  switch (format) {
    case WL_SHM_FORMAT_ARGB8888: layout = ScreenCopy::Layout::Bgra; return true;
    case WL_SHM_FORMAT_XRGB8888: layout = ScreenCopy::Layout::Bgrx; return true;
    case WL_SHM_FORMAT_ABGR8888: layout = ScreenCopy::Layout::Rgba; return true;
    case WL_SHM_FORMAT_XBGR8888: layout = ScreenCopy::Layout::Rgbx; return true;
    default: return false;
  }
}

class WlrScreenCopy final : public ScreenCopy {
 public:
  ~WlrScreenCopy() override {
    EndFrame();
    DropBuffer();
    outputs_.Clear();
    if (manager_) zwlr_screencopy_manager_v1_destroy(manager_);
    if (shm_) wl_shm_destroy(shm_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) wl_display_disconnect(display_);
  }

  // `index` < 0: only whether copies are offered.
  bool Start(int32_t index, std::string& error) {
    display_ = wl_display_connect(nullptr);
    if (!display_) {
      error = "no Wayland compositor";
      return false;
    }
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener = {&WlrScreenCopy::Global, &WlrScreenCopy::GlobalGone};
    wl_registry_add_listener(registry_, &listener, this);
    // The second answer carries the outputs' places.
    if (!Roundtrip(display_, RoundtripMs) || !Roundtrip(display_, RoundtripMs)) {
      error = "the compositor did not answer";
      return false;
    }
    if (!manager_ || !shm_) {
      error = "the compositor offers no screen copies";
      return false;
    }
    if (index < 0) return true;
    const auto boxes = outputs_.Boxes();
    if (static_cast<size_t>(index) >= boxes.size()) {
      error = "no output " + std::to_string(index);
      return false;
    }
    place_ = boxes[static_cast<size_t>(index)];
    output_ = outputs_.At(static_cast<size_t>(index));
    return true;
  }

  VirtualInput::Box Place() const override { return place_; }
  bool WithDamage() const override { return version_ >= 2; }

  Result Next(int32_t timeoutMs, const std::function<void(const Frame&)>& take) override {
    if (lost_ || !output_) return Failed;
    const uint32_t start = NowMs();
    for (;;) {
      if (!frame_) Ask(!last_.empty() && WithDamage());
      // A copy with damage waits for the output's next change, and a change the compositor
      // made just before the request shows only with the change after it: a plain copy
      // looks again now and then.
      if (damaged_ && NowMs() - askedAt_ >= RecheckMs) {
        EndFrame();
        Ask(false);
      }
      const int32_t left = std::max(0, timeoutMs - static_cast<int32_t>(NowMs() - start));
      const int32_t wait = damaged_ ? std::min(left, std::max(0, RecheckMs - static_cast<int32_t>(NowMs() - askedAt_))) : left;
      if (!Dispatch(wait)) {
        lost_ = true;
        return Failed;
      }
      if (state_ == State::Refused) {
        EndFrame();
        return Failed;
      }
      if (state_ == State::Ready) {
        // The next copy is asked into the other buffer before this one is read: the compositor
        // makes a copy at its next frame after the request, which may come while this one is
        // compared and handed on.
        Filled got{cur_, yInvert_, damaged_, std::move(damage_)};
        EndFrame();
        cur_ ^= 1;
        Ask(!last_.empty() && WithDamage());
        wl_display_flush(display_);
        if (Hand(take, got)) return Taken;
      }
      if (NowMs() - start >= static_cast<uint32_t>(std::max(0, timeoutMs))) return Waiting;
    }
  }

 private:
  enum class State { Offers, Copying, Ready, Refused };
  // A copy that came: its buffer, whether it is bottom-up, whether it was asked with damage, and
  // the damage.
  struct Filled {
    int index = 0;
    bool yInvert = false, damaged = false;
    std::vector<Damage> damage;
  };
  struct Buffer {
    wl_buffer* buffer = nullptr;
    uint8_t* pixels = nullptr;
    size_t size = 0;
  };

  static void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    if (strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0 && !self->manager_) {
      self->version_ = std::min(version, CopyVersion);
      self->manager_ = static_cast<zwlr_screencopy_manager_v1*>(
          wl_registry_bind(reg, name, &zwlr_screencopy_manager_v1_interface, self->version_));
    } else if (strcmp(iface, wl_shm_interface.name) == 0 && !self->shm_) {
      self->shm_ = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
    } else {
      self->outputs_.Global(reg, name, iface, version);
    }
  }

  static void GlobalGone(void* data, wl_registry*, uint32_t name) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    // The output copied is gone: every later copy fails.
    if (self->output_ && self->outputs_.Named(name) == self->output_) self->output_ = nullptr;
    self->outputs_.Gone(name);
  }

  // Reads the compositor's events for up to `ms` (those already on the socket even at 0), until
  // the copy is ready or refused; false when the connection is lost.
  bool Dispatch(int32_t ms) {
    const uint32_t start = NowMs();
    while (state_ != State::Ready && state_ != State::Refused) {
      if (!Alive(display_)) return false;
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      if (state_ == State::Ready || state_ == State::Refused) {
        wl_display_cancel_read(display_);
        break;
      }
      wl_display_flush(display_);
      pollfd p{wl_display_get_fd(display_), POLLIN, 0};
      if (poll(&p, 1, std::max(0, ms - static_cast<int32_t>(NowMs() - start))) <= 0) {
        wl_display_cancel_read(display_);
        break;
      }
      if (wl_display_read_events(display_) != 0) return false;
      wl_display_dispatch_pending(display_);
    }
    return Alive(display_);
  }

  // Asks for the next copy, with the cursor drawn in (the protocol reports no cursor apart).
  void Ask(bool withDamage) {
    static const zwlr_screencopy_frame_v1_listener listener = {
        &WlrScreenCopy::OnBuffer, &WlrScreenCopy::OnFlags,  &WlrScreenCopy::OnReady,     &WlrScreenCopy::OnFailed,
        &WlrScreenCopy::OnDamage, &WlrScreenCopy::OnDmabuf, &WlrScreenCopy::OnBufferDone};
    frame_ = zwlr_screencopy_manager_v1_capture_output(manager_, 1, output_);
    zwlr_screencopy_frame_v1_add_listener(frame_, &listener, this);
    damaged_ = withDamage;
    askedAt_ = NowMs();
    state_ = State::Offers;
    offered_ = false;
    yInvert_ = false;
    damage_.clear();
  }

  void EndFrame() {
    if (frame_) zwlr_screencopy_frame_v1_destroy(frame_);
    frame_ = nullptr;
    damaged_ = false;
    state_ = State::Offers;
  }

  static void OnBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
                       uint32_t stride) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    Layout layout;
    // A layout this client cannot read, or a size it would not hold, refuses the copy.
    if (!Usable(format, width, height, stride) || !LayoutOf(format, layout)) {
      self->state_ = State::Refused;
      return;
    }
    self->offered_ = true;
    self->layout_ = layout;
    if (format != self->format_ || width != self->width_ || height != self->height_ || stride != self->stride_) {
      self->DropBuffer();
      self->format_ = format;
      self->width_ = width;
      self->height_ = height;
      self->stride_ = stride;
      self->last_.clear();
    }
    // Before version 3 the shared-memory offer is the only one.
    if (self->version_ < 3) self->Copy();
  }

  static void OnBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    if (self->state_ != State::Offers) return;
    if (!self->offered_) {
      self->state_ = State::Refused;  // DMA-BUF only
      return;
    }
    self->Copy();
  }

  static void OnDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}

  static void OnFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    static_cast<WlrScreenCopy*>(data)->yInvert_ = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
  }

  static void OnDamage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    if (self->damage_.size() < 64)
      self->damage_.push_back(Damage{static_cast<int32_t>(std::min(x, MaxSide)), static_cast<int32_t>(std::min(y, MaxSide)),
                                     static_cast<int32_t>(std::min(w, MaxSide)), static_cast<int32_t>(std::min(h, MaxSide))});
    else
      self->damage_.assign(1, Damage{0, 0, static_cast<int32_t>(self->width_), static_cast<int32_t>(self->height_)});
  }

  static void OnReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    auto* self = static_cast<WlrScreenCopy*>(data);
    if (self->state_ == State::Copying) self->state_ = State::Ready;
  }

  static void OnFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<WlrScreenCopy*>(data)->state_ = State::Refused; }

  // Copies into the shared-memory buffer (made at the offered size first).
  void Copy() {
    Buffer& b = buffers_[cur_];
    if (!b.buffer && !MakeBuffer(b)) {
      state_ = State::Refused;
      return;
    }
    if (damaged_ && !last_.empty())
      zwlr_screencopy_frame_v1_copy_with_damage(frame_, b.buffer);
    else
      zwlr_screencopy_frame_v1_copy(frame_, b.buffer);
    state_ = State::Copying;
  }

  bool MakeBuffer(Buffer& b) {
    const size_t size = static_cast<size_t>(stride_) * height_;
    // The pool sends the compositor a copy of the memory's descriptor; the mapping keeps ours.
    const Sys::UniqueFd memory(memfd_create("pylonar-screen-copy", MFD_CLOEXEC));
    if (!memory) return false;
    if (ftruncate(memory.get(), static_cast<off_t>(size)) != 0) return false;
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory.get(), 0);
    if (at == MAP_FAILED) return false;
    wl_shm_pool* pool = wl_shm_create_pool(shm_, memory.get(), static_cast<int32_t>(size));
    b.buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(width_), static_cast<int32_t>(height_),
                                        static_cast<int32_t>(stride_), format_);
    wl_shm_pool_destroy(pool);
    b.pixels = static_cast<uint8_t*>(at);
    b.size = size;
    return true;
  }

  void DropBuffer() {
    for (Buffer& b : buffers_) {
      if (b.buffer) wl_buffer_destroy(b.buffer);
      if (b.pixels) munmap(b.pixels, b.size);
      b = Buffer{};
    }
  }

  // Hands the copy on when anything changed since the last one: the parts the compositor says
  // changed (damage may hold changes a copy before already showed) or, without damage, the
  // bands of rows; either only where they differ from the last copy (all of the first). The
  // copies after the first are asked with damage.
  bool Hand(const std::function<void(const Frame&)>& take, const Filled& got) {
    Frame f;
    f.width = static_cast<int32_t>(width_);
    f.height = static_cast<int32_t>(height_);
    f.layout = layout_;
    f.rows.resize(height_);
    for (uint32_t y = 0; y < height_; ++y)
      f.rows[y] = buffers_[got.index].pixels + static_cast<size_t>(got.yInvert ? height_ - 1 - y : y) * stride_;
    const size_t row = static_cast<size_t>(width_) * 4;
    if (last_.empty()) {
      f.damage.assign(1, Damage{0, 0, f.width, f.height});
    } else {
      // Damage is in the buffer's rows; a bottom-up copy is compared whole.
      std::vector<Damage> look = got.damage;
      if (!got.damaged || got.yInvert || look.empty()) look.assign(1, Damage{0, 0, f.width, f.height});
      for (const Damage& d : look) {
        const int32_t x0 = std::clamp(d.x, 0, f.width), x1 = std::clamp(d.x + d.width, x0, f.width);
        const int32_t y0 = std::clamp(d.y, 0, f.height), y1 = std::clamp(d.y + d.height, y0, f.height);
        const size_t from = static_cast<size_t>(x0) * 4, bytes = static_cast<size_t>(x1 - x0) * 4;
        for (int32_t y = y0; y < y1 && bytes > 0; ++y) {
          if (std::memcmp(f.rows[static_cast<size_t>(y)] + from, &last_[static_cast<size_t>(y) * row + from], bytes) == 0)
            continue;
          Damage& band = f.damage.empty() ? f.damage.emplace_back() : f.damage.back();
          if (band.width > 0 && band.x == x0 && band.width == x1 - x0 && band.y + band.height == y)
            ++band.height;
          else if (band.width > 0)
            f.damage.push_back(Damage{x0, y, x1 - x0, 1});
          else
            band = Damage{x0, y, x1 - x0, 1};
        }
      }
    }
    if (f.damage.empty()) return false;
    last_.resize(row * height_);
    for (const Damage& d : f.damage)
      for (int32_t y = d.y; y < d.y + d.height; ++y)
        std::memcpy(&last_[static_cast<size_t>(y) * row + static_cast<size_t>(d.x) * 4],
                    f.rows[static_cast<size_t>(y)] + static_cast<size_t>(d.x) * 4, static_cast<size_t>(d.width) * 4);
    take(f);
    return true;
  }

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  zwlr_screencopy_manager_v1* manager_ = nullptr;
  uint32_t version_ = 0;
  OutputList outputs_;
  wl_output* output_ = nullptr;
  VirtualInput::Box place_;
  bool lost_ = false;

  zwlr_screencopy_frame_v1* frame_ = nullptr;
  State state_ = State::Offers;
  bool offered_ = false, yInvert_ = false;
  bool damaged_ = false;  // the copy asked waits for damage
  uint32_t askedAt_ = 0;
  std::vector<Damage> damage_;
  std::vector<uint8_t> last_;  // the last copy handed on, top row first

  Layout layout_ = Layout::Bgrx;
  uint32_t format_ = 0, width_ = 0, height_ = 0, stride_ = 0;
  Buffer buffers_[2];
  int cur_ = 0;  // the buffer the copy asked goes into
};

}  // namespace

bool ScreenCopy::Usable(uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
  Layout layout;
  return LayoutOf(format, layout) && width >= 1 && height >= 1 && width <= MaxSide && height <= MaxSide &&
         stride >= width * 4 && stride <= MaxSide * 8;
}

bool ScreenCopy::Offered() {
  WlrScreenCopy probe;
  std::string error;
  return probe.Start(-1, error);
}

std::unique_ptr<ScreenCopy> ScreenCopy::Open(int32_t index, std::string& error) {
  auto copy = std::make_unique<WlrScreenCopy>();
  if (!copy->Start(std::max(0, index), error)) return nullptr;
  return copy;
}

}  // namespace Pylonar::Platform::Wayland
