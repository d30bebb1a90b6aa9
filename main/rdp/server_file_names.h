// Names of files the RDP server offers on its clipboard, made safe to create locally.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pylonar::Rdp {

// Turns a server's relative file name (UTF-16, segments separated by backslashes) into a
// relative local path (UTF-8, segments separated by '/') that stays below the folder it is
// created in: the name ends at a NUL; drive letters, leading separators and "." and ".."
// segments are dropped. None when nothing is left.
std::optional<std::string> CleanServerFileName(std::u16string_view name);

}  // namespace Pylonar::Rdp
