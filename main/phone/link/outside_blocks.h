// Addresses from outside the local networks that failed to link: five failed handshakes from
// one address within ten minutes shut it out for ten minutes.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Pylonar::Link {

class OutsideBlocks {
 public:
  static constexpr int BlockAfter = 5;
  static constexpr int64_t BlockMs = 600'000;

  void RecordFailure(const std::string& address);
  bool IsBlocked(const std::string& address);

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<int32_t, int64_t>> failures_;  // address -> (count, until tick)
};

}  // namespace Pylonar::Link
