#include "main/link/udp/flow_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace Pylonar::Link {

FlowCipher::FlowCipher(const std::array<uint8_t, 32>& key) {
  enc_ = EVP_CIPHER_CTX_new();
  dec_ = EVP_CIPHER_CTX_new();
  if (!enc_ || !dec_ || EVP_EncryptInit_ex(enc_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(dec_, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
    EVP_CIPHER_CTX_free(enc_);
    EVP_CIPHER_CTX_free(dec_);
    throw std::runtime_error("AES-GCM is not available");
  }
}

FlowCipher::~FlowCipher() { Dispose(); }

void FlowCipher::Dispose() {
  {
    std::lock_guard l(encLock_);
    EVP_CIPHER_CTX_free(enc_);  // frees and cleanses the key schedule
    enc_ = nullptr;
  }
  std::lock_guard l(decLock_);
  EVP_CIPHER_CTX_free(dec_);
  dec_ = nullptr;
}

bool FlowCipher::Encrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
                         uint8_t* out, uint8_t* tag) {
  return Encrypt(nonce, aad, aadLen, nullptr, 0, in, n, out, tag);
}

bool FlowCipher::Encrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head,
                         size_t headLen, const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag) {
  return BeginSealing().Seal(nonce, aad, aadLen, head, headLen, in, n, out, tag);
}

bool FlowCipher::Sealing::Seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head,
                               size_t headLen, const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag) {
  return cipher_.SealLocked(nonce, aad, aadLen, head, headLen, in, n, out, tag);
}

bool FlowCipher::SealLocked(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head,
                            size_t headLen, const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag) {
  if (!enc_ || headLen > INT_MAX || n > INT_MAX - headLen || aadLen > INT_MAX) return false;
  int len = 0;
  // The context is usually set up already with the nonce that follows the last one (the
  // same first four bytes, the last eight one more), taken from its own counter when the last
  // datagram's tag was read. Any other nonce is set in full and taken from the counter now.
  if (!haveNext_ || std::memcmp(nonce, next_, sizeof next_) != 0) {
    haveNext_ = false;
    if (EVP_CIPHER_CTX_ctrl(enc_, EVP_CTRL_GCM_SET_IV_FIXED, -1, const_cast<uint8_t*>(nonce)) != 1) return false;
    OSSL_PARAM counter[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN, next_, sizeof next_),
        OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_get_params(enc_, counter) != 1) return false;
  }
  haveNext_ = false;
  if (EVP_EncryptUpdate(enc_, nullptr, &len, aad, static_cast<int>(aadLen)) != 1) return false;
  // The two spans are put side by side in the output and sealed there with one call: one
  // pass of the cipher over whole blocks costs less than a second call that starts inside a
  // block.
  const size_t total = headLen + n;
  if (headLen > 0) {
    if (n > 0) std::memmove(out + headLen, in, n);
    std::memcpy(out, head, headLen);
    in = out;
  }
  if (total > 0 && EVP_EncryptUpdate(enc_, out, &len, in, static_cast<int>(total)) != 1) return false;
  if (EVP_EncryptFinal_ex(enc_, out + total, &len) != 1) return false;
  // One read of the context's parameters gives this datagram's tag and sets the context up
  // with the next nonce of its counter (the tag stays where the final step put it). Each
  // read costs as much as a datagram's other calls together, so it is made once.
  OSSL_PARAM both[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, 16),
                       OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_GET_IV_GEN, next_, sizeof next_),
                       OSSL_PARAM_construct_end()};
  if (EVP_CIPHER_CTX_get_params(enc_, both) != 1) return false;
  haveNext_ = true;
  return true;
}

bool FlowCipher::Decrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
                         uint8_t* out, const uint8_t* tag) {
  std::lock_guard l(decLock_);
  if (!dec_ || n > INT_MAX) return false;
  int len = 0;
  if (EVP_DecryptInit_ex(dec_, nullptr, nullptr, nullptr, nonce) != 1) return false;
  if (EVP_DecryptUpdate(dec_, nullptr, &len, aad, static_cast<int>(aadLen)) != 1) return false;
  if (n > 0 && EVP_DecryptUpdate(dec_, out, &len, in, static_cast<int>(n)) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(dec_, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t*>(tag)) != 1) return false;
  return EVP_DecryptFinal_ex(dec_, out + (n > 0 ? len : 0), &len) == 1;
}

std::string ToBase64(const uint8_t* data, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  if (n > 0) EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  return out;
}

std::optional<std::vector<uint8_t>> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!pad && !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return std::nullopt;
  }
  std::vector<uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t len = static_cast<size_t>(n);
  if (text.back() == '=') --len;
  if (text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

void RandomBytes(uint8_t* out, size_t n) {
  if (n > INT_MAX || RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
}

}  // namespace Pylonar::Link
