#include "main/ssh/ssh_keys.h"

#include <libssh/libssh.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "main/text/shell_quote.h"
#include "main/hosts/vault_crypto.h"
#include "main/ssh/ssh_client.h"
#include "main/ssh/text_util.h"

namespace Pylonar::Ssh {

namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

using Text::Trim;

std::string BlobOf(ssh_key key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) throw SshError("the key has no public form");
  std::string text(b64);
  ssh_string_free_char(b64);
  auto blob = Hosts::VaultCrypto::Base64Decode(text);
  if (!blob) throw SshError("the key has no public form");
  return *blob;
}

// The big-endian bytes of a parameter of the key.
std::string BnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 || !bn) throw SshError("the new key could not be read");
  std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_clear_free(bn);
  return bytes;
}

// An SSH mpint of a non-negative number: no leading zero bytes, one 0x00 before a high bit.
void AppendMpint(std::string bytes, std::string& out) {
  bytes.erase(0, bytes.find_first_not_of('\0') == std::string::npos ? bytes.size() : bytes.find_first_not_of('\0'));
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  AppendSshString(out, bytes);
}

void AppendU32(uint32_t v, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// OpenSSH's own private-key file ("openssh-key-v1"), unencrypted, one key.
std::string OpenSshPrivateText(const std::string& type, const std::string& blob, const std::string& fields,
                               const std::string& comment) {
  uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  std::string secret;
  AppendU32(check, secret);
  AppendU32(check, secret);
  AppendSshString(secret, type);
  secret += fields;
  AppendSshString(secret, comment);
  for (char pad = 1; secret.size() % 8 != 0; ++pad) secret.push_back(pad);
  std::string body("openssh-key-v1", 15);  // with its terminating zero byte
  AppendSshString(body, "none");
  AppendSshString(body, "none");
  AppendSshString(body, "");
  AppendU32(1, body);
  AppendSshString(body, blob);
  AppendSshString(body, secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  std::string b64 = Hosts::VaultCrypto::Base64Encode(body);
  OPENSSL_cleanse(body.data(), body.size());
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t at = 0; at < b64.size(); at += 70) text += b64.substr(at, 70) + "\n";
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

}  // namespace

void SshKeys::WriteString(const std::string& bytes, std::string& stream) { AppendSshString(stream, bytes); }

std::string SshKeys::EcdsaBlob(const std::string& x, const std::string& y) {
  std::string blob;
  WriteString("ecdsa-sha2-nistp256", blob);
  WriteString("nistp256", blob);
  WriteString(std::string("\x04") + x + y, blob);
  return blob;
}

std::string SshKeys::PublicLine(const std::string& blob, const std::string& comment) {
  return Trim(FirstSshString(blob) + " " + Hosts::VaultCrypto::Base64Encode(blob) + " " + comment);
}

std::pair<std::string, std::string> SshKeys::Generate(const std::string& comment, Kind kind) {
  EVP_PKEY* raw = kind == Kind::Ed25519 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")
                  : kind == Kind::Rsa   ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(RsaBits))
                                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!raw) throw SshError("no key could be made");
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(raw, EVP_PKEY_free);
  std::string type, blob, fields;
  if (kind == Kind::Ed25519) {
    std::string pub(32, '\0'), seed(32, '\0');
    size_t n = 32, m = 32;
    if (EVP_PKEY_get_raw_public_key(raw, reinterpret_cast<unsigned char*>(pub.data()), &n) != 1 ||
        EVP_PKEY_get_raw_private_key(raw, reinterpret_cast<unsigned char*>(seed.data()), &m) != 1)
      throw SshError("the new key could not be read");
    type = "ssh-ed25519";
    WriteString(type, blob);
    WriteString(pub, blob);
    WriteString(pub, fields);
    WriteString(seed + pub, fields);
  } else if (kind == Kind::Rsa) {
    type = "ssh-rsa";
    WriteString(type, blob);
    AppendMpint(BnParam(raw, OSSL_PKEY_PARAM_RSA_E), blob);
    AppendMpint(BnParam(raw, OSSL_PKEY_PARAM_RSA_N), blob);
    for (const char* name : {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
                             OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2})
      AppendMpint(BnParam(raw, name), fields);
  } else {
    std::string point(65, '\0');
    size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(raw, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                        point.size(), &n) != 1 ||
        n != 65 || point[0] != 0x04)
      throw SshError("the new key could not be read");
    type = "ecdsa-sha2-nistp256";
    blob = EcdsaBlob(point.substr(1, 32), point.substr(33, 32));
    WriteString("nistp256", fields);
    WriteString(point, fields);
    AppendMpint(BnParam(raw, OSSL_PKEY_PARAM_PRIV_KEY), fields);
  }
  return {OpenSshPrivateText(type, blob, fields, comment), PublicLine(blob, comment)};
}

std::string SshKeys::Load(const std::string& privateKeyText, const std::optional<std::string>& passphrase,
                          const std::string& comment) {
  std::string text = Trim(privateKeyText) + "\n";
  const char* pass = passphrase && !passphrase->empty() ? passphrase->c_str() : nullptr;
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_base64(text.c_str(), pass, nullptr, nullptr, &raw) != SSH_OK)
    throw SshError(pass ? "the private key could not be read (wrong passphrase or not a key)"
                        : "the private key could not be read (not a key, or it needs a passphrase)");
  KeyPtr key(raw);
  return PublicLine(BlobOf(key.get()), comment);
}

SshKeys::Readable SshKeys::Check(const std::string& privateKeyText, const std::optional<std::string>& passphrase) {
  std::string text = Trim(privateKeyText) + "\n";
  const char* pass = passphrase && !passphrase->empty() ? passphrase->c_str() : nullptr;
  // libssh asks its callback for the passphrase only when the key is encrypted and none was
  // given; the callback refuses, so nothing is ever asked on a terminal.
  bool asked = false;
  ssh_auth_callback refuse = [](const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    return -1;
  };
  ssh_key raw = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), pass, pass ? nullptr : refuse, pass ? nullptr : &asked, &raw);
  KeyPtr key(raw);
  if (rc == SSH_OK) return Readable::Yes;
  return asked ? Readable::NeedsPassphrase : Readable::No;
}

std::string SshKeys::InstallCommand(const std::string& publicLine) {
  std::string line;
  for (char c : publicLine) {
    if (c == '\r') continue;
    line.push_back(c == '\n' ? ' ' : c);
  }
  line = Pylonar::Text::TermQuote::Posix(Trim(line));
  return std::string(InstallPrefix) + InstallTest + line + InstallMiddle + line + InstallEnd + InstallSuffix;
}

}  // namespace Pylonar::Ssh
