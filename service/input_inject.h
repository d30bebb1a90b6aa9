// Input injection for the Secure socket: the 14-byte input event of request I, its replay
// into the session's X display, the release of stuck modifier keys (request B), and the
// secure attention sequence (request S).
//
// Each event becomes one input action of the display (a wheel of several notches is one
// click per notch). The secure attention sequence has no safe form here: an injected
// Ctrl+Alt+Del reboots a machine on a text console, and an unlock through logind would skip
// the lock screen. Request S therefore does nothing and logs "sas-unavailable" once per
// helper, as an unavailable system call does.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "service/helper_supervise.h"
#include "service/secure_wire.h"

namespace Pylonar::Service {

// The modifier keys request B releases, in order: left and right Alt, Ctrl, Shift, Win.
inline constexpr uint16_t ModifierReleaseList[] = {0xA4, 0xA5, 0xA2, 0xA3, 0xA0, 0xA1, 0x5B, 0x5C};

// Where the events go (the X display through XTest in real use).
class InputTarget {
 public:
  virtual ~InputTarget() = default;
  virtual bool MoveAbsolute(int32_t x, int32_t y) = 0;
  virtual bool MoveRelative(int32_t dx, int32_t dy) = 0;
  virtual bool Button(int index, bool down) = 0;
  virtual bool Wheel(int32_t amount, bool horizontal) = 0;
  virtual bool Key(uint16_t vk, bool down, bool extended) = 0;
};

// The display this helper serves ($DISPLAY and $XAUTHORITY of its environment).
std::unique_ptr<InputTarget> MakeXTestTarget();

class SecureInput {
 public:
  SecureInput(InputTarget& target, LogFn log);
  // Request I on an armed connection.
  void Inject(const InputEvent& event);
  // Request B.
  void ReleaseModifiers();
  // Request S on an armed connection.
  void SendSecureAttention();

 private:
  InputTarget& target_;
  LogFn log_;
  std::atomic<bool> refusedLogged_{false};
  std::atomic<bool> pressLogged_{false};
  std::atomic<bool> sasLogged_{false};
};

}  // namespace Pylonar::Service
