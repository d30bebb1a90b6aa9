// Registration of the back ends built into the library (screen capture, hardware encoder
// slots). Called once before the first session or probe; each back end adds its registration
// call to backends.cpp, so that nothing depends on static initialisers surviving the link.
#pragma once

namespace Pylonar::Stream {

void RegisterBackends();

}  // namespace Pylonar::Stream
