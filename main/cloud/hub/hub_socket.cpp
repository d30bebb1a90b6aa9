/*
 * Opens a TLS WebSocket connection with blocking steps, then serves it with one asynchronous loop.
 * Connect parses the address, takes a TCP socket from route keeping, and does the TLS and
 * WebSocket handshakes. Receive then runs the io context on its caller's thread, where reads,
 * queued texts, pings and the close all take place. Other threads only put work in and, for texts,
 * wait for the result. Sends accepted before Receive starts stay queued until it runs, and those
 * left over when it ends are answered with false.
 */
#include "main/cloud/hub/hub_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/x509v3.h>

#include "main/network/vpn_keep.h"
#include "platform/unique_fd.h"

namespace Pylonar::Cloud {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

struct Address {
  std::string host, target;
  uint16_t port = 443;
};

Address ParseUrl(const std::string& url) {
  const std::string scheme = "wss://";
  if (url.rfind(scheme, 0) != 0) throw std::runtime_error("the hub address is not wss://");
  std::string rest = url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  Address a;
  a.target = slash == std::string::npos ? "/" : rest.substr(slash);
  size_t colon = authority.rfind(':');
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) throw std::runtime_error("bad hub address");
    a.host = authority.substr(1, close - 1);
    // The search starts at the closing bracket, because the colons inside an IPv6 address do not
    // introduce a port.
    colon = authority.find(':', close);
  } else {
    a.host = authority.substr(0, colon);
  }
  if (colon != std::string::npos) {
    int port = std::stoi(authority.substr(colon + 1));
    if (port <= 0 || port > 65535) throw std::runtime_error("bad hub port");
    a.port = static_cast<uint16_t>(port);
  }
  if (a.host.empty()) throw std::runtime_error("hub address without a host");
  return a;
}

bool IsLiteral(const std::string& host) {
  unsigned char b[16];
  return inet_pton(AF_INET, host.c_str(), b) == 1 || inet_pton(AF_INET6, host.c_str(), b) == 1;
}

}  // namespace

struct HubSocket::Impl {
  net::io_context io;
  ssl::context tls{ssl::context::tls_client};
  // Declared after `io` and `tls` so that it is destroyed before them; the stream uses both.
  std::unique_ptr<websocket::stream<beast::ssl_stream<tcp::socket>>> ws;
  Network::VpnKeep::Stream kept;
  Sys::UniqueFd fd;  // ours until the asio socket takes it

  // Guards `queue`, `writing` and `accepting`. `pinging`, `buffer` and `message` belong to the
  // thread that runs the io context.
  std::mutex mu;
  struct Item {
    std::string text;
    // Null for a text queued by the receiving thread, which does not wait for the outcome.
    std::shared_ptr<std::promise<bool>> done;
  };
  std::deque<Item> queue;
  bool writing = false, pinging = false;
  bool accepting = false;  // sends are taken while the receive loop runs
  std::array<char, ReceiveBufferBytes> buffer{};
  std::string message;

  // Starts the next queued text unless one is being written, since a Beast stream allows a single
  // write at a time. The completion handler calls Kick again, so the queue drains in order.
  void Kick() {
    Item item;
    {
      std::lock_guard lock(mu);
      if (writing || queue.empty()) return;
      writing = true;
      item = std::move(queue.front());
      queue.pop_front();
    }
    // Shared with the handler because the bytes must stay in place until the write has completed.
    auto text = std::make_shared<std::string>(std::move(item.text));
    ws->text(true);
    ws->async_write(net::buffer(*text), [this, text, done = item.done](beast::error_code ec, size_t) {
      {
        std::lock_guard lock(mu);
        writing = false;
      }
      if (done) done->set_value(!ec);
      Kick();
    });
  }
};

HubSocket::HubSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HubSocket::~HubSocket() { Abort(); }

