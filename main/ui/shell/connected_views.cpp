#include "main/ui/shell/connected_views.h"

namespace Pylonar::UI {

void ConnectedViews::Track(ISessionView* view) {
  if (!view) return;
  int state = view->State();
  if (state == ISessionView::Connected) {
    if (views_.count(view)) return;
    uint64_t serial = ++serial_;
    views_[view] = serial;
    Entered(*view, serial);
  } else if (state != ISessionView::Connecting) {
    Drop(view);
  }
}

void ConnectedViews::Drop(const ISessionView* view) {
  if (views_.erase(view)) Left();
}

}  // namespace Pylonar::UI
