#include "main/base/aes_gcm.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>

namespace Pylonar::Base {

// libgcrypt is set up once per process, by whichever of its users comes first: the Secret
// Service client does the same check, so the two never set it up twice.
void AesGcm::SetUpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt is older than the build's");
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

AesGcm::AesGcm(const uint8_t key[KeySize]) {
  SetUpLibrary();
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0)
    throw std::runtime_error("AES-GCM is not available");
  if (gcry_cipher_setkey(h, key, KeySize) != 0) {
    gcry_cipher_close(h);
    throw std::runtime_error("AES-GCM is not available");
  }
  h_ = h;
}

AesGcm::~AesGcm() { gcry_cipher_close(h_); }  // wipes the context, key schedule included

// A message starts with its nonce and its associated data.
static bool Start(gcry_cipher_hd_t h, const uint8_t* nonce, const uint8_t* aad, size_t aadLen) {
  return gcry_cipher_setiv(h, nonce, AesGcm::NonceSize) == 0 &&
         (aadLen == 0 || gcry_cipher_authenticate(h, aad, aadLen) == 0);
}

bool AesGcm::Seal(const uint8_t nonce[NonceSize], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
                  uint8_t* out, uint8_t tag[TagSize]) {
  if (!Start(h_, nonce, aad, aadLen)) return false;
  if (n > 0 && gcry_cipher_encrypt(h_, out, n, in, n) != 0) return false;
  return gcry_cipher_gettag(h_, tag, TagSize) == 0;
}

bool AesGcm::Open(const uint8_t nonce[NonceSize], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
                  uint8_t* out, const uint8_t tag[TagSize]) {
  if (!Start(h_, nonce, aad, aadLen)) return false;
  if (n > 0 && gcry_cipher_decrypt(h_, out, n, in, n) != 0) return false;
  return gcry_cipher_checktag(h_, tag, TagSize) == 0;
}

}  // namespace Pylonar::Base
