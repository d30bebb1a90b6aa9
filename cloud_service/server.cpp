#include "cloud_service/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <coroutine>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cloud_service/addresses.h"
#include "cloud_service/hub_connection.h"
#include "cloud_service/log.h"
#include "cloud_service/server_work.h"
#include "cloud_service/service.h"
#include "cloud_service/store_maintenance.h"
#include "cloud_service/wire.h"
#include "platform/text.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// How long a connection told to come back later (429, 503 with Retry-After) rests before its
// next request is read: its Retry-After, a second at most.
constexpr int64_t MaxRestMs = 1000;
std::chrono::milliseconds RestAfter(const Reply& reply) {
  for (const auto& [name, value] : reply.headers) {
    if (Sys::AsciiLower(name) != "retry-after") continue;
    int64_t seconds = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || seconds <= 0) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(std::min<int64_t>(seconds * 1000, MaxRestMs));
  }
  return std::chrono::milliseconds(0);
}

}  // namespace

struct Server::Impl {
  // The database work runs on as many workers as statements may run at once (or on the
  // network threads but one); each worker may have 64 jobs waiting for it, unless `db_queue`
  // bounds them all.
  explicit Impl(Service& s)
      : service(s),
        ioc(s.config().threads),
        tls(ssl::context::tls_server),
        budget(std::make_shared<QueueBudget>()),
        work(std::max(2, s.store().Parallel()),
             s.config().dbQueue > 0 ? s.config().dbQueue : 64LL * std::max(2, s.store().Parallel()),
             s.config().threads - 1, [&store = s.store()](int64_t waiting) { return store.AnswersAtOnce(waiting); }),
        passwords(static_cast<int>(s.passwords().Slots()), s.passwords().Slots() * (1 + PasswordQueuePerSlot)),
        hubs(s, work, budget) {
    budget->perConnection = s.config().hubQueueBytes;
    budget->total = s.config().hubQueueTotalBytes;
  }

  Service& service;
  asio::io_context ioc;
  ssl::context tls;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  uint16_t port = 0;
  std::shared_ptr<QueueBudget> budget;
  WorkQueue work;
  // The password checks and hashes, on threads of their own, as many as may run at once; so
  // many more may wait for one, and a request that waits holds no worker meanwhile.
  static constexpr int64_t PasswordQueuePerSlot = 8;
  WorkQueue passwords;
  HubConnections hubs;
  std::unique_ptr<ConnectionLimits> limits;
  std::unique_ptr<IdleConnections> idle;
  std::atomic<int64_t> idleRefused{0}, idleRefusing{0};
  // What the connections' read buffers hold, together and at most for one.
  std::atomic<int64_t> readBuffers{0}, readBufferPeak{0};
  struct BufferHold {
    Impl& impl;
    int64_t seen = 0;
    void Note(size_t capacity) {
      const auto now = static_cast<int64_t>(capacity);
      impl.readBuffers += now - seen;
      seen = now;
      for (int64_t peak = impl.readBufferPeak.load();
           now > peak && !impl.readBufferPeak.compare_exchange_weak(peak, now);) {}
    }
    ~BufferHold() { impl.readBuffers -= seen; }
  };
  std::atomic<int64_t> rested{0};  // answers whose connection rested before its next request

  // The request's handler on a worker; the connection's thread waits for nothing meanwhile.
  // A password check it asks for runs on the password threads, and what follows it on a
  // worker again.
  awaitable<Reply> Handled(Request& req) {
    std::optional<Reply> r = co_await work.Run([&] { return service.Handle(req, true); });
    // Held outside the loop: what lives across a suspension stays in the coroutine's frame.
    std::shared_ptr<PasswordStep> step;
    std::optional<bool> ran;
    while (r && r->password) {
      step = r->password;
      ran = co_await passwords.Run([&step] {
        step->Run();
        return true;
      });
      if (!ran) {
        service.metrics().Count(step->route, 503);
        co_return BusyReply();
      }
      r = co_await work.Run([&] { return service.Continue(req, *step); });
    }
    if (!r) {
      service.metrics().Count("busy", 503);
      co_return BusyReply();
    }
    co_return std::move(*r);
  }

