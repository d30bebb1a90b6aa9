// AES-256-GCM with 16-byte tags over one key set up once, for the traffic that seals many
// messages a second: the device link's frames and the UDP path's datagrams. A message costs
// its nonce (one block of the cipher), its associated data and the cipher itself; nothing is
// set up or allocated per message.
//
// The cipher comes from libgcrypt, which on this machine kind seals at about 1.4 times the
// rate of OpenSSL 3.0 for large messages and at about 0.65 of its time for a datagram (its
// counter mode and hash use the vector AES and carry-less multiply instructions; see
// docs/udp-path.md). The bytes are AES-256-GCM's whichever library makes them.
//
// Threads: one object is used by one thread at a time (each direction of a channel keeps its
// own).
#pragma once

#include <cstddef>
#include <cstdint>

struct gcry_cipher_handle;

namespace Pylonar::Base {

class AesGcm {
 public:
  static constexpr size_t KeySize = 32;
  static constexpr size_t NonceSize = 12;
  static constexpr size_t TagSize = 16;

  // Sets libgcrypt up for the process (once; later calls return at once). The first object
  // does it too; a program calls it before it starts threads, as libgcrypt asks. Throws
  // std::runtime_error when the library is older than the build's.
  static void SetUpLibrary();

  // Throws std::runtime_error when the cipher cannot be set up.
  explicit AesGcm(const uint8_t key[KeySize]);
  // Wipes the key schedule.
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Seals n bytes of `in` into `out` (which may be `in`) and writes the tag; false when the
  // library fails.
  bool Seal(const uint8_t nonce[NonceSize], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
            uint8_t* out, uint8_t tag[TagSize]);
  // Opens n bytes of `in` into `out` (which may be `in`); false when the tag does not verify.
  // `out` holds the unverified bytes then, which the caller must not use.
  bool Open(const uint8_t nonce[NonceSize], const uint8_t* aad, size_t aadLen, const uint8_t* in, size_t n,
            uint8_t* out, const uint8_t tag[TagSize]);

 private:
  gcry_cipher_handle* h_ = nullptr;
};

}  // namespace Pylonar::Base
