// What the view hands a stream client before Start: the events it hears of the stream, where
// the units and pictures go, the confirmation it asks, and the clock. Every piece of the client
// reads them through this one object, so they are set once, before Start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/remote/viewer/stream_decoder.h"

namespace Pylonar::Companion {

struct PcStreamHooks {
  std::function<void()> Changed;
  std::function<void(const std::string&)> NoticeText;
  std::function<void(double, double, bool)> PointerMoved;
  std::function<void(const std::vector<uint8_t>&, int, int)> PointerShape;
  // A pop-up window of the host shown, changed or closed: the message whole.
  std::function<void(const nlohmann::json&)> PopupMessage;
  // A force-feedback request of the host for a gamepad: pad, low and high strengths (0..1),
  // duration in ms.
  std::function<void(int, double, double, int)> Rumble;
  // Asked when the host wants a confirmation; false declines.
  std::function<bool()> AskConfirm;
  // The presenter's sink: true when it took the unit.
  std::function<bool(const std::vector<uint8_t>&, bool, int64_t)> FrameSink;
  std::function<void(int, int)> SizeChanged;
  // Whether this PC decodes a codec (HEVC, AV1); H.264 always.
  std::function<bool(const std::string&)> CanDecode;
  // The decoder's pictures (when no sink takes the units).
  StreamDecoder::PictureFn PictureReady;
  // Milliseconds of a steady clock; tests put a fake one here before Start.
  std::function<int64_t()> Clock;

  // The clock's time, the steady clock's without one.
  int64_t Now() const;
  // Changed, with a failing handler logged.
  void RaiseChanged() const;
  void Notice(const std::string& text) const;
};

}  // namespace Pylonar::Companion