  std::string ServerMetrics() {
    using V = ConnectionLimits::Verdict;
    MetricsText out;
    out.Family("pylonar_cloud_connections", "gauge", "Open connections.");
    out.Sample("pylonar_cloud_connections", limits ? limits->Open() : 0);
    out.Family("pylonar_cloud_connections_refused_total", "counter",
               "Connections refused over a limit, answered 503 (dropped: too many refusals at once to answer).");
    for (auto [v, name] : {std::pair{V::OverAddress, "address"}, std::pair{V::OverTotal, "total"}, std::pair{V::Dropped, "dropped"}})
      out.Sample("pylonar_cloud_connections_refused_total", limits ? limits->Refused(v) : 0, {{"limit", name}});
    out.Sample("pylonar_cloud_connections_refused_total", idleRefused.load(), {{"limit", "idle"}});
    out.Family("pylonar_cloud_connections_waiting", "gauge", "Connections waiting for a request.");
    out.Sample("pylonar_cloud_connections_waiting", idle ? idle->Waiting() : 0);
    out.Family("pylonar_cloud_connections_displaced_total", "counter",
               "Waiting connections closed for a connection of an address with fewer.");
    out.Sample("pylonar_cloud_connections_displaced_total", idle ? idle->Taken() : 0);
    out.Family("pylonar_cloud_read_buffers_bytes", "gauge", "What the connections' read buffers hold.");
    out.Sample("pylonar_cloud_read_buffers_bytes", readBuffers.load());
    out.Family("pylonar_cloud_read_buffer_peak_bytes", "gauge",
               "The most one connection's read buffer held since the start.");
    out.Sample("pylonar_cloud_read_buffer_peak_bytes", readBufferPeak.load());
    out.Family("pylonar_cloud_db_queue", "gauge", "Database jobs queued or running.");
    out.Sample("pylonar_cloud_db_queue", work.Waiting());
    out.Family("pylonar_cloud_db_queue_full_total", "counter", "Requests answered 503 as the database queue was full.");
    out.Sample("pylonar_cloud_db_queue_full_total", work.Refused());
    out.Family("pylonar_cloud_password_queue", "gauge", "Password checks and hashes queued or running.");
    out.Sample("pylonar_cloud_password_queue", passwords.Waiting());
    out.Family("pylonar_cloud_password_queue_full_total", "counter",
               "Requests answered 503 as the password checks' queue was full.");
    out.Sample("pylonar_cloud_password_queue_full_total", passwords.Refused());
    out.Family("pylonar_cloud_connections_rested_total", "counter",
               "Connections that waited out a Retry-After they were told before their next request was read.");
    out.Sample("pylonar_cloud_connections_rested_total", rested.load());
    return out.Text();
  }

