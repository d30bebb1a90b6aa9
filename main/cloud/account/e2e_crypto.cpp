/*
 * Turns keys, texts and typed codes into the Base64 boxes, proofs and comparison codes that
 * devices exchange, and back again. Sealing runs through one AES-GCM routine: E2eCrypto::Seal and
 * the box methods first derive a key with HKDF, while DocCrypt passes its key straight in. A box
 * adds a throwaway P-256 key, whose agreement with the recipient's key feeds that derivation.
 * Low-level helpers throw, and the opening and checking methods turn those exceptions into none or
 * false. No state is shared between calls except a locale object created once for parsing recovery
 * codes. Writer and reader must join the same bytes in the same order, or tags and hashes stop
 * matching.
 */
#include "main/cloud/account/e2e_crypto.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "main/base/sealing.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Cloud {
namespace {

// These deleters let unique_ptr own OpenSSL objects, so a throw halfway through a method still
// releases them.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A P-256 key whose public point OpenSSL accepts (on the curve, not the identity).
bool IsP256(EVP_PKEY* key) {
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
  char group[64] = {};
  size_t len = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) != 1) return false;
  // OpenSSL reports this curve as "prime256v1" even though NewP256 asks for it as "P-256"; both
  // names mean the same group.
  if (std::string_view(group, len) != "prime256v1") return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  return ctx && EVP_PKEY_public_check(ctx.get()) == 1;
}

// d2i_PUBKEY advances p past what it parsed, so comparing p with the end of the input rejects a
// valid key followed by extra bytes.
Pkey ImportPublic(std::string_view spki) {
  const unsigned char* p = U(spki);
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!key || p != U(spki) + spki.size() || !IsP256(key.get())) throw CryptoError("not a P-256 public key");
  return key;
}

Pkey ImportPrivate(std::string_view pkcs8) {
  const unsigned char* p = U(pkcs8);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
  if (!info) throw CryptoError("not a PKCS#8 key");
  Pkey key(EVP_PKCS82PKEY(info));
  // The EVP_PKEY is a separate object, so the parsed PKCS#8 structure is released here, before the
  // check that may throw.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key || !IsP256(key.get())) throw CryptoError("not a P-256 private key");
  return key;
}

std::string ExportPublic(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  // With a null output pointer, i2d allocates the buffer itself, and it has to be released with
  // OPENSSL_free once copied.
  int n = i2d_PUBKEY(key, &out);
  if (n <= 0) throw CryptoError("public key export failed");
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return bytes;
}

std::string ExportPrivate(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) throw CryptoError("private key export failed");
  unsigned char* out = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) throw CryptoError("private key export failed");
  std::string bytes(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  // The buffer holds the private key in the clear, so it is zeroed as it is freed.
  OPENSSL_clear_free(out, static_cast<size_t>(n));
  return bytes;
}

Pkey NewP256() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) throw CryptoError("key generation failed");
  return key;
}

// ECDH between one side's private key and the other's public key. The first derive call, with a
// null buffer, only reports the size; the second writes the secret. Swapping the roles on the
// other device yields the same bytes, which is what lets Unbox recover the key Box used.
std::string Derive(EVP_PKEY* own, EVP_PKEY* peer) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
  size_t n = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1) {
    throw CryptoError("key agreement failed");
  }
  std::string shared(n, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &n) != 1) {
    throw CryptoError("key agreement failed");
  }
  shared.resize(n);
  return shared;
}

void Wipe(std::string& s) {
  // OPENSSL_cleanse is used because a plain memset on a string about to be destroyed may be
  // optimised away.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

// The box key: HKDF over the shared secret, salted with SHA-256(ephemeral | recipient).
std::string BoxKey(std::string shared, std::string_view ephemeral, std::string_view recipient, std::string_view info) {
  // The order is fixed, ephemeral key first and recipient second. Both are hashed as raw DER
  // bytes, so Box and Unbox must supply identical encodings.
  std::string salt = E2eCrypto::Sha256(std::string(ephemeral) + std::string(recipient));
  std::string key = E2eCrypto::Hkdf(shared, salt, info);
  // The parameter is taken by value and the callers pass Derive's temporary, so this clears the
  // secret itself and not a copy of it.
  Wipe(shared);
  return key;
}

}  // namespace

