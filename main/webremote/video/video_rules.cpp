/*
 * Holds the arithmetic of the browser video: picture sizes, codec order, bitrate steps, loss
 * handling and the cutting of frames into chunks. The free functions keep no state, and times come
 * in as arguments, so a result can be worked out from the inputs alone. LossAdapter is the
 * exception: it remembers its parity and when it last saw a bad report and a cut, and feeds each
 * report through WantedParity and LossCuts.
 */
#include "main/webremote/video/video_rules.h"

#include <algorithm>

namespace Pylonar::Web::Video {

Quality QualityOf(const std::string& word) {
  if (word == HighWord) return Quality::High;
  if (word == LowWord) return Quality::Low;
  return Quality::Normal;
}

const char* QualityWord(Quality q) {
  switch (q) {
    case Quality::High:
      return HighWord;
    case Quality::Low:
      return LowWord;
    default:
      return NormalWord;
  }
}

int32_t Bitrate(Quality q, bool relayed, bool lanFast) {
  const int i = q == Quality::High ? 0 : q == Quality::Normal ? 1 : 2;
  static constexpr int32_t RelayedRow[] = {1200, 1200, 600};
  static constexpr int32_t LanFastRow[] = {50'000, 30'000, 8'000};
  static constexpr int32_t OtherRow[] = {20'000, 12'000, 3'000};
  // A relayed link wins over LAN-fast: High gives 1200 with both set, 50000 with LAN-fast alone
  // and 20000 with neither.
  if (relayed) return RelayedRow[i];
  return lanFast ? LanFastRow[i] : OtherRow[i];
}

int32_t FrameRate(bool relayed) { return relayed ? 30 : 60; }

Size OutputSize(int32_t monitor, bool relayed, Size viewport, Size wide) {
  if (monitor == -1 && !relayed) return wide;
  double w = viewport.width < 1 ? 1920 : viewport.width;
  double h = viewport.height < 1 ? 1080 : viewport.height;
  if (relayed) {
    // The 1.0 keeps a small viewport from being enlarged; one scale for both sides keeps the
    // shape, so 2560x1440 is halved to 1280x720.
    const double s = std::min({1.0, 1280.0 / w, 720.0 / h});
    w = static_cast<int32_t>(w * s);
    h = static_cast<int32_t>(h * s);
  }
  const auto iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
  // Sides are rounded down to even (1367 gives 1366) and raised to the minimum separately, so
  // 200x900 becomes 320x900.
  return {iw <= 320 ? 320 : iw & ~1, ih <= 240 ? 240 : ih & ~1};
}

// The first screen has a lower bound only, the second is limited both ways: 5120x1440 stays whole
// as the first but becomes 4096x1440 as the second.
Size WideSize(bool wideRule, Size first, Size second) {
  if (wideRule && first.width > 0 && first.height > 0)
    return {std::max(first.width, 1280), std::max(first.height, 720)};
  if (second.width <= 0 || second.height <= 0) return {4096, 2304};
  return {std::clamp(second.width, 1280, 4096), std::clamp(second.height, 720, 2304)};
}

int32_t Lowered(int32_t kbps, bool relayed) {
  return std::max(relayed ? RelayedFloorKbps : FloorKbps, static_cast<int32_t>(int64_t{kbps} * 2 / 3));
}

int32_t Raised(int32_t kbps, int32_t target, bool relayed) {
  // Grows by a quarter or by the fixed step, whichever is larger: on a direct link 12000 goes to
  // 15000 and 1000 to 1500, unless `target` is lower.
  const int64_t up = int64_t{kbps} + std::max<int64_t>(relayed ? 100 : 500, kbps / 4);
  return static_cast<int32_t>(std::min<int64_t>(up, target));
}

// A third of a second of the stream in bytes: 12000 kbit/s allows 500000, while 1200 would give
// 50000 and gets the minimum of 65536.
int64_t BacklogLimit(int32_t kbps) { return std::max<int64_t>(65'536, int64_t{kbps} * 1000 / 24); }

// Bits divided by 2000 ms give kbit/s over a two-second window: 3000000 bytes are 12000.
int32_t SendRate(int64_t bytes) { return static_cast<int32_t>(bytes * 8 / 2000); }

// Trouble only holds the rate here and restarts the calm period; the rate falls in this step just
// when the ceiling lies below it. On a relayed link a cut drops the frame rate to 15, and 30
// returns only after more than RelayedCalmMs without a hold.
PaceOut PaceStep(const PaceIn& in) {
  PaceOut out{in.kbps, in.fps, in.lastHold};
  if (in.cuts > 0 || in.backlogged || in.recentlyCut) {
    out.lastHold = in.now;
  } else {
    const int32_t step = std::max(in.relayed ? 100 : 500, in.kbps / 4);
    out.kbps = static_cast<int32_t>(std::min<int64_t>(int64_t{in.kbps} + step, in.ceiling));
    // A ceiling lowered under the rate (quality, relay) takes effect at once.
  }
  if (in.relayed) {
    if (in.cuts > 0)
      out.fps = 15;
    else if (in.now - out.lastHold > RelayedCalmMs)
      out.fps = 30;
  }
  return out;
}

int32_t WantedParity(const LossReport& r) {
  // With no packets counted, a failed frame stands for total loss. Otherwise 10 lost of 100 gives
  // 0.10 and a parity of 50, or 80 once more than three frames failed.
  const double ratio = r.total >= 1 ? static_cast<double>(r.lost) / static_cast<double>(r.total) : r.failed > 0 ? 1.0 : 0.0;
  if (ratio > 0.12 || r.failed > 3) return 80;
  if (ratio > 0.06 || r.failed > 0) return 50;
  return 25;
}

// One failed frame is enough. Loss alone needs at least 60 packets and a sixth of them gone: 10 of
// 60 cuts, 9 of 60 does not.
bool LossCuts(const LossReport& r) { return r.failed >= 1 || (r.total >= 60 && 6 * r.lost >= r.total); }

// The outer minimum keeps a rate already under the floor from being raised by a cut.
int32_t LossCut(int32_t kbps) { return std::min(kbps, std::max(static_cast<int32_t>(int64_t{kbps} * 3 / 4), LossFloorKbps)); }

LossAdapter::Outcome LossAdapter::Report(const LossReport& r, int64_t now) {
  Outcome o;
  o.parityBefore = parity_;
  const int32_t wanted = WantedParity(r);
  if (wanted > StartParity) lastBad_ = now;
  // Parity rises at once but falls only when more than FallAfterMs has passed since a report last
  // wanted more than StartParity, so one quiet report amid losses does not lower it.
  if (wanted > parity_ || (wanted < parity_ && now - lastBad_ > FallAfterMs)) parity_ = wanted;
  o.parityAfter = parity_;
  if (LossCuts(r)) {
    o.cut = true;
    lastCut_ = now;
    cutEver_ = true;
  }
  return o;
}

const char* CodecWord(int32_t codec) { return codec == CodecAv1 ? Av1Word : codec == CodecHevc ? HevcWord : "h264"; }

std::vector<int32_t> CodecCandidates(const CodecChoice& c, const std::set<int32_t>& bad,
                                     const std::function<bool(int32_t)>& resting) {
  // The order is the preference. H.264 closes the list without a look at `bad`, so the result is
  // never empty: a viewer with both other codecs and AV1 marked bad gets HEVC, then H.264.
  std::vector<int32_t> out;
  if (c.gameMode && !c.secureFrames) {
    auto has = [&](const char* word) {
      return std::find(c.viewerCodecs.begin(), c.viewerCodecs.end(), word) != c.viewerCodecs.end();
    };
    auto usable = [&](int32_t codec) { return !bad.count(codec) && !(resting && resting(codec)); };
    if (has(Av1Word) && usable(CodecAv1)) out.push_back(CodecAv1);
    if (has(HevcWord) && usable(CodecHevc)) out.push_back(CodecHevc);
  } else if (c.hevcUsable) {
    out.push_back(CodecHevc);
  }
  out.push_back(CodecH264);
  return out;
}

bool HevcUsable(int32_t monitor, bool relayed, bool secureFrames, int32_t viewerWidth, bool libraryHevc,
                bool hevcBadOrResting) {
  return monitor == -1 && !relayed && !secureFrames && viewerWidth > 0 && libraryHevc && !hevcBadOrResting;
}

// An empty frame gives no chunks, and one of exactly ChunkData bytes gives a single chunk with
// both the first and last bits. The key bit is on every chunk of a key frame.
std::vector<std::vector<uint8_t>> Chunks(const uint8_t* data, size_t length, uint32_t number, int64_t stamp, bool key) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at < length; at += ChunkData) {
    const size_t n = std::min(ChunkData, length - at);
    std::vector<uint8_t> c(ChunkHeader + n);
    c[0] = ChunkKind;
    c[1] = static_cast<uint8_t>((key ? KeyBit : 0) | (at == 0 ? FirstBit : 0) | (at + n == length ? LastBit : 0));
    // High byte first: number 0x01020304 fills bytes 2 to 5 with 1, 2, 3, 4, and the stamp follows
    // in bytes 6 to 13, so ChunkHeader must be at least 14.
    for (int i = 0; i < 4; ++i) c[2 + i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    const auto u = static_cast<uint64_t>(stamp);
    for (int i = 0; i < 8; ++i) c[6 + i] = static_cast<uint8_t>(u >> (56 - 8 * i));
    std::copy(data + at, data + at + n, c.begin() + ChunkHeader);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace Pylonar::Web::Video
