// The vault's life: the key at construction and the saved hosts.
#include <algorithm>
#include <system_error>

#include "main/core/vault.h"
#include "main/core/vault_crypto.h"
#include "platform/files.h"

namespace Pylonar::Core {
namespace fs = std::filesystem;

Vault::Vault() {
  // The folder must exist first, since the key's temporary file is created in it.
  Sys::CreatePrivateDirs(DataFolder());
  fs::path keyPath = DataFolder() / KeyFileName;
  std::optional<std::string> bytes = Sys::ReadWholeFile(keyPath);
  if (bytes && bytes->size() == KeySize) {
    std::copy(bytes->begin(), bytes->end(), key_.begin());
  } else {
    key_ = VaultCrypto::NewKey();
    fs::path temp = keyPath;
    temp += TempSuffix;
    Sys::WriteWholeFileSynced(temp, std::string_view(reinterpret_cast<const char*>(key_.data()), key_.size()));
    // The bytes were flushed under the temporary name, so this rename puts a complete key at
    // keyPath.
    fs::rename(temp, keyPath);
    Sys::FsyncDir(DataFolder());
  }
}

// Defaulted outside the header because destroying timers_ needs the complete Sys::Timer, which is
// only declared there.
Vault::~Vault() = default;

}  // namespace Pylonar::Core
