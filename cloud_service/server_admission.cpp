/*
 * Takes a new connection from its first bytes to a finished TLS handshake. ReadPrelude settles
 * which client address the connection counts as, and Handshake then needs that same Prelude, since
 * the bytes read from the socket to tell a PROXY header from TLS can't be read there again. The
 * balancer list decides which of the two a peer must begin with.
 */
#include "cloud_service/server_admission.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>

#include "cloud_service/log.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using asio::awaitable;
using asio::use_awaitable;

void Admission::Trust(const std::vector<std::string>& ranges) {
  // The accept loop and the connections read this list without a lock, so it is filled before
  // accepting starts.
  proxies_.clear();
  for (const std::string& range : ranges)
    if (auto r = ParseRange(range)) proxies_.push_back(*r);
}

bool Admission::Trusted(const std::string& address) const { return InRanges(address, proxies_); }

void Admission::NoteAddress(const std::string& address) {
  // A count of -1 is final: a second address was seen, and later connections return here.
  if (!proxies_.empty() || soleCount_ < 0) return;
  if (soleCount_ == 0) soleAddress_ = address;
  if (address != soleAddress_) {
    soleCount_ = -1;
    return;
  }
  // Equality makes the warning come once: the 100th connection logs it, the 101st counts on past
  // it.
  if (++soleCount_ == SoleConnections)
    Log::Warn(
        "the first " + std::to_string(SoleConnections) + " connections all came from " + address +
        ": behind a balancer every client has its address and shares its limits (sign-in tries, support codes). Have "
        "the balancer send the PROXY protocol (HAProxy: send-proxy-v2) and list its address in trusted_proxies");
}

awaitable<std::optional<Prelude>> Admission::ReadPrelude(beast::tcp_stream& tcp, const std::string& peer, bool trusted,
                                                         std::chrono::milliseconds timeout) {
  Prelude p;
  beast::error_code ec;
  // Set once, so the head and the rest of a PROXY header share this one time-out.
  tcp.expires_after(timeout);
  co_await asio::async_read(tcp, asio::buffer(p.head), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  if (!trusted) {
    if (!IsProxySignature(p.head.data())) {
      p.remote = peer;
      p.handshakeBegun = true;
      co_return p;
    }
    if (!warnedProxy_.exchange(true))
      Log::Warn(
          "a connection from " + peer + " began with the PROXY protocol's header, and " + peer +
          " is not in trusted_proxies: its connections are closed. List the balancer's address in trusted_proxies");
    co_return std::nullopt;
  }
  const int size = ProxyRestSize(p.head.data());
  if (size < 0) {
    Log::Debug("a connection from the balancer " + peer + " had no PROXY protocol header");
    co_return std::nullopt;
  }
  std::string rest(static_cast<size_t>(size), '\0');
  if (size > 0) co_await asio::async_read(tcp, asio::buffer(rest), asio::redirect_error(use_awaitable, ec));
  if (ec) co_return std::nullopt;
  auto client = ProxyClient(p.head.data(), rest, peer);
  if (!client) co_return std::nullopt;
  // `handshakeBegun` stays false: the head was the PROXY header, and TLS starts with bytes still
  // unread.
  p.remote = *client;
  co_return p;
}

awaitable<beast::error_code> Admission::Handshake(TlsStream& stream, const Prelude& p,
                                                  std::chrono::steady_clock::time_point deadline) {
  // (A local: gcc 12 frees a temporary of a conditional in a co_await's operand twice.)
  std::string begun;
  if (p.handshakeBegun) begun.assign(p.head.begin(), p.head.end());
  // Read before a slot is asked for, so a client slow to send its hello holds none.
  std::optional<std::string> hello = co_await ReadClientHello(beast::get_lowest_layer(stream), std::move(begun));
  if (!hello) co_return beast::error_code(asio::error::eof);
  std::unique_ptr<HandshakeGate::Pass> pass = co_await handshakes_.Enter(deadline);
  if (!pass) co_return beast::error_code(beast::error::timeout);
  HandshakeGate::Watch(stream.native_handle(), pass.get());
  beast::error_code ec;
  co_await stream.async_handshake(ssl::stream_base::server, asio::buffer(*hello),
                                  asio::redirect_error(use_awaitable, ec));
  // The stream outlives `pass`, which is freed on return, so the raw pointer is taken back first.
  HandshakeGate::Watch(stream.native_handle(), nullptr);
  co_return ec;
}

}  // namespace Pylonar::CloudService
