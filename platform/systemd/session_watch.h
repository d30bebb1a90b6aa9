// Session changes from logind: a session added or removed, or a property of a session or
// seat changed (active, locked, state). The callback runs on the watcher's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

struct sd_bus;

namespace Pylonar::Sys {

class SessionWatch {
 public:
  // Subscribes on the system bus before it returns; without a system bus it watches nothing
  // (Watching() is false).
  explicit SessionWatch(std::function<void()> changed);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  bool Watching() const { return bus_ != nullptr; }

  // Runs the callback (from the bus thread).
  void Notify();

 private:
  void Run();

  std::function<void()> changed_;
  ::sd_bus* bus_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace Pylonar::Sys
