/*
 * Two endless coroutines hand a job each to a shared loop, which runs it through the work queue
 * and then sleeps on a timer. What a job remembers between rounds lives in its coroutine's frame
 * and is captured by reference; it stays valid because that coroutine awaits the loop to its end.
 */
#include "cloud_service/server_sweeps.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>

#include "cloud_service/log.h"
#include "cloud_service/server_work.h"
#include "cloud_service/service.h"

namespace Pylonar::CloudService {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Runs `job` on the workers now and every `period` after, a failure logged after `what`, until
// the timer is cancelled (the server stops).
awaitable<void> Every(WorkQueue& work, std::chrono::seconds period, const char* what, std::function<void()> job) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto once = [&job, what] {
      try {
        job();
      } catch (const std::exception& e) {
        Log::Warn(std::string(what) + ": " + e.what());
      }
      // Run wraps the job's result in an optional, which cannot hold void.
      return true;
    };
    // With the queue full the job does not run; the result is ignored, and the next try comes a
    // period later.
    co_await work.Run(once);
    // Counted from the job's end, so rounds never overlap: a job of 5 s with a period of 60 s
    // starts every 65 s.
    timer.expires_after(period);
    boost::beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace

awaitable<void> Sweep(Service& service, WorkQueue& work) {
  int64_t round = 0;
  std::function<void()> job = [&service, &round] {
    // True for rounds 0, 60, 120 and so on.
    const bool hourly = round++ % 60 == 0;
    service.CarryOutDeletions();
    if (hourly) {
      service.PruneHistory();
      service.DropEndedCounts();
    }
  };
  co_await Every(work, std::chrono::seconds(60), "account deletions and history", std::move(job));
}

awaitable<void> DropGoneHubPeers(Service& service, WorkQueue& work) {
  uint64_t seen = 0;
  std::function<void()> job = [&service, &seen] {
    // Read before the work, so a change made during it shows as a new mark a second later.
    const uint64_t mark = service.CallerChangeMark();
    if (mark == seen) return;
    seen = mark;
    if (size_t n = service.CloseGoneHubPeers(); n > 0)
      Log::Info("closed " + std::to_string(n) + " hub connections of removed callers");
    if (size_t n = WakeRoomsOfRemovedHelpers(service); n > 0)
      Log::Info("ended " + std::to_string(n) + " support rooms of removed helpers");
  };
  co_await Every(work, std::chrono::seconds(1), "hub connections of removed callers", std::move(job));
}

}  // namespace Pylonar::CloudService
