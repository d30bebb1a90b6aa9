/*
 * Seals saved hosts and port-forward rules into one password-protected byte string and opens it
 * again. ExportWith builds the JSON payload, derives a key from the password and a fresh salt, and
 * appends the encrypted payload to a plain header. ImportWith walks the same layout backwards:
 * header checks, derivation, decryption, then the JSON members. Export and Import are these two
 * with Pbkdf2 as the derivation. What goes wrong before decryption, or in the payload's kind, is
 * NotABackup; a failed decryption is WrongPassword.
 */
#include "main/cloud/account/vault_backup.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/local_time.h"
#include "main/cloud/account/e2e_crypto.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {
namespace {

constexpr const char* KindMember = "kind";
constexpr const char* VersionMember = "version";
constexpr const char* CreatedMember = "created";
constexpr const char* HostsMember = "hosts";
constexpr const char* ForwardsMember = "forwards";

// Holds a key or plaintext and overwrites it on scope exit, also when an exception unwinds.
// OPENSSL_cleanse is used because a plain memset of a buffer about to be freed may be optimised
// away.
struct Wiped {
  std::string bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// Passed to ToJson and FromJson as the text conversion: it changes nothing, so secrets enter the
// payload as they are and only the file's encryption covers them.
std::string Same(std::string_view s) { return std::string(s); }

// Returns a reference, either into payload or to the static empty array, so payload must outlive
// the result.
const nlohmann::ordered_json& ArrayOf(const nlohmann::ordered_json& payload, const char* name) {
  static const nlohmann::ordered_json empty = nlohmann::ordered_json::array();
  auto it = payload.find(name);
  return it != payload.end() && it->is_array() ? *it : empty;
}

}  // namespace

std::string VaultBackup::Pbkdf2(std::string_view password, std::string_view salt, uint32_t iterations) {
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw CryptoError("PBKDF2 failed");
  }
  return key;
}

std::string VaultBackup::Export(const std::vector<Hosts::Host>& hosts, const std::vector<Hosts::PortForward>& forwards,
                                std::string_view password) {
  return ExportWith(hosts, forwards, password, Iterations, Pbkdf2);
}

// The count is written unchecked, so keep it within MinIterations and MaxIterations: ImportWith
// refuses a file outside them.
std::string VaultBackup::ExportWith(const std::vector<Hosts::Host>& hosts,
                                    const std::vector<Hosts::PortForward>& forwards, std::string_view password,
                                    uint32_t iterations, const Derive& derive) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload[KindMember] = Kind;
  payload[VersionMember] = 1;
  payload[CreatedMember] = Sys::UnixMs();
  payload[HostsMember] = nlohmann::ordered_json::array();
  for (const auto& h : hosts) payload[HostsMember].push_back(h.ToJson(Same, true));
  payload[ForwardsMember] = nlohmann::ordered_json::array();
  for (const auto& f : forwards) payload[ForwardsMember].push_back(f.ToJson());
  // With the replace handler, invalid UTF-8 in a name becomes U+FFFD; the default handler would
  // throw and lose the whole export.
  Wiped plain{payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  std::string salt = E2eCrypto::Random(SaltSize);
  std::string nonce = E2eCrypto::Random(E2eCrypto::NonceSize);
  Wiped key{derive(password, salt, iterations)};
  std::string out(Magic);
  out += static_cast<char>(Version);
  // Highest byte first: 210 000 is 0x00033450 and is written as 00 03 34 50.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((iterations >> shift) & 0xff);
  out += salt;
  out += nonce;
  out += E2eCrypto::Gcm(true, key.bytes, nonce, plain.bytes, Magic);
  return out;
}

VaultBackup::Contents VaultBackup::Import(std::string_view file, std::string_view password) {
  return ImportWith(file, password, Pbkdf2);
}

VaultBackup::Contents VaultBackup::ImportWith(std::string_view file, std::string_view password, const Derive& derive) {
  // The size test comes first, because the fixed offsets read below exist only in a file of at
  // least 53 bytes.
  if (file.size() < MinSize || file.substr(0, 4) != Magic || static_cast<uint8_t>(file[4]) != Version) {
    throw NotABackup();
  }
  uint32_t iterations = 0;
  // The unsigned cast keeps bytes from 0x80 up from sign-extending over the higher ones. 00 00 27
  // 10 gives 39 * 256 + 16 = 10 000.
  for (size_t i = 5; i < 9; ++i) iterations = (iterations << 8) | static_cast<unsigned char>(file[i]);
  // Checked before deriving, since the header's count decides how long the derivation runs.
  if (iterations < MinIterations || iterations > MaxIterations) throw NotABackup();
  std::string_view salt = file.substr(9, SaltSize);
  std::string_view nonce = file.substr(9 + SaltSize, E2eCrypto::NonceSize);
  // Outside the try below, so a failing derivation stays a CryptoError and is not reported as a
  // wrong password.
  Wiped key{derive(password, salt, iterations)};
  Wiped plain;
  try {
    plain.bytes = E2eCrypto::Gcm(false, key.bytes, nonce, file.substr(HeaderSize), Magic);
  } catch (const CryptoError&) {
    throw WrongPassword();
  }
  Contents contents;
  try {
    contents.payload = ::Pylonar::Base::JsonFields::ReadOrThrow<nlohmann::ordered_json>(plain.bytes);
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond any the program writes (1e111191): no backup of ours.
    throw NotABackup();
  }
  const auto& payload = contents.payload;
  auto kind = payload.is_object() ? payload.find(KindMember) : payload.end();
  if (!payload.is_object() || kind == payload.end() || !kind->is_string() ||
      (kind->get<std::string>() != Kind && kind->get<std::string>() != OlderKind)) {
    throw NotABackup();
  }
  for (const auto& h : ArrayOf(payload, HostsMember)) {
    if (h.is_object()) contents.hosts.push_back(Hosts::Host::FromJson(h, Same));
  }
  // A rule the reader refuses (no id) is left out; the rest of the file still comes over.
  size_t refused = 0;
  for (const auto& f : ArrayOf(payload, ForwardsMember)) {
    if (!f.is_object()) continue;
    try {
      // Only invalid_argument is caught; another exception from a rule ends the import, as one
      // from a host does.
      contents.forwards.push_back(Hosts::PortForward::FromJson(f));
    } catch (const std::invalid_argument&) {
      ++refused;
    }
  }
  if (refused) Base::App::Log("vault backup: " + std::to_string(refused) + " unreadable port-forward rules left out");
  return contents;
}

std::string VaultBackup::DefaultFileName() {
  return "pylonar-vault-" + Base::LocalStamp("%Y%m%d-%H%M%S") + ".krbk";
}

}  // namespace Pylonar::Cloud
