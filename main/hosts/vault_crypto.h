// The vault's building blocks for sealing (main/base/sealing.h) under the name its source files
// and tests use.
#pragma once

#include "main/base/sealing.h"
#include "main/hosts/vault.h"

namespace Pylonar::Hosts {

namespace VaultCrypto = Base::Sealing;

}  // namespace Pylonar::Hosts