std::shared_ptr<HubSocket> HubSocket::Connect(const Options& options, StopFlag* stop) {
  Address a = ParseUrl(options.url);
  auto impl = std::make_unique<Impl>();
  impl->tls.set_verify_mode(ssl::verify_peer);
  if (!options.caFile.empty()) impl->tls.load_verify_file(options.caFile);
  else impl->tls.set_default_verify_paths();

  std::atomic<bool> cancel{false};
  std::atomic<int> liveFd{-1};
  uint64_t hook = stop ? stop->OnRequest([&] {
    cancel = true;
    if (int f = liveFd.load(); f >= 0) ::shutdown(f, SHUT_RDWR);
  })
                       : 0;
  // Declared after `cancel` and `liveFd`, so the stop hook is removed before the locals it refers
  // to go away, on a return as well as on a throw.
  struct Unhook {
    StopFlag* stop;
    uint64_t id;
    ~Unhook() {
      if (stop) stop->Forget(id);
    }
  } unhook{stop, hook};

  try {
    impl->kept = Network::VpnKeep::Connect(a.host, a.port, &cancel);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("connect: ") + e.what());
  }
  // A duplicate, because the asio socket closes the descriptor it is given while `kept` still
  // holds its own.
  impl->fd.reset(::dup(impl->kept.Fd()));
  if (!impl->fd) throw std::runtime_error("connect: no descriptor");
  timeval tv{HandshakeTimeoutMs / 1000, 0};
  ::setsockopt(impl->fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(impl->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(impl->fd.get(), reinterpret_cast<sockaddr*>(&ss), &len);
  impl->ws = std::make_unique<websocket::stream<beast::ssl_stream<tcp::socket>>>(impl->io, impl->tls);
  tcp::socket& raw = beast::get_lowest_layer(*impl->ws);
  // If this throws, the descriptor still belongs to `impl->fd`; it is released to asio only after
  // the assignment has worked.
  raw.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), impl->fd.get());
  const int owned = impl->fd.release();  // the asio socket closes it now
  // The descriptor is published before `cancel` is checked. A stop that came earlier found no
  // descriptor to shut down but had already set `cancel`; a later one finds the descriptor.
  // Checking first would leave a gap between the two.
  liveFd = owned;
  if (cancel) throw std::runtime_error("cancelled");

  SSL* s = impl->ws->next_layer().native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(s);
  // Must be set before the handshake, which does the verification. An IP address is matched
  // against the certificate's IP entries and sent without SNI, which carries host names only.
  // Partial wildcards such as `f*.example.com` are not accepted for names.
  if (IsLiteral(a.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, a.host.c_str());
  } else {
    SSL_set_tlsext_host_name(s, a.host.c_str());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, a.host.c_str(), 0);
  }
  beast::error_code ec;
  impl->ws->next_layer().handshake(ssl::stream_base::client, ec);
  if (ec) throw std::runtime_error("tls: " + ec.message());
  std::vector<std::pair<std::string, std::string>> headers = options.headers;
  // The decorator is kept in the stream and called during the upgrade, so it owns a copy of the
  // headers. With `set`, a repeated name keeps its last value.
  impl->ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  impl->ws->read_message_max(MaxMessageBytes);
  // An IPv6 host gets its brackets back: `::1` with port 8443 becomes `[::1]:8443`. The default
  // port is left out.
  std::string hostHeader = a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
  if (a.port != 443) hostHeader += ":" + std::to_string(a.port);
  impl->ws->handshake(hostHeader, a.target, ec);
  if (ec) throw std::runtime_error("upgrade: " + ec.message());
  liveFd = -1;
  // Reads now wait as long as the connection lives (the ping check bounds them).
  timeval none{0, 0};
  ::setsockopt(owned, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
  ::setsockopt(owned, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  auto socket = std::shared_ptr<HubSocket>(new HubSocket(std::move(impl)));
  {
    std::lock_guard lock(socket->impl_->mu);
    socket->impl_->accepting = true;
  }
  socket->open_ = true;
  return socket;
}

HubSocket::End HubSocket::Receive(const std::function<void(std::string&)>& message, StopFlag* stop) {
  Impl& m = *impl_;
  End end;
  uint64_t hook = stop ? stop->OnRequest([this] { Abort(); }) : 0;
  m.ws->control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) ++pongs_;
  });
  std::function<void()> readMore;
  // Reads one piece, appends it and starts the next read; the callback runs when a piece completes
  // a message. After an error or an overlong message no new read starts, and `run` returns once
  // the remaining handlers are done.
  readMore = [&] {
    m.ws->async_read_some(net::buffer(m.buffer), [&](beast::error_code ec, size_t n) {
      if (ec) {
        if (ec == websocket::error::closed) end.closeCode = m.ws->reason().code;
        else end.error = ec.message();
        return;
      }
      if (m.message.size() + n > MaxMessageBytes) {
        end.error = "message too long";
        return;
      }
      m.message.append(m.buffer.data(), n);
      if (m.ws->is_message_done()) {
        message(m.message);
        m.message.clear();
      }
      readMore();
    });
  };
  readMore();
  m.io.run();
  std::deque<Impl::Item> left;
  {
    // Closing the door and taking the leftovers happen under one lock, so a concurrent SendText is
    // either refused or found in `left`. Otherwise its caller could wait for ever on a promise
    // that nobody fulfils.
    std::lock_guard lock(m.mu);
    m.accepting = false;
    left.swap(m.queue);
  }
  open_ = false;
  for (auto& item : left)
    if (item.done) item.done->set_value(false);
  if (stop) stop->Forget(hook);
  Abort();
  return end;
}

bool HubSocket::SendText(const std::string& text) {
  Impl& m = *impl_;
  // On the receiving thread a wait would block the very loop that does the write, so the text is
  // only queued and true means no more than that.
  bool here = m.io.get_executor().running_in_this_thread();
  auto done = here ? nullptr : std::make_shared<std::promise<bool>>();
  std::future<bool> result;
  if (done) result = done->get_future();
  {
    std::lock_guard lock(m.mu);
    if (!m.accepting || !open_) return false;
    m.queue.push_back({text, done});
  }
  net::post(m.io, [&m] { m.Kick(); });
  return here ? true : result.get();
}

bool HubSocket::OnReceivingThread() const { return impl_->io.get_executor().running_in_this_thread(); }

bool HubSocket::SendPing() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.accepting || !open_) return false;
  }
  net::post(m.io, [&m] {
    // A ping is skipped while an earlier one is still being written; true from SendPing therefore
    // does not prove that a frame went out.
    if (m.pinging) return;
    m.pinging = true;
    m.ws->async_ping({}, [&m](beast::error_code) { m.pinging = false; });
  });
  return true;
}

void HubSocket::Close(uint16_t code, const std::string& reason) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.accepting) return;
  }
  // Cleared first, so new texts and pings are refused while the close handshake is under way.
  open_ = false;
  net::post(m.io, [&m, code, reason] {
    m.ws->async_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason), [](beast::error_code) {});
  });
}

void HubSocket::Abort() {
  open_ = false;
  if (!impl_->ws) return;
  int fd = beast::get_lowest_layer(*impl_->ws).native_handle();
  // Shutting down makes pending reads and writes fail, which lets Receive return. The descriptor
  // is not closed here, as the loop may still be using it.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace Pylonar::Cloud
