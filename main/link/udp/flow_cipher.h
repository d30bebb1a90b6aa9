// AES-256-GCM with a 16-byte tag over one flow key, for the sealed datagrams of the UDP video
// path and the tunnels. Sealing and opening each keep one prepared context (guarded by a
// lock of their own), so neither allocates per datagram; sealing takes consecutive nonces
// from the context's own counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct evp_cipher_ctx_st;

namespace Pylonar::Link {

class FlowCipher {
 public:
  explicit FlowCipher(const std::array<uint8_t, 32>& key);
  ~FlowCipher();
  FlowCipher(const FlowCipher&) = delete;
  FlowCipher& operator=(const FlowCipher&) = delete;

  // Encrypts n bytes of `in` into `out` and writes the 16-byte tag to `tag`. False once
  // disposed or when the library fails.
  bool Encrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n, uint8_t* out,
               uint8_t* tag);
  // The same for a plaintext in two pieces, `head` then `in`: the output is that of their
  // concatenation (headLen + n bytes), put together in `out` and sealed there. Nonces that
  // count up by one (in their last eight bytes) cost no nonce set-up of their own.
  bool Encrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head, size_t headLen,
               const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag);
  // False when the tag does not verify (or once disposed).
  bool Decrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n, uint8_t* out,
               const uint8_t* tag);
  // Wipes the key; later calls fail.
  void Dispose();

 private:
  std::mutex encLock_, decLock_;
  evp_cipher_ctx_st* enc_ = nullptr;
  evp_cipher_ctx_st* dec_ = nullptr;
  uint8_t next_[12] = {};  // the nonce the sealing context's counter holds (encLock_)
  bool haveNext_ = false;  // (encLock_)
};

// Standard Base64 (with = fill) of the bytes, and back; none for text that is no Base64.
std::string ToBase64(const uint8_t* data, size_t n);
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text);

// Fills the buffer from the system's cryptographic random source (throws on failure).
void RandomBytes(uint8_t* out, size_t n);

}  // namespace Pylonar::Link
