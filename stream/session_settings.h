// What a stream session was started with and the settings it uses now, shared by its parts:
// the fixed parameters of the start, and the values that requests and the session thread
// change while any thread reads them. Also the small helpers the parts share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "stream/colour_convert.h"
#include "stream/stream_codes.h"
#include "stream/stream_flags.h"

namespace Pylonar::Stream {

using FrameFn = void (*)(void* user, const uint8_t* data, uint32_t length, int32_t flags, int64_t timestamp);
using PointerFn = void (*)(void* user, int32_t x, int32_t y, int32_t visible, const uint32_t* pixels, int32_t width,
                           int32_t height, int32_t hotX, int32_t hotY);

enum class SessionState : int32_t { SettingUp = 0, WaitingFirst = 1, Running = 2, WaitingEncoder = 3, Reopening = 4, Ended = 5 };

struct SessionSettings {
  // Fixed at start.
  int32_t target = 0;
  int32_t reqW = 0, reqH = 0;
  Codec codec = Codec::H264;
  bool want444 = false;
  // The packet callback and the pointer it is called with (the pointer reports take it too).
  FrameFn callback = nullptr;
  void* user = nullptr;

  // Changed by requests (flags, frame and bit rate) and by the session thread (the rest).
  std::atomic<uint32_t> flags{0};
  std::atomic<int32_t> fps{60};
  std::atomic<int32_t> bitRate{20000};
  std::atomic<bool> hdr{false};
  std::atomic<bool> use444{false};
  std::atomic<int32_t> outW{0}, outH{0};

  // Set by the capture's set-up; the session thread's only.
  bool allMonitors = false;
  float sdrWhite = DefaultSdrWhite;
};

// The output size from a requested size and the capture size.
void ComputeOutputSize(int32_t reqW, int32_t reqH, int32_t capW, int32_t capH, bool allMonitors, Codec codec,
                       int32_t& outW, int32_t& outH);

// Copies `text` into a caller buffer, cut to fit and always NUL-terminated.
void CopyText(const std::string& text, char* buffer, int32_t length);
// "%s (0x%08lX)".
std::string ErrorText(const char* what, Code code);

}  // namespace Pylonar::Stream
