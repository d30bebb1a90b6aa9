#include "cloud_service/server_session.h"

#include <array>
#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "cloud_service/hub_connection.h"
#include "cloud_service/log.h"
#include "cloud_service/server_answer.h"
#include "cloud_service/service.h"
#include "cloud_service/wire.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// How long a connection told to come back later (429, 503 with Retry-After) rests before its
// next request is read: its Retry-After, a second at most.
constexpr int64_t MaxRestMs = 1000;
std::chrono::milliseconds RestAfter(const Reply& reply) {
  if (!reply.retryAfterS || *reply.retryAfterS <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::min<int64_t>(*reply.retryAfterS, MaxRestMs / 1000) * 1000);
}

// The answer as it goes on the wire, with what every answer says beside its own headers: its
// Retry-After is written here alone, from the answer's field.
http::response<http::string_body> ToWire(Reply& reply, unsigned version, bool keep, const std::string& date) {
  http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
  res.set(http::field::date, date);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  if (reply.status != 204) res.set(http::field::content_type, reply.contentType);
  if (reply.retryAfterS) res.set(http::field::retry_after, std::to_string(*reply.retryAfterS));
  for (const auto& [k, v] : reply.headers) res.set(k, v);
  if (reply.status != 204) res.body() = std::move(reply.body);
  res.keep_alive(keep);
  res.prepare_payload();
  return res;
}

// When a connection over a limit may try again, in seconds.
constexpr int64_t RefusedRetryS = 10;

