// This PC's pointer as a browser desk sends it: its place across the picture and its shape as
// a PNG (in the helper's form for a support session), queued behind the frames, and the trace
// of where it was around a scope change.
//
// Threads: the encoder's thread reports the pointer (Moved) and never waits; the shape's PNG is
// made on the send thread; the traces run on the clock's timer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/webremote/game/pointer_helpers.h"
#include "main/webremote/web_remote.h"
#include "platform/clock.h"

namespace Pylonar::Web {

class DeskPointer {
 public:
  using Json = nlohmann::json;
  using Session = WebRemote::Session;

  // The largest pointer shape a support session's helper takes, and a browser.
  static constexpr int32_t HelperShapeMax = 512;
  static constexpr int32_t ShapeMax = 1024;

  // What the pointer reads of the desk; every member is set.
  struct Parts {
    std::function<bool()> ended;
    // The desktop rectangle the picture shows.
    std::function<Game::Rect()> captured;
  };

  DeskPointer(Session& session, Parts parts);

  // A stream starts: the next report goes out whatever it says.
  void NewStream();
  // The encoder's report: place `x`, `y` in the captured rectangle, and a shape when it
  // changed (BGRA, `width` x `height` with its hot spot).
  void Moved(int32_t x, int32_t y, bool visible, const uint32_t* pixels, int32_t width, int32_t height, int32_t hotX,
             int32_t hotY);
  // Logs where the pointer is now and 0.3, 1.5 and 4 s after `label`.
  void Trace(const std::string& label);
  void EndTraces();

 private:
  Json Shape(const std::vector<uint8_t>& png, int32_t hotX, int32_t hotY);

  Session& s_;
  Parts p_;
  std::atomic<int32_t> lastX_{-1}, lastY_{-1}, lastVisible_{-1};
  std::mutex traceMu_;
  std::vector<std::unique_ptr<Sys::Timer>> traces_;
};

}  // namespace Pylonar::Web
