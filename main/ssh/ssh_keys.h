// Key helpers of the host editor: a new key pair for public-key log-in, the public line of a
// private key, and the command that installs a public line on a server.
//
// New private keys (made with OpenSSL) are written in OpenSSH's own private-key format,
// unencrypted, as `ssh-keygen` writes them. The reader takes OpenSSH's format and PEM (SEC 1, PKCS#1, PKCS#8), with a passphrase for
// encrypted keys. The host keeps the private text sealed by the vault (its JSON form seals it).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <openssl/crypto.h>

namespace Pylonar::Ssh {

// Overwrites a secret (a password, a pass phrase) before its memory goes; the text is empty after.
inline void WipeText(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

class SshKeys {
 public:
  enum class Kind { Ecdsa = 0, Ed25519 = 1, Rsa = 2 };
  static constexpr int RsaBits = 3072;
  // The comment and line ends are removed from the line; quoting is TermQuote's.
  static constexpr const char* InstallPrefix = "umask 077; mkdir -p ~/.ssh && touch ~/.ssh/authorized_keys && ";
  static constexpr const char* InstallTest = "{ grep -qxF ";
  static constexpr const char* InstallMiddle = " ~/.ssh/authorized_keys || printf '%s\\n' ";
  static constexpr const char* InstallEnd = " >> ~/.ssh/authorized_keys; }";
  static constexpr const char* InstallSuffix = "";
  static constexpr const char* InstallRemoved = "\r";

  // (private key text, public key line) of a new key; ECDSA keys are on NIST P-256.
  static std::pair<std::string, std::string> Generate(const std::string& comment, Kind kind = Kind::Ecdsa);
  // The public line of a private key text; throws SshError when it cannot be read.
  static std::string Load(const std::string& privateKeyText, const std::optional<std::string>& passphrase,
                          const std::string& comment);
  // What a private key text needs before it can be used.
  enum class Readable { Yes, NeedsPassphrase, No };
  // Whether the text opens with `passphrase` (none or empty: without one). An encrypted key
  // without a passphrase reads as NeedsPassphrase; with a wrong one as No.
  static Readable Check(const std::string& privateKeyText, const std::optional<std::string>& passphrase = std::nullopt);
  static std::string InstallCommand(const std::string& publicLine);
  static std::string PublicLine(const std::string& blob, const std::string& comment);
  static std::string EcdsaBlob(const std::string& x, const std::string& y);
  static void WriteString(const std::string& bytes, std::string& stream);
};

}  // namespace Pylonar::Ssh
