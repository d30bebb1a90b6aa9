// The clocks of a browser session, on the process clock (tests use the fake clock): the
// browser's first hello must come within 20 s; every 5 s a relayed session past its deadline
// ends, one with less than 230 s left renews its relay time (at most every 15 s, on a worker
// thread, never on the timer's), a quick session silent for more than 15 s, a gateway
// session silent for 180 001 ms and one whose browser said it pings every second silent for
// more than 8 s end (a page that died while its link stays up says nothing more).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace Pylonar::Web {

class SessionWatch : public std::enable_shared_from_this<SessionWatch> {
 public:
  static constexpr int64_t HelloWaitMs = 20'000;
  static constexpr int64_t StepMs = 5'000;
  static constexpr int64_t RenewBeforeMs = 230'000;
  static constexpr int64_t RenewEveryMs = 15'000;
  static constexpr int64_t QuickSilenceMs = 15'000;
  static constexpr int64_t GatewaySilenceMs = 180'001;
  static constexpr int64_t PingedSilenceMs = 8'000;

  enum class Why { NoHello, RelayTimeOver, Silent };

  // What the watch reads of its session and does to it.
  struct Watched {
    std::function<bool()> helloSeen, relayed, ended;
    std::function<void(Why)> end;
    // The relay renewal ({iceServers, ttl (seconds), error}; blocks, on a worker); unset: none.
    std::function<nlohmann::json()> renew;
    bool quick = false, gateway = false;
  };

  // `deadline` is the relay time's end as a tick (0: none).
  explicit SessionWatch(int64_t deadline);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // Schedules the hello wait and the steps.
  void Start(Watched watched);
  void Stop();
  // Something came from the browser.
  void Heard() { lastHeard_ = Sys::TickMs(); }
  // The browser said in its hello that it pings every second.
  void PingsSaid() { pings_ = true; }
  int64_t Deadline() const { return deadline_.load(); }
  // The deadline moves only earlier.
  void ShortenDeadline(int64_t tickMs);
  // One step of the watchdog (the timer runs it every 5 s).
  void Step();

 private:
  Watched w_;
  std::atomic<int64_t> deadline_;
  std::atomic<int64_t> lastHeard_;
  std::atomic<bool> pings_{false};
  std::atomic<int64_t> lastRenewal_;
  std::mutex mu_;
  std::unique_ptr<Sys::Timer> hello_, steps_;
};

}  // namespace Pylonar::Web
