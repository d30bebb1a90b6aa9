// What the session tests share: the SHA-256 of a PEM certificate file as the trust store keeps it.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/text.h"

namespace Pylonar::Tests {

inline std::string CertificateSha256(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "r");
  if (!f) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  X509_digest(cert, EVP_sha256(), md, &n);
  X509_free(cert);
  return Sys::Hex(md, n, true);
}

}  // namespace Pylonar::Tests
