// Per-user folders (XDG base directories) and the program's own location.
#pragma once

#include <filesystem>
#include <string_view>

namespace Pylonar::Sys {

// $HOME, or the password database's home folder when HOME is unset.
std::filesystem::path HomeDir();
// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path DataHome();
// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path ConfigHome();
// $XDG_CACHE_HOME, else ~/.cache.
std::filesystem::path CacheHome();
// $XDG_STATE_HOME, else ~/.local/state.
std::filesystem::path StateHome();
// A folder of the XDG user folders (`name` as in user-dirs.dirs, "DOCUMENTS", "DESKTOP" ...),
// else the home folder joined with `fallback`.
std::filesystem::path UserFolder(std::string_view name, std::string_view fallback);
// $XDG_RUNTIME_DIR when it is set and usable, else a private folder under /tmp that is
// created 0700 and must belong to the current user.
std::filesystem::path RuntimeDir();

// The absolute path of the running program file (/proc/self/exe).
std::filesystem::path ProgramPath();
// The folder that holds the running program file.
std::filesystem::path ProgramDir();

}  // namespace Pylonar::Sys
