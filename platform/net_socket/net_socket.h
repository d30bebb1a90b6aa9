// TCP and UDP helpers for the core networking services: connects bounded in time (optionally
// bound to one network interface), exact reads and writes with deadlines, IPv4 address
// texts, resolver calls with a deadline and a look at the IPv4 routing table.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace Pylonar::Sys {

// An IPv4 address in network byte order (as in in_addr.s_addr).
struct Ipv4 {
  uint32_t be = 0;
  std::array<uint8_t, 4> Bytes() const;
  static Ipv4 FromBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  bool operator==(const Ipv4&) const = default;
  bool operator<(const Ipv4& o) const { return Host() < o.Host(); }
  uint32_t Host() const { return ntohl(be); }  // host byte order, for range tests
};

// Dotted-quad text of an address and its reverse; ParseIpv4 takes only the strict form
// (four decimal parts 0..255).
std::string FormatIpv4(Ipv4 address);
std::optional<Ipv4> ParseIpv4(const std::string& text);
// True when the text is an IPv4 or IPv6 literal.
bool IsIpLiteral(const std::string& text);

// An owned socket descriptor, closed by the destructor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  bool Valid() const { return fd_.valid(); }
  int Fd() const { return fd_.get(); }
  int Release() { return fd_.release(); }
  void Close() { fd_.reset(); }

  // Reads exactly `n` bytes within `timeoutMs`; false on end of stream, error or time-out.
  bool ReadExact(void* buf, size_t n, int64_t timeoutMs);
  // One read of at most `n` bytes within `timeoutMs`; the count, 0 at end of stream, -1 on
  // error or time-out.
  long ReadSome(void* buf, size_t n, int64_t timeoutMs);
  bool WriteAll(const void* buf, size_t n, int64_t timeoutMs);

 private:
  UniqueFd fd_;
};

struct ConnectOptions {
  int64_t timeoutMs = 1500;
  // Set when the socket must leave through one interface (SO_BINDTODEVICE).
  std::string device;
  bool noDelay = true;
  // When it turns true the connect gives up (checked every few milliseconds).
  const std::atomic<bool>* cancel = nullptr;
};

// Connects a TCP socket to an IPv4 or IPv6 literal and port. Invalid on failure; `error`
// gets the errno (ETIMEDOUT on time-out, ECANCELED when cancelled).
Socket ConnectTcp(const std::string& literal, uint16_t port, const ConnectOptions& options, int* error = nullptr);
Socket ConnectTcp(Ipv4 address, uint16_t port, const ConnectOptions& options, int* error = nullptr);

// Resolves a host name or literal to addresses (IPv4 only when `v4Only`), giving up after
// `timeoutMs` (the lookup itself may go on in the background). Empty on failure or time-out;
// `error` gets the getaddrinfo code (EAI_NONAME when the name has no address, EAI_AGAIN on
// time-out).
std::vector<std::string> ResolveHost(const std::string& host, bool v4Only, int64_t timeoutMs, int* error = nullptr);
// Resolves a host name (or literal) and connects to its addresses in order.
Socket ConnectTcpHost(const std::string& host, uint16_t port, const ConnectOptions& options, int* error = nullptr);

// The host name that the resolver gives for an address (reverse look-up), none on failure or
// when it takes longer than `timeoutMs`.
std::optional<std::string> ReverseLookup(Ipv4 address, int64_t timeoutMs);

// One row of the IPv4 routing table of the calling thread's namespace.
struct Route {
  std::string device;
  Ipv4 destination;
  Ipv4 gateway;
  Ipv4 mask;
  uint32_t metric = 0;
  bool up = false;
};
std::vector<Route> Ipv4Routes();

// Holds SIGPIPE back from the calling thread while it lives (TLS libraries write to sockets
// with plain write(), which raises SIGPIPE when the peer has gone); a SIGPIPE raised meanwhile
// is taken away before the old signal mask returns.
class ScopedNoSigpipe {
 public:
  ScopedNoSigpipe();
  ~ScopedNoSigpipe();
  ScopedNoSigpipe(const ScopedNoSigpipe&) = delete;
  ScopedNoSigpipe& operator=(const ScopedNoSigpipe&) = delete;

 private:
  bool wasPending_ = false;
  bool wasBlocked_ = false;
};

// The name of the interface with that index, empty when there is none.
std::string InterfaceName(int index);
// The hardware type of an interface (ARPHRD_* from /sys/class/net/<name>/type), -1 unknown.
int InterfaceHardwareType(const std::string& name);

}  // namespace Pylonar::Sys
