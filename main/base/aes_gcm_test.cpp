// The cipher of the link's frames and the UDP path's datagrams against OpenSSL's AES-256-GCM
// (the bytes peers already speak), and what it refuses to open.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "main/base/aes_gcm.h"
#include "testsupport/gcm_reference.h"

namespace Pylonar::Tests::Base {
namespace {

using Bytes = std::vector<uint8_t>;
using Pylonar::Base::AesGcm;

const uint8_t kKey[32] = {0x3c, 0x81, 0x07, 0xee, 0x45, 0x19, 0xa2, 0x6b, 0x90, 0x0d, 0x77,
                          0xc4, 0x2e, 0x5f, 0xb8, 0x01, 0xd3, 0x64, 0x9a, 0x2c, 0xf1, 0x8e,
                          0x33, 0x50, 0x0b, 0xc9, 0x76, 0x1d, 0xe4, 0xa5, 0x48, 0x92};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 8));
  return b;
}

Bytes Reference(const uint8_t nonce[12], const Bytes& aad, const Bytes& plain) {
  return GcmReference(kKey, nonce, aad.data(), aad.size(), plain.data(), plain.size());
}

TEST(AesGcm, SealsOpenSslsBytesAndOpensThemForEveryLength) {
  AesGcm seal(kKey), open(kKey);
  uint8_t nonce[12] = {0, 0, 0, 1};
  // Lengths round the cipher's 16-byte blocks, a datagram's, a large frame's; one object seals
  // them all one after another, as a channel does.
  for (const size_t aadLen : {size_t{0}, size_t{1}, size_t{10}, size_t{17}}) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1048}, size_t{262147}}) {
      SCOPED_TRACE(testing::Message() << "aad " << aadLen << ", " << n << " bytes");
      ++nonce[11];
      const Bytes aad = Pattern(aadLen, 0x11), plain = Pattern(n, static_cast<uint8_t>(n));
      Bytes sealed(n + 16);
      ASSERT_TRUE(seal.Seal(nonce, aad.data(), aadLen, plain.data(), n, sealed.data(), sealed.data() + n));
      EXPECT_EQ(sealed, Reference(nonce, aad, plain));
      // In place both ways.
      Bytes inPlace = plain;
      inPlace.resize(n + 16);
      ASSERT_TRUE(seal.Seal(nonce, aad.data(), aadLen, inPlace.data(), n, inPlace.data(), inPlace.data() + n));
      EXPECT_EQ(inPlace, sealed);
      Bytes opened(n);
      ASSERT_TRUE(open.Open(nonce, aad.data(), aadLen, sealed.data(), n, opened.data(), sealed.data() + n));
      EXPECT_EQ(opened, plain);
      ASSERT_TRUE(open.Open(nonce, aad.data(), aadLen, inPlace.data(), n, inPlace.data(), inPlace.data() + n));
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin()));
    }
  }
}

TEST(AesGcm, RefusesAnyChangeAndStaysUsable) {
  AesGcm seal(kKey), open(kKey);
  const uint8_t nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  const Bytes aad = Pattern(10, 3), plain = Pattern(300, 5);
  Bytes sealed(plain.size() + 16);
  ASSERT_TRUE(seal.Seal(nonce, aad.data(), aad.size(), plain.data(), plain.size(), sealed.data(),
                        sealed.data() + plain.size()));
  Bytes out(plain.size());
  const auto opens = [&](const uint8_t* n, const Bytes& a, const Bytes& s) {
    return open.Open(n, a.data(), a.size(), s.data(), s.size() - 16, out.data(), s.data() + s.size() - 16);
  };
  struct Case {
    const char* what;
    size_t at;  // byte flipped in the sealed bytes, or in the associated data / nonce below
  };
  for (const Case c : {Case{"first ciphertext byte", 0}, Case{"last ciphertext byte", 299}, Case{"tag", 300},
                       Case{"last tag byte", 315}}) {
    SCOPED_TRACE(c.what);
    Bytes bad = sealed;
    bad[c.at] ^= 0x01;
    EXPECT_FALSE(opens(nonce, aad, bad));
  }
  Bytes otherAad = aad;
  otherAad[9] ^= 0x80;
  EXPECT_FALSE(opens(nonce, otherAad, sealed));
  uint8_t otherNonce[12];
  std::copy(nonce, nonce + 12, otherNonce);
  otherNonce[11] ^= 1;
  EXPECT_FALSE(opens(otherNonce, aad, sealed));
  const Bytes cut(sealed.begin() + 1, sealed.end());
  EXPECT_FALSE(opens(nonce, aad, cut));
  AesGcm otherKey(Pattern(32, 1).data());
  EXPECT_FALSE(otherKey.Open(nonce, aad.data(), aad.size(), sealed.data(), 300, out.data(), sealed.data() + 300));
  // A refused message leaves the object ready for the next.
  ASSERT_TRUE(opens(nonce, aad, sealed));
  EXPECT_EQ(out, plain);
}

}  // namespace
}  // namespace Pylonar::Tests::Base
