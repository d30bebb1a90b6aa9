// Starting the program with the desktop session: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<name>.desktop).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Pylonar::Sys {

std::filesystem::path AutostartFile(const std::string& name);

// The command line of the entry (its Exec value split into arguments), none when there is
// no entry or it is switched off (Hidden=true or X-GNOME-Autostart-enabled=false).
std::optional<std::vector<std::string>> ReadAutostart(const std::string& name);

// Writes the entry so that the session starts `command` (program first). Throws on failure.
void WriteAutostart(const std::string& name, const std::string& displayName, const std::vector<std::string>& command);

// Removes the entry; true when none is left.
bool RemoveAutostart(const std::string& name);

// Quotes one argument for a desktop entry's Exec key, and splits an Exec value back.
std::string QuoteExecArg(const std::string& arg);
std::vector<std::string> SplitExec(const std::string& exec);

}  // namespace Pylonar::Sys
