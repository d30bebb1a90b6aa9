// XTest on a connection of its own to the test's X server: keys, buttons and motion as a
// person's, the pointer's place, and whether the keyboard is free to take.
#pragma once

#include <utility>
#include <vector>

namespace Pylonar::Tests {

class XTestInput {
 public:
  XTestInput() = default;
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;
  // False when the display does not open or has no XTest.
  bool Open();
  void Key(unsigned code, bool down);
  void Tap(unsigned code) {
    Key(code, true);
    Key(code, false);
  }
  // Presses and releases sent together and flushed once, as a typing program sends them: the
  // server gives them one time stamp as it takes them within a millisecond.
  void Burst(const std::vector<std::pair<unsigned, bool>>& keys);
  void Button(unsigned button, bool down);
  void MoveTo(int x, int y);
  void MoveBy(int dx, int dy);
  std::pair<int, int> Pointer();
  bool KeyboardFree();

 private:
  void* d_ = nullptr;
};

}  // namespace Pylonar::Tests
