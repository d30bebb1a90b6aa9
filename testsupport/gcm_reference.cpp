/*
 * Seals one message in a single pass through OpenSSL's EVP interface and returns ciphertext and
 * tag in one buffer.
 */
#include "testsupport/gcm_reference.h"

#include <openssl/evp.h>

#include <climits>
#include <stdexcept>

namespace Pylonar::Tests {

std::vector<uint8_t> GcmReference(const uint8_t key[32], const uint8_t nonce[12], const uint8_t* aad, size_t aadLen,
                                  const uint8_t* plain, size_t n) {
  // EVP takes lengths as int, so a larger size would be cut by the casts below.
  if (n > INT_MAX || aadLen > INT_MAX) throw std::invalid_argument("reference message too long");
  // With n = 5 the buffer has 21 bytes: ciphertext in 0 to 4, tag in 5 to 20.
  std::vector<uint8_t> out(n + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  // The order matters: cipher, nonce length, key and nonce, additional data (null output),
  // plaintext, then the tag, which exists only after the final call.
  const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
                  EVP_EncryptInit_ex(c, nullptr, nullptr, key, nonce) == 1 &&
                  (aadLen == 0 || EVP_EncryptUpdate(c, nullptr, &len, aad, static_cast<int>(aadLen)) == 1) &&
                  (n == 0 || EVP_EncryptUpdate(c, out.data(), &len, plain, static_cast<int>(n)) == 1) &&
                  EVP_EncryptFinal_ex(c, out.data() + n, &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + n) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) throw std::runtime_error("reference sealing failed");
  return out;
}

}  // namespace Pylonar::Tests
