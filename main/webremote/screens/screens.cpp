/*
 * Chooses the screen class for a host's protocol, with one coder shared by every screen a maker
 * creates; other protocols than RDP and VNC give null.
 */
#include "main/webremote/screens/screens.h"

#include "main/webremote/screens/web_rdp.h"
#include "main/webremote/screens/web_vnc.h"

namespace Pylonar::Web {

WebScreen::Maker ScreenMaker(std::shared_ptr<ScreenCoder> coder) {
  return [coder](Hosts::Protocol protocol) -> std::shared_ptr<WebScreen> {
    if (protocol == Hosts::Protocol::RDP) return std::make_shared<WebRdp>(coder);
    if (protocol == Hosts::Protocol::VNC) return std::make_shared<WebVnc>(coder);
    return nullptr;
  };
}

}  // namespace Pylonar::Web
