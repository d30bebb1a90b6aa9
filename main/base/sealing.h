// Sealing of secrets with a given key (AES-256-GCM) and the strict Base64 of the sealed form:
// the building blocks of the vault, the one-time-code store, the PIN lock and the release
// checks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Pylonar::Base {

// A sealed text that cannot be opened: bad Base64, too short, or a tag that does not match
// (damaged text, or sealed with another key).
class VaultOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace Sealing {

// Bytes of a sealed payload around the ciphertext: 12 of nonce, 16 of tag; keys of 32.
inline constexpr size_t NonceSize = 12;
inline constexpr size_t TagSize = 16;
inline constexpr size_t KeySize = 32;

// Standard Base64 (RFC 4648 alphabet, = fill, no line breaks).
std::string Base64Encode(std::string_view bytes);
// Strict decoding of the same form; none on any other character, length or fill.
std::optional<std::string> Base64Decode(std::string_view text);
// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string RepairUtf8(std::string_view bytes);
// 32 bytes from the system's cryptographic random source.
std::array<uint8_t, KeySize> NewKey();
// Seals `text` under `key` and a fresh random nonce: Base64 of nonce | ciphertext | tag. The
// empty text gives the empty text.
std::string SealWithKey(const std::array<uint8_t, KeySize>& key, std::string_view text);
// Opens a text made by SealWithKey; throws VaultOpenError on bad Base64, on fewer than 28
// bytes and on a tag mismatch.
std::string OpenWithKey(const std::array<uint8_t, KeySize>& key, std::string_view sealed);

}  // namespace Sealing
}  // namespace Pylonar::Base
