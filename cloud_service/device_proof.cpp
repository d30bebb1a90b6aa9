/*
 * Signs and checks the text a client shows to prove an earlier sign-in. The constructor loads one
 * secret, and Mac keys its HMAC with it both when Issue builds a proof and when Verify recomputes
 * the last part. The e-mail address goes into the MAC but not into the proof, so the caller of
 * Verify must supply it. FirstOf runs Verify over what a request carried, and its result can go to
 * Renew, which picks the client id for the next proof. After construction secret_ is read but not
 * changed, as these methods are const.
 */
#include "cloud_service/device_proof.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "cloud_service/identity.h"
#include "platform/unique_fd.h"

namespace Pylonar::CloudService {

namespace {

constexpr const char* Prefix = "dp1";
constexpr size_t SecretBytes = 32;

std::string ReadSecret(const std::string& path) {
  Sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  // One byte more than a secret, so that a longer file shows: 33 bytes read is refused just as 31
  // is. An empty result stands for a missing file and for one of the wrong size alike.
  std::string bytes(SecretBytes + 1, '\0');
  const ssize_t n = ::read(fd.get(), bytes.data(), bytes.size());
  fd.reset();
  if (n != static_cast<ssize_t>(SecretBytes)) return {};
  bytes.resize(SecretBytes);
  return bytes;
}

// Made whole in a file of its own, then linked to its name: of two instances starting at once
// one links it, and both read that one.
void MakeSecret(const std::string& path) {
  unsigned char bytes[SecretBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the device proofs' secret");
  const std::string made = path + "." + RandomHex(8);
  Sys::UniqueFd fd(::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw std::runtime_error("cannot write " + made);
  // Synced before the link, so that the final name is not given to bytes that may yet be lost in a
  // crash.
  const bool written =
      ::write(fd.get(), bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes) && ::fsync(fd.get()) == 0;
  fd.reset();
  OPENSSL_cleanse(bytes, sizeof bytes);
  // EEXIST counts as success: another instance linked its secret first, and the constructor then
  // reads that one. link does not replace an existing file, so a secret in use stays as it is.
  if (written && ::link(made.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    ::unlink(made.c_str());
    throw std::runtime_error("cannot keep " + path);
  }
  ::unlink(made.c_str());
  if (!written) throw std::runtime_error("cannot write " + made);
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
// Verify's count of five relies on this.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at; (at = text.find(by, from)) != std::string::npos; from = at + 1)
    out.push_back(text.substr(from, at - from));
  out.push_back(text.substr(from));
  return out;
}

// Ids the service made: letters, digits, '-' and '_' (no '.', which parts the proof).
bool IdShape(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

DeviceProofs::DeviceProofs(const std::string& stateDir) {
  std::filesystem::create_directories(stateDir);
  const std::string path = stateDir + "/device-proof.key";
  secret_ = ReadSecret(path);
  if (secret_.empty()) {
    MakeSecret(path);
    // Read back from the file instead of taken from MakeSecret, since the linked secret may be
    // another instance's. A file of the wrong size is still refused here, and the constructor
    // throws.
    secret_ = ReadSecret(path);
  }
  if (secret_.empty()) throw std::runtime_error("cannot read " + path);
}

std::string DeviceProofs::Mac(const std::string& account, const std::string& email, const std::string& client,
                              int64_t issued) const {
  // Newlines part the fields, and IdShape lets none into the ids Verify passes. Changing this text
  // or its order voids the proofs already handed out.
  const std::string text =
      std::string("pylonar-device-proof/v1\n") + account + "\n" + email + "\n" + client + "\n" + std::to_string(issued);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &size);
  return Base64Url(std::string(reinterpret_cast<const char*>(mac), size));
}

std::string DeviceProofs::Issue(const std::string& account, const std::string& email, const std::string& client,
                                int64_t now) const {
  return std::string(Prefix) + "." + account + "." + client + "." + std::to_string(now) + "." +
         Mac(account, email, client, now);
}

std::optional<DeviceProofs::Client> DeviceProofs::Verify(const std::string& proof, const std::string& email,
                                                         int64_t now) const {
  // The length is bounded before Split allocates parts for text a client chose.
  if (proof.size() > MaxProof) return std::nullopt;
  const std::vector<std::string> parts = Split(proof, '.');
  if (parts.size() != 5 || parts[0] != Prefix || !IdShape(parts[1]) || !IdShape(parts[2])) return std::nullopt;
  int64_t issued = 0;
  const auto [end, error] = std::from_chars(parts[3].data(), parts[3].data() + parts[3].size(), issued);
  // The whole part must be a number: "12x" stops from_chars early and is refused, as is a value
  // too large for int64_t.
  if (error != std::errc() || end != parts[3].data() + parts[3].size() || parts[3].empty()) return std::nullopt;
  if (issued > now || now - issued > LifetimeMs) return std::nullopt;
  const std::string mac = Mac(parts[1], email, parts[2], issued);
  // Compared in constant time, so that timing does not tell how many leading characters matched;
  // CRYPTO_memcmp needs equal lengths, hence the size check first.
  if (mac.size() != parts[4].size() || CRYPTO_memcmp(mac.data(), parts[4].data(), mac.size()) != 0) return std::nullopt;
  return Client{parts[1], parts[2]};
}

std::optional<DeviceProofs::Client> DeviceProofs::FirstOf(const nlohmann::json& proofs, const std::string& email,
                                                          int64_t now) const {
  if (proofs.is_string()) return Verify(proofs.get<std::string>(), email, now);
  if (!proofs.is_array()) return std::nullopt;
  size_t tried = 0;
  for (const auto& p : proofs) {
    // Entries that are no strings count too: with MaxProofs at 4, a fifth entry is not looked at
    // even if the first four were numbers.
    if (++tried > MaxProofs) break;
    if (!p.is_string()) continue;
    if (auto client = Verify(p.get<std::string>(), email, now)) return client;
  }
  return std::nullopt;
}

std::string DeviceProofs::Renew(const std::optional<Client>& known, const std::string& account,
                                const std::string& email, int64_t now) const {
  // A proof of another account does not lend its client id to this one.
  const std::string client = known && known->account == account ? known->client : RandomHex(12);
  return Issue(account, email, client, now);
}

}  // namespace Pylonar::CloudService
