// What the device link's request server uses of the phone link: the request neighbours held by
// the phone link's receiver type and the phone drive host's two request neighbours. Only the slots
// are declared here; the phone link itself (its receiver, which implements PylonarLink's IReceiver, and the drive host) comes
// with its own work and fills them at start-up.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "main/base/hook_slot.h"

namespace Pylonar::Link {

namespace PylonarLink {
class Channel;
}

using RequestHook = Base::HookSlot<bool(const std::shared_ptr<PylonarLink::Channel>&, const nlohmann::json&)>;

class PhoneLink {
 public:
  // What the phone link reports to the windows (phone_notes.h).
  struct Note;
  struct Receiver {
    // Each hook takes (channel, request) and answers whether it handled the request.
    inline static RequestHook StreamHook;
    inline static RequestHook GamepadHook;
    inline static RequestHook WatchHook;
    inline static RequestHook RdpHostHook;
    inline static RequestHook PcPanelHook;
    inline static RequestHook RdpStatusHook;
    inline static RequestHook CompanionHook;
    // Requests of the phone-files protocol (this PC's offered folders).
    inline static RequestHook FilesHook;
  };
};

class PhoneDriveHost {
 public:
  // The request it serves and after which the loop goes on.
  inline static RequestHook ServeHook;
  // The request after which it owns the channel.
  inline static RequestHook OpenHook;
};

}  // namespace Pylonar::Link
