// IPv4 UDP sockets and endpoints for the UDP video path, its lanes and the tunnels.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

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

// Datagrams put together in place for one system call: a fixed number of slots of one size
// whose message headers are made once. Whoever fills a batch writes each datagram straight
// into `Next()` and commits its length; `UdpSocket::SendBatch` hands them over and empties
// the batch. Used by one thread at a time.
class DatagramBatch {
 public:
  // 32 datagrams a call take most of what batching saves; slots that fit a frame's datagram
  // (1 074 bytes sealed) and no more keep a batch small enough to stay in the cache.
  static constexpr size_t Capacity = 32;
  static constexpr size_t SlotBytes = 1088;
  static_assert(Capacity <= 64 && Capacity * SlotBytes < 65000, "one segmented send holds a whole batch");

  DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  // Room for the next datagram (SlotBytes); only while the batch is not full.
  uint8_t* Next() { return slots_.get() + count_ * SlotBytes; }
  // The datagram written at Next() is `length` bytes long (at most SlotBytes).
  void Commit(size_t length);
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == Capacity; }
  const uint8_t* Datagram(size_t i) const { return slots_.get() + i * SlotBytes; }
  size_t Length(size_t i) const { return iov_[i].iov_len; }
  void Clear() { count_ = 0; }

 private:
  friend class UdpSocket;
  std::unique_ptr<uint8_t[]> slots_;
  std::array<iovec, Capacity> iov_{};
  std::array<mmsghdr, Capacity> messages_{};
  sockaddr_in to_{};
  size_t count_ = 0;
};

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
  // Every datagram of the batch to `to`, as few system calls as the system takes them in,
  // and the batch emptied. False when one or more could not be handed over (the others still
  // are, as with SendTo one by one). Runs of datagrams of one length go as one segmented send
  // (UDP_SEGMENT) where the system offers it; the datagrams on the wire are the same.
  bool SendBatch(const Endpoint4& to, DatagramBatch& batch);
  // One datagram: its length (>= 0), -1 after a time-out, -2 once closed, -3 on a receive
  // error (such as a port-unreachable report of an earlier send).
  // The sender is filled when given.
  int Receive(uint8_t* buf, size_t cap, Endpoint4* from, int timeoutMs);

  void Close();
  bool Closed() const { return closed_.load(); }
  int Fd() const { return fd_.get(); }

 private:
  bool SendSegmented(DatagramBatch& batch, size_t at, size_t end);

  Sys::UniqueFd fd_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> segmenting_{false};
};

}  // namespace Pylonar::Link
