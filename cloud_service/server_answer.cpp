#include "cloud_service/server_answer.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>

#include "cloud_service/log.h"
#include "cloud_service/password_checks_await.h"
#include "cloud_service/server_work.h"
#include "cloud_service/service.h"
#include "cloud_service/store_maintenance.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::awaitable;
using asio::use_awaitable;

// The request's handler on a worker; the connection's thread waits for nothing meanwhile.
// A password check it asks for runs on the password threads, and what follows it on a
// worker again.
awaitable<Reply> Answers::Handled(Request& req) {
  std::optional<Reply> r = co_await work_.Run([&] { return service_.Handle(req, true); });
  // Held outside the loop: what lives across a suspension stays in the coroutine's frame.
  std::shared_ptr<PasswordStep> step;
  const std::function<void()> check = [&step] { step->Run(); };
  bool ran = false;
  while (r && r->password) {
    step = r->password;
    ran = co_await AwaitPasswordCheck(passwords_, check);
    if (!ran) {
      service_.metrics().Count(step->route, 503);
      co_return BusyReply();
    }
    r = co_await work_.Run([&] { return service_.Continue(req, *step); });
  }
  if (!r) {
    service_.metrics().Count("busy", 503);
    co_return BusyReply();
  }
  co_return std::move(*r);
}

awaitable<Reply> Answers::Answer(const WireRequest& msg, const std::string& remote) {
  const std::string target(msg.target());
  const std::string plain = target.substr(0, target.find('?'));
  if (plain == "/healthz" && msg.method() == http::verb::get) {
    std::optional<Reply> r = co_await work_.Run([&] {
      try {
        MaintenanceStore(service_.store()).Ping();
        return Ok({{"ok", true}});
      } catch (const std::exception&) {
        return ErrorReply(503, "database");
      }
    });
    co_return r ? std::move(*r) : BusyReply();
  }
  if (plain == "/metrics" && msg.method() == http::verb::get) {
    Reply r;
    r.body = service_.metrics().Text(service_) + serverMetrics_();
    r.contentType = "text/plain; version=0.0.4";
    co_return r;
  }
  auto path = PathBelow(target, service_.config().basePath);
  if (!path) co_return ErrorReply(404, "not found");
  Request req = ToRequest(msg, remote, *path);
  Reply reply = co_await Handled(req);
  while (!reply.waitKey.empty()) {
    const int64_t now = service_.Now();
    if (req.lastTry || reply.waitUntil <= now) {
      if (req.lastTry) co_return ErrorReply(204, "");
      req.lastTry = true;
    } else {
      auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
      timer->expires_after(std::chrono::milliseconds(reply.waitUntil - now));
      const std::string key = reply.waitKey;
      // The wake holds the timer weakly: a server stopped during the wait ends the wait with
      // its executor, and the service_, which lives longer, must not keep (and later destroy)
      // a timer of an executor that is gone.
      const uint64_t id = service_.waits().OnSignal(key, reply.waitGeneration, [weak = std::weak_ptr(timer)] {
        if (auto t = weak.lock()) asio::post(t->get_executor(), [t] { t->cancel(); });
      });
      beast::error_code ec;
      co_await timer->async_wait(asio::redirect_error(use_awaitable, ec));
      service_.waits().Forget(key, id);
      if (!ec) req.lastTry = true;  // the time ran out: the handler answers now
    }
    req.params.clear();
    reply = co_await Handled(req);
  }
  co_return reply;
}

awaitable<std::optional<Reply>> Answers::Precheck(const WireParser& parser, const std::string& remote) {
  const std::optional<std::string> path = PathBelow(std::string(parser.get().target()), service_.config().basePath);
  if (!path) co_return std::nullopt;
  std::vector<std::string> params;
  bool known = false;
  const Route* route = service_.Find(std::string(parser.get().method_string()), *path, params, known);
  if (!route || route->auth == Auth::Open) co_return std::nullopt;
  Request req = ToRequest(parser.get(), remote, *path);
  std::optional<std::optional<Reply>> refused = co_await work_.Run([&]() -> std::optional<Reply> {
    try {
      return service_.Authorize(req, route->auth);
    } catch (const std::exception& e) {
      Log::Error(std::string("caller check: ") + e.what());
      return ErrorReply(503, "unavailable");
    }
  });
  if (!refused) co_return BusyReply();
  if (*refused) service_.metrics().Count(route->name, (*refused)->status);
  co_return std::move(*refused);
}

}  // namespace Pylonar::CloudService
