// Hangs the session's dialogs behind the tools of an SSH view: the snippets menu, the forward
// dialog and the forwards chip of the tool row, and the terminal look dialog.
#pragma once

#include "main/ssh/dialogs/forward_dialog.h"
#include "main/ssh/dialogs/term_settings.h"
#include "main/ssh/session/ssh_view.h"

namespace Pylonar::Ssh {

void AttachDialogs(SshView::Neighbours& deps, const ForwardNeighbours& forward, const TermSettingsNeighbours& term = {});

}  // namespace Pylonar::Ssh
