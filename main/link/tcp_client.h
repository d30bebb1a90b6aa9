// A connected TCP socket owned by one object. Dispose shuts the socket down at once (a
// thread blocked in Read on it wakes up with end of stream); the descriptor itself is closed
// when the object is destroyed, so another thread never reads a reused descriptor.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "platform/unique_fd.h"

namespace Pylonar::Link {

using IpAddress = boost::asio::ip::address;

struct IpEndpoint {
  IpAddress address;
  uint16_t port = 0;
};

class TcpClient {
 public:
  explicit TcpClient(int fd);
  ~TcpClient();
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to (host, port) within timeoutMs; host is an address or a name. Every resolved
  // address is tried until the time is used up. Throws IoError with the reason on failure.
  static std::unique_ptr<TcpClient> Connect(const std::string& host, uint16_t port, int64_t timeoutMs);
  // The same for one address.
  static std::unique_ptr<TcpClient> Connect(const IpAddress& address, uint16_t port, int64_t timeoutMs);

  int Fd() const { return fd_.get(); }
  bool Disposed() const { return disposed_.load(); }
  // Shuts the socket down; calling it again is harmless.
  void Dispose();
  // False once disposed, or when the socket has failed or the other side has closed it.
  bool Connected() const;

  // Reads up to n bytes; 0 at the end of the stream or once disposed. Throws IoError on a
  // failure or when the receive time-out passes.
  size_t Read(void* buf, size_t n);
  // Writes every byte or throws IoError.
  void WriteAll(const void* buf, size_t n);
  // The same for pieces written in order, with as few calls as the socket allows (at most
  // 16 pieces in one call).
  void WriteAllV(const iovec* pieces, size_t count);

  // 0 = no time-out.
  void SetReceiveTimeoutMs(int64_t ms);
  void SetNoDelay();
  void SetKeepAlive();
  // Send and receive buffers of at least `bytes` each. A buffer is left to the system's own
  // tuning where net.core.wmem_max or rmem_max would not grant that much, or where it is
  // already larger.
  void SetBufferBytes(int bytes);

  std::optional<IpEndpoint> Remote() const;
  std::optional<IpEndpoint> Local() const;

 private:
  Sys::UniqueFd fd_;
  std::atomic<bool> disposed_{false};
};

// Conversions between socket addresses and IP addresses.
std::optional<IpEndpoint> ToEndpoint(const sockaddr_storage& ss);
// An IPv4-mapped IPv6 address as IPv4; others unchanged.
IpAddress Unmapped(const IpAddress& a);

}  // namespace Pylonar::Link