// A body refused for its size may still be on its way when the refusal is sent: closed with
// it unread, the connection would be reset, and the client lose the answer before it reads
// it. What arrives is read and dropped until the client closes, for a bounded time and size.
constexpr uint64_t DrainedBytes = 16u << 20;
constexpr std::chrono::seconds DrainTime{2};
awaitable<void> DrainRefusedBody(TlsStream& stream) {
  beast::error_code ec;
  std::array<char, 16384> scratch;
  beast::get_lowest_layer(stream).expires_after(DrainTime);
  for (uint64_t drained = 0; drained < DrainedBytes;) {
    const size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

}  // namespace

// Counts what a connection's read buffer holds into what the connections' hold together and
// the most one held.
struct Sessions::BufferHold {
  Sessions& sessions;
  int64_t seen = 0;
  void Note(size_t capacity) {
    const auto now = static_cast<int64_t>(capacity);
    sessions.readBuffers_ += now - seen;
    seen = now;
    for (int64_t peak = sessions.readBufferPeak_.load();
         now > peak && !sessions.readBufferPeak_.compare_exchange_weak(peak, now);) {}
  }
  ~BufferHold() { sessions.readBuffers_ -= seen; }
};

size_t Sessions::BufferMax() const { return static_cast<size_t>(service_.config().maxHeader) + 16 * 1024; }

awaitable<void> Sessions::Session(tcp::socket socket, std::string peer, bool trusted,
                                  std::shared_ptr<IdleConnections::Slot> slot) {
  beast::error_code ec;
  beast::tcp_stream tcp(std::move(socket));
  // The connection may be let go while it waits for a request, from another thread: the cut
  // runs on the connection's executor, and finds the socket gone once the connection ended.
  auto socketNow = std::make_shared<beast::tcp_stream*>(&tcp);
  struct Unhook {
    std::shared_ptr<beast::tcp_stream*> at;
    ~Unhook() { *at = nullptr; }
  } unhook{socketNow};
  slot->cut = [exec = tcp.get_executor(), socketNow] {
    asio::post(exec, [socketNow] {
      if (!*socketNow) return;
      beast::error_code ignored;
      (*socketNow)->socket().shutdown(tcp::socket::shutdown_both, ignored);
      (*socketNow)->socket().close(ignored);
    });
  };
  auto prelude =
      co_await admission_.ReadPrelude(tcp, peer, trusted, std::chrono::milliseconds(service_.config().readTimeoutMs));
  if (!prelude) co_return;
  const std::string remote = prelude->remote;
  if (trusted) idle_.Move(slot, remote);
  TlsStream stream(std::move(tcp), tls_);
  *socketNow = &beast::get_lowest_layer(stream);
  const auto readTimeout = std::chrono::milliseconds(service_.config().readTimeoutMs);
  beast::get_lowest_layer(stream).expires_after(readTimeout);
  ec = co_await admission_.Handshake(stream, *prelude, std::chrono::steady_clock::now() + readTimeout);
  if (ec) co_return;
  beast::flat_buffer buffer(BufferMax());
  BufferHold held{*this};
  // Until when the connection rests: its next request is answered no sooner.
  std::chrono::steady_clock::time_point restUntil;
  for (bool first = true;; first = false) {
    WireParser parser;
    LimitParser(parser, service_.config());
    RequestBounds bounds(parser, static_cast<uint64_t>(service_.config().maxHeader));
    // A kept-alive connection may sit idle longer than a request may take to arrive.
    beast::get_lowest_layer(stream).expires_after(first ? readTimeout
                                                        : std::chrono::milliseconds(service_.config().idleTimeoutMs));
    // The request as it comes: first what the buffer holds (read here, where a read would find
    // it too yet answer through the executor, a thread hop later), then what is read for it.
    std::optional<Reply> refused;
    bool headerIn = false, checked = false, letGo = false;
    while (!ec && !parser.is_done()) {
      if (buffer.size() > 0) {
        const size_t used = bounds.Put(buffer.data(), ec);
        buffer.consume(used);
        if (ec == http::error::need_more) ec = {};
        if (ec) break;
        if (!headerIn && parser.is_header_done()) {
          headerIn = true;
          if (!idle_.Busy(slot)) {
            letGo = true;  // its place was taken meanwhile
            break;
          }
          // Each route reads what its body holds (a sign-in's, for one, is small), found from
          // the path as the router reads it; what no route takes, small. A longer body is
          // refused before any of it is kept.
          const std::optional<std::string> path =
              PathBelow(std::string(parser.get().target()), service_.config().basePath);
          const uint64_t bound =
              path ? service_.BodyBound(std::string(parser.get().method_string()), *path) : MaxSmallBody;
          parser.body_limit(bound);
          if (parser.content_length() && *parser.content_length() > bound) ec = http::error::body_limit;
          beast::get_lowest_layer(stream).expires_after(readTimeout);
        }
        if (ec || parser.is_done()) break;
        if (used > 0) continue;
      }
      if (headerIn && !checked) {
        checked = true;
        refused = co_await answers_.Precheck(parser, remote);
        if (refused) break;
      }
      const size_t room = beast::read_size(buffer, 16 * 1024);
      if (room == 0) {
        ec = http::error::header_limit;
        break;
      }
      const size_t n = co_await stream.async_read_some(buffer.prepare(room), asio::redirect_error(use_awaitable, ec));
      buffer.commit(n);
      held.Note(buffer.capacity());
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated)
        ec = parser.got_some() || buffer.size() > 0 ? http::error::partial_message : http::error::end_of_stream;
    }
    if (letGo) break;
    if (ec == http::error::buffer_overflow) ec = http::error::header_limit;
    if (!ec && restUntil > std::chrono::steady_clock::now()) {
      asio::steady_timer pause(co_await asio::this_coro::executor, restUntil);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
    Reply reply;
    bool keep = false;
    unsigned version = 11;
    bool drain = false;  // the rest of the request is on its way, unread
    if (refused) {
      reply = std::move(*refused);
      drain = true;
    } else if (ec == http::error::body_limit) {
      reply = ErrorReply(413, "too-large");
      drain = true;
    } else if (ec == http::error::header_limit) {
      reply = ErrorReply(431, "headers-too-large");
    } else if (ec) {
      if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
          ec != ssl::error::stream_truncated && !first)
        Log::Debug("connection from " + remote + ": " + ec.message());
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
          ec == ssl::error::stream_truncated || ec == asio::error::connection_reset ||
          ec == asio::error::operation_aborted)
        break;
      reply = ErrorReply(400, "bad-request");
    } else {
      auto msg = parser.release();
      if (ws::is_upgrade(msg)) {
        co_await hubs_.Serve(std::move(stream), std::move(msg), remote);
        co_return;
      }
      version = msg.version();
      keep = msg.keep_alive();
      reply = co_await answers_.Answer(msg, remote);
    }
    // A connection that may not wait for its next request says so with this answer.
    keep = keep && idle_.Wait(slot);
    auto res = ToWire(reply, version, keep, HttpDate(service_.Now()));
    // Told to come back later, the client's next request on this connection is answered once
    // that time has passed (a second at most): one that asks again at once costs the network
    // threads a request a second, where it took their time from every other connection, and
    // one that keeps to its Retry-After never waits for this. The request is read meanwhile,
    // so that a client that closes the connection is let go at once.
    const auto rest = keep ? RestAfter(reply) : std::chrono::milliseconds(0);
    if (rest.count() > 0) ++rested_;
    beast::get_lowest_layer(stream).expires_after(readTimeout);
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    if (!ec && drain) co_await DrainRefusedBody(stream);
    if (ec || !keep) break;
    restUntil = std::chrono::steady_clock::now() + rest;
  }
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

awaitable<void> Sessions::Refuse(tcp::socket socket, std::string limit, std::string peer, bool trusted) {
  beast::error_code ec;
  beast::tcp_stream tcp(std::move(socket));
  auto prelude = co_await admission_.ReadPrelude(tcp, peer, trusted, std::chrono::seconds(3));
  if (!prelude) co_return;
  TlsStream stream(std::move(tcp), tls_);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(3));
  ec = co_await admission_.Handshake(stream, *prelude, std::chrono::steady_clock::now() + std::chrono::seconds(3));
  if (ec) co_return;
  beast::flat_buffer buffer(BufferMax());
  http::request_parser<http::empty_body> parser;
  parser.header_limit(static_cast<uint32_t>(service_.config().maxHeader));
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  Reply reply = ErrorReply(503, "too-many-connections", {{"limit", limit}, {"retryAfter", RefusedRetryS}});
  reply.retryAfterS = RefusedRetryS;
  auto res = ToWire(reply, parser.get().version(), false, HttpDate(service_.Now()));
  co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

}  // namespace Pylonar::CloudService