  awaitable<Reply> Answer(const http::request<http::string_body>& msg, const std::string& remote) {
    const std::string target(msg.target());
    const std::string plain = target.substr(0, target.find('?'));
    if (plain == "/healthz" && msg.method() == http::verb::get) {
      std::optional<Reply> r = co_await work.Run([&] {
        try {
          MaintenanceStore(service.store()).Ping();
          return Ok({{"ok", true}});
        } catch (const std::exception&) {
          return ErrorReply(503, "database");
        }
      });
      co_return r ? std::move(*r) : BusyReply();
    }
    if (plain == "/metrics" && msg.method() == http::verb::get) {
      Reply r;
      r.body = service.metrics().Text(service) + ServerMetrics();
      r.contentType = "text/plain; version=0.0.4";
      co_return r;
    }
    auto path = PathBelow(target, service.config().basePath);
    if (!path) co_return ErrorReply(404, "not found");
    Request req = ToRequest(msg, remote, *path);
    Reply reply = co_await Handled(req);
    while (!reply.waitKey.empty()) {
      const int64_t now = service.Now();
      if (req.lastTry || reply.waitUntil <= now) {
        if (req.lastTry) co_return ErrorReply(204, "");
        req.lastTry = true;
      } else {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
        timer->expires_after(std::chrono::milliseconds(reply.waitUntil - now));
        const std::string key = reply.waitKey;
        // The wake holds the timer weakly: a server stopped during the wait ends the wait with
        // its executor, and the service, which lives longer, must not keep (and later destroy)
        // a timer of an executor that is gone.
        const uint64_t id = service.waits().OnSignal(key, reply.waitGeneration, [weak = std::weak_ptr(timer)] {
          if (auto t = weak.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
        });
        beast::error_code ec;
        co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
        service.waits().Forget(key, id);
        if (!ec) req.lastTry = true;  // the time ran out: the handler answers now
      }
      req.params.clear();
      reply = co_await Handled(req);
    }
    co_return reply;
  }

  // What comes before TLS. A listed balancer's connection starts with the PROXY protocol's
  // header, which names the client; anyone else's with the TLS handshake, whose first bytes
  // are read here and handed on. A header from an address that is not listed is never
  // believed: its connection closes, and the log says once what to set.
  struct Prelude {
    std::string remote;
    std::array<uint8_t, ProxyHeadSize> head{};
    bool handshakeBegun = false;  // `head` is the start of the TLS handshake
  };
  awaitable<std::optional<Prelude>> ReadPrelude(beast::tcp_stream& tcp, const std::string& peer, bool trusted, std::chrono::milliseconds timeout) {
    Prelude p;
    beast::error_code ec;
    tcp.expires_after(timeout);
    co_await asio::async_read(tcp, asio::buffer(p.head), asio::redirect_error(use_awaitable, ec));
    if (ec) co_return std::nullopt;
    if (!trusted) {
      if (!IsProxySignature(p.head.data())) {
        p.remote = peer;
        p.handshakeBegun = true;
        co_return p;
      }
      if (!warnedProxy.exchange(true))
        Log::Warn("a connection from " + peer + " began with the PROXY protocol's header, and " + peer +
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
    p.remote = *client;
    co_return p;
  }
  // The TLS handshake, with the bytes the prelude read of it.
  static awaitable<beast::error_code> Handshake(Stream& stream, const Prelude& p) {
    beast::error_code ec;
    if (!p.handshakeBegun)
      co_await stream.async_handshake(ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
    else
      co_await stream.async_handshake(ssl::stream_base::server, asio::buffer(p.head), asio::redirect_error(use_awaitable, ec));
    co_return ec;
  }

  // A connection's read buffer holds at most the header bound and a record more: what is
  // read past it is a body, which the parser takes as it comes.
  size_t BufferMax() const { return static_cast<size_t>(service.config().maxHeader) + 16 * 1024; }

  // Before the rest of a body is waited for, a route for a signed-in caller checks the
  // credentials of its header: a caller without them hears so before the body is read.
  awaitable<std::optional<Reply>> Precheck(const WireParser& parser, const std::string& remote) {
    const std::optional<std::string> path = PathBelow(std::string(parser.get().target()), service.config().basePath);
    if (!path) co_return std::nullopt;
    std::vector<std::string> params;
    bool known = false;
    const Route* route = service.Find(std::string(parser.get().method_string()), *path, params, known);
    if (!route || route->auth == Auth::Open) co_return std::nullopt;
    Request req = ToRequest(parser.get(), remote, *path);
    std::optional<std::optional<Reply>> refused = co_await work.Run([&]() -> std::optional<Reply> {
      try {
        return service.Authorize(req, route->auth);
      } catch (const std::exception& e) {
        Log::Error(std::string("caller check: ") + e.what());
        return ErrorReply(503, "unavailable");
      }
    });
    if (!refused) co_return BusyReply();
    if (*refused) service.metrics().Count(route->name, (*refused)->status);
    co_return std::move(*refused);
  }

  awaitable<void> Session(tcp::socket socket, std::string peer, bool trusted,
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
    auto prelude = co_await ReadPrelude(tcp, peer, trusted, std::chrono::milliseconds(service.config().readTimeoutMs));
    if (!prelude) co_return;
    const std::string remote = prelude->remote;
    if (trusted) idle->Move(slot, remote);
    Stream stream(std::move(tcp), tls);
    *socketNow = &beast::get_lowest_layer(stream);
    const auto readTimeout = std::chrono::milliseconds(service.config().readTimeoutMs);
    beast::get_lowest_layer(stream).expires_after(readTimeout);
    ec = co_await Handshake(stream, *prelude);
    if (ec) co_return;
    beast::flat_buffer buffer(BufferMax());
    BufferHold held{*this};
    // Until when the connection rests: its next request is answered no sooner.
    std::chrono::steady_clock::time_point restUntil;
    for (bool first = true;; first = false) {
      WireParser parser;
      LimitParser(parser, service.config());
      RequestBounds bounds(parser, static_cast<uint64_t>(service.config().maxHeader));
      // A kept-alive connection may sit idle longer than a request may take to arrive.
      beast::get_lowest_layer(stream).expires_after(first ? readTimeout : std::chrono::milliseconds(service.config().idleTimeoutMs));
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
            if (!idle->Busy(slot)) {
              letGo = true;  // its place was taken meanwhile
              break;
            }
            // Each route reads what its body holds (a sign-in's, for one, is small), found from
            // the path as the router reads it; what no route takes, small. A longer body is
            // refused before any of it is kept.
            const std::optional<std::string> path =
                PathBelow(std::string(parser.get().target()), service.config().basePath);
            const uint64_t bound =
                path ? service.BodyBound(std::string(parser.get().method_string()), *path) : MaxSmallBody;
            parser.body_limit(bound);
            if (parser.content_length() && *parser.content_length() > bound) ec = http::error::body_limit;
            beast::get_lowest_layer(stream).expires_after(readTimeout);
          }
          if (ec || parser.is_done()) break;
          if (used > 0) continue;
        }
        if (headerIn && !checked) {
          checked = true;
          refused = co_await Precheck(parser, remote);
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
        if (ec != http::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof && ec != ssl::error::stream_truncated &&
            !first)
          Log::Debug("connection from " + remote + ": " + ec.message());
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
          break;
        reply = ErrorReply(400, "bad-request");
      } else {
        auto msg = parser.release();
        if (ws::is_upgrade(msg)) {
          co_await hubs.Serve(std::move(stream), std::move(msg), remote);
          co_return;
        }
        version = msg.version();
        keep = msg.keep_alive();
        reply = co_await Answer(msg, remote);
      }
      // A connection that may not wait for its next request says so with this answer.
      keep = keep && idle->Wait(slot);
      http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
      res.set(http::field::date, HttpDate(service.Now()));
      res.set(http::field::cache_control, "no-store");
      res.set("X-Content-Type-Options", "nosniff");
      if (reply.status != 204) res.set(http::field::content_type, reply.contentType);
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      if (reply.status != 204) res.body() = std::move(reply.body);
      res.keep_alive(keep);
      res.prepare_payload();
      // Told to come back later, the client's next request on this connection is answered once
      // that time has passed (a second at most): one that asks again at once costs the network
      // threads a request a second, where it took their time from every other connection, and
      // one that keeps to its Retry-After never waits for this. The request is read meanwhile,
      // so that a client that closes the connection is let go at once.
      const auto rest = keep ? RestAfter(reply) : std::chrono::milliseconds(0);
      if (rest.count() > 0) ++rested;
      beast::get_lowest_layer(stream).expires_after(readTimeout);
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
      if (!ec && drain) co_await DrainRefusedBody(stream);
      if (ec || !keep) break;
      restUntil = std::chrono::steady_clock::now() + rest;
    }
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
  }

  // A body refused for its size may still be on its way when the refusal is sent: closed with
  // it unread, the connection would be reset, and the client lose the answer before it reads
  // it. What arrives is read and dropped until the client closes, for a bounded time and size.
  static constexpr uint64_t DrainedBytes = 16u << 20;
  static constexpr std::chrono::seconds DrainTime{2};
  static awaitable<void> DrainRefusedBody(Stream& stream) {
    beast::error_code ec;
    std::array<char, 16384> scratch;
    beast::get_lowest_layer(stream).expires_after(DrainTime);
    for (uint64_t drained = 0; drained < DrainedBytes;) {
      const size_t n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }

  // A connection over a limit hears why: its first request, when it comes within 3 s, is
  // answered 503 with the limit and when to try again, and the connection is closed.
  awaitable<void> Refuse(tcp::socket socket, std::string limit, std::string peer, bool trusted) {
    beast::error_code ec;
    beast::tcp_stream tcp(std::move(socket));
    auto prelude = co_await ReadPrelude(tcp, peer, trusted, std::chrono::seconds(3));
    if (!prelude) co_return;
    Stream stream(std::move(tcp), tls);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(3));
    ec = co_await Handshake(stream, *prelude);
    if (ec) co_return;
    beast::flat_buffer buffer(BufferMax());
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<uint32_t>(service.config().maxHeader));
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    const Reply reply = ErrorReply(503, "too-many-connections", {{"limit", limit}, {"retryAfter", 10}});
    http::response<http::string_body> res{http::status::service_unavailable, parser.get().version()};
    res.set(http::field::date, HttpDate(service.Now()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::content_type, reply.contentType);
    res.set(http::field::retry_after, "10");
    res.body() = reply.body;
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
  }

  // Deletions fall due while the service runs, or ran out while it was stopped: they are
  // carried out at the start and once a minute; the history past its days, and the counts
  // that ended, go at the start and once an hour.
  awaitable<void> Sweep() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int64_t round = 0;; ++round) {
      co_await work.Run([this, round] {
        try {
          service.CarryOutDeletions();
          if (round % 60 == 0) {
            service.PruneHistory();
            service.DropEndedCounts();
          }
        } catch (const std::exception& e) {
          Log::Warn(std::string("account deletions and history: ") + e.what());
        }
        return true;
      });
      timer.expires_after(std::chrono::seconds(60));
      beast::error_code ec;
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
    }
  }

