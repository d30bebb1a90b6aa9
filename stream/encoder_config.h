// The settings record every encoder back end receives, and the rules that derive it from a
// session's flags.
#pragma once

#include <cstdint>
#include <string>

#include "stream/stream_flags.h"

namespace Pylonar::Stream {

struct EncoderConfig {
  int32_t width = 0;   // encoder input size: height doubled with 4:4:4
  int32_t height = 0;
  int32_t frameRate = 60;
  int32_t bitRate = 20000;  // kbit/s
  bool hevc = false;
  bool av1 = false;
  bool hdr = false;
  int64_t vbvBits = 0;      // 0 = one frame's worth
  int32_t qpCeiling = 0;    // 0 or less = none
  int32_t preset = 1;       // 1 (fastest) to 7
  int32_t twoPass = 0;
  int32_t keyInterval = 0;  // frames
  int32_t intraRefresh = 0; // frames, 0 = off
  int32_t ltrCount = 0;     // 0 or 2
  bool h264High = false;
  int32_t invalidationDepth = 0;
};

// What the rules read from a session.
struct ConfigInput {
  int32_t outWidth = 0;
  int32_t outHeight = 0;
  bool use444 = false;
  int32_t frameRate = 60;
  int32_t bitRate = 20000;
  Codec codec = Codec::H264;
  bool hdr = false;
  uint32_t flags = 0;
  bool intraRefreshEnvOff = false;  // PYLONAR_INTRA_REFRESH starts with '0'
  int32_t invalidationWanted = 0;
  std::string optionText;           // developer option text
};

// The QP ceiling for adaptive rate: base by preset, lowered at high bits per pixel.
int32_t AdaptiveQpCeiling(const ConfigInput& in);
// The rate-control buffer in bits.
int64_t BufferSizeBits(const ConfigInput& in);
// The gradual intra-refresh period the flags ask for (0 = off).
int32_t IntraRefreshPeriod(const ConfigInput& in);
// The full record; a `qpArg` of 0 or more replaces the derived ceiling.
EncoderConfig MakeEncoderConfig(const ConfigInput& in, int32_t qpArg = -1);
// Invalidation depth wanted: the developer files, else 16 with RefInvalidation.
int32_t InvalidationDepthWanted(uint32_t flags);

// The software H.264 encoder's slice threads on a machine where the process may use `cores`:
// a third of them, from 1 to 4. Every picture waits for its slowest slice, so each thread
// more is one more chance that a busy core holds the picture up; fewer than that makes each
// slice long. Frame threads are not used: each one holds the output back by a whole frame.
int32_t SliceThreads(int32_t cores);

}  // namespace Pylonar::Stream
