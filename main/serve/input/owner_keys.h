// While a browser user of the web remote types on this PC, the person at the PC may type too,
// and both share one keyboard state. OwnerKeys watches the physical keyboard (XInput 2 raw
// events of every device but the XTest ones) while at least one remote user is registered: a
// release by the owner of a key that the remote user still holds is answered by pressing that
// key again at once (an X client cannot swallow another device's event), so the remote user's
// key stays down. The other half of the rule, not sending the remote user's release of a key
// the owner holds, is the web remote's, through the same tracker.
#pragma once

#include <functional>

#include "main/text/key_gate.h"

namespace Pylonar::Companion {

class OwnerKeys {
 public:
  static constexpr int64_t ReadyWaitMs = 2000;

  // Registers a user; the first starts the watch on $DISPLAY, waiting at most 2 s for it.
  static void Start();
  // Unregisters one; the last ends the watch, logs how many releases were answered and clears
  // the tracker. Without a registered user it does nothing.
  static void Stop();
  static Text::PhysicalKeys& Tracker();
  // A physical key event (virtual-key code, extended); true when the release was answered
  // through `repress`, which presses the key code (with 0x100 for extended) again. The watch
  // answers through the session's input (XTest).
  static bool OnLocalKey(int vk, bool extended, bool down, const std::function<void(int code)>& repress);
  static int Users();
  static bool Watching();
};

}  // namespace Pylonar::Companion
