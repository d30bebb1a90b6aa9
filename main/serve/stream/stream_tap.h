// A second receiver of a live viewer session's stream: the session hands it every encoded
// unit, its sound, its pointer messages and format changes, and its monitor figures. The
// application makes one per session through StreamNeighbours::openTap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::Companion {

class StreamTap {
 public:
  virtual ~StreamTap() = default;
  // It takes the session's own encoded units (else it has its own).
  virtual bool WantsMain() = 0;
  virtual bool WantsAudio() = 0;
  virtual void ForwardFrame(const uint8_t* data, size_t length, bool key, int64_t stampUs) = 0;
  virtual void SetFormat(int32_t width, int32_t height, bool hdr, int32_t fps, int32_t kbps, bool chroma444) = 0;
  virtual void SetAudioFormat(int32_t preSkip) = 0;
  virtual void ForwardAudio(std::vector<uint8_t> packet) = 0;
  virtual void SetPointer(const nlohmann::json& message, bool shape) = 0;
  // Every monitor tick: units taken in, units expected (twice the frame rate), congestion
  // events and dropped units of the period.
  virtual void Tick(int64_t delivered, int64_t expected, int64_t lossA, int64_t lossB) = 0;
};

// What a session tells the tap's maker.
struct StreamTapInfo {
  std::string owner;  // the viewer's device id
  std::string codec;  // h264, hevc or av1
  int32_t width = 0, height = 0, fps = 0, kbps = 0;
  bool hdr = false;
  uint32_t flags = 0;
  // Asks the session's encoder for a key frame (true: at once).
  std::function<void(bool)> keyRequest;
  // The session's encoder handle (null once it ended), frame rate and rate now.
  std::function<void*()> session;
  std::function<int32_t()> currentFps;
  std::function<int32_t()> currentKbps;
};

}  // namespace Pylonar::Companion
