// IPv4 UDP sockets and endpoints for the UDP video path, its lanes and the tunnels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Pylonar::Link {

// An IPv4 address (host byte order) and port.
struct Endpoint4 {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint4&) const = default;
  // "a.b.c.d:port"
  std::string ToString() const;
  std::string AddressText() const;
  // An IPv4 address text (no name lookup) and a port; none otherwise.
  static std::optional<Endpoint4> Parse(const std::string& addressText, int port);
};

// Parses a dotted IPv4 text; none for anything else.
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::string Ipv4Text(uint32_t address);

// One UDP socket. Close wakes a thread blocked in Receive and frees the port at once; the
// descriptor number itself stays valid until the destructor, so a reader never touches a
// reused descriptor.
class UdpSocket {
 public:
  UdpSocket();  // an unbound IPv4 UDP socket; throws std::system_error on failure
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Binds to the any-address (or the given address) and port; false with errno kept on failure.
  bool Bind(uint16_t port, uint32_t address = 0);
  bool Connect(const Endpoint4& to);
  uint16_t LocalPort() const;
  std::optional<Endpoint4> LocalEndpoint() const;
  void SetSendBuffer(int bytes);
  void SetReceiveBuffer(int bytes);
  bool SetTos(int tos);
  int Tos() const;

  // False when the datagram could not be handed to the system.
  bool SendTo(const Endpoint4& to, const uint8_t* data, size_t n);
  bool Send(const uint8_t* data, size_t n);  // connected sockets
  // One datagram: its length (>= 0), -1 after a time-out, -2 once closed, -3 on a receive
  // error (such as a port-unreachable report of an earlier send).
  // The sender is filled when given.
  int Receive(uint8_t* buf, size_t cap, Endpoint4* from, int timeoutMs);

  void Close();
  bool Closed() const { return closed_.load(); }
  int Fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace Pylonar::Link
