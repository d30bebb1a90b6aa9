// The cleaning of a peer-supplied file name into one that is safe to store on this PC (and
// that the peer's own system can store too): no folders, drive letters, control or direction
// marks, reserved device names or characters other systems refuse.
#pragma once

#include <string>

namespace Pylonar::Web {

inline constexpr const char* DefaultFileName = "file";
inline constexpr const char* FileNameReplacement = "_";

std::string CleanFileName(const std::string& name);

}  // namespace Pylonar::Web
