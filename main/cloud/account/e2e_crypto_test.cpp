/*
 * Checks the account's cryptography in three ways: against published vectors, by round trips in
 * which one input at a time is changed, and against command-line tools and a Python peer. A
 * typical test makes fresh keys, seals or boxes a text, opens it, then expects none, false or an
 * exception for each altered input. Low-level calls report bad data by throwing, while the opening
 * and checking calls above them return none or false, and both habits are pinned here. The tests
 * share no state and need no order. The two that run outside programs skip when a tool they can do
 * without is absent.
 */
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"
#include "platform/text.h"

namespace Pylonar::Cloud {
namespace {

using Sys::Hex;
// Takes two digits at a time, so "3039" becomes the bytes 0x30 0x39. An odd last digit is dropped,
// empty input gives an empty string, and std::stoi throws when a pair does not start with a hex
// digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}
std::string B64(std::string_view s) { return Base::Sealing::Base64Encode(s); }

// Output of a command (stdout), or none when it could not run or failed.
std::optional<std::string> Shell(const std::string& command) {
  // popen runs the text through the shell, so pipes, quotes and redirections in it work.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The status is the shell's, which for a pipeline is that of its last command. A missing last
  // program therefore gives none, while a command that succeeds silently gives an empty string
  // that still counts as a result.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

TEST(E2eCrypto, PublishedVectors) {
  // RFC 5869 case 1 (first 32 bytes of the output).
  EXPECT_EQ(Hex(E2eCrypto::Hkdf(std::string(22, '\x0b'), Unhex("000102030405060708090a0b0c"),
                                Unhex("f0f1f2f3f4f5f6f7f8f9"))),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
  // An empty salt is 32 zero bytes.
  EXPECT_EQ(E2eCrypto::Hkdf("ikm", "", "i"), E2eCrypto::Hkdf("ikm", std::string(32, '\0'), "i"));
  // RFC 4231 case 2.
  EXPECT_EQ(Hex(E2eCrypto::Hmac("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(Hex(E2eCrypto::Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // GCM test cases 14 and 15 (256-bit keys).
  struct Gcm {
    const char *key, *iv, *plain, *cipherAndTag;
  } gcm[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  // Sealing appends the 16-byte tag to the cipher text, so the first vector's 16 bytes become 32.
  // Opening takes the same joined form.
  for (const auto& v : gcm) {
    EXPECT_EQ(Hex(E2eCrypto::Gcm(true, Unhex(v.key), Unhex(v.iv), Unhex(v.plain), "")), v.cipherAndTag);
    EXPECT_EQ(Hex(E2eCrypto::Gcm(false, Unhex(v.key), Unhex(v.iv), Unhex(v.cipherAndTag), "")), v.plain);
  }
  // RFC 4648 Base32 without the fill.
  EXPECT_EQ(E2eCrypto::Base32("f"), "MY");
  // Six bytes are 48 bits, which need ten 5-bit symbols; the standard form would add six "=" to
  // reach 16.
  EXPECT_EQ(E2eCrypto::Base32("foobar"), "MZXW6YTBOI");
  // The code is the first four bytes, read big-endian, modulo 1,000,000, padded to six digits and
  // split in the middle. 0x00003039 is 12345, so "012 345"; 0xffffffff is 4294967295, so "967
  // 295", and the fifth byte there has no effect.
  struct Sas {
    const char* hash;
    const char* code;
  } sas[] = {{"00000007", "000 007"}, {"00003039", "012 345"}, {"ffffffff00", "967 295"}};
  for (const auto& v : sas) EXPECT_EQ(E2eCrypto::SasDigits(Unhex(v.hash)), v.code) << v.hash;
  // Three bytes are one too few for the 32-bit number.
  EXPECT_THROW(E2eCrypto::SasDigits(Unhex("000000")), std::out_of_range);
}

TEST(E2eCrypto, GcmRefusesShortDataAndWrongTags) {
  std::string key(32, 'k'), nonce(12, 'n');
  std::string sealed = E2eCrypto::Gcm(true, key, nonce, "data", "aad");
  EXPECT_EQ(E2eCrypto::Gcm(false, key, nonce, sealed, "aad"), "data");
  // Fifteen bytes cannot even hold the tag, so there is nothing to verify.
  EXPECT_THROW(E2eCrypto::Gcm(false, key, nonce, sealed.substr(0, 15), "aad"), CryptoError);
  EXPECT_THROW(E2eCrypto::Gcm(false, key, nonce, sealed, "other"), CryptoError);
  // Flips one bit of the cipher text. It changes sealed itself, so the checks that need the intact
  // value come first.
  sealed[0] ^= 1;
  EXPECT_THROW(E2eCrypto::Gcm(false, key, nonce, sealed, "aad"), CryptoError);
}

TEST(E2eCrypto, SealIsDeterministicWithANonceAndRefusesChanges) {
  std::string key = E2eCrypto::Random(32), nonce(12, '\x05');
  // The given nonce makes the result repeatable. The call without one below must pick a different
  // nonce, because GCM loses its protection when a key and nonce pair is used for two texts.
  auto one = E2eCrypto::Seal(key, "secret text", nonce);
  EXPECT_EQ(one, E2eCrypto::Seal(key, "secret text", nonce));
  EXPECT_EQ(E2eCrypto::Open(key, one.first, one.second), "secret text");
  EXPECT_NE(E2eCrypto::Seal(key, "secret text").first, one.first);
  // The change is made on the decoded bytes and encoded again, so the text is still valid Base64
  // and only the tag check can refuse it.
  std::string changed = E2eCrypto::Decode(one.second);
  changed[3] ^= 0x40;
  EXPECT_FALSE(E2eCrypto::Open(key, one.first, B64(changed)));
  EXPECT_FALSE(E2eCrypto::Open(E2eCrypto::Random(32), one.first, one.second));
  EXPECT_FALSE(E2eCrypto::Open(key, "not base64!", one.second));
  // Seal and wrap keys differ, so a key sealed for recovery never opens with the wrap key.
  EXPECT_NE(E2eCrypto::Hkdf(key, "", E2eCrypto::LabelSeal), E2eCrypto::WrapKey(key));
}

TEST(E2eCrypto, BoxOpensOnlyForItsRecipientAndContext) {
  auto [pub, priv] = E2eCrypto::NewKeyPair();
  EXPECT_EQ(E2eCrypto::Decode(pub).size(), E2eCrypto::SpkiSize);
  std::string box = E2eCrypto::Box(pub, "account key", "acct-1", "dev-2");
  // The secret "account key" has 11 bytes and the GCM tag 16. With a header of 104 bytes that
  // makes 131.
  EXPECT_EQ(E2eCrypto::Decode(box).size(), E2eCrypto::BoxHeader + 11 + 16);
  EXPECT_EQ(E2eCrypto::Unbox(box, priv, pub, "acct-1", "dev-2"), "account key");

  auto [otherPub, otherPriv] = E2eCrypto::NewKeyPair();
  EXPECT_FALSE(E2eCrypto::Unbox(box, otherPriv, otherPub, "acct-1", "dev-2"));
  EXPECT_FALSE(E2eCrypto::Unbox(box, priv, pub, "acct-1", "dev-3"));
  // The private key is right here and only the public key is wrong: the recipient's public key is
  // bound into the box too.
  EXPECT_FALSE(E2eCrypto::Unbox(box, priv, otherPub, "acct-1", "dev-2"));
  std::string bytes = E2eCrypto::Decode(box);
  // Offsets 0, 50 and 95 fall in the header and the last one in the final byte, so a change in the
  // header is caught as well as one in the sealed part.
  for (size_t at : {size_t{0}, size_t{50}, size_t{95}, bytes.size() - 1}) {
    std::string bad = bytes;
    bad[at] ^= 1;
    EXPECT_FALSE(E2eCrypto::Unbox(B64(bad), priv, pub, "acct-1", "dev-2")) << at;
  }
  // An empty secret would make a box of 120 bytes, which no reader takes.
  EXPECT_THROW(E2eCrypto::Box(pub, "", "a", "b"), CryptoError);
  // One byte is the smallest secret: 104 + 1 + 16 = 121 bytes, one more than the length refused
  // below.
  std::string one = E2eCrypto::Box(pub, "x", "acct-1", "dev-2");
  EXPECT_EQ(E2eCrypto::Decode(one).size(), E2eCrypto::MinBox);
  EXPECT_EQ(E2eCrypto::Unbox(one, priv, pub, "acct-1", "dev-2"), "x");
  std::string short120 = bytes.substr(0, 120);
  EXPECT_FALSE(E2eCrypto::Unbox(B64(short120), priv, pub, "acct-1", "dev-2"));
  EXPECT_FALSE(E2eCrypto::Unbox("%%%", priv, pub, "a", "b"));
  EXPECT_FALSE(E2eCrypto::Unbox(box, "AAAA", pub, "acct-1", "dev-2"));
  // A recipient that is no P-256 point is refused before anything is sealed.
  std::string badPoint = E2eCrypto::Decode(pub);
  // In the usual 91-byte encoding y starts at byte 59, so this flips a bit inside y but not its
  // lowest one. The only other valid y for the same x is p - y, which has the opposite parity
  // because p is odd, so the changed point is never on the curve.
  badPoint[60] ^= 1;
  EXPECT_THROW(E2eCrypto::Box(B64(badPoint), "x", "a", "b"), CryptoError);
  EXPECT_THROW(E2eCrypto::Box("not base64", "x", "a", "b"), FormatError);
}

TEST(E2eCrypto, ChecksProofsAndCommitmentsAreFalseOnAnyError) {
  std::string key = E2eCrypto::Random(32);
  auto [pub, priv] = E2eCrypto::NewKeyPair();
  EXPECT_TRUE(E2eCrypto::MatchesKeyCheck(key, B64(E2eCrypto::KeyCheck(key))));
  // The tag comes from the same key but is a different value, so one cannot be passed off as the
  // other.
  EXPECT_FALSE(E2eCrypto::MatchesKeyCheck(key, B64(E2eCrypto::KeyTag(key))));
  EXPECT_FALSE(E2eCrypto::MatchesKeyCheck(key, "***"));
  std::string secret = E2eCrypto::Random(32);
  std::string commit = E2eCrypto::Commit(pub, secret);
  EXPECT_TRUE(E2eCrypto::CheckCommit(commit, pub, secret));
  EXPECT_FALSE(E2eCrypto::CheckCommit(commit, pub, E2eCrypto::Random(32)));
  EXPECT_FALSE(E2eCrypto::CheckCommit("***", pub, secret));
  EXPECT_FALSE(E2eCrypto::CheckCommit(commit, "***", secret));
  std::string proof = E2eCrypto::KeyProof(key, "acct", "dev", pub);
  EXPECT_TRUE(E2eCrypto::CheckKeyProof(key, "acct", "dev", pub, proof));
  EXPECT_FALSE(E2eCrypto::CheckKeyProof(key, "acc", "tdev", pub, proof));  // Pair keeps a and b apart
  EXPECT_FALSE(E2eCrypto::CheckKeyProof(key, "acct", "dev", pub, ""));
  EXPECT_FALSE(E2eCrypto::CheckKeyProof(key, "acct", "dev", pub, "***"));
  std::string code = E2eCrypto::SasCode("acct", "dev", pub, "x", "y", "z");
  EXPECT_EQ(code, E2eCrypto::SasCode("acct", "dev", pub, "x", "y", "z"));
  // Six digits and the space between them.
  EXPECT_EQ(code.size(), 7u);
  // A public key that cannot be decoded gives the placeholder instead of an exception.
  EXPECT_EQ(E2eCrypto::SasCode("acct", "dev", "***", "x", "y", "z"), E2eCrypto::SasPlaceholder);
  // Each part ends with a zero byte, which keeps "acct","dev" distinct from "acc","tdev" although
  // both join to the same letters. The length 4 is needed because a string built from the literal
  // alone would stop at the first zero.
  EXPECT_EQ(E2eCrypto::Pair("a", "b"), std::string("a\0b\0", 4));
}

TEST(E2eCrypto, RecoveryCodesParseHoweverTheyAreTyped) {
  std::string bytes = E2eCrypto::Random(20);
  std::string grouped = E2eCrypto::Grouped(bytes);
  // 20 bytes are 160 bits, so 32 symbols: eight groups of four with seven hyphens, 39 characters.
  EXPECT_EQ(grouped.size(), 8 * 4 + 7u);
  EXPECT_EQ(std::count(grouped.begin(), grouped.end(), '-'), 7);
  EXPECT_EQ(E2eCrypto::ParseCode(grouped), bytes);

  std::string plain = E2eCrypto::Base32(Unhex("0123456789abcdef0123456789abcdef01234567"));
  std::string lowerSpaced;
  for (size_t i = 0; i < plain.size(); ++i) {
    lowerSpaced += static_cast<char>(std::tolower(static_cast<unsigned char>(plain[i])));
    // A separator follows every fifth symbol, not every fourth, so parsing cannot depend on the
    // printed grouping. Index 4 is even and gets an en dash, index 9 is odd and gets a space.
    if (i % 5 == 4) lowerSpaced += i % 2 ? " " : "\xe2\x80\x93";  // spaces and en dashes
  }
  std::string digits = plain;
  for (char& c : digits) c = c == 'O' ? '0' : c == 'I' ? '1' : c == 'B' ? '8' : c;
  auto expected = Unhex("0123456789abcdef0123456789abcdef01234567");
  for (const std::string& typed : {plain, lowerSpaced, digits, "  " + plain + ".\n"}) {
    EXPECT_EQ(E2eCrypto::ParseCode(typed), expected) << typed;
  }
  // 31 and 33 symbols, a 9, a full-width digit, a letter outside ASCII, broken UTF-8.
  for (const std::string& typed : {plain.substr(1), plain + "A", "9" + plain.substr(1),
                                   "\xef\xbc\x92" + plain.substr(1), "\xc3\xa9" + plain.substr(1),
                                   "\xff" + plain.substr(1)}) {
    // The odd character takes the place of the first symbol, so a parser that merely dropped it
    // would be left with 31 symbols and must still refuse.
    EXPECT_FALSE(E2eCrypto::ParseCode(typed)) << typed;
  }
}

TEST(E2eCrypto, Base32MatchesCoreutils) {
  std::string bytes = E2eCrypto::Random(20);
  // Base64 contains no quote and no zero byte, so random bytes pass through the shell's single
  // quotes unchanged. The option -w0 turns off line wrapping and the final newline, which allows
  // an exact comparison.
  auto out = Shell("printf '%s' '" + B64(bytes) + "' | base64 -d | base32 -w0");
  if (!out) GTEST_SKIP() << "no base32";
  EXPECT_EQ(E2eCrypto::Base32(bytes), *out);  // 20 bytes need no fill
}

TEST(E2eCrypto, KeysBoxesAndSealsMatchASecondImplementation) {
  auto [pub, priv] = E2eCrypto::NewKeyPair();
  // The key pair is plain DER that the openssl command reads as a P-256 key.
  auto text = Shell("printf '%s' '" + priv + "' | base64 -d | openssl pkey -inform DER -noout -text 2>&1");
  // A failing openssl command fails the test; only the Python package is optional.
  ASSERT_TRUE(text) << "openssl pkey";
  EXPECT_NE(text->find("prime256v1"), std::string::npos);

  std::string box = E2eCrypto::Box(pub, "boxed by the program", "acct-1", "dev-2");
  std::string sealKey = E2eCrypto::Random(32);
  auto [nonce, sealed] = E2eCrypto::Seal(sealKey, "sealed by the program");
  // The import prints nothing, so success is an empty string, which is still a value. The key
  // format has been checked by this point even when the rest is skipped.
  if (!Shell("python3 -c 'import cryptography' 2>/dev/null")) GTEST_SKIP() << "no python3-cryptography";
  auto out = Shell("python3 " PYLONAR_SOURCE_DIR "/main/cloud/account/e2e_peer.py " + pub + " " + priv + " " + box +
                 " " + Hex(sealKey) + " " + nonce + " " + sealed);
  ASSERT_TRUE(out);
  std::istringstream lines(*out);
  std::string openedBox, openedSeal, theirBox, theirNonce, theirSealed;
  // The peer prints five words: the two texts it opened, in hex, then its own box, nonce and
  // sealed text. A missing word stays empty and fails the comparison below.
  lines >> openedBox >> openedSeal >> theirBox >> theirNonce >> theirSealed;
  EXPECT_EQ(Unhex(openedBox), "boxed by the program");
  EXPECT_EQ(Unhex(openedSeal), "sealed by the program");
  // The other direction: what the peer made for the same key pair, context and seal key must open
  // here.
  EXPECT_EQ(E2eCrypto::Unbox(theirBox, priv, pub, "acct-1", "dev-2"), "from python");
  EXPECT_EQ(E2eCrypto::Open(sealKey, theirNonce, theirSealed), "from python");
}

TEST(DocCrypt, SealsWithTheTextAsAdditionalData) {
  std::string key = E2eCrypto::Random(32);
  std::string sealed = DocCrypt::Seal(key, "{\"host\":1}", "hosts/abc");
  // The text has 10 bytes; the other 28 match a 12-byte GCM nonce and a 16-byte tag.
  EXPECT_EQ(E2eCrypto::Decode(sealed).size(), 28 + 10u);
  EXPECT_EQ(DocCrypt::Open(key, sealed, "hosts/abc"), "{\"host\":1}");
  EXPECT_FALSE(DocCrypt::Open(key, sealed, "hosts/abd"));
  EXPECT_FALSE(DocCrypt::Open(E2eCrypto::Random(32), sealed, "hosts/abc"));
  // An empty document is allowed, unlike an empty boxed secret, and opens to a present but empty
  // string. Its 28 bytes are the shortest item, so the 27 below are one too few.
  EXPECT_EQ(DocCrypt::Open(key, DocCrypt::Seal(key, "", "x"), "x"), "");
  // A short or damaged item is none, not a failure that would end a listing.
  EXPECT_FALSE(DocCrypt::Open(key, B64(std::string(27, 'x')), "x"));
  EXPECT_FALSE(DocCrypt::Open(key, "not base64", "x"));
}

}  // namespace
}  // namespace Pylonar::Cloud
