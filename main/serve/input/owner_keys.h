// While a browser user of the web remote types on this PC, the person at the PC may type too,
// and both share one keyboard state. OwnerKeys watches the physical keyboard (XInput 2 raw
// events of every device but the XTest ones) while at least one remote user is registered: a
// release by the owner of a key that the remote user still holds is answered by pressing that
// key again at once (an X client cannot swallow another device's event), so the remote user's
// key stays down. The other half of the rule, not sending the remote user's release of a key
// the owner holds, is the web remote's, through the same tracker.
//
// One for the program's web remote: its desks share it, since they share one keyboard.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "main/text/key_gate.h"

namespace Pylonar::Companion {

class OwnerKeys {
 public:
  static constexpr int64_t ReadyWaitMs = 2000;

  OwnerKeys() = default;
  // A watch still running ends with it.
  ~OwnerKeys();
  OwnerKeys(const OwnerKeys&) = delete;
  OwnerKeys& operator=(const OwnerKeys&) = delete;

  // Registers a user; the first starts the watch on $DISPLAY, waiting at most 2 s for it.
  void Start();
  // Unregisters one; the last ends the watch, logs how many releases were answered and clears
  // the tracker. Without a registered user it does nothing.
  void Stop();
  Text::PhysicalKeys& Tracker();
  // A physical key event (virtual-key code, extended); true when the release was answered
  // through `repress`, which presses the key code (with 0x100 for extended) again. The watch
  // answers through the session's input (XTest).
  bool OnLocalKey(int vk, bool extended, bool down, const std::function<void(int code)>& repress);
  int Users();
  bool Watching() const;

 private:
  struct Ready;
  // The physical keyboards' raw key events until stopped, on the watch's thread.
  void Watch(const std::shared_ptr<Ready>& ready);

  std::mutex lock_;  // users_, thread_; held while a watch ends
  int users_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false}, watching_{false};
  Text::PhysicalKeys tracker_;
};

}  // namespace Pylonar::Companion
