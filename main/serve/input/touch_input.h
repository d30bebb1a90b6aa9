// A viewer's multi-touch frames as touches of one synthetic touch screen: the contacts that
// are down, every frame filled up with the contacts the viewer did not mention, re-sent every
// 50 ms while any is down, and lifted at the end of the viewer's session. Only one viewer's
// touch at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "main/serve/input/pointer_devices.h"
#include "platform/clock.h"

namespace Pylonar::Companion {

class TouchInput {
 public:
  static constexpr int Contacts = 10;
  static constexpr int64_t KeepAliveMs = 50;

  struct Finger {
    int32_t id = 0;
    int32_t x = 0, y = 0;
    char16_t kind = u'm';  // 'd' down, 'm' moved, 'u' lifted; anything else is a move
    bool operator==(const Finger&) const = default;
  };

  explicit TouchInput(std::shared_ptr<DeviceBackEnd> backEnd);
  ~TouchInput();

  // True when the frame was injected or needed nothing.
  bool Apply(const std::vector<Finger>& fingers);
  // Lifts every contact, logs the summary and forgets the device.
  void ReleaseAll();
  void Tick();

  size_t ActiveCount();

 private:
  static uint32_t FlagsOf(char16_t kind);
  bool SendLocked(const std::vector<Finger>& batch);
  void KeepAliveLocked(bool on);
  int SlotOfLocked(int32_t id, bool assign);

  std::shared_ptr<DeviceBackEnd> be_;
  std::recursive_mutex lock_;
  std::map<int32_t, Finger> active_;
  std::set<int32_t> lost_;
  std::map<int32_t, int> slots_;  // viewer contact id -> device slot
  int32_t primary_ = -1;
  bool device_ = false, deviceFailed_ = false;
  int64_t lastSend_ = 0;
  std::unique_ptr<Sys::Timer> keepAlive_;
  bool keepAliveOn_ = false;
  int64_t batches_ = 0, downs_ = 0, lifts_ = 0, keepAlives_ = 0, failures_ = 0;
};

}  // namespace Pylonar::Companion
