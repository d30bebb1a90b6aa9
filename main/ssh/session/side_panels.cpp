/*
 * Answers from plain values, with no state of its own, which settings keys a panel kind has, where
 * the panel goes and how large it is. A stored width passes through the SFTP side column's clamp,
 * so the limits are the same there and here. Placement and AfterWindowClosed reduce a stored text
 * to a known placement, so callers can pass it unchecked.
 */
#include "main/ssh/session/side_panels.h"

#include <algorithm>

namespace Pylonar::Ssh {

namespace {
// The settings of each kind: width, placement, placement before the own window.
struct Keys {
  const char *width, *placement, *before;
};
Keys KeysOf(SidePanels::Kind kind) {
  switch (kind) {
    case SidePanels::Kind::Sftp: return {"sshSftpPanelWidth", "sshSftpPanelPlace", "sshSftpPanelPlaceBeforeWindow"};
    case SidePanels::Kind::Commands:
      return {"sshCommandsPanelWidth", "sshCommandsPanelPlace", "sshCommandsPanelPlaceBeforeWindow"};
    // The AI panel gets three null keys, so a caller has to test a key before reading a setting
    // with it.
    case SidePanels::Kind::Ai: break;
  }
  return {nullptr, nullptr, nullptr};
}
}  // namespace

const char* SidePanels::WidthKey(Kind kind) { return KeysOf(kind).width; }
const char* SidePanels::PlacementKey(Kind kind) { return KeysOf(kind).placement; }
const char* SidePanels::BeforeWindowKey(Kind kind) { return KeysOf(kind).before; }

int SidePanels::ClampPanelWidth(int width, int available) { return Sftp::SideColumn::ClampPanelWidth(width, available); }

int SidePanels::PanelWidth(Kind kind, int stored, int available, bool placedByMain) {
  if (kind != Kind::Ai && stored > 0) return ClampPanelWidth(stored, available);
  // With 800 available in the main window the share is 288, raised to 320; with 2000 it is 720,
  // cut to 640.
  if (kind == Kind::Commands)
    return std::clamp(static_cast<int>((placedByMain ? 0.36 : 0.5) * available), placedByMain ? 320 : 300, 640);
  if (!placedByMain) return Sftp::SideColumn::PanelWidth(0, available);
  return std::clamp(static_cast<int>(0.22 * available), 250, 360);
}

int SidePanels::BottomHeight(int available) { return std::clamp(available / 3, 200, 420); }

bool SidePanels::IsMainPlacement(const std::string& placement) { return placement == MainRight || placement == MainBottom; }

std::string SidePanels::Placement(Kind kind, const std::optional<std::string>& override, const std::string& stored,
                                  bool inMainWindow) {
  // The stored text is not read for the AI panel, which has no setting; its override still counts.
  std::string p = override ? *override : kind == Kind::Ai ? std::string(InView) : stored;
  if (IsMainPlacement(p)) return inMainWindow ? p : InView;
  return p == OwnWindow ? p : InView;
}

std::string SidePanels::AfterWindowClosed(const std::string& beforeWindow) {
  return IsMainPlacement(beforeWindow) ? beforeWindow : InView;
}

}  // namespace Pylonar::Ssh
