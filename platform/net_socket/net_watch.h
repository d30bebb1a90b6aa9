// Notice of changes to the system's IPv4 addresses and routes (rtnetlink), for work that
// must be redone when the network changes.
#pragma once

#include <functional>
#include <memory>

namespace Pylonar::Sys {

class AddressWatch {
 public:
  virtual ~AddressWatch() = default;
  // Calls `onChange` on a thread of the watch after each change; null when the system refused
  // the subscription. Destroying the watch stops it.
  static std::unique_ptr<AddressWatch> Start(std::function<void()> onChange);
};

}  // namespace Pylonar::Sys
