// The session views of the program that live above the connection start: the start asks for
// them through these makers (none made: the kind is not part of the program yet).
#pragma once

#include <functional>

#include "main/hosts/host.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {
namespace Hosts {
class ForwardStore;
}

decltype(UI::WindowStart::Pieces::makeRdp) ProgramRdpViews();
// The SSH views start the host's saved forward rules of `forwards` (none: hand-added ones only).
decltype(UI::WindowStart::Pieces::makeSsh) ProgramSshViews(Hosts::ForwardStore* forwards);
// Where the SSH forward dialog opens a saved host's editor.
void SetSshHostEditor(std::function<void(const Hosts::Host& host)> open);
// What the SSH views need before the application object is made.
void PrepareSshViews();

}  // namespace Pylonar
