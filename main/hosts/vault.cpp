// Sealed secrets: AES-256-GCM sealing under the vault key of the texts the stores keep on
// disk.
#include "main/hosts/vault.h"
#include "main/hosts/vault_crypto.h"

namespace Pylonar::Hosts {

std::string Vault::Seal(std::string_view text) const { return VaultCrypto::SealWithKey(key_, text); }

std::string Vault::Open(std::string_view sealed) const { return VaultCrypto::OpenWithKey(key_, sealed); }

}  // namespace Pylonar::Hosts
