// Arbitration of keys while a friend plays on this PC from a browser.
//
// PhysicalKeys remembers which keys are held at this PC and which the friend holds, so that
// neither side's release cuts the other's held key short. KeyAskGate limits how often the
// person is asked whether the friend may use a key outside the allowed set.
//
// A key code is 1..511: the virtual-key code (1..255) plus 256 for an extended key.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace Pylonar::Text {

class PhysicalKeys {
 public:
  static constexpr uint32_t InjectedFlag = 0x10;
  static constexpr uint32_t ExtendedFlag = 0x01;

  PhysicalKeys() = default;

  // From the keyboard hook, for key-down and key-up events: true when the hook must swallow
  // the event (a physical release of a key the friend holds).
  bool OnKey(int virtualKey, uint32_t flags, bool down);
  void MarkFriend(int code);
  // Clears the friend's hold; true when the friend's release may be injected (nobody holds
  // the key physically, in either variant).
  bool UnmarkFriend(int code);
  int32_t TakeKept();
  void Clear();

 private:
  std::mutex lock_;
  std::array<bool, 512> held_{};
  std::array<bool, 512> friendHeld_{};
  int32_t kept_ = 0;
};

class KeyAskGate {
 public:
  static constexpr int64_t SpacingMs = 2000;
  static constexpr int64_t PerKeyMs = 60000;

  // True, and recorded, when `name` is a known key, at least 2000 ms have passed since the
  // last question about any key and the person was not asked about this key within 60 s.
  bool ShouldAsk(std::string_view name, int64_t now);
  void Forget(std::string_view name);

 private:
  std::mutex lock_;
  std::map<std::string, int64_t, std::less<>> asked_;
  int64_t lastAsk_ = -(int64_t(1) << 62);
};

}  // namespace Pylonar::Text
