// Screen capture in a Wayland session: a screen cast of the desktop portal read from its
// PipeWire stream (shared-memory buffers, damage and cursor metadata where the stream has
// them), and the screen back end that registers it.
#pragma once

namespace Pylonar::Stream {

// Registers the screen-cast back end when this is a Wayland session whose bus has the
// screen-cast portal; false (nothing registered) otherwise. The portal's restore token is kept
// with Platform::Wayland::SetTokenStore's store.
bool RegisterPipeWireBackend();

}  // namespace Pylonar::Stream
