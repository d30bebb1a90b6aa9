#include "cloud_service/handshake_gate.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// The pass of the handshake an SSL object runs, where the info callback finds it.
int PassIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

HandshakeGate::HandshakeGate(int slots) : free_(std::max(1, slots)) {}

asio::awaitable<std::unique_ptr<HandshakeGate::Pass>> HandshakeGate::Enter(
    std::chrono::steady_clock::time_point deadline) {
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
  auto waiter = std::make_shared<Waiter>();
  waiter->timer = timer;
  {
    std::lock_guard lock(mu_);
    if (free_ > 0 && waiters_.empty()) {
      --free_;
      co_return std::make_unique<Pass>(*this);
    }
    waiters_.push_back(waiter);
  }
  ++waited_;
  beast::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  // Given a slot as the time ran out, it is taken: the handshake's own deadline ends it soon.
  if (waiter->granted) co_return std::make_unique<Pass>(*this);
  waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
  co_return nullptr;
}

void HandshakeGate::Leave() {
  std::lock_guard lock(mu_);
  // The slot goes to the longest waiting connection that still waits; a waiter whose
  // connection ended meanwhile (its timer gone) is passed over.
  while (!waiters_.empty()) {
    std::shared_ptr<Waiter> next = std::move(waiters_.front());
    waiters_.pop_front();
    if (auto timer = next->timer.lock()) {
      next->granted = true;
      asio::post(timer->get_executor(), [weak = next->timer] {
        if (auto t = weak.lock()) t->cancel();
      });
      return;
    }
  }
  ++free_;
}

int64_t HandshakeGate::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<int64_t>(waiters_.size());
}

void HandshakeGate::WatchContext(SSL_CTX* ctx) {
  PassIndex();
  SSL_CTX_set_info_callback(ctx, &HandshakeGate::OnInfo);
}

void HandshakeGate::Watch(SSL* ssl, Pass* pass) { SSL_set_ex_data(ssl, PassIndex(), pass); }

// Called as the server's handshake steps return: once it has answered the ClientHello and
// waits to read the client's answer, or is done, what follows costs the thread little.
void HandshakeGate::OnInfo(const SSL* ssl, int where, int /*ret*/) {
  auto* pass = static_cast<Pass*>(SSL_get_ex_data(ssl, PassIndex()));
  if (!pass) return;
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
  const bool answered =
      (where & SSL_CB_ACCEPT_EXIT) && SSL_want_read(ssl) && state != TLS_ST_BEFORE && state != TLS_ST_SR_CLNT_HELLO;
  if (answered || (where & SSL_CB_HANDSHAKE_DONE)) pass->Release();
}

bool ClientHelloIn(std::string_view data) {
  constexpr uint8_t HandshakeRecord = 22, ClientHello = 1;
  constexpr size_t RecordHeader = 5, MaxRecord = 16384 + 2048;
  size_t at = 0, payload = 0, message = 0;
  for (bool first = true;; first = false) {
    if (data.size() < at + RecordHeader) return false;
    const auto* r = reinterpret_cast<const uint8_t*>(data.data() + at);
    const size_t length = static_cast<size_t>(r[3]) << 8 | r[4];
    if (r[0] != HandshakeRecord || length == 0 || length > MaxRecord) return true;
    const size_t in = std::min(length, data.size() - at - RecordHeader);
    if (first) {
      if (in < 4) return length < 4;
      if (r[RecordHeader] != ClientHello) return true;
      message = 4 + (static_cast<size_t>(r[RecordHeader + 1]) << 16 | static_cast<size_t>(r[RecordHeader + 2]) << 8 |
                     r[RecordHeader + 3]);
    }
    payload += in;
    if (payload >= message) return true;
    if (in < length) return false;
    at += RecordHeader + length;
  }
}

asio::awaitable<std::optional<std::string>> ReadClientHello(beast::tcp_stream& tcp, std::string head, size_t max) {
  std::string data = std::move(head);
  std::array<char, 4096> scratch{};
  while (!ClientHelloIn(data) && data.size() < max) {
    beast::error_code ec;
    const size_t n =
        co_await tcp.async_read_some(asio::buffer(scratch.data(), std::min(scratch.size(), max - data.size())),
                                     asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    data.append(scratch.data(), n);
  }
  co_return data;
}

}  // namespace Pylonar::CloudService
