// What one run of the program made and its timers, threads and posted steps may still reach
// once the run is over: a test program runs the program many times in one process, each run
// with its own objects, and none of them is destroyed before the process ends.
#pragma once

#include <memory>

namespace Pylonar {

// Keeps `object` to the end of the process (past the destruction of statics).
void KeepToTheEnd(std::shared_ptr<void> object);

}  // namespace Pylonar
