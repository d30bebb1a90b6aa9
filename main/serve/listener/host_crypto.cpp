/*
 * Creates, seals and reloads the host's certificate, signs and verifies bytes with certificates,
 * and turns the account's link secret into proofs and tokens. LoadCertificate passes the file's
 * bytes through unsealing and ParsePkcs12 into a Certificate, which then owns the OpenSSL objects.
 * On the account side AccountKeyFrom comes first; its key feeds AccountMac, VerifyMac and
 * AccountToken, each putting its own label in front of the data so that a MAC made for one use
 * does not fit another. Trouble with the host's own certificate or the random source throws, while
 * a bad signature or proof from a peer just gives false. The only shared state is the certificate
 * file, guarded by one lock for the process.
 */
#include "main/serve/listener/host_crypto.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "main/base/app.h"
#include "main/base/sealing.h"
#include "main/base/storage.h"
#include "main/link/link.h"
#include "platform/clock.h"
#include "platform/secret/user_protection.h"

namespace Pylonar::Companion {

namespace {

// WriteSealed and LoadCertificate must pass the same value here. Changing it means dealing with
// files already sealed under the old one.
constexpr const char* Entropy = "pylonar-companion-host-certificate";
// What a sealed file starts with; anything else is read as plain PKCS#12.
constexpr std::string_view SealedMark = "PYLSEAL1";

std::runtime_error OpenSslError(const char* what) { return std::runtime_error(std::string(what) + " failed"); }

std::string Hex(const uint8_t* p, size_t n) { return Link::PylonarLink::ToHex(p, n); }

// The SHA-256 output is 32 bytes and so fills the array exactly; another digest would need another
// array size.
std::array<uint8_t, 32> Hmac(const uint8_t* key, size_t keyLen, const Bytes& data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key, static_cast<int>(keyLen), data.data(), data.size(), out.data(), &len))
    throw OpenSslError("HMAC");
  return out;
}

Bytes Utf8(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteSealed(const std::filesystem::path& p, const std::string& pkcs12) {
  // The sealed bytes are kept as Base64 text behind a mark.
  Base::Storage::WriteFileAtomic(p, std::string(SealedMark) + Base::Sealing::Base64Encode(Sys::ProtectForUser(pkcs12, Entropy)));
}

// Gives the bytes of a new, still unsealed PKCS#12 with a fresh key, so each call yields a
// different key id.
std::string CreatePkcs12() {
  char curve[] = "P-256";
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  if (!key) throw OpenSslError("EC key generation");
  X509* cert = X509_new();
  std::unique_ptr<X509, decltype(&X509_free)> certGuard(cert, X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyGuard(key, EVP_PKEY_free);
  // X.509 versions count from zero: 2 means v3.
  X509_set_version(cert, 2);
  Bytes serial(16);
  RAND_bytes(serial.data(), static_cast<int>(serial.size()));
  // Clears the top bit, so a first byte of 0xff becomes 0x7f. The DER integer then needs no
  // leading zero byte to stay positive and fits in 16 bytes.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  const time_t now = static_cast<time_t>(Sys::UnixMs() / 1000);
  // Valid from a day ago, so that a device whose clock runs somewhat behind does not see a
  // certificate from the future.
  ASN1_TIME_set(X509_getm_notBefore(cert), now - 86400);
  // 20 * 365 + 5 = 7305 days, which is twenty years with their leap days.
  ASN1_TIME_set(X509_getm_notAfter(cert), now + 20LL * 365 * 86400 + 5 * 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(HostCrypto::SubjectName), -1, -1, 0);
  // Issuer equals subject, and the certificate's own key signs it below: self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  if (!X509_sign(cert, key, EVP_sha256())) throw OpenSslError("certificate signing");
  // No password is set, because WriteSealed does the protecting; ParsePkcs12 opens it with a null
  // password to match.
  PKCS12* p12 = PKCS12_create(nullptr, nullptr, key, cert, nullptr, 0, 0, 0, 0, 0);
  if (!p12) throw OpenSslError("PKCS#12 export");
  unsigned char* der = nullptr;
  const int len = i2d_PKCS12(p12, &der);
  PKCS12_free(p12);
  if (len <= 0) throw OpenSslError("PKCS#12 encoding");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// Needs both the key and the certificate in the file. On success their ownership passes to the
// returned Certificate.
std::shared_ptr<Certificate> ParsePkcs12(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
  if (!p12) throw std::runtime_error("the companion host certificate file is damaged");
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  const int ok = PKCS12_parse(p12, nullptr, &key, &cert, nullptr);
  PKCS12_free(p12);
  if (!ok || !key || !cert) {
    // Either pointer may be null here; both free functions accept that, so whichever half was read
    // is released.
    EVP_PKEY_free(key);
    X509_free(cert);
    throw std::runtime_error("the companion host certificate file is damaged");
  }
  return std::make_shared<Certificate>(cert, key);
}

// Without one lock for all callers, two first loads could each find no file and create different
// certificates, hence different key ids.
std::mutex& CertificateLock() {
  static std::mutex m;
  return m;
}

}  // namespace

// Takes ownership of both pointers; the key may be null for a certificate that only verifies.
Certificate::Certificate(x509_st* cert, evp_pkey_st* key) : cert_(cert), key_(key) {}

Certificate::~Certificate() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::shared_ptr<Certificate> Certificate::FromDer(const Bytes& der) {
  const unsigned char* p = der.data();
  ::X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // d2i_X509 moves p past what it parsed. With 500 bytes of certificate and one byte more, p stops
  // one short of the end and the input is refused, so trailing bytes cannot ride along.
  if (!cert || p != der.data() + der.size()) {
    X509_free(cert);
    throw std::runtime_error("the device certificate does not load");
  }
  return std::make_shared<Certificate>(cert, nullptr);
}

Bytes Certificate::Der() const {
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert_, &der);
  if (len <= 0) throw OpenSslError("certificate encoding");
  Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

// Checks the kind of key only, not the curve. The public key is borrowed from the certificate and
// must not be freed.
bool Certificate::HasEcKey() const {
  EVP_PKEY* pub = X509_get0_pubkey(cert_);
  return pub && EVP_PKEY_base_id(pub) == EVP_PKEY_EC;
}

Bytes Certificate::Sign(const Bytes& data) const {
  if (!key_) throw std::logic_error("no private key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // The call with a null buffer only asks for the largest signature size; the second call writes
  // the signature.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()) != 1)
    throw OpenSslError("signing");
  Bytes sig(len);
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, data.data(), data.size()) != 1) throw OpenSslError("signing");
  // DER ECDSA signatures vary in length, so the real one may be shorter than the size first
  // reported.
  sig.resize(len);
  return sig;
}

bool Certificate::Verify(const Bytes& data, const Bytes& signature) const {
  EVP_PKEY* pub = X509_get0_pubkey(cert_);
  if (!pub || signature.empty()) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pub) != 1) return false;
  // Only 1 means a match; OpenSSL may also return a negative number on an error, which would count
  // as true in a plain test.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
}

