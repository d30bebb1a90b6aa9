/*
 * Binds one support session and its window to the shell's session interface. Construction creates
 * both and passes phase changes on through StatusChanged; Close leaves the session while the
 * window object stays.
 */
#include "main/remote/support/ui/helper_view.h"

namespace Pylonar::Companion {

HelperView::HelperView(Hosts::Host host)
    : host_(std::move(host)), helper_(SupportHelper::Create()), window_(new HelperWindow(helper_)) {
  // A tab's widget is closed with its tab, not by itself.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  forward_ = helper_->Changed.connect([this] { StatusChanged(); });
}

std::unique_ptr<HelperView> HelperView::ForShare(const std::string& deviceId, const std::string& title) {
  Hosts::Host host;
  host.Name = title;
  auto view = std::make_unique<HelperView>(std::move(host));
  view->helper_->Share(deviceId, title);
  return view;
}

HelperView::~HelperView() { forward_.disconnect(); }

// Phases other than Connected and Ended, Idle included, are reported to the shell as Connecting.
int HelperView::State() const {
  switch (helper_->GetPhase()) {
    case SupportHelper::Phase::Connected: return Connected;
    case SupportHelper::Phase::Ended: return Ended;
    default: return Connecting;
  }
}

void HelperView::Close() { helper_->Leave(""); }

}  // namespace Pylonar::Companion
