// The protection's blocks in the packet filter: the program's table "inet pylonar" holds
// the sets "protect4" and "protect6" of blocked source addresses (with a time-out when the
// block has an end) and the chain "protect" (input hook, priority -10, before the LAN
// rule), whose two rules drop whatever comes from an address of the sets. Only these sets
// and this chain are ever changed; the rest of the table and every other table stay.
#pragma once

#include <memory>

#include "service/net_protect.h"

namespace Pylonar::Service {

inline constexpr const char* ProtectChain = "protect";
inline constexpr const char* ProtectSet4 = "protect4";
inline constexpr const char* ProtectSet6 = "protect6";

// The blocks in the calling thread's network namespace.
std::unique_ptr<BlockRules> MakeNftBlockRules();

}  // namespace Pylonar::Service
