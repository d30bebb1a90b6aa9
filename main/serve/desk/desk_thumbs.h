// The thumbnails of the main window's sessions for a device: each one sent when it changed,
// every few seconds, until the device stops them or ten minutes passed since it asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "main/serve/desk/desk_record.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class DeskThumbs : public std::enable_shared_from_this<DeskThumbs> {
 public:
  static constexpr int64_t PeriodMs = 4000, LifetimeMs = 600'000;

  DeskThumbs(DeviceDeskNeighboursPtr neighbours, DeskSendFn send);

  // Starts (again, for LifetimeMs) or stops them.
  void Set(bool on);
  bool Running() const;
  void Close();

 private:
  void Step(uint64_t generation, std::shared_ptr<std::map<std::string, std::string>> cache);
  void Schedule(uint64_t generation, int64_t after, std::shared_ptr<std::map<std::string, std::string>> cache);

  const DeviceDeskNeighboursPtr n_;
  const DeskSendFn send_;
  std::atomic<bool> closed_{false};
  mutable std::mutex lock_;
  uint64_t generation_ = 0;
  int64_t end_ = 0;
  std::unique_ptr<Sys::Timer> timer_;
};

}  // namespace Pylonar::Companion
