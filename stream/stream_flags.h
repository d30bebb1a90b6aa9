// The flags of a stream session (qvs_start3). Bits 16 to 31 are not used.
#pragma once

#include <cstdint>

namespace Pylonar::Stream {

inline constexpr uint32_t StillMode = 0x1;
inline constexpr uint32_t NoDuplication = 0x2;
inline constexpr uint32_t GdiFallback = 0x4;
inline constexpr uint32_t PushedFrames = 0x8;
inline constexpr uint32_t Chroma444 = 0x10;
inline constexpr uint32_t IntraRefresh = 0x20;
inline constexpr uint32_t AdaptiveRate = 0x40;
inline constexpr uint32_t LongGop = 0x80;
inline constexpr uint32_t LongTermRefs = 0x100;
inline constexpr uint32_t PresetSpeed = 0x200;
inline constexpr uint32_t PresetQuality = 0x400;
inline constexpr uint32_t H264High = 0x800;
inline constexpr uint32_t Hdr = 0x1000;
inline constexpr uint32_t IdleSharpen = 0x2000;
inline constexpr uint32_t RefInvalidation = 0x4000;
// A window share: no picture goes out unless it is of a window the session was asked to
// capture (none before the window is taken, none after it is lost, none when asked for the
// display), for the whole session.
inline constexpr uint32_t WindowOnly = 0x8000;

// Flags of a FrameFn packet.
inline constexpr int32_t FrameKey = 1;
inline constexpr int32_t FrameLtr0 = 4;
inline constexpr int32_t FrameLtr1 = 12;
inline constexpr int32_t FrameRecovery = 32;

enum class Codec { H264 = 0, Hevc = 1, Av1 = 2 };

}  // namespace Pylonar::Stream
