// Hosts woken a moment ago, and a wait that polls a woken host until it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "main/hosts/host.h"
#include "main/network/reachability.h"

namespace Pylonar::Network {

class WakeWait {
 public:
  static constexpr int64_t RecentMs = 30000;
  static constexpr int64_t GiveUpMs = 120000;
  static constexpr int64_t PollMs = 3000;

  static void Mark(const std::string& hostId);
  static bool Recent(const std::string& hostId);
  // Polls the host (Reachability::CheckAwake with `neighbours`) every 3000 ms until it is awake,
  // 120000 ms have passed or `stop` returns true; never fails for these reasons. `stop` is
  // called from the waiting thread.
  static std::future<void> AwaitUp(const Hosts::Host& host, std::function<bool()> stop,
                                   Reachability::Neighbours neighbours);
};

}  // namespace Pylonar::Network
