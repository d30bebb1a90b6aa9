#include "main/ui/shell/connected_views.h"

#include "main/activity/usage_stats.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"

namespace Pylonar::UI {

namespace {

// The usage statistics count the sessions of saved hosts (not, say, a linked PC's stream).
void CountSession(const ISessionView& view) {
  const std::string& id = view.Host().Id;
  if (Hosts::Vault* vault = Base::Platform::Vault(); vault && !id.empty() && vault->Find(id))
    Activity::Stats::Begin(&view, id);
}

}  // namespace

void ConnectedViews::Track(ISessionView* view) {
  if (!view) return;
  int state = view->State();
  if (state == ISessionView::Connected) {
    if (views_.count(view)) return;
    uint64_t serial = ++serial_;
    views_[view] = serial;
    CountSession(*view);
    Entered(*view, serial);
  } else if (state != ISessionView::Connecting) {
    Drop(view);
  }
}

void ConnectedViews::Clear() {
  for (const auto& [view, serial] : views_) Activity::Stats::End(view);
  views_.clear();
}

void ConnectedViews::Drop(const ISessionView* view) {
  if (!views_.erase(view)) return;
  Activity::Stats::End(view);
  Left();
}

}  // namespace Pylonar::UI
