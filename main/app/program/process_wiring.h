// What the program's boot uses of the process around it: the ground floor's hooks (work for the
// UI thread, the clipboard's pictures), the listener of later starts, the end of the process,
// the session's idle time, and the start's background work (the release check, the first-run
// report, the remote flags, the reachability sweep, the kept routes).
#pragma once

#include <memory>

#include "main/network/reachability.h"

namespace Pylonar {

struct Neighbours;
class ProgramPhone;

// What other threads hand to the UI runs in the UI thread's queue: windows made there belong to
// the thread that draws them and runs their buttons.
void RunUiWorkOnUiThread();
// Ends the process once its state is saved. Worker threads (lid watch, link, sound) may still
// run: static destructors would free what they use, so the process ends without running them.
[[noreturn]] void EndProcess();
// The checks of saved hosts this PC cannot reach go through the linked PC of their network.
Network::Reachability::Neighbours ReachThrough(std::shared_ptr<ProgramPhone> phone);
// Fills the process's members of boot's neighbours; a later start's arguments reach the
// application's hand-off on the UI thread.
void AddProcessHooks(Neighbours& n, std::shared_ptr<ProgramPhone> phone);

}  // namespace Pylonar
