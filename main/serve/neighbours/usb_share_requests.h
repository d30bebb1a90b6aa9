// What the device link's request server uses of the USB sharing host: one request hook
// (channel, request) -> handled; a handled request owns the channel. Only the slot is
// declared here; the USB sharing host comes with its own work and fills it at start-up.
#pragma once

#include "main/phone/phone_link.h"

namespace Pylonar::Companion {

class UsbIpHost {
 public:
  inline static ::Pylonar::Link::RequestHook Serve;
};

}  // namespace Pylonar::Companion
