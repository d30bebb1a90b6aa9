#include "platform/wayland/data_control.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wayland/clipboard_pipe.h"
#include "platform/wayland/wl_connection.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "platform/unique_fd.h"

namespace Pylonar::Platform::Wayland {

namespace {

constexpr int RoundtripMs = 2000;

// A connection with the seat's data-control device.
struct Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // Connects and finds the manager and the first seat; the device is made by the caller
  // (after its listener is known).
  bool Open() {
    display = wl_display_connect(nullptr);
    if (!display) return false;
    registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {&Connection::Global, [](void*, wl_registry*, uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    return Roundtrip(display, RoundtripMs) && seat && manager;
  }

  static void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
    auto* self = static_cast<Connection*>(data);
    if (strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager)
      self->manager = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(reg, name, &zwlr_data_control_manager_v1_interface, 1));
    else if (strcmp(iface, wl_seat_interface.name) == 0 && !self->seat)
      self->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  }
};

// The offers a device announced and the one that is the clipboard now.
struct Offers {
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> types;
  zwlr_data_control_offer_v1* selection = nullptr;

  Offers() = default;
  Offers(const Offers&) = delete;
  Offers& operator=(const Offers&) = delete;
  ~Offers() {
    for (auto& [offer, _] : types) zwlr_data_control_offer_v1_destroy(offer);
  }

  void Watch(zwlr_data_control_device_v1* device) {
    static const zwlr_data_control_offer_v1_listener offerListener = {
        [](void* d, zwlr_data_control_offer_v1* offer, const char* type) {
          static_cast<Offers*>(d)->types[offer].emplace_back(type);
        }};
    static const zwlr_data_control_device_v1_listener listener = {
        [](void* d, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<Offers*>(d)->types[offer];
          zwlr_data_control_offer_v1_add_listener(offer, &offerListener, d);
        },
        [](void* d, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
          static_cast<Offers*>(d)->selection = offer;
        },
        [](void*, zwlr_data_control_device_v1*) {},
        [](void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}};
    zwlr_data_control_device_v1_add_listener(device, &listener, this);
  }

  // The text type the clipboard's offer has, null when it has none.
  const char* TextType() const {
    const auto it = types.find(selection);
    if (!selection || it == types.end()) return nullptr;
    for (const char* t : ClipboardTextTypes)
      if (std::find(it->second.begin(), it->second.end(), t) != it->second.end()) return t;
    return nullptr;
  }
};

// The program's text on the clipboard, served from a thread of its own until another program
// takes the clipboard or the next text replaces it.
class Owner {
 public:
  explicit Owner(std::string text) : text_(std::move(text)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  ~Owner() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      if (write(wake_.get(), &one, sizeof one) < 0) {
      }
      thread_.join();
    }
    if (source_) zwlr_data_control_source_v1_destroy(source_);
  }

  bool Start() {
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_ || !conn_.Open()) return false;
    conn_.device = zwlr_data_control_manager_v1_get_data_device(conn_.manager, conn_.seat);
    // The owner reads nothing; the offers the device announces are dropped with it.
    offers_.Watch(conn_.device);
    source_ = zwlr_data_control_manager_v1_create_data_source(conn_.manager);
    static const zwlr_data_control_source_v1_listener listener = {
        [](void* d, zwlr_data_control_source_v1*, const char*, int32_t fd) {
          const Sys::UniqueFd pipe(fd);  // the compositor hands it over
          WritePipe(pipe.get(), static_cast<Owner*>(d)->text_, DataControlClipboard::ReadTimeoutMs);
        },
        [](void* d, zwlr_data_control_source_v1*) { static_cast<Owner*>(d)->cancelled_ = true; }};
    zwlr_data_control_source_v1_add_listener(source_, &listener, this);
    for (const char* t : ClipboardTextTypes) zwlr_data_control_source_v1_offer(source_, t);
    zwlr_data_control_device_v1_set_selection(conn_.device, source_);
    if (!Roundtrip(conn_.display, RoundtripMs)) return false;
    thread_ = std::thread([this] { Serve(); });
    return true;
  }

 private:
  void Serve() {
    wl_display* d = conn_.display;
    while (!cancelled_ && Alive(d)) {
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      wl_display_flush(d);
      pollfd p[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      const int r = poll(p, 2, -1);
      if (r < 0 && errno == EINTR) {
        wl_display_cancel_read(d);
        continue;
      }
      if (r < 0 || p[1].revents != 0 || (p[0].revents & POLLIN) == 0) {
        wl_display_cancel_read(d);
        return;
      }
      if (wl_display_read_events(d) != 0) return;
      wl_display_dispatch_pending(d);
    }
  }

  const std::string text_;
  Connection conn_;
  Offers offers_;
  zwlr_data_control_source_v1* source_ = nullptr;
  Sys::UniqueFd wake_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

std::mutex& OwnerLock() {
  static std::mutex m;
  return m;
}
std::unique_ptr<Owner>& CurrentOwner() {
  static std::unique_ptr<Owner> owner;
  return owner;
}

}  // namespace

bool DataControlClipboard::Offered() {
  Connection c;
  return c.Open();
}

std::optional<std::string> DataControlClipboard::ReadText() {
  Connection c;
  if (!c.Open()) return std::nullopt;
  Offers offers;
  c.device = zwlr_data_control_manager_v1_get_data_device(c.manager, c.seat);
  offers.Watch(c.device);
  // The device announces the clipboard's offer at once.
  if (!Roundtrip(c.display, RoundtripMs)) return std::nullopt;
  const char* type = offers.TextType();
  if (!type) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  zwlr_data_control_offer_v1_receive(offers.selection, type, fds[1]);
  wl_display_flush(c.display);
  close(fds[1]);  // the flush sent the compositor its copy: the program that writes holds the only one
  std::string text;
  const bool ok = ReadPipe(fds[0], text, ReadTimeoutMs, MaxReadBytes);
  close(fds[0]);
  if (!ok) return std::nullopt;
  if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

bool DataControlClipboard::WriteText(const std::string& text) {
  std::lock_guard hold(OwnerLock());
  auto next = std::make_unique<Owner>(text);
  if (!next->Start()) return false;
  // The earlier owner's source is cancelled by the compositor once the new one is set.
  CurrentOwner() = std::move(next);
  return true;
}

}  // namespace Pylonar::Platform::Wayland
