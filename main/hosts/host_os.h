// The operating system of a saved host, as stored with the host.
#pragma once

#include <cstdint>

namespace Pylonar::Hosts {

enum class HostOs : int32_t { WINDOWS = 0, LINUX = 1, MAC = 2, OTHER = 3 };

}  // namespace Pylonar::Hosts