std::string E2eCrypto::Decode(std::string_view b64) {
  auto bytes = Base::Sealing::Base64Decode(b64);
  if (!bytes) throw FormatError("not Base64");
  return *bytes;
}

std::string E2eCrypto::Sha256(std::string_view data) {
  unsigned char out[32];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr) != 1) throw CryptoError("SHA-256 failed");
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string E2eCrypto::Hmac(std::string_view key, std::string_view data) {
  unsigned char out[32];
  size_t n = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), U(data), data.size(), out,
                 sizeof out, &n)) {
    throw CryptoError("HMAC failed");
  }
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string E2eCrypto::Random(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw CryptoError("no random bytes");
  }
  return out;
}

bool E2eCrypto::Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::pair<std::string, std::string> E2eCrypto::NewKeyPair() {
  Pkey key = NewP256();
  std::string priv = ExportPrivate(key.get());
  std::pair<std::string, std::string> out{Base::Sealing::Base64Encode(ExportPublic(key.get())),
                                          Base::Sealing::Base64Encode(priv)};
  Wipe(priv);
  return out;
}

// An HMAC of a fixed label under the key lets a holder of the key confirm it without the value
// revealing the key. KeyTag differs only in its label, which keeps the two values unrelated.
std::string E2eCrypto::KeyCheck(std::string_view key) { return Hmac(key, LabelCheck); }

bool E2eCrypto::MatchesKeyCheck(std::string_view key, std::string_view checkB64) {
  auto check = Base::Sealing::Base64Decode(checkB64);
  if (!check) return false;
  try {
    return Equal(*check, KeyCheck(key));
  } catch (const std::exception&) {
    return false;
  }
}

std::string E2eCrypto::KeyTag(std::string_view key) { return Hmac(key, LabelTag); }

std::string E2eCrypto::Hkdf(std::string_view ikm, std::string_view salt, std::string_view info) {
  // Salt is only a view, so this string has to stay alive until the derivation below has read it.
  std::string zeros(32, '\0');
  if (salt.empty()) salt = zeros;
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the algorithm, so the fetched handle can go now;
  // freeing null is harmless.
  EVP_KDF_free(kdf);
  if (!ctx) throw CryptoError("HKDF unavailable");
  char digest[] = "SHA256";
  // The parameters store pointers, not copies, so the digest name, input key, salt and info must
  // outlive the derive call. The casts only satisfy the constructors' non-const signature. Length
  // 0 for the digest tells OpenSSL to measure the string.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end()};
  std::string out(32, '\0');
  int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), out.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (ok != 1) throw CryptoError("HKDF failed");
  return out;
}

std::string E2eCrypto::WrapKey(std::string_view key) { return Hkdf(key, {}, LabelWrap); }

std::string E2eCrypto::Gcm(bool encrypt, std::string_view key, std::string_view nonce, std::string_view data,
                           std::string_view aad) {
  // OpenSSL reads the key and nonce through bare pointers with no lengths, and 12 bytes is its
  // default GCM nonce size, so both sizes must be settled before the init call.
  if (key.size() != KeySize || nonce.size() != NonceSize) throw CryptoError("AES-GCM needs a 32-byte key and a 12-byte nonce");
  // Without this check the subtraction that splits off the tag would wrap around for short input.
  if (!encrypt && data.size() < TagSize) throw CryptoError("the sealed data is too short");
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  std::string_view body = encrypt ? data : data.substr(0, data.size() - TagSize);
  // Encrypting 5 bytes gives 21, ciphertext then tag; decrypting those 21 gives a body of 5.
  std::string out(body.size() + (encrypt ? TagSize : 0), '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  // A null output pointer marks the update as associated data, which GCM must receive before any
  // of the body. Empty inputs skip their update, so an empty text still yields a valid tag.
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce), encrypt ? 1 : 0) == 1 &&
            (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &n, U(aad), static_cast<int>(aad.size())) == 1) &&
            (body.empty() || EVP_CipherUpdate(ctx.get(), o, &n, U(body), static_cast<int>(body.size())) == 1);
  if (!ok) throw CryptoError("AES-GCM failed");
  if (encrypt) {
    // GCM's final step writes no bytes of its own, so it can point at the space reserved for the
    // tag. The tag can be read only after that step.
    ok = EVP_CipherFinal_ex(ctx.get(), o + body.size(), &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, o + body.size()) == 1;
    if (!ok) throw CryptoError("AES-GCM failed");
    return out;
  }
  std::string tag(data.substr(data.size() - TagSize));
  // The body has already been decrypted at this point, but the tag is compared only in the final
  // step. On a mismatch the unauthenticated plaintext is wiped before the throw, so no caller sees
  // it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + body.size(), &n) != 1) {
    Wipe(out);
    throw CryptoError("AES-GCM authentication failed");
  }
  return out;
}