  // An account, a sign-in or a device removed by another process (the command line, another
  // instance that missed this one's connections) leaves no word for this instance's hub: each
  // second where the callers changed, the connections whose caller is gone are closed, and the
  // polls of the support rooms whose helper's account went are woken to read that it ended.
  awaitable<void> DropGoneHubPeers() {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    uint64_t seen = 0;
    for (;;) {
      co_await work.Run([this, &seen] {
        try {
          const uint64_t mark = service.CallerChangeMark();
          if (mark != seen) {
            seen = mark;
            if (size_t n = service.CloseGoneHubPeers(); n > 0) Log::Info("closed " + std::to_string(n) + " hub connections of removed callers");
            if (size_t n = WakeRoomsOfRemovedHelpers(service); n > 0) Log::Info("ended " + std::to_string(n) + " support rooms of removed helpers");
          }
        } catch (const std::exception& e) {
          Log::Warn(std::string("hub connections of removed callers: ") + e.what());
        }
        return true;
      });
      timer.expires_after(std::chrono::seconds(1));
      beast::error_code ec;
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ec) co_return;
    }
  }

  bool outOfDescriptors = false;  // the accept loop's own
  // With SQLite: the database file, held with a shared lock while the server runs, so that
  // a restore (which takes it whole) is refused under a running service.
  DatabaseHold servingLock;
  std::vector<AddressRange> proxies;  // trusted_proxies
  std::atomic<bool> warnedProxy{false};
  // Without trusted balancers: the address of the first connections while they all came from
  // one, which is what a balancer in front looks like (all its clients then share one address's
  // limits). Said once in the log.
  std::string soleAddress;
  int64_t soleCount = 0;
  void NoteAddress(const std::string& address) {
    if (!proxies.empty() || soleCount < 0) return;
    if (soleCount == 0) soleAddress = address;
    if (address != soleAddress) {
      soleCount = -1;
      return;
    }
    if (++soleCount == SoleConnections)
      Log::Warn("the first " + std::to_string(SoleConnections) + " connections all came from " + address +
                ": behind a balancer every client has its address and shares its limits (sign-in tries, support codes). Have "
                "the balancer send the PROXY protocol (HAProxy: send-proxy-v2) and list its address in trusted_proxies");
  }
  static constexpr int64_t SoleConnections = 100;
  awaitable<void> Accept() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor->async_accept(asio::make_strand(ioc), asio::redirect_error(use_awaitable, ec));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
        // The connection stays waiting in the backlog and every accept would fail again at
        // once: wait for held connections to end instead of spinning.
        if (!outOfDescriptors) Log::Warn("cannot take connections: " + ec.message());
        outOfDescriptors = true;
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      if (ec) continue;
      if (outOfDescriptors) Log::Info("taking connections again");
      outOfDescriptors = false;
      // One address holds at most so many connections, and the service so many in all; one
      // more is told so and closed, and the others' connections go on being served.
      const std::string address = socket.remote_endpoint(ec).address().to_string();
      if (ec) continue;
      // A listed balancer carries many clients: its connections count against the total alone.
      const bool trusted = InRanges(address, proxies);
      if (!trusted) NoteAddress(address);
      // Small answers go out at once: with Nagle's wait a new TLS 1.3 connection's first answer
      // waited for the client's delayed acknowledgement of the session tickets before it.
      socket.set_option(tcp::no_delay(true), ec);
      const auto verdict = limits->Admit(address, !trusted);
      if (verdict != ConnectionLimits::Verdict::Admitted) {
        if (auto line = limits->LogLine(verdict, service.Now())) Log::Warn(*line);
        if (verdict == ConnectionLimits::Verdict::Dropped) {
          socket.close(ec);
          continue;
        }
        auto exec = socket.get_executor();
        const char* limit = verdict == ConnectionLimits::Verdict::OverAddress ? "address" : "total";
        asio::co_spawn(exec, Refuse(std::move(socket), limit, address, trusted),
                       [this, address, verdict](std::exception_ptr) { limits->Release(address, verdict); });
        continue;
      }
      // The connection waits for its first request; past the bound of waiting connections it
      // takes the place of another address's, or is told why (at most so many at once).
      auto slot = std::make_shared<IdleConnections::Slot>(address);
      if (!idle->Wait(slot)) {
        ++idleRefused;
        if (idleRefusing.fetch_add(1) >= ConnectionLimits::MaxRefusing) {
          --idleRefusing;
          socket.close(ec);
          limits->Release(address, ConnectionLimits::Verdict::Admitted);
          continue;
        }
        auto exec = socket.get_executor();
        asio::co_spawn(exec, Refuse(std::move(socket), "idle", address, trusted), [this, address](std::exception_ptr) {
          --idleRefusing;
          limits->Release(address, ConnectionLimits::Verdict::Admitted);
        });
        continue;
      }
      auto exec = socket.get_executor();
      asio::co_spawn(exec, Session(std::move(socket), address, trusted, slot),
                     [this, address, slot](std::exception_ptr e) {
                       idle->End(slot);
                       limits->Release(address, ConnectionLimits::Verdict::Admitted);
                       if (!e) return;
                       try {
                         std::rethrow_exception(e);
                       } catch (const std::exception& ex) {
                         Log::Debug(std::string("connection ended: ") + ex.what());
                       }
                     });
    }
  }
};

