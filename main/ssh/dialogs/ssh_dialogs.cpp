/*
 * Fills the tool hooks of an SSH view with functions that build its menu and chip and open its
 * dialogs. The hooks run after AttachDialogs has returned, so they capture what they need by value
 * and get the view at each call.
 */
#include "main/ssh/dialogs/ssh_dialogs.h"

#include <QPointer>

#include "main/ssh/dialogs/snippets.h"

namespace Pylonar::Ssh {

void AttachDialogs(SshView::Neighbours& deps, const ForwardNeighbours& forward, const TermSettingsNeighbours& term) {
  deps.snippets = [](SshView& view, QMenu& menu) { Snippets::Fill(menu, view.window(), view); };
  deps.termSettings = [term](SshView& view, QWidget* owner) { TermSettings::Show(owner, view, term); };
  deps.forwardDialog = [forward](SshView& view, QWidget* owner) { ForwardDialog::Show(owner, view, forward); };
  deps.forwardChip = [store = forward.store](SshView& view, QWidget* owner) {
    // The chip's click comes later still, so the view and the window are held weakly.
    QPointer<SshView> self(&view);
    QPointer<QWidget> own(owner ? owner->window() : nullptr);
    return ForwardChip::Create(view, store, [self, own] {
      if (self) self->ShowForwards(own);
    });
  };
}

}  // namespace Pylonar::Ssh
