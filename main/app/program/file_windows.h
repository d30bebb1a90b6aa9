// The program's file windows: the editor window opened from the SFTP and local panels, and the
// transfer window of a saved SSH host opened from the saved-computers panel.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar {

// Sets the editor openers of the file panels and the transfer windows' quit check.
void InstallFileWindows(std::function<bool()> quitting);

// The password source of a transfer window: the saved password, or the empty text (the key,
// or nothing when the window asks itself).
std::optional<std::string> FileWindowPassword(const Hosts::Host& host);

// Opens the host's transfer window over the owner window.
void OpenTransferWindow(QWidget* owner, const Hosts::Host& host, const std::string& folder = {});

}  // namespace Pylonar
