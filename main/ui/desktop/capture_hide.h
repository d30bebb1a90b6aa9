// Keeping a window of the program out of screen captures. X11 has no way for a client to keep
// its window out of other clients' captures (any client may read the screen), and no X11
// compositor protocol offers one; so Apply never reports success: it logs, once per window,
// that the window stays visible to captures. It also marks the window (IsHidden).
#pragma once

class QWidget;

namespace Pylonar::UI {

class CaptureHide {
 public:
  static constexpr const char* NotAvailableLine =
      "Capture hiding: this desktop cannot keep a window out of other programs' captures; window stays visible: ";
  // Marks the window for the program's own capture and logs that others can still capture it
  // (when the window first opens; nothing for a window that never opens).
  static void Apply(QWidget* window);
  // Whether the window asked to be left out of the program's own captures. This PC's picture
  // comes from the screen-cast portal or the X server's whole screen, neither of which can leave
  // a window out; the tests read the mark.
  static bool IsHidden(const QWidget* window);
};

}  // namespace Pylonar::UI
