// The browser gateway's remote-desktop screens: an RDP screen for an RDP host, a VNC screen for
// a VNC host, each encoding with `coder`.
#pragma once

#include <memory>

#include "main/webremote/gateway/screen/web_screen.h"
#include "main/webremote/screens/screen_source.h"

namespace Pylonar::Web {

WebScreen::Maker ScreenMaker(std::shared_ptr<ScreenCoder> coder);

}  // namespace Pylonar::Web
