#include "main/metering/network_manager/network_manager_cost.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Metering {

namespace {

constexpr const char* BusName = "org.freedesktop.NetworkManager";
constexpr const char* Path = "/org/freedesktop/NetworkManager";
constexpr const char* Interface = "org.freedesktop.NetworkManager";
constexpr const char* Property = "Metered";
// The bus itself: only it sends as this name.
constexpr const char* Driver = "org.freedesktop.DBus";
// A manager that does not answer within this long counts as one that cannot be asked: the
// question comes from the UI thread when a session connects.
constexpr uint64_t AskTimeoutUs = 2'000'000;

bool Is(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

// The watch on the system bus. Its thread holds it too, so that it ends its loop on its own
// bus even when the source is destroyed from one of its own notices.
struct NetworkManagerCost::Watch {
  std::mutex lock;
  std::vector<std::function<void()>> subscribers;
  bool opened = false;
  sd_bus* bus = nullptr;
  Sys::UniqueFd wake;  // closed after the bus
  std::atomic<bool> stop{false};
  std::thread thread;
  // The manager's unique name on the bus, empty while nobody holds its name, and whether a
  // change came in the messages being processed (both the watch's thread's, once it runs).
  std::string owner;
  bool changed = false;

  ~Watch() {
    if (bus != nullptr) ::sd_bus_flush_close_unref(bus);
  }

  void Notify() {
    std::vector<std::function<void()>> copy;
    {
      std::lock_guard guard(lock);
      copy = subscribers;
    }
    for (auto& f : copy) {
      try {
        f();
      } catch (...) {
      }
    }
  }

  // Any change of the manager's properties is a change of the network (its state, its
  // connections, `Metered`): the subscribers ask again. Only the manager's own signals count:
  // a signal sent to this connection alone reaches it whatever the match says, so the sender
  // is checked here, against the unique name that holds the manager's name.
  static int OnProperties(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* w = static_cast<Watch*>(self);
    if (!w->owner.empty() && Is(::sd_bus_message_get_sender(m), w->owner.c_str())) w->changed = true;
    return 0;
  }

  // The manager's name changing hands, as the bus tells it (no other sender can use its name).
  static int OnOwner(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* w = static_cast<Watch*>(self);
    const char* name = nullptr;
    const char* was = nullptr;
    const char* now = nullptr;
    if (!Is(::sd_bus_message_get_sender(m), Driver) || ::sd_bus_message_read(m, "sss", &name, &was, &now) < 0 ||
        !Is(name, BusName))
      return 0;
    w->owner = now != nullptr ? now : "";
    w->changed = true;
    return 0;
  }

  // Who holds the manager's name now: asked once the matches are in place, so that no change
  // of hands after it is missed.
  void AskOwner() {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without a compound literal
    sd_bus_message* reply = nullptr;
    const char* unique = nullptr;
    if (::sd_bus_call_method(bus, Driver, "/org/freedesktop/DBus", Driver, "GetNameOwner", &error, &reply, "s", BusName) >= 0 &&
        ::sd_bus_message_read(reply, "s", &unique) > 0 && unique != nullptr)
      owner = unique;
    ::sd_bus_error_free(&error);
    ::sd_bus_message_unref(reply);
  }

  // Called with `lock` held, once.
  bool Open() {
    if (::sd_bus_open_system(&bus) < 0) {
      bus = nullptr;
      return false;
    }
    const std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                              BusName + "'";
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake ||
        ::sd_bus_match_signal(bus, nullptr, BusName, Path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                              &Watch::OnProperties, this) < 0 ||
        ::sd_bus_add_match(bus, nullptr, rule.c_str(), &Watch::OnOwner, this) < 0)
      return false;
    AskOwner();
    return true;
  }

  void Run() {
    bool lost = false;
    while (!stop.load()) {
      int r = ::sd_bus_process(bus, nullptr);
      if (r < 0) {
        lost = true;
        break;
      }
      if (r > 0) continue;
      // What came is all handled: the subscribers are told once for a burst of changes, and
      // each asks again once.
      if (changed) {
        changed = false;
        Notify();
      }
      int events = ::sd_bus_get_events(bus);
      if (events < 0) {
        lost = true;
        break;
      }
      pollfd fds[2] = {{::sd_bus_get_fd(bus), static_cast<short>(events), 0}, {wake.get(), POLLIN, 0}};
      // The bus's own deadline only matters while a call of ours is pending; this watch makes
      // none after it opened, so a short slice does.
      uint64_t until = 0;
      int slice = ::sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX ? 100 : -1;
      if (::poll(fds, 2, slice) < 0 && errno != EINTR) {
        lost = true;
        break;
      }
    }
    // Without the bus the manager cannot be asked any more: the subscribers ask and learn it.
    if (lost && !stop.load()) Notify();
  }
};

uint32_t NetworkManagerCost::CostOf(uint32_t metered) {
  switch (metered) {
    case MeteredYes:
    case MeteredGuessYes:
      return Cost::Variable;
    case MeteredNo:
    case MeteredGuessNo:
      return Cost::Unrestricted;
    default:
      return Cost::Unknown;
  }
}

NetworkManagerCost::NetworkManagerCost() : watch_(std::make_shared<Watch>()) {}

NetworkManagerCost::~NetworkManagerCost() {
  watch_->stop.store(true);
  if (watch_->wake) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(watch_->wake.get(), &one, sizeof one);
  }
  if (watch_->thread.joinable()) {
    if (watch_->thread.get_id() == std::this_thread::get_id())
      watch_->thread.detach();
    else
      watch_->thread.join();
  }
}

bool NetworkManagerCost::Query(uint32_t& cost) {
  sd_bus* bus = nullptr;
  if (::sd_bus_open_system(&bus) < 0) return false;
  ::sd_bus_set_method_call_timeout(bus, AskTimeoutUs);
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};  // SD_BUS_ERROR_NULL, without a compound literal
  uint32_t metered = 0;
  // Asked without starting the manager: a PC whose network manager is stopped stays so.
  bool ok = ::sd_bus_message_new_method_call(bus, &call, BusName, Path, "org.freedesktop.DBus.Properties", "Get") >= 0 &&
            ::sd_bus_message_set_auto_start(call, 0) >= 0 &&
            ::sd_bus_message_append(call, "ss", Interface, Property) >= 0 &&
            ::sd_bus_call(bus, call, 0, &error, &reply) >= 0 && ::sd_bus_message_read(reply, "v", "u", &metered) > 0;
  ::sd_bus_error_free(&error);
  ::sd_bus_message_unref(reply);
  ::sd_bus_message_unref(call);
  ::sd_bus_flush_close_unref(bus);
  if (!ok) return false;
  cost = CostOf(metered);
  return true;
}

void NetworkManagerCost::Subscribe(std::function<void()> changed) {
  std::lock_guard guard(watch_->lock);
  watch_->subscribers.push_back(std::move(changed));
  if (watch_->opened) return;
  watch_->opened = true;
  if (!watch_->Open()) return;
  // From here on only the watch's thread touches its bus.
  watch_->thread = std::thread([w = watch_] { w->Run(); });
}

}  // namespace Pylonar::Metering