std::pair<std::string, std::string> E2eCrypto::Seal(std::string_view key, std::string_view plain,
                                                    std::optional<std::string_view> nonce) {
  std::string n = nonce ? std::string(*nonce) : Random(NonceSize);
  // Encryption uses a key derived under the seal label, not the caller's key directly, and the
  // same label is also the associated data. A caller that supplies its own nonce must not repeat
  // it under one key, because GCM's protection breaks down when a nonce is reused.
  std::string k = Hkdf(key, {}, LabelSeal);
  std::string sealed = Gcm(true, k, n, plain, LabelSeal);
  Wipe(k);
  return {Base::Sealing::Base64Encode(n), Base::Sealing::Base64Encode(sealed)};
}

std::optional<std::string> E2eCrypto::Open(std::string_view key, std::string_view nonceB64, std::string_view sealedB64) {
  try {
    std::string k = Hkdf(key, {}, LabelSeal);
    std::optional<std::string> plain;
    // The inner catch lets a bad Base64 text or a wrong tag fall through to the wipe, leaving
    // plain empty; the outer one covers a failure of the derivation itself.
    try {
      plain = Gcm(false, k, Decode(nonceB64), Decode(sealedB64), LabelSeal);
    } catch (const std::exception&) {
    }
    Wipe(k);
    return plain;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string E2eCrypto::BoxInfo(std::string_view a, std::string_view b) {
  // With a = "u1" and b = "d2" the result is "pylonar-e2e/box/v1|u1|d2"; the label already ends in
  // the first bar.
  return std::string(LabelBox) + std::string(a) + std::string(BoxSeparator) + std::string(b);
}

std::string E2eCrypto::Box(std::string_view recipientB64, std::string_view secret, std::string_view a,
                           std::string_view b) {
  if (secret.empty()) throw CryptoError("a boxed secret needs at least one byte");
  std::string recipient = Decode(recipientB64);
  Pkey peer = ImportPublic(recipient);
  Pkey ephemeral = NewP256();
  std::string ephemeralBytes = ExportPublic(ephemeral.get());
  // Unbox cuts the box at fixed offsets, so an encoding of any other length would shift the nonce
  // and ciphertext.
  if (ephemeralBytes.size() != SpkiSize) throw CryptoError("unexpected public key size");
  std::string info = BoxInfo(a, b);
  std::string key = BoxKey(Derive(ephemeral.get(), peer.get()), ephemeralBytes, recipient, info);
  std::string nonce = Random(NonceSize);
  // The info string enters both the key derivation and the associated data, so a box opens only
  // for the same a and b, in the same order.
  std::string sealed = Gcm(true, key, nonce, secret, info);
  Wipe(key);
  // The layout is 0x01 at offset 0, the ephemeral key at 1, the nonce at 92, and ciphertext with
  // tag from 104. A 5-byte secret makes 1 + 91 + 12 + 5 + 16 = 125 bytes before Base64.
  return Base::Sealing::Base64Encode(std::string(1, '\x01') + ephemeralBytes + nonce + sealed);
}

std::optional<std::string> E2eCrypto::Unbox(std::string_view boxB64, std::string_view ownPrivateB64,
                                            std::string_view ownPublicB64, std::string_view a, std::string_view b) {
  auto box = Base::Sealing::Base64Decode(boxB64);
  // The minimum size guarantees that the slices below lie inside the box and that at least one
  // secret byte precedes the tag.
  if (!box || box->size() < MinBox || (*box)[0] != '\x01') return std::nullopt;
  try {
    // The slices are views into box, which therefore has to stay unchanged until decryption is
    // done.
    std::string_view all(*box);
    std::string_view ephemeralBytes = all.substr(1, SpkiSize);
    std::string_view nonce = all.substr(1 + SpkiSize, NonceSize);
    std::string_view sealed = all.substr(BoxHeader);
    std::string priv = Decode(ownPrivateB64);
    Pkey own = ImportPrivate(priv);
    Wipe(priv);
    Pkey peer = ImportPublic(ephemeralBytes);
    std::string info = BoxInfo(a, b);
    // The own public key is only hashed into the salt, not compared with the private key. If it
    // differs from the bytes Box was given, the derived key differs and the result is none.
    std::string key = BoxKey(Derive(own.get(), peer.get()), ephemeralBytes, Decode(ownPublicB64), info);
    std::optional<std::string> plain;
    try {
      plain = Gcm(false, key, nonce, sealed, info);
    } catch (const CryptoError&) {
    }
    Wipe(key);
    return plain;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Ending each part with a zero byte keeps the boundary visible: ("ab", "c") and ("a", "bc") would
// otherwise join to the same text. This holds as long as neither part contains a zero byte.
std::string E2eCrypto::Pair(std::string_view a, std::string_view b) {
  std::string out(a);
  out += '\0';
  out += b;
  out += '\0';
  return out;
}

// The public key is hashed in decoded form, after the label and before the secret; CheckCommit
// repeats this calculation and compares the raw hashes.
std::string E2eCrypto::Commit(std::string_view publicB64, std::string_view secret) {
  return Base::Sealing::Base64Encode(Sha256(std::string(SasLabel) + Decode(publicB64) + std::string(secret)));
}

bool E2eCrypto::CheckCommit(std::string_view commitB64, std::string_view publicB64, std::string_view secret) {
  try {
    return Equal(Decode(commitB64), Decode(Commit(publicB64, secret)));
  } catch (const std::exception&) {
    return false;
  }
}

std::string E2eCrypto::SasDigits(std::string_view hash) {
  if (hash.size() < 4) throw std::out_of_range("a comparison code needs four hash bytes");
  uint32_t v = 0;
  // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended over the bits
  // already collected.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(hash[i]);
  char buf[8];
  // Leading zeros are kept: bytes 00 0F 42 41 are 1000001, which leaves 1 and reads "000 001". Six
  // digits and the terminator fit in the buffer.
  std::snprintf(buf, sizeof buf, "%06u", v % 1'000'000);
  return std::string(buf, 3) + " " + std::string(buf + 3, 3);
}

std::string E2eCrypto::SasCode(std::string_view a, std::string_view b, std::string_view publicB64, std::string_view x,
                               std::string_view y, std::string_view z) {
  try {
    // The last three values are joined without separators, so both devices must pass them in the
    // same order. A failure returns the placeholder, which has no digits and so cannot equal a
    // real code.
    std::string data = std::string(SasLabel) + Pair(a, b) + Decode(publicB64) + std::string(x) + std::string(y) +
                       std::string(z);
    return SasDigits(Sha256(data));
  } catch (const std::exception&) {
    return std::string(SasPlaceholder);
  }
}

std::string E2eCrypto::KeyProof(std::string_view key, std::string_view a, std::string_view b,
                                std::string_view publicB64) {
  // The MAC runs under a key derived for proofs alone, so a proof shares no key with sealing. It
  // covers a, b and the decoded public key, tying the proof to that exact combination.
  std::string k = Hkdf(key, {}, LabelProof);
  std::string mac = Hmac(k, Pair(a, b) + Decode(publicB64));
  Wipe(k);
  return Base::Sealing::Base64Encode(mac);
}

bool E2eCrypto::CheckKeyProof(std::string_view key, std::string_view a, std::string_view b, std::string_view publicB64,
                              std::string_view proofB64) {
  if (proofB64.empty()) return false;
  try {
    return Equal(Decode(proofB64), Decode(KeyProof(key, a, b, publicB64)));
  } catch (const std::exception&) {
    return false;
  }
}

bool E2eCrypto::VerifySignature(std::string_view publicB64, std::string_view message, std::string_view signatureB64) {
  if (publicB64.empty() || signatureB64.empty()) return false;
  try {
    Pkey key = ImportPublic(Decode(publicB64));
    std::string signature = Decode(signatureB64);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // EVP_DigestVerify has failure results other than 0, so only a result of exactly 1 counts as a
    // match.
    return EVP_DigestVerify(ctx.get(), U(signature), signature.size(), U(message), message.size()) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

std::string E2eCrypto::Base32(std::string_view bytes) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Bits shifted out at the top were already emitted; fewer than 5 are pending when a byte
    // arrives, so the useful part never exceeds 12 bits.
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += Alphabet[(acc >> bits) & 31];
    }
  }
  // Leftover bits are padded with zeros on the right, and no "=" is added. For the single byte
  // 0xFF, the first five bits give "7" and the remaining 111 becomes 11100, or 28, giving "4".
  if (bits > 0) out += Alphabet[(acc << (5 - bits)) & 31];
  return out;
}

std::string E2eCrypto::Grouped(std::string_view bytes) {
  std::string text = Base32(bytes), out;
  // A 20-byte code has 32 symbols, so it prints as eight groups of four with seven separators.
  // ParseCode skips those separators when the code is typed back.
  for (size_t i = 0; i < text.size(); i += 4) {
    if (i) out += GroupSeparator;
    out += text.substr(i, 4);
  }
  return out;
}

std::optional<std::string> E2eCrypto::ParseCode(std::string_view typed) {
  if (!Sys::IsValidUtf8(typed)) return std::nullopt;
  std::u32string points = Sys::Utf8ToU32(typed);
  // Unicode classes and upper-casing of the C.UTF-8 locale, whatever the process's locale.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string symbols;
  for (char32_t c : points) {
    wint_t w = static_cast<wint_t>(c);
    // With the locale, a character that is neither letter nor digit is skipped, including
    // non-ASCII ones such as a long dash. Without it only ASCII can be classified, and any
    // non-ASCII character rejects the whole code below.
    if (unicode) {
      w = towupper_l(w, unicode);
      if (!iswalnum_l(w, unicode)) continue;
    } else {
      if (w < 128) w = static_cast<wint_t>(Sys::AsciiUpper(static_cast<char>(w)));
      if (w < 128 && !std::isalnum(static_cast<int>(w))) continue;
    }
    if (w == U'0') w = U'O';
    if (w == U'1') w = U'I';
    if (w == U'8') w = U'B';
    // The range test must come first, because narrowing to char would turn U+0141 into "A". A
    // letter or digit outside the alphabet fails the code instead of being dropped.
    if (w >= 128 || Alphabet.find(static_cast<char>(w)) == std::string_view::npos) return std::nullopt;
    symbols += static_cast<char>(w);
    if (symbols.size() > 32) return std::nullopt;
  }
  if (symbols.size() != 32) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char s : symbols) {
    // This reverses Base32: each symbol adds its 5-bit index and a byte leaves once 8 bits are
    // waiting. The 32 symbols carry 160 bits, exactly 20 bytes with nothing left over.
    acc = (acc << 5) | static_cast<uint32_t>(Alphabet.find(s));
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  if (out.size() != CodeBytes) return std::nullopt;
  return out;
}

// The key goes to AES-GCM without derivation, so it must be exactly 32 bytes. The nonce is stored
// in front of the ciphertext, where Open finds it, so it needs no separate field.
std::string DocCrypt::Seal(std::string_view key, std::string_view plain, std::string_view aad) {
  std::string nonce = E2eCrypto::Random(E2eCrypto::NonceSize);
  return Base::Sealing::Base64Encode(nonce + E2eCrypto::Gcm(true, key, nonce, plain, aad));
}

std::optional<std::string> DocCrypt::Open(std::string_view key, std::string_view sealed, std::string_view aad) {
  auto bytes = Base::Sealing::Base64Decode(sealed);
  if (!bytes || bytes->size() < MinSealed) return std::nullopt;
  try {
    std::string_view all(*bytes);
    // An empty document is exactly 28 bytes, so the size check above admits it. A key of the wrong
    // length also ends as none, since Gcm reports it with CryptoError.
    return E2eCrypto::Gcm(false, key, all.substr(0, E2eCrypto::NonceSize), all.substr(E2eCrypto::NonceSize), aad);
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

}  // namespace Pylonar::Cloud
