#include "cloud_service/server_sweeps.h"

#include <chrono>
#include <cstdint>
#include <exception>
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

awaitable<void> Sweep(Service& service, WorkQueue& work) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int64_t round = 0;; ++round) {
    co_await work.Run([&service, round] {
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
    boost::beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

awaitable<void> DropGoneHubPeers(Service& service, WorkQueue& work) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  uint64_t seen = 0;
  for (;;) {
    co_await work.Run([&service, &seen] {
      try {
        const uint64_t mark = service.CallerChangeMark();
        if (mark != seen) {
          seen = mark;
          if (size_t n = service.CloseGoneHubPeers(); n > 0)
            Log::Info("closed " + std::to_string(n) + " hub connections of removed callers");
          if (size_t n = WakeRoomsOfRemovedHelpers(service); n > 0)
            Log::Info("ended " + std::to_string(n) + " support rooms of removed helpers");
        }
      } catch (const std::exception& e) {
        Log::Warn(std::string("hub connections of removed callers: ") + e.what());
      }
      return true;
    });
    timer.expires_after(std::chrono::seconds(1));
    boost::beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace Pylonar::CloudService
