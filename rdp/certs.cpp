/*
 * Certificates are reduced to plain hexadecimal digests, which a small in-memory table of pins
 * judges. Expect stores a pin once NormalizeFingerprint has stripped its separators, and Verdict
 * looks it up again by host and port. PemCertificateInfo produces digests in the form
 * DecideCertificate takes, and DecideCertificate turns the verdict and the strict flag into accept
 * or refuse. The table takes no lock, so callers on several threads must order their calls.
 */
#include "rdp/certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstring>

#include "platform/text.h"

namespace Pylonar::Rdp {

std::string NormalizeFingerprint(const char* text, size_t maxDigits) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) {
      // Too many digits give the empty text, not a cut one: 65 digits with a limit of 64 must not
      // pass as a full fingerprint.
      if (out.size() >= maxDigits) return std::string();
      out.push_back(c);
    }
  }
  return out;
}

int32_t PinTable::Expect(const char* host, int32_t port, const char* fingerprint) {
  if (host == nullptr || host[0] == '\0' || std::strlen(host) >= sizeof(CertPin::host)) return 0;
  if (port < 1 || port > 65535) return 0;
  const std::string fp = NormalizeFingerprint(fingerprint, 64);
  // 64 digits make a SHA-256 pin and 40 a SHA-1 pin. A null fingerprint normalises to no digits
  // and stops here too.
  if (fp.size() != 64 && fp.size() != 40) return 0;
  int slot = -1;
  for (int i = 0; i < count_; ++i) {
    if (pins_[i].port == port && strcasecmp(pins_[i].host, host) == 0) {
      slot = i;
      break;
    }
  }
  bool added = false;
  if (slot < 0) {
    if (count_ >= MaxPins) return 0;
    slot = count_;
    added = true;
  }
  CertPin& pin = pins_[slot];
  // Clearing the pin first keeps both texts terminated and removes the tail when 40 digits replace
  // 64.
  pin = CertPin{};
  std::memcpy(pin.host, host, std::strlen(host));
  pin.port = static_cast<uint16_t>(port);
  std::memcpy(pin.fingerprint, fp.data(), fp.size());
  // The count grows last, once the new slot is filled.
  if (added) ++count_;
  return 1;
}

const CertPin* PinTable::Find(const char* host, int32_t port) const {
  const CertPin* found = nullptr;
  for (int i = 0; i < count_; ++i) {
    if (pins_[i].port == port && host != nullptr && strcasecmp(pins_[i].host, host) == 0) found = &pins_[i];
  }
  return found;
}

CertKind PinTable::Verdict(const char* host, int32_t port, const std::string& sha256, const std::string& sha1) const {
  const CertPin* found = Find(host, port);
  if (found == nullptr) return CertNew;
  if (strcasecmp(found->fingerprint, sha256.c_str()) == 0) return CertMatched;
  // A 40-digit pin can match only here, so without a SHA-1 digest it ends as CertChanged.
  if (!sha1.empty() && strcasecmp(found->fingerprint, sha1.c_str()) == 0) return CertMatched;
  return CertChanged;
}

namespace {

std::string Hex(const unsigned char* data, unsigned int length) { return Sys::Hex(data, length, true); }

}  // namespace

bool PemCertificateInfo(const uint8_t* pem, size_t length, std::string& sha256, std::string& sha1,
                        std::string& commonName) {
  sha256.clear();
  sha1.clear();
  commonName.clear();
  // The size limit also keeps the cast to int below from overflowing.
  if (pem == nullptr || length == 0 || length > 1024 * 1024) return false;
  BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(length));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return false;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLength = 0;
  bool ok = X509_digest(cert, EVP_sha256(), md, &mdLength) == 1;
  if (ok) sha256 = Hex(md, mdLength);
  // A failed SHA-1 digest leaves sha1 empty and still returns true; SHA-256 alone decides the
  // result.
  if (ok && X509_digest(cert, EVP_sha1(), md, &mdLength) == 1) sha1 = Hex(md, mdLength);
  X509_NAME* subject = X509_get_subject_name(cert);
  if (subject != nullptr) {
    // Searching from -1 finds the first common name.
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
      ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
      unsigned char* utf8 = nullptr;
      const int n = value != nullptr ? ASN1_STRING_to_UTF8(&utf8, value) : -1;
      if (n > 0) commonName.assign(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
      OPENSSL_free(utf8);
    }
  }
  X509_free(cert);
  return ok;
}

CertDecision DecideCertificate(const PinTable& pins, bool strict, const char* host, int32_t port,
                               const std::string& sha256, const std::string& sha1) {
  CertDecision d;
  // The defaults of CertDecision make this a refusal without a verdict.
  if (host == nullptr || sha256.size() != 64) return d;
  d.report = true;
  d.kind = pins.Verdict(host, port, sha256, sha1);
  if (d.kind == CertChanged || (d.kind == CertNew && strict)) {
    d.accept = 0;
  } else {
    d.accept = 2;
  }
  return d;
}

}  // namespace Pylonar::Rdp
