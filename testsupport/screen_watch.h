// Waits on what an X display shows, for tests that drive a real program with synthetic input:
// after a click or a key the screen first changes and then holds still once the program has
// drawn its answer. Grabs the root window in this process (no picture file), so a poll is cheap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Pylonar::Tests {

class ScreenWatch {
 public:
  ScreenWatch() = default;
  explicit ScreenWatch(std::string display) : display_(std::move(display)) {}
  void SetDisplay(std::string display) { display_ = std::move(display); }

  // Remembers the screen as it is now, before an action that should change it.
  void Mark();
  // Waits until the screen differs from the marked picture (when one is marked and it changes
  // within `changeMs`), then until two grabs in a row are the same: the program has caught up.
  // The mark is used up. False when the screen still moved at `timeoutMs` (an animation).
  bool Settled(int64_t timeoutMs = 10000, int64_t changeMs = 4000);
  // The root window's pixels now; empty when the display cannot be read.
  std::vector<uint8_t> Grab() const;

 private:
  std::string display_;
  std::vector<uint8_t> marked_;
};

}  // namespace Pylonar::Tests
