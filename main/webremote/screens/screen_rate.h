// The bit rate and frame rate of a browser screen's encoder against congestion: where an
// encoder session starts (relayed 1200 kbit/s at 20 fps, direct 6000 at 30), nothing before
// the session's first key frame, one step down by a third (not below 300 kbit/s relayed or
// 1500 direct) when what waits for the browser passes the backlog limit, the packets skipped
// until the next key frame meanwhile, and a step back up after each calm period, up to where
// it started. Read from the encoder's, the pump's and the monitor's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

namespace Pylonar::Web {

class ScreenRate {
 public:
  static constexpr int32_t DirectKbps = 6000, DirectFps = 30;
  static constexpr int32_t RelayedKbps = 1200, RelayedFps = 20;
  static constexpr int32_t DirectFloorKbps = 1500;

  // One step down under congestion.
  static int32_t Lowered(int32_t kbps, bool relayed);

  // The route the screen starts on, before its first encoder session.
  void StartsOn(bool relayed) { relayedAtStart_ = relayed; }
  // A new encoder session on that route: its start values, and the first key frame awaited.
  void Start(bool relayed);
  int32_t Kbps() const { return kbps_.load(); }
  int32_t Fps() const { return fps_.load(); }
  bool RelayedAtStart() const { return relayedAtStart_.load(); }

  // What becomes of one packet of the encoder, with `backlog` bytes waiting for the browser:
  // whether it is queued, and whether the rate went down with it (the encoder then takes the
  // new rate and makes a key frame).
  struct Admission {
    bool queue = false;
    bool lowered = false;
  };
  Admission Packet(bool key, int64_t backlog);
  // The queue had no room: the packets after it wait for a key frame.
  void Overflowed() { skipToKey_ = true; }

  // The period's packets and congestions, counted again from 0.
  std::pair<int32_t, int32_t> TakePeriod();
  // After a period without congestion, the rate one step up (none: unchanged).
  std::optional<int32_t> Raise(int32_t congestions);

 private:
  std::atomic<int32_t> kbps_{0}, maxKbps_{0}, fps_{0};
  std::atomic<bool> relayedAtStart_{false};
  std::atomic<int32_t> congestions_{0}, packets_{0};
  std::atomic<bool> firstKeySeen_{false}, congested_{false}, skipToKey_{false};
};

}  // namespace Pylonar::Web
