// Tests: a fresh self-signed P-256 certificate with its key, valid for an hour.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "main/serve/listener/host_crypto.h"

namespace Pylonar::Companion::Tests {

inline std::shared_ptr<Certificate> SelfSignedCertificate(long serial = 1) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  return std::make_shared<Certificate>(cert, key);
}

}  // namespace Pylonar::Companion::Tests
