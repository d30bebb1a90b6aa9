// The TLS handshakes' share of the network threads. A handshake's costly step (the key
// exchange and the signature of the server's first flight) takes a network thread for a
// moment that a kept-alive connection's request would otherwise have: a flood of new
// connections, each refused after its handshake, would slow every other caller. At most
// half the network threads compute a handshake at once; the next waits for a slot, and the
// other connections' requests find a thread free.
//
// A slot is taken only once the whole ClientHello is in (a client that sends part of it and
// stalls holds none), and given back as soon as the server's first flight is out and it waits
// for the client's answer (a client that never answers holds none either), or when the
// handshake ends.
#pragma once

#include <openssl/ssl.h>

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Pylonar::CloudService {

class HandshakeGate {
 public:
  explicit HandshakeGate(int slots);
  HandshakeGate(const HandshakeGate&) = delete;
  HandshakeGate& operator=(const HandshakeGate&) = delete;

  // A slot held: given back once, by the first of Release, the server's first flight going
  // out (`Watch`) and the pass's end.
  class Pass {
   public:
    explicit Pass(HandshakeGate& gate) : gate_(gate) {}
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { Release(); }
    void Release() {
      if (held_.exchange(false)) gate_.Leave();
    }

   private:
    HandshakeGate& gate_;
    std::atomic<bool> held_{true};
  };

  // Waits for a slot until `deadline`, on the calling coroutine's executor: none when the time
  // ran out first.
  boost::asio::awaitable<std::unique_ptr<Pass>> Enter(std::chrono::steady_clock::time_point deadline);

  // The TLS context's handshakes give their slot back as their first flight goes out: `ssl`'s
  // handshake gives back `pass` (none: nothing to give back).
  static void WatchContext(SSL_CTX* ctx);
  static void Watch(SSL* ssl, Pass* pass);

  int64_t Waiting() const;
  int64_t WaitedTotal() const { return waited_; }

 private:
  struct Waiter {
    std::weak_ptr<boost::asio::steady_timer> timer;
    bool granted = false;
  };
  void Leave();
  static void OnInfo(const SSL* ssl, int where, int ret);

  mutable std::mutex mu_;
  int free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
  std::atomic<int64_t> waited_{0};
};

// Whether `data` holds a whole ClientHello (of one record or several), or is something else,
// which the handshake is to refuse; false while more of the hello is to come.
bool ClientHelloIn(std::string_view data);

// What a client sends before its TLS handshake can be computed: the whole ClientHello (its
// records, at most `max` bytes), read after `head` (what the prelude read of it). Bytes that are
// no TLS handshake record are handed on as they are, for the handshake to refuse. None when
// the connection failed or ended first, or the hello is longer than `max`.
boost::asio::awaitable<std::optional<std::string>> ReadClientHello(boost::beast::tcp_stream& tcp, std::string head,
                                                                   size_t max = 64 * 1024);

}  // namespace Pylonar::CloudService
