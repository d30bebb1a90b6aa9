// The companion host's cryptographic pieces: its self-signed P-256 certificate kept sealed for
// the user in the data folder, key ids of certificates, the bytes both sides sign during a
// channel admission, the account key and the proofs and tokens made with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace Pylonar::Companion {

using Bytes = std::vector<uint8_t>;
using AccountKey = std::array<uint8_t, 32>;

// A certificate with its private key (the host's) or without (a device's).
class Certificate {
 public:
  Certificate(x509_st* cert, evp_pkey_st* key);
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  // Loads DER bytes; throws std::runtime_error when they are no certificate.
  static std::shared_ptr<Certificate> FromDer(const Bytes& der);

  x509_st* X509() const { return cert_; }
  evp_pkey_st* PrivateKey() const { return key_; }
  Bytes Der() const;
  // Whether the certificate's public key is an EC key (the only kind a device may sign with).
  bool HasEcKey() const;
  // DER ECDSA signature over SHA-256 of the data with the private key.
  Bytes Sign(const Bytes& data) const;
  // Verifies a DER ECDSA/SHA-256 signature with the certificate's public key.
  bool Verify(const Bytes& data, const Bytes& signature) const;

 private:
  x509_st* cert_;
  evp_pkey_st* key_;
};

namespace HostCrypto {

inline constexpr const char* CertificateFileName = "companion-host.p12";
inline constexpr const char* SubjectName = "Pylonar Companion Host";
inline constexpr const char* Separator = "|";
inline constexpr const char* LabelHostSigns = "pylonar-host-challenge";
inline constexpr const char* LabelDeviceSigns = "pylonar-device-answer";
inline constexpr const char* LabelAccountKey = "pylonar-companion-account";
inline constexpr const char* LabelAccountMac = "pylonar-companion-proof";
inline constexpr const char* LabelToken = "pylonar-companion-token";

// The host certificate, created (and sealed for the user) when its file does not exist. A
// file holding an unsealed PKCS#12 is read and sealed in place. Throws on a damaged file.
std::shared_ptr<Certificate> LoadCertificate();
// SHA-256 of the certificate's DER bytes, 64 lowercase hexadecimal characters.
std::string KeyId(const Certificate& certificate);
std::string KeyIdOfDer(const Bytes& der);
// UTF-8 of label, a, b, c, d joined with the separator.
Bytes ProofBytes(std::string_view label, std::string_view a, std::string_view b, std::string_view c, std::string_view d);
AccountKey AccountKeyFrom(const std::string& linkSecret);
std::string AccountMac(const AccountKey& key, std::string_view a, std::string_view b);
// Fixed-time check of a hexadecimal proof (either case); false for any empty input.
bool VerifyMac(const std::string& proof, const std::optional<AccountKey>& key, std::string_view a, std::string_view b);
// 16 hexadecimal digits of the nonce (8 fresh random bytes unless given) and 16 of the MAC.
std::string AccountToken(const AccountKey& key, std::string_view context, std::optional<std::array<uint8_t, 8>> nonce = {});
// Lowercase hexadecimal of n fresh random bytes.
std::string RandomHex(size_t n);

}  // namespace HostCrypto
}  // namespace Pylonar::Companion
