/*
 * Finds the notice interface by casting a view's top-level window, and otherwise scans the
 * application's top-level widgets in the order Qt lists them.
 */
#include "main/kit/window_notices.h"

#include <QApplication>
#include <QWidget>

namespace Pylonar::UI {

WindowNotices* WindowNotices::Holding(QWidget* view) {
  return view ? dynamic_cast<WindowNotices*>(view->window()) : nullptr;
}

WindowNotices* WindowNotices::Nearest(QWidget* view) {
  if (auto* held = Holding(view)) return held;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* notices = dynamic_cast<WindowNotices*>(w)) return notices;
  return nullptr;
}

}  // namespace Pylonar::UI