Server::Server(Service& service) : impl_(std::make_unique<Impl>(service)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* why) {
  const Config& c = impl_->service.config();
  // Every connection holds a descriptor: the soft limit goes as far as the hard one (often
  // 1024 against hundreds of thousands), so that the per-address limit, not the process's,
  // bounds what connections take.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0) Log::Warn("the open-file limit stays as it is");
  }
  // The service takes connections up to its open-file limit (or its own total when lower),
  // less what the database, the refusals being answered and its files need, so that it
  // answers the next one with 503 instead of failing to accept it. With very few descriptors
  // half of them go to connections.
  int64_t total = c.maxConnections;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const auto limit = static_cast<int64_t>(files.rlim_cur);
    const int64_t fits = std::max(limit / 2, limit - 2 * impl_->service.store().Parallel() - ConnectionLimits::MaxRefusing - 64);
    total = total > 0 ? std::min(total, fits) : fits;
  }
  impl_->limits = std::make_unique<ConnectionLimits>(c.maxConnectionsPerAddress, total);
  impl_->idle = std::make_unique<IdleConnections>(c.maxIdleConnections);
  if (!MaintenanceStore(impl_->service.store()).HoldForServing(impl_->servingLock, why)) return false;
  impl_->proxies.clear();
  for (const std::string& range : c.trustedProxies)
    if (auto r = ParseRange(range)) impl_->proxies.push_back(*r);
  if (!impl_->service.JoinInstances(why)) return false;
  beast::error_code ec;
  impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                         ssl::context::no_tlsv1_1);
  // TLS 1.2 with AEAD suites only (1.3 has no others), as the program speaks.
  if (SSL_CTX_set_cipher_list(impl_->tls.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20") != 1)
    return *why = "no TLS 1.2 suite to offer", false;
  impl_->tls.use_certificate_chain_file(c.certFile, ec);
  if (ec) return *why = "the TLS certificate " + c.certFile + " is not a PEM certificate chain this service can use (" + ec.message() + ")", false;
  impl_->tls.use_private_key_file(c.keyFile, ssl::context::pem, ec);
  if (ec)
    return *why = "the TLS private key " + c.keyFile + " is not a PEM private key, or not the one of " + c.certFile + " (" +
                  ec.message() + ")",
           false;
  auto address = asio::ip::make_address(c.listen, ec);
  if (ec) return *why = "listen address " + c.listen + ": " + ec.message(), false;
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
  tcp::endpoint ep(address, static_cast<uint16_t>(c.port));
  impl_->acceptor->open(ep.protocol(), ec);
  if (!ec) impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(ep, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return *why = "listen on " + c.listen + ":" + std::to_string(c.port) + ": " + ec.message(), false;
  impl_->port = impl_->acceptor->local_endpoint().port();
  asio::co_spawn(impl_->ioc, impl_->Accept(), asio::detached);
  asio::co_spawn(asio::make_strand(impl_->ioc), impl_->Sweep(), asio::detached);
  asio::co_spawn(asio::make_strand(impl_->ioc), impl_->DropGoneHubPeers(), asio::detached);
  for (int i = 0; i < c.threads; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  return true;
}

uint16_t Server::Port() const { return impl_->port; }

void Server::Stop() {
  if (impl_->threads.empty()) return;
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor->close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->passwords.Stop();
  impl_->work.Stop();
}

void Server::RunUntilSignal() {
  asio::io_context waiter;
  asio::signal_set signals(waiter, SIGINT, SIGTERM);
  signals.async_wait([&](const beast::error_code&, int sig) { Log::Info("stopping on signal " + std::to_string(sig)); });
  waiter.run();
  Stop();
}

}  // namespace Pylonar::CloudService
