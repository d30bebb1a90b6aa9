// The end-to-end primitives the account's devices share: P-256 key pairs and ECDH boxes,
// HKDF-SHA256, AES-256-GCM sealing, HMAC-SHA256 check values and proofs, SHA-256 commitments
// and comparison codes, and the Base32 text of recovery codes (E2eCrypto); and the sealing of
// synced documents with a key already held (DocCrypt). The byte layouts and labels are the
// protocol every device of an account speaks (docs/cloud.md); all of it is OpenSSL 3.
//
// Bytes are carried in std::string. Keys never reach a log; key objects live only as long as
// one call.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Pylonar::Cloud {

// A failure of a primitive (short data, wrong tag, a key OpenSSL refuses).
class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Text that should be Base64 and is not.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class E2eCrypto {
 public:
  // The fixed labels (UTF-8), the box info separator and the comparison label.
  static constexpr std::string_view LabelCheck = "pylonar-e2e/key-check/v1";   // A
  static constexpr std::string_view LabelTag = "pylonar-e2e/key-tag/v1";       // B
  static constexpr std::string_view LabelSeal = "pylonar-e2e/seal/v1";         // C
  static constexpr std::string_view LabelWrap = "pylonar-e2e/wrap/v1";         // D
  static constexpr std::string_view LabelBox = "pylonar-e2e/box/v1|";          // E
  static constexpr std::string_view BoxSeparator = "|";
  static constexpr std::string_view LabelProof = "pylonar-e2e/key-proof/v1";   // G
  static constexpr std::string_view SasLabel = "PSAS";
  // RFC 4648 Base32: 0, 1 and 8 do not occur.
  static constexpr std::string_view Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  static constexpr std::string_view GroupSeparator = "-";
  static constexpr std::string_view SasPlaceholder = "--- ---";

  static constexpr size_t SpkiSize = 91;
  static constexpr size_t NonceSize = 12;
  static constexpr size_t TagSize = 16;
  static constexpr size_t KeySize = 32;
  static constexpr size_t BoxHeader = 1 + SpkiSize + NonceSize;  // 104
  static constexpr size_t MinBox = BoxHeader + TagSize + 1;      // 121: a secret of one byte
  static constexpr size_t CodeBytes = 20;

  // (public key Base64 SubjectPublicKeyInfo, private key Base64 PKCS#8) of a new P-256 key.
  static std::pair<std::string, std::string> NewKeyPair();

  static std::string KeyCheck(std::string_view key);
  static bool MatchesKeyCheck(std::string_view key, std::string_view checkB64);
  static std::string KeyTag(std::string_view key);
  // HKDF-SHA256, 32 bytes; an empty salt means 32 zero bytes.
  static std::string Hkdf(std::string_view ikm, std::string_view salt, std::string_view info);
  static std::string WrapKey(std::string_view key);
  // AES-256-GCM; the result of encrypting is ciphertext then tag. Decrypting throws
  // CryptoError for data under 16 bytes or a wrong tag.
  static std::string Gcm(bool encrypt, std::string_view key, std::string_view nonce, std::string_view data,
                         std::string_view aad);

  // (nonce Base64, ciphertext-and-tag Base64); the nonce is random unless given (12 bytes).
  static std::pair<std::string, std::string> Seal(std::string_view key, std::string_view plain,
                                                  std::optional<std::string_view> nonce = std::nullopt);
  // None on any failure.
  static std::optional<std::string> Open(std::string_view key, std::string_view nonceB64, std::string_view sealedB64);

  static std::string BoxInfo(std::string_view a, std::string_view b);
  // Seals `secret` (at least one byte) to the recipient's public key. Throws CryptoError for a
  // key that is not a valid P-256 point, FormatError for text that is not Base64.
  static std::string Box(std::string_view recipientB64, std::string_view secret, std::string_view a,
                         std::string_view b);
  // None on any failure (bad text, short box, bad key, wrong tag).
  static std::optional<std::string> Unbox(std::string_view boxB64, std::string_view ownPrivateB64,
                                          std::string_view ownPublicB64, std::string_view a, std::string_view b);

  static std::string Pair(std::string_view a, std::string_view b);
  static std::string Commit(std::string_view publicB64, std::string_view secret);
  static bool CheckCommit(std::string_view commitB64, std::string_view publicB64, std::string_view secret);
  static std::string SasCode(std::string_view a, std::string_view b, std::string_view publicB64, std::string_view x,
                             std::string_view y, std::string_view z);
  // "ddd ddd" of the first four bytes (big-endian) modulo 1 000 000; std::out_of_range for
  // fewer than four.
  static std::string SasDigits(std::string_view hash);
  static std::string KeyProof(std::string_view key, std::string_view a, std::string_view b, std::string_view publicB64);
  static bool CheckKeyProof(std::string_view key, std::string_view a, std::string_view b, std::string_view publicB64,
                            std::string_view proofB64);

  // ECDSA P-256 over SHA-256: the DER signature (Base64) of `message` verifies with the public
  // key (Base64 SubjectPublicKeyInfo). False on any error, a key that is not a P-256 point or
  // text that is not Base64.
  static bool VerifySignature(std::string_view publicB64, std::string_view message, std::string_view signatureB64);

  static std::string Base32(std::string_view bytes);
  static std::string Grouped(std::string_view bytes);
  // A typed recovery code: case, spaces and punctuation do not matter, 0/1/8 read as O/I/B;
  // exactly 32 symbols give 20 bytes, anything else none.
  static std::optional<std::string> ParseCode(std::string_view typed);

  // Helpers the other primitives share.
  static std::string Sha256(std::string_view data);
  static std::string Hmac(std::string_view key, std::string_view data);
  static std::string Random(size_t n);
  static bool Equal(std::string_view a, std::string_view b);  // constant time over equal lengths
  // Strict Base64; throws FormatError.
  static std::string Decode(std::string_view b64);
};

class DocCrypt {
 public:
  static constexpr size_t MinSealed = E2eCrypto::NonceSize + E2eCrypto::TagSize;  // 28
  // Base64 of a random nonce, ciphertext and tag (AES-256-GCM, AAD = the text).
  static std::string Seal(std::string_view key, std::string_view plain, std::string_view aad);
  // None on a wrong tag, and also on text that is not Base64 or shorter than 28 bytes, so that
  // one damaged item never ends a listing.
  static std::optional<std::string> Open(std::string_view key, std::string_view sealed, std::string_view aad);
};

}  // namespace Pylonar::Cloud
