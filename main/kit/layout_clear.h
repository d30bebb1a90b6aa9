// Emptying a layout that is rebuilt while one of its own controls may still be running the
// handler that asked for the rebuild.
#pragma once

class QLayout;

namespace Pylonar::UI {

// Takes every item out of `layout` (and out of the layouts inside it): each control leaves
// sight at once and the event loop deletes it once the running handler has returned (until
// then it is still its parent's child). A null layout is left alone.
void ClearLayout(QLayout* layout);

}  // namespace Pylonar::UI
