// Whether the account loop that runs the calling thread was asked to stop: a step that waits
// inside a pass (the approval poll) ends on it even when it began just as the stop came.
// False on any other thread.
#pragma once

namespace Pylonar::Cloud {

bool LoopStopAsked();

}  // namespace Pylonar::Cloud
