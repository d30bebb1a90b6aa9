// A stand-in for this PC's input in tests: it takes every call and presses nothing. A test that
// counts one kind of call derives from it and overrides that call alone.
#pragma once

#include <string>

#include "main/serve/input/local_input.h"

namespace Pylonar::Companion {

class QuietInput : public LocalInput {
 public:
  void Chord(int, bool, bool, bool, bool) override {}
  void SendKey(int, bool) override {}
  void Type(const std::string&) override {}
  void Open(const std::string&) override {}
  void Mouse(const std::string&, const std::string&, int, int, int) override {}
  void MouseRaw(int, int) override {}
  void Button(const std::string&, bool) override {}
  void Wheel(int, bool) override {}
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
};

}  // namespace Pylonar::Companion
