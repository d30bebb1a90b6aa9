/*
 * Carries a hub connection from its upgrade request to its end in one coroutine. Serve lets
 * Refusal check the request, answers in plain HTTP if it is refused, and otherwise accepts the
 * WebSocket and wraps it in a BeastPeer. HubJoined then runs on a worker, Listen reads until the
 * socket fails, and HubLeft and Ended follow. Work that may reach the database goes through work_,
 * where an empty result means that it did not run.
 */
#include "cloud_service/hub_connection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "cloud_service/hub_talk.h"
#include "cloud_service/log.h"
#include "cloud_service/server_work.h"
#include "cloud_service/service.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;

// Texts over 64 bytes are turned away unparsed. The object must hold "type" alone: with a second
// field it goes to a worker like other messages.
bool IsPing(const std::string& text) {
  if (text.size() > 64) return false;
  nlohmann::json j = ParseLimited(text);
  return j.is_object() && j.size() == 1 && j.value("type", nlohmann::json()) == "ping";
}

awaitable<std::optional<Reply>> HubConnections::Refusal(Request& req, const std::optional<std::string>& named) {
  if (!named) co_return ErrorReply(404, "not found");
  // A page of another site opens no hub connection in its visitor's name.
  if (!service_.OwnOrigin(req)) co_return ErrorReply(403, "origin");
  // Two kinds of empty are told apart: no result at all becomes BusyReply, while a result holding
  // no reply lets the request go on. A throw becomes a 503, so a failed check never passes for
  // approval.
  std::optional<Reply> refused = (co_await work_.Run([&]() -> std::optional<Reply> {
                                   try {
                                     return service_.Authorize(req, Auth::Approved);
                                   } catch (const std::exception& e) {
                                     Log::Error(std::string("hub: ") + e.what());
                                     return ErrorReply(503, "unavailable");
                                   }
                                 })).value_or(BusyReply());
  // Being signed in is not enough: the path must name the caller's own device, so pc-a cannot open
  // the connection of pc-b.
  if (!refused && req.caller.device != *named) refused = ErrorReply(403, "device");
  co_return refused;
}

awaitable<void> HubConnections::Serve(HubStream stream, WireRequest msg, std::string remote) {
  auto path = PathBelow(std::string(msg.target()), service_.config().basePath);
  Request req = ToRequest(msg, remote, path.value_or(""));
  // /hub/<device id>/live, for the device the header names.
  const std::optional<std::string> named = path ? HubDevice(*path) : std::nullopt;
  const std::string device = named.value_or("");
  if (std::optional<Reply> refused = co_await Refusal(req, named)) {
    service_.metrics().Count("/hub", refused->status);
    http::response<http::string_body> res{static_cast<http::status>(refused->status), msg.version()};
    res.set(http::field::content_type, refused->contentType);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::date, HttpDate(service_.Now()));
    res.body() = refused->body;
    res.keep_alive(false);
    res.prepare_payload();
    // A failed write is ignored, as the coroutine ends either way.
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
    co_return;
  }
  // The WebSocket stream keeps its own timeouts, set below; a deadline still running on the TCP
  // stream would cut the connection under it.
  beast::get_lowest_layer(stream).expires_never();
  ws::stream<HubStream> socket(std::move(stream));
  // 30 seconds for a handshake, then the idle limit, with keep-alive pings on so that a quiet
  // device that still answers stays connected.
  ws::stream_base::timeout opt{std::chrono::seconds(30), std::chrono::milliseconds(service_.config().idleTimeoutMs),
                               true};
  socket.set_option(opt);
  socket.read_message_max(static_cast<size_t>(service_.config().hubMaxMessage));
  socket.set_option(ws::stream_base::decorator(
      [now = HttpDate(service_.Now())](ws::response_type& res) { res.set(http::field::date, now); }));
  beast::error_code ec;
  // The upgrade request was already read, so it is handed over rather than awaited from the
  // socket.
  co_await socket.async_accept(msg, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  service_.metrics().Count("/hub", 101);
  auto peer = std::make_shared<BeastPeer>(std::move(socket), budget_);
  peer->account = req.caller.account;
  peer->device = device;
  peer->session = req.caller.session;
  // Hashes everything after the first colon: "pc-a:x:y" gives the hash of "x:y". Without a colon
  // secretHash stays empty.
  if (const std::string header = req.Header("x-pylonar-device"); header.find(':') != std::string::npos)
    peer->secretHash = Sha256Hex(header.substr(header.find(':') + 1));
  // A failed join closes the peer but does not return: Listen still runs, so the close can go out,
  // and HubLeft and Ended still follow. The returned true only marks that the work ran.
  const bool joined = (co_await work_.Run([&] {
                        try {
                          HubJoined(service_, peer);
                        } catch (const std::exception& e) {
                          Log::Error(std::string("hub: ") + e.what());
                          peer->Close(1011, "unavailable");
                        }
                        return true;
                      })).has_value();
  if (!joined) peer->Close(1013, "busy");
  // The connection ends with its token: the device connects again with a fresh one, and a
  // sign-in that ended meanwhile gets none.
  co_await Listen(peer, req.caller.expiresAt * 1000);
  HubLeft(service_, peer);
  // Stops further writes and gives the queue's bytes back to the shared budget, even while a
  // pending handler still holds the peer.
  peer->Ended();
}

