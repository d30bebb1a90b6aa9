// A game controller as SDL sees a real one, made by the test (SDL's virtual joystick): its
// buttons and sticks set by the test, and what its motors were told.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Pylonar::Tests {

class VirtualPad {
 public:
  VirtualPad() = default;
  ~VirtualPad();
  VirtualPad(const VirtualPad&) = delete;
  VirtualPad& operator=(const VirtualPad&) = delete;
  // False (with the reason) when SDL or the pad does not start.
  bool Attach(std::string* why);
  // Unplugs the pad.
  void Detach();
  // SDL's game-controller button and axis numbers.
  void Button(int button, bool down);
  void Axis(int axis, int16_t value);
  std::vector<std::pair<uint16_t, uint16_t>> Motors();

 private:
  static int OnRumble(void* self, uint16_t low, uint16_t high);
  bool started_ = false;
  int device_ = -1;
  void* joystick_ = nullptr;
  std::mutex m_;
  std::vector<std::pair<uint16_t, uint16_t>> motors_;
};

}  // namespace Pylonar::Tests
