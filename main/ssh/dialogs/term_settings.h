// The terminal look dialog of an SSH tab: font, size, line height, colour scheme and cursor,
// changed either for this connection only (the view's own look, written nowhere) or for all
// connections (the saved look, taken by every open view), with a sample terminal drawn in the
// shown look.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_look.h"

class QWidget;

namespace Pylonar::UI {
class Modal;
}

namespace Pylonar::Ssh {

// What the dialog uses besides the view.
struct TermSettingsNeighbours {
  // A sample terminal in a look, and the call that redraws it in another (none: no sample).
  std::function<std::pair<QWidget*, std::function<void(const TermLook::Look&)>>(const TermLook::Look&)> preview;
  // Every open session view takes the saved look again.
  std::function<void()> looksChanged;
  // Opens the settings window at its terminal page.
  std::function<void()> openSettings;
};

class TermSettings {
 public:
  static constexpr int Width = 700;
  static constexpr int ScopeHeight = 34;
  // The rows' area: the working-area height less this, held within the bounds.
  static constexpr int RowsReserve = 520;
  static constexpr int MinRows = 120;
  static constexpr int MaxRows = 380;
  static constexpr int UnknownScreen = 1000;

  // The rows' greatest height on a screen whose working area is `workHeight` high (none: no
  // screen known).
  static int RowsHeight(std::optional<int> workHeight);

  // The dialog before it is shown (tests).
  static UI::Modal* Make(QWidget* owner, SshView& view, const TermSettingsNeighbours& deps);
  // Runs the dialog; returns when it closes.
  static void Show(QWidget* owner, SshView& view, const TermSettingsNeighbours& deps);
};

}  // namespace Pylonar::Ssh
