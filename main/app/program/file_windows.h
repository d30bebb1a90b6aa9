// The program's file windows: the editor window opened from the SFTP and local panels, and the
// transfer window of a saved SSH host opened from the saved-computers panel.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/hosts/host.h"
#include "main/ssh/sftp/ui/sftp_actions.h"

class QWidget;

namespace Pylonar {

// Where the SFTP panels' files open: the editor window, zip archives in the archive window.
Sftp::PanelActions::Openers ProgramFileOpeners();

// The password source of a transfer window: the saved password, or the empty text (the key,
// or nothing when the window asks itself).
std::optional<std::string> FileWindowPassword(const Hosts::Host& host);

// Opens the host's transfer window over the owner window, with the folder slots and pairs, the
// program's quit check and the editor and archive windows for this computer's files.
void OpenTransferWindow(QWidget* owner, const Hosts::Host& host, const std::string& folder = {});

}  // namespace Pylonar
