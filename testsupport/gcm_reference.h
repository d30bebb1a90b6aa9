// AES-256-GCM as OpenSSL makes it with a fresh context per message: the reference the tests
// hold the link's frames and the UDP path's datagrams against (the bytes every peer speaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Pylonar::Tests {

// The ciphertext of `plain` followed by the 16-byte tag; throws when OpenSSL fails.
std::vector<uint8_t> GcmReference(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* aad, size_t aadLen,
                                  const uint8_t* plain, size_t n);

}  // namespace Pylonar::Tests
