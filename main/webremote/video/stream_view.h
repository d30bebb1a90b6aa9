// The picture of a browser desk's stream: what the browser asked of it (the quality, its
// viewport, its screens, LAN-fast), the output size that follows from them, and the desktop
// rectangle the running stream captures.
//
// Threads: the hello and the input thread's switches set the browser's side (the switches with
// the video lock held), the stream start sets the rectangle; the rectangle and LAN-fast are
// read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "main/serve/stream/screen_stream_native.h"
#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/video/video_rules.h"

namespace Pylonar::Web {

class StreamView {
 public:
  using Json = nlohmann::json;

  // The hello's quality, viewport, screens and LAN-fast (never on a relayed link).
  void Hello(const Json& m, bool relayed);
  void SetQuality(const std::string& word);
  const std::string& Quality() const { return quality_; }
  void SetViewport(const Json& m);
  // The link became relayed: LAN-fast is off.
  void Relayed() { lanFast_ = false; }
  bool LanFast() const { return lanFast_.load(); }
  // The width of the browser's first screen (the one HEVC would show).
  int32_t FirstScreenWidth() const { return screenFirst_.width; }
  // The size the encoder makes for `monitor`; `wide` when the wide codec is usable.
  Video::Size Output(int32_t monitor, bool relayed, bool wide) const;

  void SetCaptured(const Companion::ScreenStreamNative::Rect& r);
  Game::Rect Captured() const;

 private:
  std::string quality_ = Video::NormalWord;
  Video::Size viewport_, screenFirst_, screenSecond_;
  std::atomic<bool> lanFast_{false};
  std::atomic<int32_t> rectX_{0}, rectY_{0}, rectW_{0}, rectH_{0};
};

}  // namespace Pylonar::Web
