// The cost of this PC's connection as the desktop's network manager sees it: its machine-wide
// `Metered` answer on the system bus, and a notice when the network changes or the manager
// comes and goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "main/metering/network_cost.h"

namespace Pylonar::Metering {

class NetworkManagerCost final : public INetworkCost {
 public:
  // The manager's values of `Metered`.
  static constexpr uint32_t MeteredUnknown = 0;
  static constexpr uint32_t MeteredYes = 1;
  static constexpr uint32_t MeteredNo = 2;
  static constexpr uint32_t MeteredGuessYes = 3;
  static constexpr uint32_t MeteredGuessNo = 4;

  // A metered network (known or guessed) costs by the amount sent; one that is not metered
  // has no limit; anything else is unknown.
  static uint32_t CostOf(uint32_t metered);

  NetworkManagerCost();
  ~NetworkManagerCost() override;
  NetworkManagerCost(const NetworkManagerCost&) = delete;
  NetworkManagerCost& operator=(const NetworkManagerCost&) = delete;

  // Asks the manager on a connection of its own (any thread); false without a system bus or
  // without the manager on it, or when it does not answer in time.
  bool Query(uint32_t& cost) override;
  // The first call opens the watch on the system bus and its thread, which calls every
  // subscriber when the manager's properties change (`Metered`, its state, its connections)
  // and when the manager takes or leaves its name (then it cannot be asked until it is back)
  // or the bus goes away; once for the changes that came together. Signals count only from
  // the manager itself and from the bus. Without a system bus nothing is watched.
  void Subscribe(std::function<void()> changed) override;

 private:
  struct Watch;
  std::shared_ptr<Watch> watch_;
};

}  // namespace Pylonar::Metering
