// The vault's building blocks for sealing, shared by its source files and tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/hosts/vault.h"

namespace Pylonar::Core::VaultCrypto {

// Standard Base64 (RFC 4648 alphabet, = fill, no line breaks).
std::string Base64Encode(std::string_view bytes);
// Strict decoding of the same form; none on any other character, length or fill.
std::optional<std::string> Base64Decode(std::string_view text);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view bytes);
// 32 bytes from the system's cryptographic random source.
std::array<uint8_t, Vault::KeySize> NewKey();
// Seal and Open with an explicit key.
std::string SealWithKey(const std::array<uint8_t, Vault::KeySize>& key, std::string_view text);
std::string OpenWithKey(const std::array<uint8_t, Vault::KeySize>& key, std::string_view sealed);

}  // namespace Pylonar::Core::VaultCrypto
