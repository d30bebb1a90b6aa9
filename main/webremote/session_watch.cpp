/*
 * Holds a session to its time limits with two clock timers and, for relay time, a detached worker.
 * All three carry weak pointers, so none keeps the watch alive, and a watch not owned by a
 * shared_ptr would get empty ones and end nothing by itself. The times and the ping flag are
 * atomics that each step reads afresh, while mu_ covers just the timer pointers in Start and Stop.
 */
#include "main/webremote/session_watch.h"

#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/link/rtc_peer.h"

namespace Pylonar::Web {

namespace {

void Log(const std::string& line) { Base::App::Log("web remote: " + line); }

}  // namespace

// The last renewal starts 100 s in the past, so the 15 s spacing cannot hold back the first one.
SessionWatch::SessionWatch(int64_t deadline)
    : deadline_(deadline), lastHeard_(Sys::TickMs()), lastRenewal_(Sys::TickMs() - 100'000) {}

SessionWatch::~SessionWatch() {
  if (hello_) hello_->Cancel();
  if (steps_) steps_->Cancel();
}

void SessionWatch::Start(Watched watched) {
  w_ = std::move(watched);
  std::weak_ptr<SessionWatch> weak = weak_from_this();
  std::lock_guard lock(mu_);
  hello_ = Sys::GetClock().Schedule(HelloWaitMs, 0, [weak] {
    if (auto w = weak.lock(); w && !w->w_.helloSeen() && !w->w_.ended()) w->w_.end(Why::NoHello);
  });
  steps_ = Sys::GetClock().Schedule(StepMs, StepMs, [weak] {
    if (auto w = weak.lock()) w->Step();
  });
}

void SessionWatch::Stop() {
  std::lock_guard lock(mu_);
  if (hello_) hello_->Cancel();
  if (steps_) steps_->Cancel();
}

void SessionWatch::ShortenDeadline(int64_t tickMs) {
  // A failed exchange reloads `now` and the test runs again, so an earlier deadline set meanwhile
  // stays. Zero or less means no deadline and gives way to the new tick.
  int64_t now = deadline_.load();
  while ((now <= 0 || tickMs < now) && !deadline_.compare_exchange_weak(now, tickMs)) {
  }
}

void SessionWatch::Step() {
  if (w_.ended()) return;
  const int64_t now = Sys::TickMs();
  const int64_t deadline = deadline_.load();
  const bool relayed = w_.relayed();
  if (relayed && deadline > 0 && deadline < now) return w_.end(Why::RelayTimeOver);
  if (relayed && deadline > 0 && deadline - now < RenewBeforeMs && now - lastRenewal_.load() >= RenewEveryMs &&
      w_.renew) {
    // Stamped before the worker starts, so a slow or failed renewal also waits out the spacing.
    lastRenewal_ = now;
    std::thread([weak = weak_from_this(), renew = w_.renew] {
      try {
        const nlohmann::json r = renew();
        auto w = weak.lock();
        if (!w) return;
        const auto ttl = r.find("ttl");
        const bool fresh = ttl != r.end() && ttl->is_number() && ttl->get<double>() > 0;
        if (fresh && !Link::RtcPeer::ReadIceServers(r).empty()) {
          // This can move the deadline later: a ttl of 600 puts it 600 000 ms after the answer
          // came, not after the request.
          w->deadline_ = Sys::TickMs() + static_cast<int64_t>(ttl->get<double>() * 1000);
          Log("relay time renewed for " + std::to_string(static_cast<int64_t>(ttl->get<double>())) + " s");
        } else {
          Log("the relay time was not renewed: " + Base::JsonFields::Text(r, "error"));
        }
      } catch (const std::exception& e) {
        Log(std::string("a worker failed: ") + e.what());
      }
    }).detach();
  }
  const int64_t silent = now - lastHeard_.load();
  if (w_.quick && w_.helloSeen() && silent > QuickSilenceMs) return w_.end(Why::Silent);
  if (pings_ && w_.helloSeen() && silent > PingedSilenceMs) {
    Log("the browser that pings every second has been silent for " + std::to_string(silent) + " ms");
    return w_.end(Why::Silent);
  }
  if (w_.gateway && w_.helloSeen() && silent >= GatewaySilenceMs) {
    Log("the gateway's browser has been silent for " + std::to_string(silent) + " ms");
    w_.end(Why::Silent);
  }
}

}  // namespace Pylonar::Web