awaitable<void> HubConnections::Listen(std::shared_ptr<BeastPeer> peer, int64_t expiresAtMs) {
  asio::steady_timer expiry(co_await asio::this_coro::executor);
  expiry.expires_after(std::chrono::milliseconds(std::max<int64_t>(0, expiresAtMs - service_.Now())));
  // Held weakly, so a waiting timer does not keep the peer alive. A cancelled wait arrives with an
  // error and closes nothing; a token already past its end waits 0 and closes at once.
  expiry.async_wait([weak = std::weak_ptr<BeastPeer>(peer)](const beast::error_code& e) {
    if (auto p = weak.lock(); p && !e) p->Close(1008, "token expired");
  });
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    // Frame by frame, so that a message left unfinished can be timed.
    co_await peer->socket_.async_read_some(buffer, 64 * 1024, asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    if (!peer->socket_.is_message_done()) {
      // Only the first call for a message starts the timer, so one sent in many small pieces still
      // has readTimeoutMs in all.
      peer->MessageBegun(service_.config().readTimeoutMs);
      continue;
    }
    peer->MessageDone();
    const std::string text = beast::buffers_to_string(buffer.data());
    // Emptied before the checks below, as their continue would otherwise leave this text in front
    // of the next message.
    buffer.consume(buffer.size());
    // Reading goes on after a Close, until the read fails. Leaving the loop now would reach Ended,
    // after which Pump sends neither the queued texts nor the close.
    if (peer->Closed()) continue;
    // Checked beside the timer, so a message read after the token's end but before the timer's
    // handler ran is not acted on.
    if (service_.Now() >= expiresAtMs) {
      peer->Close(1008, "token expired");
      continue;
    }
    // A throw costs this message alone, not the connection. The captured references stay valid
    // because the work is awaited before the loop goes on.
    auto said = [&] {
      try {
        HubSaid(service_, *peer, text);
      } catch (const std::exception& e) {
        Log::Warn(std::string("hub message: ") + e.what());
      }
      return true;
    };
    // A ping is answered here; what may reach the database goes to a worker, one message
    // after the other. A message the full queue has no room for is not heard, as one lost.
    if (IsPing(text)) {
      said();
    } else if (!co_await work_.Run(said)) {
      Log::Debug("hub: a message of device " + peer->device + " was dropped, the database queue being full");
    }
  }
  expiry.cancel();
}

}  // namespace Pylonar::CloudService
