#include "main/usb/usb_ip_host.h"

#include "platform/usbip/usbip_tool.h"

namespace Pylonar::Usb {

std::optional<std::string> UsbIpHost::FindUsbip() { return Sys::FindUsbip(); }

}  // namespace Pylonar::Usb
