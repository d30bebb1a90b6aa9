/*
 * Runs a small TLS WebSocket server on one io thread, as a chain of asynchronous steps: accept,
 * TLS handshake, HTTP request, then refusal or upgrade, then a read loop. The test's thread steers
 * it by posting work to that thread and reads back what was recorded through a mutex or atomics.
 * Start must succeed before the URL is of use. Each recorded event is followed by a raise of
 * `heard`, so a waiting test finds the new state when it wakes.
 */
#include "main/cloud/hub/hub_peer_test_support.h"

#include <deque>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace Pylonar::Tests {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

struct HubPeer::Impl {
  HubPeer* owner;
  net::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  // Guards `received`, `target` and `headers`, which the io thread fills and the test's thread
  // copies.
  std::mutex mu;
  std::vector<std::string> received;
  std::string target;
  std::map<std::string, std::string> headers;
  struct Session {
    websocket::stream<beast::ssl_stream<tcp::socket>> ws;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    Session(tcp::socket s, ssl::context& c) : ws(std::move(s), c) {}
  };
  // The latest upgraded connection. It and the outbox are touched on the io thread only, so they
  // need no lock.
  std::shared_ptr<Session> current;
  // Messages to send, one after the other: (text, frames).
  std::deque<std::pair<std::string, int>> outbox;

  // The message leaves the outbox after its last frame, not before, because Send takes an outbox
  // of exactly one entry as the sign that no write is running.
  void Sent() {
    outbox.pop_front();
    if (!outbox.empty()) SendNext();
  }
  // Sends the first message of the outbox in its frames, then the next one.
  void SendNext() {
    auto s = current;
    // Without a connection the whole outbox is dropped; nothing is kept for the next client.
    if (!s) {
      outbox.clear();
      return;
    }
    auto copy = std::make_shared<std::string>(outbox.front().first);
    int frames = outbox.front().second;
    // Rounded up so that the frames cover the text: 10 bytes in 4 frames go as 3, 3, 3 and 1. With
    // 5 bytes in 4 frames the last frame is empty.
    size_t part = (copy->size() + frames - 1) / frames;
    s->ws.text(true);
    s->ws.auto_fragment(false);
    // The function holds a pointer to itself, which keeps it alive between the asynchronous
    // writes. It is cleared after the last frame or an error, or it would never be freed.
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [this, s, copy, part, frames, step](int i) {
      size_t from = std::min(copy->size(), part * i);
      size_t n = std::min(part, copy->size() - from);
      bool last = i == frames - 1;
      s->ws.async_write_some(last, net::buffer(copy->data() + from, n), [this, step, i, last](beast::error_code e, size_t) {
        if (!e && !last) return (*step)(i + 1);
        *step = nullptr;
        Sent();
      });
    };
    (*step)(0);
  }

  void Accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      auto session = std::make_shared<Session>(std::move(s), tls);
      // Counted before the TLS handshake, so a client that rejects the certificate still shows as
      // an attempt.
      ++owner->attempts_;
      owner->heard.Add();
      session->ws.next_layer().async_handshake(ssl::stream_base::server, [this, session](beast::error_code e) {
        if (e) return;
        http::async_read(session->ws.next_layer(), session->buffer, session->request,
                         [this, session](beast::error_code e2, size_t) {
                           if (e2) return;
                           Upgrade(session);
                         });
      });
      Accept();
    });
  }

  void Upgrade(const std::shared_ptr<Session>& session) {
    if (owner->refuse_.load() > 0) {
      --owner->refuse_;
      auto answer = std::make_shared<http::response<http::string_body>>(http::status::service_unavailable, 11);
      answer->body() = "busy";
      answer->prepare_payload();
      // The handler holds the session and the answer, since both must outlive the asynchronous
      // write.
      http::async_write(session->ws.next_layer(), *answer, [session, answer](beast::error_code, size_t) {
        beast::error_code ignored;
        beast::get_lowest_layer(session->ws).close(ignored);
      });
      return;
    }
    {
      std::lock_guard lock(mu);
      target = std::string(session->request.target());
      headers.clear();
      for (const auto& f : session->request) {
        std::string name(f.name_string());
        // Lower case lets a test look a header up without knowing how the client spelled it.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        headers[name] = std::string(f.value());
      }
    }
    session->ws.async_accept(session->request, [this, session](beast::error_code e) {
      if (e) return;
      current = session;
      owner->open_ = true;
      ++owner->upgrades_;
      owner->heard.Add();
      Read(session);
    });
  }

  void Read(const std::shared_ptr<Session>& session) {
    session->buffer.clear();
    session->ws.async_read(session->buffer, [this, session](beast::error_code e, size_t) {
      if (e) {
        // An older connection that ends late must not clear the state of the one that replaced it.
        if (current == session) {
          current.reset();
          owner->open_ = false;
          owner->heard.Add();
        }
        return;
      }
      {
        std::lock_guard lock(mu);
        received.push_back(beast::buffers_to_string(session->buffer.data()));
      }
      owner->heard.Add();
      Read(session);
    });
  }
};

HubPeer::HubPeer() : impl_(std::make_unique<Impl>()) { impl_->owner = this; }

HubPeer::~HubPeer() {
  // The io thread is stopped and joined before `impl_` goes, because its handlers use both that
  // object and this one. After a failed Start there is no thread to join.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool HubPeer::Start(const TestCa& ca, std::string* why) {
  try {
    impl_->tls.use_certificate_chain_file(ca.certFile.string());
    impl_->tls.use_private_key_file(ca.keyFile.string(), ssl::context::pem);
    // Port 0 lets the system pick a free one, which is read back below for Url().
    tcp::endpoint at(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(at.protocol());
    impl_->acceptor.bind(at);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    if (why) *why = e.what();
    return false;
  }
  impl_->Accept();
  impl_->thread = std::thread([this] {
    auto guard = net::make_work_guard(impl_->io);
    impl_->io.run();
  });
  return true;
}

void HubPeer::Send(const std::string& text, int frames) {
  net::post(impl_->io, [this, text, frames] {
    impl_->outbox.emplace_back(text, std::max(frames, 1));
    // Only the first entry starts a write; later ones are picked up by Sent when their turn comes.
    if (impl_->outbox.size() == 1) impl_->SendNext();
  });
}

void HubPeer::CloseWith(uint16_t code) {
  net::post(impl_->io, [this, code] {
    auto s = impl_->current;
    if (!s) return;
    s->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), [s](beast::error_code) {});
  });
}

std::vector<std::string> HubPeer::Received() {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::string HubPeer::LastTarget() {
  std::lock_guard lock(impl_->mu);
  return impl_->target;
}

std::map<std::string, std::string> HubPeer::LastHeaders() {
  std::lock_guard lock(impl_->mu);
  return impl_->headers;
}

}  // namespace Pylonar::Tests
