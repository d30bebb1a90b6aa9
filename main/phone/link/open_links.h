// The links the phone link serves and carries: the run's served links (counted against each
// device's and the overall cap when the other device opened them) and the home tunnel's
// connections. Stopping the link closes them all.
#pragma once

#include <cstddef>
#include <mutex>
#include <set>

#include "main/link/link.h"

namespace Pylonar::Link {

class OpenLinks {
 public:
  // Links a device may hold open at once after the handshake (a batch's lanes, its line, a
  // drive, a stream ...), and all devices together; one more from outside is closed at once.
  static constexpr size_t MaxLinksPerDevice = 24;
  static constexpr size_t MaxLinks = 64;

  // Holds a link the other device opened, unless its device or all devices hold the most
  // they may (the link is then closed); false when closed.
  bool Admit(const PylonarLink::ChannelPtr& link);
  // Holds a link this PC opened (counted, never refused).
  void Hold(const PylonarLink::ChannelPtr& link);
  void Forget(const PylonarLink::ChannelPtr& link);
  size_t Count();
  // Closes every held link.
  void CloseAll();

 private:
  std::mutex mu_;
  std::set<PylonarLink::ChannelPtr> links_;
};

}  // namespace Pylonar::Link
