// The cost of this PC's network connection as the desktop's network manager reports it, and
// a notice when the network changes.
#pragma once

#include <cstdint>
#include <functional>

namespace Pylonar::Metering {

// Connection cost bits.
namespace Cost {
constexpr uint32_t Unknown = 0;
constexpr uint32_t Unrestricted = 0x1;
constexpr uint32_t Fixed = 0x2;
constexpr uint32_t Variable = 0x4;
constexpr uint32_t OverDataLimit = 0x10000;
constexpr uint32_t Congested = 0x20000;
constexpr uint32_t Roaming = 0x40000;
constexpr uint32_t ApproachingDataLimit = 0x80000;
}  // namespace Cost

class INetworkCost {
 public:
  virtual ~INetworkCost() = default;
  // The machine-wide cost; none when the network manager cannot be asked.
  virtual bool Query(uint32_t& cost) = 0;
  // Calls `changed` (on the source's own thread) whenever the network or its addresses
  // change. Called once; the subscription lasts for the process.
  virtual void Subscribe(std::function<void()> changed) = 0;
};

}  // namespace Pylonar::Metering
