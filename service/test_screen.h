// Test support for the helper's input and frames: a recording input target, and an Xvfb
// screen of one colour with the pointer at a known place.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/input_inject.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

// Records what reached the input target.
class RecordingInput final : public Service::InputTarget {
 public:
  bool MoveAbsolute(int32_t x, int32_t y) override { return Add("move " + std::to_string(x) + " " + std::to_string(y)); }
  bool MoveRelative(int32_t dx, int32_t dy) override { return Add("by " + std::to_string(dx) + " " + std::to_string(dy)); }
  bool Button(int i, bool d) override { return Add("button " + std::to_string(i) + (d ? " down" : " up")); }
  bool Wheel(int32_t a, bool h) override { return Add("wheel " + std::to_string(a) + (h ? " h" : " v")); }
  bool Key(uint16_t vk, bool d, bool e) override {
    return Add("key " + std::to_string(vk) + (d ? " down" : " up") + (e ? " ext" : ""));
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // Raised after each event is recorded.
  EventCount recorded;

 private:
  bool Add(std::string e) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(e));
    }
    recorded.Add();
    return true;
  }
  std::mutex mu_;
  std::vector<std::string> events_;
};

// A 320 x 200 Xvfb screen filled with one colour, the pointer at (200, 120).
class ColourScreen {
 public:
  static constexpr int32_t Width = 320, Height = 200;
  // The colour's bytes in a BGRx picture.
  static constexpr const char* ColourBytes = "\x99\x66\x33";

  bool Start(std::string* why);
  void Stop() { xvfb_.Stop(); }
  const std::string& Name() const { return xvfb_.Name(); }

  // The first three bytes of pixel (x, y) of a BGRx picture of the screen.
  static std::string Pixel(const uint8_t* bgrx, int32_t x, int32_t y) {
    return std::string(reinterpret_cast<const char*>(bgrx) + (static_cast<size_t>(y) * Width + x) * 4, 3);
  }
  // How many pixels around the pointer differ from the colour: the drawn cursor.
  static int CursorPixels(const uint8_t* bgrx) {
    int changed = 0;
    for (int32_t y = 100; y < 140; ++y) {
      for (int32_t x = 180; x < 220; ++x) changed += Pixel(bgrx, x, y) != ColourBytes;
    }
    return changed;
  }

 private:
  XvfbDisplay xvfb_;
};

}  // namespace Pylonar::Tests
