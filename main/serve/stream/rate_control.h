// The arithmetic of a viewer stream's rate adaptation: the encoder's bit rate, the floor, cuts
// and their hold, the periodic increase, the frame-rate and resolution ladder, the parity of
// the datagram path from the viewer's loss, the round-trip rule, the throttle levels and the
// GPU scaling of a virtual display. It calls nothing: the session applies what it returns.
// Times are milliseconds of the system tick.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace Pylonar::Companion {

class RateControl {
 public:
  static constexpr int32_t MinKbps = 1000;
  static constexpr int32_t MaxKbps = 80000;
  static constexpr int32_t StartCapKbps = 8000;
  static constexpr int64_t StartCapMs = 3000;
  static constexpr int64_t HoldMs = 45000;
  static constexpr int ScaleSteps[3] = {100, 86, 65};

  // ---- state (the session reads and sets these) ----
  int32_t TargetKbps = 20000;   // the viewer's maximum
  int32_t CurrentKbps = 20000;
  int32_t RecoveryKbps = 0;     // ceiling after a cut
  int64_t HoldUntil = 0;
  int32_t FecPercent = 20;
  bool StartCap = true;
  int64_t StartCapUntil = 0;
  bool DatagramPath = false;
  bool FixedRate = false;
  bool GameMode = false;
  bool NoRateBoost = false;
  bool RelaxedLatency = false;
  bool Chroma444 = false;
  int32_t ThrottleLevel = 0;
  int32_t ThrottleBase = 0;     // 0: no throttle in force
  bool LatencyRising = false;   // over the round-trip margin
  int32_t Fps = 60;
  int32_t ViewerFpsCap = 0;     // the throttle's cap
  int32_t AdaptFpsCap = 0;
  int32_t ResolutionStep = 0;
  int64_t StarvedSince = 0;
  int64_t LastCongestionAt = 0;
  // Loss and round trip.
  double LossAverage = 0;
  int32_t DropHistory = 0;
  int64_t LastLossCutAt = -100000;
  int64_t LastParityChangeAt = -100000;
  int32_t OverMarginCount = 0;
  int64_t NextRttCutAt = 0;
  std::deque<std::pair<int64_t, int32_t>> RttWindow;
  // GPU scaling.
  int32_t ScaleIndex = 0, HighLoadTicks = 0, LowLoadTicks = 0;
  int64_t NoUpscaleBefore = 0, LastUpscaleAt = -100000;

  // ---- arithmetic ----
  static int32_t ClampKbps(int64_t kbps) { return static_cast<int32_t>(kbps < MinKbps ? MinKbps : kbps > MaxKbps ? MaxKbps : kbps); }
  static int32_t ClampFps(int64_t fps) { return static_cast<int32_t>(fps < 15 ? 15 : fps > 240 ? 240 : fps); }
  int32_t FloorKbps() const;
  int32_t EncoderKbps() const;
  int32_t CeilingKbps() const;
  int32_t EffectiveFps() const;
  // Lowers the current rate (never below the floor); a real cut starts the hold.
  void LowerTo(int32_t kbps, int64_t now);
  // Sets the start rate from the request (max(floor, start) when usable and not fixed).
  void StartAt(int32_t startKbps);

  // The viewer's bit-rate message (maximum m, clamped).
  void ManualRate(int32_t m);
  // The throttle message: level 0..6.
  void Throttle(int32_t level);

  // The loss part of a stats report; returns true when the parity changed (encoder rate
  // follows) and, in cutLogged, whether a loss cut was made.
  struct LossOutcome {
    bool parityChanged = false;
    bool cut = false;
  };
  LossOutcome OnLoss(std::optional<int64_t> expected, std::optional<int64_t> lost, std::optional<int64_t> dropped,
                     int64_t now, int64_t lastBigOrKeyAt);
  static int32_t ParityFor(double lossAverage);
  // The round-trip part: g = max(round trip, UDP round trip); true when a cut was made.
  bool OnRoundTrip(int32_t g, int32_t receivedKbps, int64_t now, int64_t lastBigOrKeyAt);

  // One monitor period: the increase and the ladder. `congestion`: the period had cuts or
  // the session is congested.
  struct TickOutcome {
    bool rateChanged = false;
    bool fpsChanged = false;            // AdaptFpsCap changed: qvs_fps(EffectiveFps)
    std::optional<std::pair<int32_t, int32_t>> resize;  // new encoded size
    bool qualityNotice = false;
  };
  TickOutcome Tick(int64_t now, bool congestion, int32_t frameWidth, int32_t frameHeight);
  // The increase step alone (a part of Tick).
  int32_t NextRate(int64_t now, bool congestion) const;

  // GPU scaling of a virtual display: the new display size, or none. `deviceW/H` is the
  // display's size at step 0.
  std::optional<std::pair<int32_t, int32_t>> GpuStep(int64_t now, bool calm, std::optional<int> load, int32_t frames,
                                                      int32_t deviceW, int32_t deviceH, bool* stepDown);
};

}  // namespace Pylonar::Companion
