// The Net socket <root>/run/pylonar/Pylonar-Net: the main program's requests for route
// keeping. One request per connection, one client at a time; the client must be the
// recorded main program (AppPath, by device and inode), checked before a byte is read.
// Every read and write waits at most 2000 ms.
//
//   'V'                          -> 0x02
//   'R' u8 n (<= 32) n x IPv4    -> 'o' (not allowed) | 'Y' pinned u32le base-if base-addr
//                                   | 'h' (no base, a default route is up) | 'n'
//
// Any other first byte, n above 32, silence or a short request end the connection without
// a reply.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/unix_socket/unix_socket.h"
#include "service/net_keep.h"

namespace Pylonar::Service {

inline constexpr const char* NetPipeName = "Pylonar-Net";
inline constexpr int64_t NetIoTimeoutMs = 2000;
inline constexpr int64_t NetRefusedLogMs = 60000;
inline constexpr uint8_t NetVersion = 0x02;

// <root>/run/pylonar/Pylonar-Net.
std::string NetPipePath();

struct NetPipeConfig {
  std::string socketPath;
  int64_t ioTimeoutMs = NetIoTimeoutMs;
  // The client check: true when process `pid` is the recorded main program. Empty: the
  // system's check against TrustedAppPath().
  std::function<bool(pid_t pid)> clientAllowed;
  // The route-keeping switch (VpnKeep == 1). Empty: read from the Parameters.
  std::function<bool()> allowed;
};

// True when the running program of `pid` is the recorded, trusted main program.
bool ClientIsApp(pid_t pid);

class NetPipeServer {
 public:
  NetPipeServer(NetPipeConfig config, RouteKeeper& keeper, NetLog log);
  ~NetPipeServer();

  // Listens and starts the serving thread; false with a reason when the socket cannot be made.
  bool Start(std::string* error = nullptr);
  void Stop();

  // Serves one connection (exposed so tests drive it on their own thread).
  void Serve(Sys::UnixStream& stream, uint64_t acceptedTicks);

 private:
  void Run();

  NetPipeConfig config_;
  RouteKeeper& keeper_;
  NetLog log_;
  Sys::UnixListener listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int64_t lastRefusedLog_ = 0;
  bool refusedLogged_ = false;
};

}  // namespace Pylonar::Service
