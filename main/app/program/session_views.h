// The session views of the program that live above the connection start: the start asks for
// them through these makers (none made: the kind is not part of the program yet).
#pragma once

#include <functional>

#include "main/hosts/host.h"
#include "main/sftp/file_host.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {
namespace UI {
class MainWindow;
}
namespace Hosts {
class ForwardStore;
class Vault;
}

decltype(UI::WindowStart::Pieces::makeRdp) ProgramRdpViews();
// The SSH views start the host's saved forward rules of `forwards` (none: hand-added ones only).
decltype(UI::WindowStart::Pieces::makeSsh) ProgramSshViews(Hosts::ForwardStore* forwards);
// Where the SSH forward dialog opens a saved host's editor.
void SetSshHostEditor(std::function<void(const Hosts::Host& host)> open);
// How a saved host is reached, for the SSH, VNC and file views: the remote-desktop views' route
// resolution (the alternative address, a relay through a linked PC), remembered in `vault`.
Sftp::FileHost::Route ProgramRoute(Hosts::Vault* vault, const Hosts::Host& host);
// The VNC views' routes.
void PrepareVncViews(Hosts::Vault* vault);
// The SSH views' side panels in the main window's places at the right and at the bottom.
void PlaceSshPanels(UI::MainWindow* window);
// What the SSH views need before the application object is made.
void PrepareSshViews();

}  // namespace Pylonar
