/*
 * Keeps one viewer stream's bit rate, frame rate, parity and display scale within what the link
 * and the GPU carry. Loss reports and round-trip samples lower CurrentKbps through LowerTo, which
 * also starts a hold; Tick raises it again through NextRate, slowly while the hold lasts, and
 * steps frame rate or resolution down when the rate stays starved. OnRoundTrip leaves
 * LatencyRising behind, which stops the next increase. Nothing here locks or reads a clock: the
 * caller passes the time, and calls on one object must not overlap.
 */
#include "main/serve/stream/rate_control.h"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "main/link/peer.h"

namespace Pylonar::Companion {

int32_t RateControl::FloorKbps() const {
  return std::max<int32_t>(MinKbps, std::min<int32_t>(GameMode ? 4500 : 2000, TargetKbps / 2));
}

int32_t RateControl::EncoderKbps() const {
  int64_t r = CurrentKbps;
  if (StartCap) r = std::min<int64_t>(r, StartCapKbps);
  // Parity and a further 8 % come on top of the video, so the encoder gets less: at 20 % parity
  // 10000 becomes 10000 * 10000 / (120 * 108) = 7716.
  if (DatagramPath) r = r * 10000 / ((FecPercent + 100) * 108);
  return static_cast<int32_t>(r);
}

int32_t RateControl::CeilingKbps() const {
  return Link::BoostedBitrate(TargetKbps, Chroma444, NoRateBoost, FixedRate, ThrottleLevel > 3);
}

int32_t RateControl::EffectiveFps() const {
  const int32_t b = ViewerFpsCap > 0 ? ViewerFpsCap : Fps;
  const int32_t c = AdaptFpsCap > 0 ? AdaptFpsCap : Fps;
  return std::min({Fps, b, c});
}

void RateControl::LowerTo(int32_t kbps, int64_t now) {
  const int32_t previous = CurrentKbps;
  // A rate already below the floor is lifted to it, and that starts no hold.
  CurrentKbps = std::max(FloorKbps(), std::min(kbps, CurrentKbps));
  if (CurrentKbps < previous) {
    RecoveryKbps = previous * 85 / 100;
    HoldUntil = now + HoldMs;
  }
}

void RateControl::StartAt(int32_t startKbps) {
  if (!FixedRate && startKbps >= MinKbps && startKbps < TargetKbps) CurrentKbps = std::max(FloorKbps(), startKbps);
}

void RateControl::ManualRate(int32_t m) {
  m = ClampKbps(m);
  // Under a throttle the message moves the base, so a release restores the new maximum; at level 4
  // a maximum of 20000 gives 12000 for now.
  if (ThrottleBase > 0) {
    ThrottleBase = m;
    if (ThrottleLevel >= 4) m = m * 60 / 100;
  }
  CurrentKbps = TargetKbps = m;
}

void RateControl::Throttle(int32_t level) {
  level = std::clamp(level, 0, 6);
  // The base is taken once, so going from level 4 to 5 keeps 60 % of the original maximum instead
  // of cutting twice.
  if (ThrottleBase <= 0) ThrottleBase = TargetKbps;
  ThrottleLevel = level;
  ViewerFpsCap = level >= 4 ? std::max(30, Fps / 2) : level == 3 ? std::max(std::min(Fps, 60), Fps * 3 / 4) : 0;
  TargetKbps = level < 4 ? ThrottleBase : ThrottleBase * 60 / 100;
  CurrentKbps = std::min(CurrentKbps, TargetKbps);
  if (level < 3) ThrottleBase = 0;
}

int32_t RateControl::ParityFor(double lossAverage) {
  const auto up = static_cast<int32_t>(std::ceil(lossAverage * 200 + 8));
  return std::clamp(up / 2 * 2, 10, 40);
}

RateControl::LossOutcome RateControl::OnLoss(std::optional<int64_t> expected, std::optional<int64_t> lost,
                                             std::optional<int64_t> dropped, int64_t now, int64_t lastBigOrKeyAt) {
  LossOutcome out;
  if (!expected && !dropped) return out;
  const int64_t e = expected.value_or(0), l = lost.value_or(0), d = dropped.value_or(0);
  if (e >= 1) LossAverage = 0.2 * std::min(static_cast<double>(l) / static_cast<double>(e), 1.0) + 0.8 * LossAverage;
  // A reported drop counts as at least 12 % loss, which asks for a parity of 32.
  if (d >= 1 && LossAverage < 0.12) LossAverage = 0.12;
  const int32_t parity = ParityFor(LossAverage);
  if (parity != FecPercent && (parity > FecPercent || now - LastParityChangeAt >= 1000)) {
    FecPercent = parity;
    LastParityChangeAt = now;
    out.parityChanged = true;
  }
  // The last three reports as bits, newest lowest: drop, none, drop is 101 and already makes two.
  DropHistory = ((DropHistory * 2) & 7) | (d >= 1 ? 1 : 0);
  if (!FixedRate && std::bitset<3>(static_cast<unsigned>(DropHistory)).count() >= 2 && now - LastLossCutAt >= 1000 &&
      now - lastBigOrKeyAt > 500) {
    LastLossCutAt = now;
    DropHistory = 0;
    LowerTo(2 * CurrentKbps / 3, now);
    out.cut = true;
  }
  return out;
}

bool RateControl::OnRoundTrip(int32_t g, int32_t receivedKbps, int64_t now, int64_t lastBigOrKeyAt) {
  if (g < 1) return false;
  RttWindow.emplace_back(now, g);
  while (!RttWindow.empty() && now - RttWindow.front().first > 30000) RttWindow.pop_front();
  int32_t base = g;
  for (const auto& e : RttWindow) base = std::min(base, e.second);
  const int32_t margin = RelaxedLatency ? 250 : 150;
  LatencyRising = base + margin < g;
  // A big or key frame can lift the round trip by itself, so a sample soon after one neither adds
  // to the count nor clears it.
  const bool excused = now - lastBigOrKeyAt <= std::min(1500, g + 550) && base + 600 >= g;
  const bool farOver = std::max(400, 4 * base) < g;
  if (!excused) OverMarginCount = LatencyRising ? OverMarginCount + 1 : 0;
  if (FixedRate || excused || !(farOver || OverMarginCount >= 3) || now < NextRttCutAt) return false;
  NextRttCutAt = now + std::max(500, g + 250);
  // Undoes the division in EncoderKbps, so that received video compares with CurrentKbps: 5000 at
  // 20 % parity is 6480.
  const int64_t goodput = static_cast<int64_t>(receivedKbps) * (FecPercent + 100) * 108 / 10000;
  int64_t target;
  if (receivedKbps < 1 || goodput < CurrentKbps / 3)
    target = farOver ? CurrentKbps / 2 : 2 * CurrentKbps / 3;
  else
    target = goodput * 85 / 100;
  LowerTo(static_cast<int32_t>(target), now);
  return true;
}

int32_t RateControl::NextRate(int64_t now, bool congestion) const {
  const int32_t c = CurrentKbps;
  const bool holding = now < HoldUntil;
  const bool creeping = holding && c >= RecoveryKbps;
  const int32_t step = creeping ? std::max(c / 20, 250) : std::max(c / 4, 500);
  int32_t b = c + step;
  // The fast step stops at the recovery rate before the creeping starts: after a cut from 10000 to
  // 6666 it goes to 8332, then to 8500 rather than 10415.
  if (holding && c < RecoveryKbps && RecoveryKbps < b) b = RecoveryKbps;
  const int32_t ceiling = CeilingKbps();
  if (FixedRate)
    b = TargetKbps;
  else if (congestion || LatencyRising)
    b = c;
  else
    b = std::min(b, ceiling);
  return std::min(b, ceiling);
}

RateControl::TickOutcome RateControl::Tick(int64_t now, bool congestion, int32_t frameWidth, int32_t frameHeight) {
  TickOutcome out;
  const int32_t b = NextRate(now, congestion);
  if (b != CurrentKbps) {
    CurrentKbps = b;
    out.rateChanged = true;
  }
  // Starvation.
  const bool starved = !FixedRate && (CurrentKbps < TargetKbps * 35 / 100 || CurrentKbps <= FloorKbps() * 11 / 10);
  if (!starved)
    StarvedSince = 0;
  else if (StarvedSince == 0)
    StarvedSince = now;
  if (congestion) LastCongestionAt = now;
  // Frame-rate and resolution ladder.
  const int32_t e = EffectiveFps();
  const int32_t minimum = GameMode ? 60 : 30;
  const int32_t next = e > 60 ? 60 : e > 45 ? 45 : 30;
  int32_t d = AdaptFpsCap, s = ResolutionStep;
  bool handled = false;
  // A step clears StarvedSince, so the next one needs ten more seconds of starvation; frame rate
  // goes first, then resolution.
  if (StarvedSince != 0 && now - StarvedSince >= 10000) {
    if (e > minimum && next >= minimum) {
      d = next;
      handled = true;
    } else if (s < 2) {
      ++s;
      handled = true;
    }
  }
  if (!handled) {
    if (FixedRate) {
      d = 0;
      s = 0;
    } else if (now - LastCongestionAt >= 20000) {
      if (s > 0)
        --s;
      else if (AdaptFpsCap > 0)
        d = (AdaptFpsCap >= Fps || AdaptFpsCap >= 60) ? 0 : AdaptFpsCap == 30 ? 45 : 60;
    }
  }
  if ((d != 0 && (AdaptFpsCap == 0 || d < AdaptFpsCap)) || s > ResolutionStep) out.qualityNotice = true;
  if (d != AdaptFpsCap) {
    // A cap at or above the stream's own rate limits nothing and is stored as none.
    if (d >= Fps) d = 0;
    if (d != AdaptFpsCap) {
      AdaptFpsCap = d;
      StarvedSince = 0;
      LastCongestionAt = now;
      out.fpsChanged = true;
    }
  }
  if (s != ResolutionStep) {
    ResolutionStep = s;
    StarvedSince = 0;
    LastCongestionAt = now;
    // Full size, 5/6 and 2/3 of the size passed in, not of the last resize: 1920x1080 gives
    // 1600x900, then 1280x720, with both sides kept even.
    static constexpr int num[3] = {1, 5, 2}, den[3] = {1, 6, 3};
    out.resize = std::make_pair(num[s] * frameWidth / den[s] / 2 * 2, num[s] * frameHeight / den[s] / 2 * 2);
  }
  return out;
}

std::optional<std::pair<int32_t, int32_t>> RateControl::GpuStep(int64_t now, bool calm, std::optional<int> load,
                                                                 int32_t frames, int32_t deviceW, int32_t deviceH,
                                                                 bool* stepDown) {
  // Ticks in a row: one that misses the condition starts the count again.
  HighLoadTicks = calm && load && *load >= 92 && frames < EffectiveFps() * 160 / 100 ? HighLoadTicks + 1 : 0;
  LowLoadTicks = ScaleIndex > 0 && load && *load < 75 ? LowLoadTicks + 1 : 0;
  int next = ScaleIndex;
  if (HighLoadTicks >= 3 && ScaleIndex < 2 && now >= NoUpscaleBefore)
    next = ScaleIndex + 1;
  else if (LowLoadTicks >= 15 && now >= NoUpscaleBefore)
    next = ScaleIndex - 1;
  if (next == ScaleIndex) return std::nullopt;
  const bool down = next > ScaleIndex;
  const int p = ScaleSteps[next];
  // Scaled sides become multiples of 8: 86 % of 2560x1440 gives 2200x1232. Step 0 returns the
  // exact device size.
  const int32_t w = next == 0 ? deviceW : p * deviceW / 800 * 8;
  const int32_t h = next == 0 ? deviceH : p * deviceH / 800 * 8;
  if (down && std::max(w, h) <= 1279) {
    HighLoadTicks = 0;
    return std::nullopt;
  }
  // A step down within 20 s of a step up blocks steps both ways for five minutes, which ends the
  // back and forth.
  if (down && now - LastUpscaleAt < 20000) NoUpscaleBefore = now + 300000;
  ScaleIndex = next;
  HighLoadTicks = LowLoadTicks = 0;
  if (!down) LastUpscaleAt = now;
  if (stepDown != nullptr) *stepDown = down;
  return std::make_pair(w, h);
}

}  // namespace Pylonar::Companion
