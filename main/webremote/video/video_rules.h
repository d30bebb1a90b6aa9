// The figures of a browser's video: bit rate, frame rate and size by link and quality, the
// steps of the rate under congestion and back, and the chunks that carry one encoded frame on
// the control channel. Pure functions; the session applies them.
//
// Video chunk (big-endian): 0x01, flags (bit 0 key frame, bit 1 first chunk, bit 2 last chunk),
// 32-bit frame number, signed 64-bit time stamp (the encoder's divided by 10), then at most
// 61 440 data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace Pylonar::Web::Video {

struct Size {
  int32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

enum class Quality { High, Normal, Low };

inline constexpr const char* HighWord = "high";
inline constexpr const char* NormalWord = "normal";
inline constexpr const char* LowWord = "low";
// An unknown or missing word is the normal quality.
Quality QualityOf(const std::string& word);
const char* QualityWord(Quality q);

// kbit/s; the relayed row wins over the others.
int32_t Bitrate(Quality q, bool relayed, bool lanFast);
int32_t FrameRate(bool relayed);

// The size the encoder makes. `monitor` -1 is every monitor; `wide` is WideSize's answer.
Size OutputSize(int32_t monitor, bool relayed, Size viewport, Size wide);
// Every monitor at once: with the wide rule (HEVC can carry it) the browser's first screen
// size raised to at least 1280 x 720; otherwise the second clamped to 1280..4096 x 720..2304,
// 4096 x 2304 when the browser gave none.
Size WideSize(bool wideRule, Size first, Size second);

inline constexpr int32_t FloorKbps = 2000;
inline constexpr int32_t RelayedFloorKbps = 300;
// One step down under congestion: two thirds, never below the floor.
int32_t Lowered(int32_t kbps, bool relayed);
// One pacing step up after a calm period: max(500, kbps / 4) (100 relayed), never above target.
int32_t Raised(int32_t kbps, int32_t target, bool relayed);
// Bytes waiting (queue and channel) above which the link counts as congested: about a third
// of a second of video, never below 64 KiB.
int64_t BacklogLimit(int32_t kbps);

// ---- The pacing tick (every 2 s) ----

// kbit/s over one tick in which `bytes` went out.
int32_t SendRate(int64_t bytes);
struct PaceIn {
  int32_t cuts = 0;           // backlog cuts since the last tick
  bool backlogged = false;    // the backlog is still over its limit
  bool recentlyCut = false;   // a loss report cut the rate lately
  bool relayed = false;
  int32_t kbps = 0, ceiling = 0, fps = 0;
  int64_t now = 0, lastHold = 0;
};
struct PaceOut {
  int32_t kbps = 0, fps = 0;
  int64_t lastHold = 0;
};
// A held tick keeps the rate (and stamps lastHold); a calm one raises it one step towards the
// ceiling. A relayed link drops to 15 fps on a cut and comes back to 30 after more than 20 s
// without a held tick.
PaceOut PaceStep(const PaceIn& in);
inline constexpr int64_t RelayedCalmMs = 20'000;

// ---- Loss reports of the datagram path ----

struct LossReport {
  int64_t total = 0, lost = 0, failed = 0;
};
// The parity share the report asks for: 80, 50 or 25 %.
int32_t WantedParity(const LossReport& r);
// A failure, or a loss of a sixth or more over at least 60 datagrams.
bool LossCuts(const LossReport& r);
inline constexpr int32_t LossFloorKbps = 4000;
// Three quarters, not below 4000 kbit/s, and never above the rate it cuts.
int32_t LossCut(int32_t kbps);

// The parity share and the rate cuts of one session (the input thread reports, the send and
// pacing threads read).
class LossAdapter {
 public:
  static constexpr int32_t StartParity = 25;
  static constexpr int64_t FallAfterMs = 10'000;
  static constexpr int64_t HoldAfterCutMs = 6'000;
  struct Outcome {
    int32_t parityBefore = 0, parityAfter = 0;
    bool cut = false;
  };
  // The parity rises at once and falls only after 10 s without a bad report.
  Outcome Report(const LossReport& r, int64_t now);
  int32_t Parity() const { return parity_; }
  bool RecentlyCut(int64_t now) const { return cutEver_ && now - lastCut_ < HoldAfterCutMs; }
  // A cut made for another report (a friend's) holds the rate as well.
  void NoteCut(int64_t now) {
    lastCut_ = now;
    cutEver_ = true;
  }

 private:
  int32_t parity_ = StartParity;
  int64_t lastBad_ = 0, lastCut_ = 0;
  bool cutEver_ = false;
};

// ---- Codecs ----

// The media library's codec numbers, and the words a viewer lists for the two it may decode.
inline constexpr int32_t CodecH264 = 0, CodecHevc = 1, CodecAv1 = 2;
inline constexpr const char* HevcWord = "hevc";
inline constexpr const char* Av1Word = "av1";
const char* CodecWord(int32_t codec);
struct CodecChoice {
  bool gameMode = false, secureFrames = false;
  // What the viewer (and every friend) decodes, of the HEVC and AV1 words.
  std::vector<std::string> viewerCodecs;
  // Outside game mode: the session's HEVC test (HevcUsable).
  bool hevcUsable = false;
};
// The codecs to try, best first, always ending with H.264. `resting` is asked only for the
// codecs the choice would offer.
std::vector<int32_t> CodecCandidates(const CodecChoice& c, const std::set<int32_t>& bad,
                                     const std::function<bool(int32_t)>& resting);
// HEVC outside game mode: every monitor at once, a direct link, the normal desktop, a known
// viewer width, an encoder that has it, and HEVC neither bad nor resting.
bool HevcUsable(int32_t monitor, bool relayed, bool secureFrames, int32_t viewerWidth, bool libraryHevc,
                bool hevcBadOrResting);

inline constexpr uint8_t ChunkKind = 0x01;
inline constexpr uint8_t KeyBit = 0x01, FirstBit = 0x02, LastBit = 0x04;
inline constexpr size_t ChunkHeader = 14;
inline constexpr size_t ChunkData = 61'440;
// The chunks of one frame (none for an empty one).
std::vector<std::vector<uint8_t>> Chunks(const uint8_t* data, size_t length, uint32_t number, int64_t stamp, bool key);

}  // namespace Pylonar::Web::Video
