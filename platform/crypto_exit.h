#pragma once

namespace Pylonar::Sys {

// Call first thing in main. OpenSSL would otherwise free its state at exit while detached
// threads (link pumps, relays, peer threads winding down) may still be inside it: a crash at
// best, and per-thread state that can no longer be freed when such a thread ends. With this,
// the state lives until the process is gone.
void KeepCryptoThroughExit();

}  // namespace Pylonar::Sys
