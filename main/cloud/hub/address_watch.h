// The system's network-address-changed notification: an rtnetlink socket subscribed to the
// IPv4 and IPv6 address groups, read by a thread of its own. Changed is raised (on that
// thread) once for every batch of address messages the kernel sends.
//
// The socket belongs to the network namespace of the thread that builds the watch.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <boost/signals2/signal.hpp>

#include "platform/unique_fd.h"

namespace Pylonar::Cloud {

class AddressWatch {
 public:
  // Throws std::system_error when the socket cannot be opened.
  AddressWatch();
  ~AddressWatch();
  AddressWatch(const AddressWatch&) = delete;
  AddressWatch& operator=(const AddressWatch&) = delete;

  boost::signals2::signal<void()> Changed;

  // The process's watch, made on first use in the process's own namespace; none when the
  // system refused the socket.
  static std::shared_ptr<AddressWatch> Shared();

 private:
  void Read();
  Sys::UniqueFd fd_;
  Sys::UniqueFd wake_[2];  // the pipe that ends the reader
  std::thread reader_;
};

}  // namespace Pylonar::Cloud
