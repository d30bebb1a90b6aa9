#include "main/ssh/ssh_keys.h"

#include <libssh/libssh.h>

#include <memory>

#include "main/core/shell_quote.h"
#include "main/core/vault_crypto.h"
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
  auto blob = Core::VaultCrypto::Base64Decode(text);
  if (!blob) throw SshError("the key has no public form");
  return *blob;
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
  return Trim(FirstSshString(blob) + " " + Core::VaultCrypto::Base64Encode(blob) + " " + comment);
}

std::pair<std::string, std::string> SshKeys::Generate(const std::string& comment, Kind kind) {
  ssh_keytypes_e type = kind == Kind::Ed25519 ? SSH_KEYTYPE_ED25519 : kind == Kind::Rsa ? SSH_KEYTYPE_RSA : SSH_KEYTYPE_ECDSA_P256;
  int bits = kind == Kind::Rsa ? RsaBits : kind == Kind::Ecdsa ? 256 : 0;
  ssh_key raw = nullptr;
  if (ssh_pki_generate(type, bits, &raw) != SSH_OK) throw SshError("no key could be made");
  KeyPtr key(raw);
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK || !text)
    throw SshError("the new key could not be written");
  std::string privateText(text);
  ssh_string_free_char(text);
  if (privateText.empty() || privateText.back() != '\n') privateText += "\n";
  return {privateText, PublicLine(BlobOf(key.get()), comment)};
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

std::string SshKeys::InstallCommand(const std::string& publicLine) {
  std::string line;
  for (char c : publicLine) {
    if (c == '\r') continue;
    line.push_back(c == '\n' ? ' ' : c);
  }
  line = Core::TermQuote::Posix(Trim(line));
  return std::string(InstallPrefix) + InstallTest + line + InstallMiddle + line + InstallEnd + InstallSuffix;
}

}  // namespace Pylonar::Ssh
