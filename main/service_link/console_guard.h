// The console guard: while a remote user works in this PC's session, someone who touches
// the PC's own keyboard or mouse makes the caller act (the RDP host locks the session).
//
// Local input comes from the X server's raw events of the physical devices (XInput 2).
// Input that software injects (the XTEST devices) is not a touch, nor is input of a device
// that arrived over USB sharing from the remote side (its sysfs device lies below the
// virtual USB host controller, vhci_hcd). Only input while this session is the console
// counts.
//
// Hiding the screen from people in front of the PC needs covers that the screen capture
// leaves out; an X server cannot leave a window out of a capture, so no cover is ever shown
// here (a cover the remote side would see is worse than none) and hiding is logged as
// unavailable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/service_link/console_session.h"

namespace Pylonar::ServiceLink {

// Decides whether one input event is a person touching the console.
class LocalInputDetector {
 public:
  static constexpr int64_t StartQuietMs = 2000;    // input right after the start is ignored
  static constexpr int64_t TriggerGapMs = 5000;    // at most one trigger per 5 s
  static constexpr int64_t MoveWindowMs = 1000;    // relative movement is summed per second
  static constexpr int32_t MoveThreshold = 12;     // ... and counts above this
  static constexpr int32_t JumpThreshold = 600;    // an absolute jump counts above this

  enum class Kind { Key, Button, Absolute, Relative, Other };

  void Reset(int64_t startTick);
  // True when the event counts; `x`, `y` are the position (absolute) or the movement
  // (relative). The caller then checks the console and calls Triggered.
  bool Touch(Kind kind, int32_t x, int32_t y, int64_t now);
  void Triggered(int64_t now);

 private:
  int64_t startTick_ = 0;
  std::optional<int64_t> lastTrigger_;  // none before the first trigger
  int64_t moveWindowStart_ = 0;
  int64_t moveSum_ = 0;
  int32_t lastAbsX_ = -1, lastAbsY_ = -1;
};

// One guard for the program: the composition root makes it with the receiving side of USB
// sharing and hands it to the stream's console hand-over, the web remote and the RDP host.
class ConsoleGuard {
 public:
  static constexpr int64_t ReadyWaitMs = 2000;
  static constexpr int64_t StopWaitMs = 2000;

  // The receiving side of USB sharing: whether it receives devices, and a counter that
  // moves whenever its set of relays changes (the device cache is cleared then).
  struct UsbReceiving {
    std::function<bool()> isReceiving;
    std::function<uint32_t()> relayChanges;
  };

  // `usb` tells devices shared from the remote side; `display` is the X display the guard
  // watches (empty: $DISPLAY).
  explicit ConsoleGuard(UsbReceiving usb = {}, std::string display = {});
  ~ConsoleGuard();  // stops the guard
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

  // Starts the guard for a remote session: `block` watches local input and calls
  // `onLocalInput` (on the guard's thread; it must return quickly) while `session` says this
  // session is on the console.
  void Begin(bool block, bool hide, std::function<void()> onLocalInput, ConsoleSession::Source session = {});
  // Hiding without a remote session (around a restart of the RDP server).
  void Hold(bool on);
  void Stop();
  bool Running() const;

  // One event from the input watch, as the guard thread handles it (tests feed it directly).
  void OnInput(LocalInputDetector::Kind kind, int32_t x, int32_t y, bool injected, bool forwarded);

  // Whether the input device behind this sysfs path arrived over USB sharing; cached per
  // device until the relays change.
  bool IsForwarded(int deviceId, const std::string& sysfsPath);

  struct State;

 private:
  std::shared_ptr<State> s_;  // shared with the guard's thread, which may outlive a Stop from itself
};

}  // namespace Pylonar::ServiceLink
