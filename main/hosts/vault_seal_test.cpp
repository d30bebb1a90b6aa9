// Sealing and opening of secrets with the vault key.
#include <gtest/gtest.h>

#include "main/hosts/vault.h"
#include "main/hosts/vault_crypto.h"

namespace Pylonar::Hosts {
namespace {

// Two seals of one text must differ, which holds only if each Seal call uses a new nonce. The
// accented sample makes the size check count bytes, not characters.
TEST(VaultSeal, FreshNonceAndRoundTrip) {
  Vault vault;
  for (std::string text : {std::string("p"), std::string("pässwörd ✓"), std::string(1000, 'x')}) {
    std::string a = vault.Seal(text);
    std::string b = vault.Seal(text);
    EXPECT_NE(a, b);
    EXPECT_EQ(vault.Open(a), text);
    EXPECT_EQ(vault.Open(b), text);
    auto raw = VaultCrypto::Base64Decode(a);
    ASSERT_TRUE(raw);
    // The decoded form is a 12-byte nonce, the ciphertext and a 16-byte tag; the ciphertext is as
    // long as the text, so "p" gives 12 + 1 + 16 = 29 bytes.
    EXPECT_EQ(raw->size(), 12 + text.size() + 16);
  }
  // Empty text is a special case: it stays an empty string, with no nonce or tag.
  EXPECT_EQ(vault.Seal(""), "");
  EXPECT_EQ(vault.Open(""), "");
}

TEST(VaultSeal, DamagedInputFailsToOpen) {
  Vault vault;
  std::string sealed = vault.Seal("secret");
  auto raw = *VaultCrypto::Base64Decode(sealed);
  std::vector<std::string> bad;
  for (size_t i : {size_t(0), size_t(13), raw.size() - 1}) {  // nonce, ciphertext, tag
    std::string flipped = raw;
    flipped[i] = char(flipped[i] ^ 0x01);
    bad.push_back(VaultCrypto::Base64Encode(flipped));
  }
  bad.push_back(VaultCrypto::Base64Encode(std::string(27, 'a')));  // one byte short of a payload
  bad.push_back("not base64!");
  // The 34 raw bytes encode to 48 characters; without the first, 47 remain, which is not a
  // multiple of four.
  bad.push_back(sealed.substr(1));
  bad.push_back(sealed + "\n");
  for (const std::string& text : bad) EXPECT_THROW(vault.Open(text), VaultOpenError) << text;

  // Exactly 28 bytes: an empty ciphertext with a tag that must still match.
  EXPECT_THROW(vault.Open(VaultCrypto::Base64Encode(std::string(28, 'a'))), VaultOpenError);
}

TEST(VaultSeal, WrongKeyFailsToOpen) {
  auto other = VaultCrypto::NewKey();
  Vault vault;
  std::string sealed = VaultCrypto::SealWithKey(other, "secret");
  // Opening with the matching key first shows that the payload is well formed, so the throw below
  // can only come from the key.
  EXPECT_EQ(VaultCrypto::OpenWithKey(other, sealed), "secret");
  EXPECT_THROW(vault.Open(sealed), VaultOpenError);
}

TEST(VaultSeal, InvalidUtf8BecomesReplacement) {
  auto key = VaultCrypto::NewKey();
  // The truncated sequence E2 82 must become one replacement character, not two. The literal is
  // split so that "b" is not read as part of the hex escape.
  std::string sealed = VaultCrypto::SealWithKey(key, std::string("a\xFF" "b\xE2\x82", 5));
  EXPECT_EQ(VaultCrypto::OpenWithKey(key, sealed), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(VaultSeal, Base64MatchesTheStandardForm) {
  EXPECT_EQ(VaultCrypto::Base64Encode("f"), "Zg==");
  EXPECT_EQ(VaultCrypto::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(VaultCrypto::Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(*VaultCrypto::Base64Decode("Zm9vYg=="), "foob");
  // Padding is accepted only at the end, and a lone "Z" carries 6 bits, too few for a byte.
  EXPECT_FALSE(VaultCrypto::Base64Decode("Zg=a"));
  EXPECT_FALSE(VaultCrypto::Base64Decode("Z==="));
  EXPECT_FALSE(VaultCrypto::Base64Decode("Zm=v"));
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Published AES-256-GCM vectors (zero key and nonce): the sealed form is plain standard GCM.
TEST(VaultSeal, OpensStandardGcmVectors) {
  std::array<uint8_t, Vault::KeySize> zero{};
  std::string nonce(12, '\0');
  EXPECT_EQ(VaultCrypto::OpenWithKey(zero, VaultCrypto::Base64Encode(nonce + FromHex("530f8afbc74536b9a963b4f1c4cb738b"))), "");
  EXPECT_EQ(VaultCrypto::OpenWithKey(zero, VaultCrypto::Base64Encode(nonce + FromHex("cea7403d4d606b6e074ec5d3baf39d18") +
                                                                        FromHex("d0d1c8a799996bf0265b98b5d48ab919"))),
            std::string(16, '\0'));
}

TEST(VaultSeal, KeySurvivesARestart) {
  std::string sealed;
  {
    // The inner scope destroys the first vault before the second exists, so the key has to outlive
    // the object.
    Vault vault;
    sealed = vault.Seal("kept");
  }
  Vault again;
  EXPECT_EQ(again.Open(sealed), "kept");
}

}  // namespace
}  // namespace Pylonar::Hosts
