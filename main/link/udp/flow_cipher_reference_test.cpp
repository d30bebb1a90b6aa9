// Datagram sealing against the sealing it replaced, kept here as the reference: a context set
// up with the key and the nonce for every datagram. The bytes are the same whatever order the
// nonces come in: counting up (the context's own counter), jumping, carrying across bytes,
// wrapping, with another prefix, in one piece or two.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

#include "main/link/udp/flow_cipher.h"

namespace Pylonar::Tests::Udp {
namespace {

using Bytes = std::vector<uint8_t>;

std::array<uint8_t, 32> Key() {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x31 * i + 7);
  return key;
}

struct Nonce {
  uint32_t prefix;
  uint64_t counter;
  void Put(uint8_t out[12]) const {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(prefix >> (24 - 8 * i));
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
  }
};

// Ciphertext then tag.
Bytes Reference(const Nonce& nonce, const Bytes& aad, const Bytes& plain) {
  uint8_t iv[12];
  nonce.Put(iv);
  Bytes out(plain.size() + 16);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int len = 0;
  const bool ok = c && EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, Key().data(), iv) == 1 &&
                  EVP_EncryptUpdate(c, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
                  (plain.empty() || EVP_EncryptUpdate(c, out.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1) &&
                  EVP_EncryptFinal_ex(c, out.data() + plain.size(), &len) == 1 &&
                  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok) throw std::runtime_error("reference sealing failed");
  return out;
}

TEST(FlowCipherReference, EveryNonceOrderSealsTheOldBytes) {
  const std::vector<Nonce> nonces = {
      {0x02000000, 1},          {0x02000000, 2},          {0x02000000, 3},          {0x02000000, 0xFF},
      {0x02000000, 0x100},      {0x02000000, 0x101},      {0x02000000, 2},          {0x01000000, 3},
      {0x02000000, 4},          {0x02000000, 0xFFFFFFFF}, {0x02000000, 0x100000000}, {0x02000000, ~uint64_t{0}},
      {0x02000000, 0},          {0x02000000, 1},          {0x02000000, 1},          {0xFFFFFFFF, 9}};
  Link::FlowCipher cipher(Key());
  const Bytes aad = {0xD6, 4, 1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t i = 0; i < nonces.size(); ++i) {
    Bytes plain(i % 3 == 0 ? 0 : 1048 + i);
    for (size_t k = 0; k < plain.size(); ++k) plain[k] = static_cast<uint8_t>(k * 11 + i);
    const Bytes want = Reference(nonces[i], aad, plain);
    uint8_t iv[12];
    nonces[i].Put(iv);
    Bytes got(plain.size() + 16);
    // Whole, and in two pieces (a 24-byte head and the rest) on every other datagram.
    const size_t head = i % 2 == 0 || plain.size() < 24 ? 0 : 24;
    ASSERT_TRUE(cipher.Encrypt(iv, aad.data(), aad.size(), plain.data(), head, plain.data() + head,
                               plain.size() - head, got.data(), got.data() + plain.size()));
    ASSERT_EQ(got, want) << "datagram " << i << ", counter " << nonces[i].counter;
  }
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
