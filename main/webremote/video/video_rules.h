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

inline constexpr uint8_t ChunkKind = 0x01;
inline constexpr uint8_t KeyBit = 0x01, FirstBit = 0x02, LastBit = 0x04;
inline constexpr size_t ChunkHeader = 14;
inline constexpr size_t ChunkData = 61'440;
// The chunks of one frame (none for an empty one).
std::vector<std::vector<uint8_t>> Chunks(const uint8_t* data, size_t length, uint32_t number, int64_t stamp, bool key);

}  // namespace Pylonar::Web::Video
