// Vault backup files: reading fails only as NotABackup, WrongPassword or the JSON reader's
// error; no key is derived for a file whose header is refused; and a payload sealed as the
// program seals it reads as hosts that write back to the same JSON. The key derivation is a
// cheap stand-in so that one input stays fast.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/cloud/account/e2e_crypto.h"
#include "main/cloud/account/vault_backup.h"

using namespace Pylonar;
using Cloud::E2eCrypto;
using Cloud::VaultBackup;

namespace {

bool Read(std::string_view file, const VaultBackup::Derive& derive) {
  try {
    auto contents = VaultBackup::ImportWith(file, "pw", derive);
    auto same = [](std::string_view s) { return std::string(s); };
    for (const auto& h : contents.hosts) {
      auto once = h.ToJson(same, true);
      FUZZ_CHECK(Hosts::Host::FromJson(once, same).ToJson(same, true) == once);
    }
    return true;
  } catch (const VaultBackup::NotABackup&) {
  } catch (const VaultBackup::WrongPassword&) {
  } catch (const nlohmann::json::parse_error&) {
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = Fuzz::Text(data, size);
  bool derived = false;
  VaultBackup::Derive cheap = [&](std::string_view password, std::string_view salt, uint32_t n) {
    FUZZ_CHECK(n >= VaultBackup::MinIterations && n <= VaultBackup::MaxIterations);
    derived = true;
    return E2eCrypto::Sha256(std::string(password) + std::string(salt));
  };
  // The input as a whole file.
  Read(input, cheap);
  if (derived) {
    FUZZ_CHECK(size >= VaultBackup::MinSize && input.substr(0, 4) == VaultBackup::Magic);
  }
  // The input as the payload of a file sealed with the right password.
  std::string salt(16, 's'), nonce(12, 'n');
  std::string file = std::string(VaultBackup::Magic) + '\x01' + std::string("\x00\x00\x27\x10", 4) + salt + nonce;
  file += E2eCrypto::Gcm(true, cheap("pw", salt, 10'000), nonce, input, VaultBackup::Magic);
  Read(file, cheap);
  return 0;
}
