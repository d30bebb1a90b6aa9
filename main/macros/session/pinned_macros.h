// The pinned macros of an RDP session's host at the top of the session's keys menu: choosing
// one plays it through the run checks (the copied-macro and screen-shape questions), logged as
// a run from the bar.
#pragma once

class QMenu;
class QWidget;

namespace Pylonar::Rdp {
class RdpView;
}

namespace Pylonar::MacroUi {

class RdpMacros;

// One entry per pinned macro of the view's host, in stored order, then a separator; nothing
// when the host pins none. Questions open over `owner`, with the macro windows of `macros`.
void AddPinnedMacros(QMenu& menu, Rdp::RdpView* view, QWidget* owner, const RdpMacros& macros);

}  // namespace Pylonar::MacroUi
