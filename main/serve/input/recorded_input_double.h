// A stand-in for this PC's input in tests that keeps every call as a line: "key 65 down",
// "chord 9 alt", "type text", "mouse down left 500,500", "wheel 2 h", "raw", "button".
// `called` is raised after each; `inputDesktop` false plays a desktop that takes no input of
// this program (a locked one).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "main/serve/input/local_input.h"
#include "testsupport/events.h"

namespace Pylonar::Companion {

class RecordedInput final : public LocalInput {
 public:
  void Chord(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    Note("chord " + std::to_string(vk) + (ctrl ? " ctrl" : "") + (alt ? " alt" : "") + (shift ? " shift" : "") +
         (win ? " win" : ""));
  }
  void SendKey(int vk, bool down) override { Note("key " + std::to_string(vk) + (down ? " down" : " up")); }
  void Type(const std::string& text) override { Note("type " + text); }
  void Open(const std::string&) override {}
  void Mouse(const std::string& action, const std::string& button, int x, int y, int) override {
    Note("mouse " + action + " " + button + " " + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseRaw(int, int) override { Note("raw"); }
  void Button(const std::string&, bool) override { Note("button"); }
  void Wheel(int notches, bool horizontal) override { Note("wheel " + std::to_string(notches) + (horizontal ? " h" : "")); }
  void LockWorkStation() override {}
  std::string ForegroundName() override { return {}; }
  bool CanOpenInputDesktop() override { return inputDesktop; }

  // The calls so far; Take also forgets them.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(calls_, {});
  }
  void Clear() { Take(); }

  std::atomic<bool> inputDesktop{true};
  ::Pylonar::Tests::EventCount called;

 private:
  void Note(std::string s) {
    {
      std::lock_guard lock(mu_);
      calls_.push_back(std::move(s));
    }
    called.Add();
  }
  std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace Pylonar::Companion
