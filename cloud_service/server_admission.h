// What a connection goes through before its requests are read: whom it is from (a listed
// balancer's PROXY prelude names its client), the TLS handshake after it, and the word in the
// log when every connection comes from one address, as from a balancer nobody listed.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "cloud_service/addresses.h"
#include "cloud_service/handshake_gate.h"
#include "cloud_service/wire.h"

namespace Pylonar::CloudService {

// The TLS stream a connection's requests are read from.
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// What comes before TLS. A listed balancer's connection starts with the PROXY protocol's
// header, which names the client; anyone else's with the TLS handshake, whose first bytes
// are read here and handed on. A header from an address that is not listed is never
// believed: its connection closes, and the log says once what to set.
struct Prelude {
  std::string remote;
  std::array<uint8_t, ProxyHeadSize> head{};
  bool handshakeBegun = false;  // `head` is the start of the TLS handshake
};

class Admission {
 public:
  // At most `handshakeSlots` handshakes are computed at once (see HandshakeGate).
  explicit Admission(int handshakeSlots) : handshakes_(handshakeSlots) {}

  // The balancers listed in trusted_proxies; a range that does not parse is left out.
  void Trust(const std::vector<std::string>& ranges);
  // Whether `address` is a listed balancer's, which carries many clients: its connections
  // count against the total alone.
  bool Trusted(const std::string& address) const;
  // Without trusted balancers: the address of the first connections while they all came from
  // one, which is what a balancer in front looks like (all its clients then share one address's
  // limits). Said once in the log. Called from the accept loop alone.
  void NoteAddress(const std::string& address);

  // The prelude of a connection from `peer` within `timeout`; none when the connection is to
  // be closed.
  boost::asio::awaitable<std::optional<Prelude>> ReadPrelude(boost::beast::tcp_stream& tcp, const std::string& peer,
                                                             bool trusted, std::chrono::milliseconds timeout);
  // The TLS handshake, with the bytes the prelude read of it: computed once the whole
  // ClientHello is in and the handshakes' share of the network threads has a slot free, which
  // it waits for until `deadline`.
  boost::asio::awaitable<boost::beast::error_code> Handshake(TlsStream& stream, const Prelude& p,
                                                             std::chrono::steady_clock::time_point deadline);
  int64_t HandshakesWaiting() const { return handshakes_.Waiting(); }
  int64_t HandshakesWaited() const { return handshakes_.WaitedTotal(); }

  static constexpr int64_t SoleConnections = 100;

 private:
  HandshakeGate handshakes_;
  std::vector<AddressRange> proxies_;  // trusted_proxies
  std::atomic<bool> warnedProxy_{false};
  std::string soleAddress_;
  int64_t soleCount_ = 0;
};

}  // namespace Pylonar::CloudService
