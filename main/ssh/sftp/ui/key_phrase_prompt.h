// The question for the pass phrase of a host's encrypted private key, asked over a window while
// a connecting thread waits: the SSH view, the transfer window and a VNC view's file panel ask
// it the same way.
#pragma once

#include "main/ssh/sftp/file_host.h"

class QWidget;

namespace Pylonar::Sftp {

// A pass-phrase source that asks over `owner` on the UI thread (none once `owner` is gone or
// the person cancels). The typed text lives in the dialog only until it closes.
FileHost::PhraseSource PhrasePrompt(QWidget* owner);

}  // namespace Pylonar::Sftp
