// The reference server of the cloud bench: a bare Beast server with the service's TLS settings
// and threads that answers HTTPS requests and relays to WebSockets, nothing of the service's own
// work in between.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "cloud_service/test_support.h"

namespace Pylonar::Tests::BareRelay {

namespace http = beast::http;
namespace ws = beast::websocket;
using Tls = beast::ssl_stream<beast::tcp_stream>;

// A bare Beast server with the service's TLS settings and threads: a WebSocket is kept under
// its path and greeted; `PUT /v1/relay/<id>` hands its body to the WebSocket of
// /v1/hub/<id>/live as a `msg` and answers {}; any other request answers a static
// {"allowed":true}. Requests on one connection are answered in turn, kept alive.
class BareServer {
 public:
  BareServer(const std::string& cert, const std::string& key, int threads)
      : ioc_(threads), tls_(asio::ssl::context::tls_server), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                     asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    SSL_CTX_set_cipher_list(tls_.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    tls_.use_certificate_chain_file(cert);
    tls_.use_private_key_file(key, asio::ssl::context::pem);
    asio::co_spawn(ioc_, Accept(), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }
  ~BareServer() {
    ioc_.stop();
    for (auto& t : threads_) t.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

 private:
  // One WebSocket, written in turn on its strand.
  struct Peer : std::enable_shared_from_this<Peer> {
    explicit Peer(Tls stream) : ws(std::move(stream)) {}
    void Send(std::string text) {
      asio::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
        self->queue.push_back(std::move(text));
        if (!self->writing) self->Write();
      });
    }
    void Write() {
      writing = true;
      ws.text(true);
      ws.async_write(asio::buffer(queue.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->queue.pop_front();
        if (ec || self->queue.empty()) {
          self->writing = false;
          return;
        }
        self->Write();
      });
    }
    ws::stream<Tls> ws;
    std::deque<std::string> queue;
    bool writing = false;
  };

  asio::awaitable<void> Accept() {
    for (;;) {
      beast::error_code ec;
      auto socket = co_await acceptor_.async_accept(asio::make_strand(ioc_), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(socket.get_executor(), Session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> Session(asio::ip::tcp::socket socket) {
    Tls stream(beast::tcp_stream(std::move(socket)), tls_);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const std::string target(req.target());
      if (ws::is_upgrade(req)) {
        auto peer = std::make_shared<Peer>(std::move(stream));
        co_await peer->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        {
          std::lock_guard lock(mu_);
          peers_[target] = peer;
        }
        peer->Send(R"({"type":"welcome"})");
        for (beast::flat_buffer in; !ec; in.consume(in.size())) co_await peer->ws.async_read(in, asio::redirect_error(asio::use_awaitable, ec));
        std::lock_guard lock(mu_);
        if (auto it = peers_.find(target); it != peers_.end() && it->second.lock() == peer) peers_.erase(it);
        co_return;
      }
      http::response<http::string_body> res{http::status::ok, req.version()};
      res.set(http::field::content_type, "application/json; charset=utf-8");
      static const std::string relay = "/v1/relay/";
      if (target.rfind(relay, 0) == 0) {
        std::shared_ptr<Peer> to;
        {
          std::lock_guard lock(mu_);
          if (auto it = peers_.find("/v1/hub/" + target.substr(relay.size()) + "/live"); it != peers_.end()) to = it->second.lock();
        }
        if (to) to->Send(R"({"type":"msg","payload":)" + req.body() + "}");
        res.body() = "{}";
      } else {
        res.body() = R"({"allowed":true})";
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !req.keep_alive()) co_return;
    }
  }

  asio::io_context ioc_;
  asio::ssl::context tls_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<Peer>> peers_;
};

}  // namespace Pylonar::Tests::BareRelay
