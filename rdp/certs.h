// Server certificate pins of one session: up to four expected fingerprints by host and port,
// and the verdict on a certificate the server presents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Pylonar::Rdp {

enum CertKind : int32_t { CertMatched = 0, CertNew = 1, CertChanged = 2 };

// Keeps the hexadecimal digits of `text` in upper case; the empty text when it holds more
// than `maxDigits` of them or is null.
std::string NormalizeFingerprint(const char* text, size_t maxDigits);

struct CertPin {
  char host[256] = {};
  uint16_t port = 0;
  char fingerprint[65] = {};
};

class PinTable {
 public:
  static constexpr int MaxPins = 4;
  // 1 when stored (new or replacing the pin of the same host and port), else 0.
  int32_t Expect(const char* host, int32_t port, const char* fingerprint);
  // Verdict for a certificate with the given normalised fingerprints (sha1 may be empty).
  CertKind Verdict(const char* host, int32_t port, const std::string& sha256, const std::string& sha1) const;
  // Whether a fingerprint is expected for this host and port.
  bool Has(const char* host, int32_t port) const { return Find(host, port) != nullptr; }
  int32_t Count() const { return count_; }

 private:
  const CertPin* Find(const char* host, int32_t port) const;
  CertPin pins_[MaxPins];
  int32_t count_ = 0;
};

// Reads the first certificate of a PEM text: its SHA-256 and SHA-1 fingerprints as upper-case
// hexadecimal digits and its common name (empty when it has none). False when it does not parse.
bool PemCertificateInfo(const uint8_t* pem, size_t length, std::string& sha256, std::string& sha1,
                        std::string& commonName);

// Result of checking one certificate: the verdict, and what FreeRDP is told (2 = accept for
// this connection only, 0 = refuse).
struct CertDecision {
  bool report = false;  // false when the certificate was refused before any verdict
  CertKind kind = CertNew;
  int accept = 0;
};
CertDecision DecideCertificate(const PinTable& pins, bool strict, const char* host, int32_t port,
                               const std::string& sha256, const std::string& sha1);

}  // namespace Pylonar::Rdp
