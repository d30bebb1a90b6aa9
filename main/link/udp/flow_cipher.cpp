/*
 * Seals and opens datagrams through two contexts made from one key, each behind its own lock, and
 * holds Base64 and random byte helpers over OpenSSL. Sealing goes from a held `Sealing` to
 * `SealLocked`, which takes no lock itself, while `Decrypt` locks per call. Both check their
 * context under the lock, so a disposed cipher returns false.
 */
#include "main/link/udp/flow_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace Pylonar::Link {

FlowCipher::FlowCipher(const std::array<uint8_t, 32>& key)
    : enc_(std::make_unique<Base::AesGcm>(key.data())), dec_(std::make_unique<Base::AesGcm>(key.data())) {}

FlowCipher::~FlowCipher() { Dispose(); }

void FlowCipher::Dispose() {
  {
    // This scope ends before the opening lock is taken, so the two are never held together. A
    // thread still holding a `Sealing` would deadlock here.
    std::lock_guard l(encLock_);
    enc_.reset();  // wipes the key schedule
  }
  std::lock_guard l(decLock_);
  dec_.reset();
}

bool FlowCipher::Sealing::Seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head,
                               size_t headLen, const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag) {
  return cipher_.SealLocked(nonce, aad, aadLen, head, headLen, in, n, out, tag);
}

bool FlowCipher::SealLocked(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head,
                            size_t headLen, const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag) {
  if (!enc_) return false;
  // The two spans are put side by side in the output and sealed there with one call: one
  // pass of the cipher over whole blocks costs less than a second call that starts inside a
  // block.
  if (headLen > 0) {
    // The body moves first because `in` may overlap the output, where writing the head could
    // overwrite it. `head` must lie outside the output.
    if (n > 0) std::memmove(out + headLen, in, n);
    std::memcpy(out, head, headLen);
    in = out;
  }
  return enc_->Seal(nonce, aad, aadLen, in, headLen + n, out, tag);
}

bool FlowCipher::Decrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
                         uint8_t* out, const uint8_t* tag) {
  std::lock_guard l(decLock_);
  return dec_ && dec_->Open(nonce, aad, aadLen, in, n, out, tag);
}

std::string ToBase64(const uint8_t* data, size_t n) {
  // Four characters per started group of three bytes, so 4 bytes give 8. The NUL that
  // EVP_EncodeBlock appends lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  if (n > 0) EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  return out;
}

std::optional<std::vector<uint8_t>> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Fill counts only in the last two places: "QQ==" passes, "Q=Q=" does not.
    const bool pad = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!pad && !(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/')) return std::nullopt;
  }
  std::vector<uint8_t> out(text.size() / 4 * 3);
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts fill as zero bytes: "QQ==" returns 3, trimmed here to 1.
  if (text.back() == '=') --len;
  if (text[text.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

void RandomBytes(uint8_t* out, size_t n) {
  if (n > INT_MAX || RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
}

}  // namespace Pylonar::Link
