// The connected session's keep-alive and stall watch: a ping every PingMs on the clock's
// timer, the session ends when nothing came for LostMs, and the picture counts as stalled
// while the host paused its sharing or (on a direct path, with a host that takes part) no video
// came for StallMs. The helper owns it and hands it itself (its phase, session counter, state,
// sending and ending).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/clock.h"

namespace Pylonar::Companion {

class SupportHelper;

class HelperKeepAlive {
 public:
  static constexpr int64_t PingMs = 2000;
  static constexpr int64_t LostMs = 20000;
  static constexpr int64_t StallMs = 5000;

  explicit HelperKeepAlive(SupportHelper& helper) : helper_(helper) {}

  // Starts the pings of session `generation`, unless the session moved on meanwhile; `owner`
  // is the helper, which the timer does not keep alive.
  void Start(std::weak_ptr<SupportHelper> owner, uint32_t generation);
  // Stops the pings (the session ended).
  void Stop();
  // A new connection: as if a message and a video part came now.
  void Restart() { lastReceive_ = lastVideo_ = Sys::TickMs(); }
  // A message came; a video part came.
  void Received() { lastReceive_ = Sys::TickMs(); }
  void VideoCame() { lastVideo_ = Sys::TickMs(); }
  // Sets the stall flag from the pause and the last video; raises Changed when it flips.
  void UpdateStall();

 private:
  void Tick(uint32_t generation);

  SupportHelper& helper_;
  std::mutex m_;
  std::unique_ptr<Sys::Timer> timer_;
  std::atomic<int64_t> lastReceive_{0}, lastVideo_{0};
};

}  // namespace Pylonar::Companion
