// Emptying a layout that is rebuilt while one of its own controls may still be running the
// handler that asked for the rebuild.
#pragma once

class QLayout;

namespace Pylonar::UI {

// Where a cleared control stays until the event loop deletes it: its parent's child still
// (a window may read it within the same turn), or taken out of the parent at once (so that a
// look among the parent's children finds only what the rebuild made).
enum class ClearedControls { StayChildren, LeaveParent };

// Takes every item out of `layout` (and out of the layouts inside it): each control leaves
// sight at once and the event loop deletes it once the running handler has returned. A null
// layout is left alone.
void ClearLayout(QLayout* layout, ClearedControls cleared = ClearedControls::StayChildren);

}  // namespace Pylonar::UI
