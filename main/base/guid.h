// Random identifiers in the usual GUID text form (lower case, with hyphens).
#pragma once

#include <string>

namespace Pylonar::Base {

// A new random (version 4) GUID, e.g. "3f2b8c1e-5d4a-4e8f-9b0c-1a2d3e4f5a6b".
std::string NewGuid();

}  // namespace Pylonar::Base
