#include "main/ui/transfers/panel_state.h"

namespace Pylonar::UI {

PanelState::Mode PanelState::ParseMode(const std::string& text) {
  if (text == ManualText) return Mode::Manual;
  if (text == AutomaticText) return Mode::Automatic;
  return Mode::Open;
}

void PanelState::OpenPinned() {
  hidden = false;
  compact = false;
  pinned = true;
  idleSince.reset();
  lastVersion = -1;
}

bool PanelState::OpenOnBatch(Mode mode) {
  lastVersion = -1;
  if (mode == Mode::Manual) return false;
  hidden = false;
  compact = false;
  pinned = false;
  return true;
}

PanelState::Step PanelState::Refresh(const Reading& r) {
  Step s;
  if (!(r.any || (!hidden && pinned))) {
    // Empty queue and nothing pinned open: out of sight, the hidden flag left as it was.
    s.visible = false;
    s.summary = true;
    lastVersion = r.version;
    return s;
  }
  if (r.running) {
    idleSince.reset();
    if (compact) {
      compact = false;
      lastVersion = -1;
    }
  } else if (!idleSince) {
    idleSince = r.nowMs;
  }
  const bool automatic = r.mode == Mode::Automatic;
  const int64_t idle = idleSince ? r.nowMs - *idleSince : 0;
  if (automatic && !pinned && !r.running && !compact && r.listOn && !r.pointerOver && idle > FoldAfterMs) {
    compact = true;
    lastVersion = -1;
  }
  if (!hidden && automatic && !pinned && !r.running && !r.pointerOver && idle > HideAfterMs) hidden = true;
  s.visible = !hidden;
  if (r.running || r.version != lastVersion) {
    lastVersion = r.version;
    s.rebuild = true;
  }
  return s;
}

}  // namespace Pylonar::UI