namespace HostCrypto {

std::shared_ptr<Certificate> LoadCertificate() {
  std::lock_guard lock(CertificateLock());
  const auto path = Base::Storage::DataFolder() / CertificateFileName;
  // A new certificate is written first and then read back below, so the first start takes the same
  // path as later ones.
  if (!std::filesystem::exists(path)) WriteSealed(path, CreatePkcs12());
  const std::string file = ReadAll(path);
  if (file.starts_with(SealedMark)) {
    auto blob = Base::Sealing::Base64Decode(std::string_view(file).substr(SealedMark.size()));
    if (!blob) throw std::runtime_error("the companion host certificate file is damaged");
    auto opened = Sys::UnprotectForUser(*blob, Entropy);
    // Throws instead of making a replacement, since a new certificate would change the host's key
    // id.
    if (opened.status != Sys::UnprotectStatus::Ok)
      throw std::runtime_error("the companion host certificate cannot be unsealed: " + opened.detail);
    return ParsePkcs12(opened.data);
  }
  // A plain PKCS#12 (its private key in the clear): take it, and seal it from now on.
  auto cert = ParsePkcs12(file);
  // Reached only once the file has parsed, so a damaged one is not overwritten. The same bytes are
  // sealed, which keeps the key id.
  WriteSealed(path, file);
  Base::App::Log("Companion host: sealed a plain host certificate file");
  return cert;
}

std::string KeyIdOfDer(const Bytes& der) {
  uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(der.data(), der.size(), d);
  return Hex(d, sizeof d);
}

std::string KeyId(const Certificate& certificate) { return KeyIdOfDer(certificate.Der()); }

Bytes ProofBytes(std::string_view label, std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
  std::string s(label);
  // Each part gets its separator even when empty: label L with "x", "", "y", "z" gives "L|x||y|z".
  // Both sides must build the same bytes, so the order of the parts is fixed.
  for (std::string_view part : {a, b, c, d}) (s += Separator) += part;
  return Utf8(s);
}

AccountKey AccountKeyFrom(const std::string& linkSecret) {
  const std::string derived = Link::PylonarLink::DeriveHex(Utf8(linkSecret));
  // The HMAC key is the derived hexadecimal text itself, not the bytes it stands for; decoding it
  // first would give another account key.
  return Hmac(reinterpret_cast<const uint8_t*>(derived.data()), derived.size(), Utf8(LabelAccountKey));
}

// The order of a and b counts: swapping them gives a different MAC.
std::string AccountMac(const AccountKey& key, std::string_view a, std::string_view b) {
  const std::string data = std::string(LabelAccountMac) + Separator + std::string(a) + Separator + std::string(b);
  const auto mac = Hmac(key.data(), key.size(), Utf8(data));
  return Hex(mac.data(), mac.size());
}

bool VerifyMac(const std::string& proof, const std::optional<AccountKey>& key, std::string_view a, std::string_view b) {
  if (proof.empty() || !key || a.empty() || b.empty()) return false;
  try {
    // Compares decoded bytes, so letter case does not matter; text that is no hexadecimal throws
    // and ends as false below.
    return Link::PylonarLink::FixedTimeEquals(Link::PylonarLink::FromHex(proof),
                                              Link::PylonarLink::FromHex(AccountMac(*key, a, b)));
  } catch (...) {
    return false;
  }
}

std::string AccountToken(const AccountKey& key, std::string_view context, std::optional<std::array<uint8_t, 8>> nonce) {
  std::array<uint8_t, 8> n{};
  if (nonce) n = *nonce;
  else if (RAND_bytes(n.data(), static_cast<int>(n.size())) != 1) throw OpenSslError("random source");
  const std::string nh = Hex(n.data(), n.size());
  // The MAC covers the nonce as hexadecimal text. A reader takes the first 16 characters of the
  // token as the nonce and recomputes the rest with the same key and context.
  const auto mac = Hmac(key.data(), key.size(), Utf8(std::string(LabelToken) + Separator + nh + Separator + std::string(context)));
  // Keeps the first 8 of the MAC's 32 bytes, so the token has 16 + 16 = 32 characters.
  return nh + Hex(mac.data(), 8);
}

std::string RandomHex(size_t n) {
  Bytes b(n);
  if (RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw OpenSslError("random source");
  return Hex(b.data(), n);
}

}  // namespace HostCrypto
}  // namespace Pylonar::Companion
