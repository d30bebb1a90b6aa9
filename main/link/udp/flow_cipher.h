// AES-256-GCM with a 16-byte tag over one flow key, for the sealed datagrams of the UDP video
// path and the tunnels. Sealing and opening each keep one context prepared with the key
// (`Base::AesGcm`), so neither sets up nor allocates anything per datagram: a datagram costs
// only its nonce, its associated data and the cipher itself.
//
// Threads: each context is used by one thread at a time. Sealing is guarded by the sealing
// lock: a `Sealing` (from `BeginSealing`) holds it for as long as it lives, so a batch of
// datagrams is sealed under one lock. Opening has a
// lock of its own, so a receive thread never waits for a batch being sealed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/base/aes_gcm.h"

namespace Pylonar::Link {

class FlowCipher {
 public:
  explicit FlowCipher(const std::array<uint8_t, 32>& key);
  ~FlowCipher();
  FlowCipher(const FlowCipher&) = delete;
  FlowCipher& operator=(const FlowCipher&) = delete;

  // False when the tag does not verify (or once disposed).
  bool Decrypt(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n, uint8_t* out,
               const uint8_t* tag);
  // Wipes the key; later calls fail (it waits for a Sealing that is held).
  void Dispose();

  // The sealing context held by one thread for a run of datagrams. Other sealing waits until
  // it goes; keep it only while sealing (not across a send or any other lock).
  class Sealing {
   public:
    Sealing(Sealing&&) = default;
    // Encrypts a plaintext in two pieces, `head` then `in`, into `out` (the output is that of
    // their concatenation, headLen + n bytes; `in` may lie anywhere in `out`) and writes the
    // 16-byte tag to `tag`. False once disposed or when the library fails.
    bool Seal(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head, size_t headLen,
              const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag);

   private:
    friend class FlowCipher;
    explicit Sealing(FlowCipher& cipher) : cipher_(cipher), hold_(cipher.encLock_) {}
    FlowCipher& cipher_;
    std::unique_lock<std::mutex> hold_;
  };
  Sealing BeginSealing() { return Sealing(*this); }

 private:
  bool SealLocked(const uint8_t nonce[12], const uint8_t* aad, size_t aadLen, const uint8_t* head, size_t headLen,
                  const uint8_t* in, size_t n, uint8_t* out, uint8_t* tag);

  std::mutex encLock_, decLock_;
  std::unique_ptr<Base::AesGcm> enc_;  // encLock_
  std::unique_ptr<Base::AesGcm> dec_;  // decLock_
};

// Standard Base64 (with = fill) of the bytes, and back; none for text that is no Base64.
std::string ToBase64(const uint8_t* data, size_t n);
std::optional<std::vector<uint8_t>> FromBase64(const std::string& text);

// Fills the buffer from the system's cryptographic random source (throws on failure).
void RandomBytes(uint8_t* out, size_t n);

}  // namespace Pylonar::Link
