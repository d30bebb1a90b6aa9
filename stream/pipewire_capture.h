// Screen capture in a Wayland session: a screen cast of the desktop portal read from its
// PipeWire stream (shared-memory buffers, damage and cursor metadata where the stream has
// them), and the screen back end that registers it.
#pragma once

#include <functional>
#include <string>

namespace Pylonar::Stream {

// Registers the screen-cast back end when this is a Wayland session whose bus has the
// screen-cast portal; false (nothing registered) otherwise.
bool RegisterPipeWireBackend();

// Where the portal's restore token lives between sessions (by default a file of the user's
// configuration folder, readable by the user alone).
struct CastTokenStore {
  std::function<std::string()> load;
  std::function<void(const std::string&)> save;
};
void SetCastTokenStore(CastTokenStore store);

}  // namespace Pylonar::Stream
