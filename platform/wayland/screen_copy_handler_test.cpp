// A screen copy against a compositor of the test's own, which describes its buffer as each case
// asks: the client's handler of the compositor's offer makes a buffer and asks the copy only of an
// offer whose rows hold its width in a 32-bit format, and reads the copy row by row at the
// offer's stride.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/wayland/screen_copy.h"
#include "testsupport/wait_limit.h"
#include "wlr-screencopy-unstable-v1-server.h"
#include "xdg-output-unstable-v1-server.h"

namespace Pylonar::Platform::Wayland {
namespace {

// The pixel the compositor paints at (x, y).
uint32_t PixelAt(uint32_t x, uint32_t y) { return 0xFF000000u | (y << 12) | x; }

// One output of the offer's size, copied through the screen-copy protocol (version 3) into
// the client's shared-memory buffer; on its own thread, on a socket of its own.
class Compositor {
 public:
  struct Offer {
    uint32_t format, width, height, stride;
  };
  explicit Compositor(Offer offer) : offer_(offer) {
    char dir[] = "/tmp/pylonar-wl-XXXXXX";
    if (!::mkdtemp(dir)) return;
    dir_ = dir;
    socket_ = dir_ + "/wayland-0";
    display_ = wl_display_create();
    wl_display_init_shm(display_);
    wl_global_create(display_, &wl_output_interface, 1, this, [](wl_client* c, void*, uint32_t version, uint32_t id) {
      wl_resource_create(c, &wl_output_interface, static_cast<int>(version), id);
    });
    wl_global_create(display_, &zxdg_output_manager_v1_interface, 2, this, &Compositor::BindOutputs);
    wl_global_create(display_, &zwlr_screencopy_manager_v1_interface, 3, this, &Compositor::BindCopies);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::strncpy(at.sun_path, socket_.c_str(), sizeof at.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0 ||
        wl_display_add_socket_fd(display_, fd) != 0) {
      if (fd >= 0) ::close(fd);
      socket_.clear();
      return;
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    stopSource_ = wl_event_loop_add_fd(wl_display_get_event_loop(display_), stop_, WL_EVENT_READABLE, [](int, uint32_t, void* d) {
      wl_display_terminate(static_cast<wl_display*>(d));
      return 0;
    }, display_);
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~Compositor() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stopSource_) wl_event_source_remove(stopSource_);
    if (display_) {
      wl_display_destroy_clients(display_);
      wl_display_destroy(display_);
    }
    if (stop_ >= 0) ::close(stop_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  const std::string& Socket() const { return socket_; }
  // How many copies the client asked into a buffer.
  int Copies() const { return copies_.load(); }

 private:
  static Compositor* Of(wl_resource* r) { return static_cast<Compositor*>(wl_resource_get_user_data(r)); }
  static void Destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

  static void BindOutputs(wl_client* c, void* data, uint32_t version, uint32_t id) {
    static const struct zxdg_output_manager_v1_interface impl = {&Destroy, &GetOutput};
    wl_resource* r = wl_resource_create(c, &zxdg_output_manager_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }
  static void GetOutput(wl_client* c, wl_resource* manager, uint32_t id, wl_resource*) {
    static const struct zxdg_output_v1_interface impl = {&Destroy};
    const Offer& o = Of(manager)->offer_;
    wl_resource* r = wl_resource_create(c, &zxdg_output_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(r, &impl, nullptr, nullptr);
    zxdg_output_v1_send_logical_position(r, 0, 0);
    zxdg_output_v1_send_logical_size(r, static_cast<int32_t>(o.width), static_cast<int32_t>(o.height));
    zxdg_output_v1_send_done(r);
  }

  static void BindCopies(wl_client* c, void* data, uint32_t version, uint32_t id) {
    static const struct zwlr_screencopy_manager_v1_interface impl = {&Capture, &CaptureRegion, &Destroy};
    wl_resource* r = wl_resource_create(c, &zwlr_screencopy_manager_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &impl, data, nullptr);
  }
  static void Capture(wl_client* c, wl_resource* manager, uint32_t id, int32_t, wl_resource*) {
    static const struct zwlr_screencopy_frame_v1_interface impl = {&Copy, &Destroy, &Copy};
    Compositor* self = Of(manager);
    const Offer& o = self->offer_;
    wl_resource* r = wl_resource_create(c, &zwlr_screencopy_frame_v1_interface, wl_resource_get_version(manager), id);
    wl_resource_set_implementation(r, &impl, self, nullptr);
    zwlr_screencopy_frame_v1_send_buffer(r, o.format, o.width, o.height, o.stride);
    zwlr_screencopy_frame_v1_send_buffer_done(r);
  }
  static void CaptureRegion(wl_client* c, wl_resource* manager, uint32_t id, int32_t cursor, wl_resource* output, int32_t,
                            int32_t, int32_t, int32_t) {
    Capture(c, manager, id, cursor, output);
  }
  // Paints what the buffer holds of each row, as a compositor that trusts its own description.
  static void Copy(wl_client*, wl_resource* frame, wl_resource* buffer) {
    Compositor* self = Of(frame);
    ++self->copies_;
    wl_shm_buffer* shm = wl_shm_buffer_get(buffer);
    if (!shm) return zwlr_screencopy_frame_v1_send_failed(frame);
    const auto stride = static_cast<uint32_t>(wl_shm_buffer_get_stride(shm));
    const auto height = static_cast<uint32_t>(wl_shm_buffer_get_height(shm));
    wl_shm_buffer_begin_access(shm);
    auto* bytes = static_cast<uint8_t*>(wl_shm_buffer_get_data(shm));
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < std::min(self->offer_.width, stride / 4); ++x) {
        const uint32_t p = PixelAt(x, y);
        std::memcpy(bytes + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, &p, 4);
      }
    wl_shm_buffer_end_access(shm);
    zwlr_screencopy_frame_v1_send_flags(frame, 0);
    zwlr_screencopy_frame_v1_send_ready(frame, 0, 0, 0);
  }

  Offer offer_;
  std::string dir_, socket_;
  wl_display* display_ = nullptr;
  int stop_ = -1;
  wl_event_source* stopSource_ = nullptr;
  std::thread thread_;
  std::atomic<int> copies_{0};
};

// $WAYLAND_DISPLAY names a socket for the scope.
class DisplayScope {
 public:
  explicit DisplayScope(const std::string& socket) {
    if (const char* was = std::getenv("WAYLAND_DISPLAY")) was_ = was;
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
  }
  ~DisplayScope() {
    if (was_.empty())
      ::unsetenv("WAYLAND_DISPLAY");
    else
      ::setenv("WAYLAND_DISPLAY", was_.c_str(), 1);
  }

 private:
  std::string was_;
};

// Offers on either side of each bound: a row of exactly the width and one a byte short, the
// widest stride and one past it, the formats of 32 bits and one of 16.
TEST(ScreenCopyHandler, CopiesOnlyIntoABufferWhoseRowsHoldTheOfferedWidth) {
  constexpr uint32_t Widest = 16384 * 8;
  struct Case {
    const char* what;
    Compositor::Offer offer;
    bool taken;
  } cases[] = {
      {"rows of the width", {WL_SHM_FORMAT_XRGB8888, 64, 8, 64 * 4}, true},
      {"rows a byte short", {WL_SHM_FORMAT_XRGB8888, 64, 8, 64 * 4 - 1}, false},
      {"padded rows", {WL_SHM_FORMAT_ARGB8888, 64, 8, 64 * 4 + 60}, true},
      {"the widest stride", {WL_SHM_FORMAT_XRGB8888, 64, 2, Widest}, true},
      {"a stride past it", {WL_SHM_FORMAT_XRGB8888, 64, 2, Widest + 1}, false},
      {"a 16-bit format", {WL_SHM_FORMAT_RGB565, 64, 8, 64 * 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Compositor compositor(c.offer);
    ASSERT_FALSE(compositor.Socket().empty());
    DisplayScope display(compositor.Socket());
    std::string error;
    auto copy = ScreenCopy::Open(0, error);
    ASSERT_TRUE(copy) << error;
    EXPECT_EQ(0, copy->Place().x);
    EXPECT_EQ(static_cast<int32_t>(c.offer.width), copy->Place().width);
    int wrong = -1;
    const ScreenCopy::Result got = copy->Next(static_cast<int32_t>(Tests::Scaled(Tests::WaitLimitMs)), [&](const ScreenCopy::Frame& f) {
      wrong = 0;
      EXPECT_EQ(static_cast<int32_t>(c.offer.width), f.width);
      ASSERT_EQ(c.offer.height, f.rows.size());
      for (uint32_t y = 0; y < c.offer.height; ++y)
        for (uint32_t x = 0; x < c.offer.width; ++x) {
          uint32_t p = 0;
          std::memcpy(&p, f.rows[y] + static_cast<size_t>(x) * 4, 4);
          wrong += p != PixelAt(x, y);
        }
    });
    if (c.taken) {
      EXPECT_EQ(ScreenCopy::Taken, got);
      EXPECT_EQ(0, wrong) << "pixels not where the compositor painted them";
      EXPECT_GE(compositor.Copies(), 1);
    } else {
      EXPECT_EQ(ScreenCopy::Failed, got);
      EXPECT_EQ(-1, wrong) << "a copy was handed on";
      EXPECT_EQ(0, compositor.Copies()) << "a buffer was made and copied into";
    }
  }
}

}  // namespace
}  // namespace Pylonar::Platform::Wayland
