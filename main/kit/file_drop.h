// Files dragged from the desktop onto a control: the control reports hovering (true while
// local files are over it, false when they leave or are dropped) and hands over the dropped
// paths. A control is wired once; a second Attach on it does nothing (the mark is kept on the
// control itself, so a new control at an old address is wired anew).
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace Pylonar::UI {

class FileDrop {
 public:
  // False when the control was wired before.
  static bool Attach(QWidget* control, std::function<void(bool hovering)> hover,
                     std::function<void(const std::vector<std::string>& paths)> drop);
  static bool Wired(const QWidget* control);
};

}  // namespace Pylonar::UI
