// Ports for servers and peer programs in tests, without the race of a port that was free a
// moment ago: a port nothing may listen on is a ClosedTcpPort, and a peer program that must be
// told its port is started through StartOnFreeTcpPort (a server of the test binds port 0 itself).
#pragma once

#include <cstdint>
#include <functional>

#include "testsupport/wait_limit.h"

namespace Pylonar::Tests {

class ChildProcess;

// Starts a peer program that must be told which loopback TCP port to take: `start(port)` is
// called with a port that was free a moment ago and says whether the program came up on it.
// Another process may take the port between the look and the program's bind; the program then
// fails, and `start` is called again with another port, up to `tries` times. The port that
// worked, or 0.
uint16_t StartOnFreeTcpPort(const std::function<bool(uint16_t)>& start, int tries = 5);

// True once `child` takes TCP connections on 127.0.0.1:port; false as soon as it has ended (a
// program that could not bind its port ends), or at the time-out.
bool WaitForChildPort(ChildProcess& child, uint16_t port, int64_t timeoutMs = WaitLimitMs);

// A TCP socket listening on 127.0.0.1 at a port the kernel chose, which goes to `port`; -1
// (and port 0) when none could be opened. The caller closes it.
int ListenOnLoopback(uint16_t& port, int backlog = 16);

// A loopback TCP port that refuses connections: bound for the object's life but never
// listening, so no other process can take it meanwhile. Closed by the destructor.
class ClosedTcpPort {
 public:
  ClosedTcpPort();
  ~ClosedTcpPort();
  ClosedTcpPort(const ClosedTcpPort&) = delete;
  ClosedTcpPort& operator=(const ClosedTcpPort&) = delete;
  // 0 when no port could be bound.
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace Pylonar::Tests
