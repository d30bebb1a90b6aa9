/*
 * Makes random strings, hashes and Base64 texts, and signs and verifies ES256 tokens with P-256
 * keys kept as PEM files. SigningKeys loads its folder on construction and makes a key if none
 * could be read, so Sign finds one at the back of keys_. Sign and Verify take a shared pointer to
 * a key under mu_ and do the cryptography after releasing it, so Rotate can append meanwhile.
 * Verify asks the cache of passed tokens first; it has its own lock, knownMu_, and the two locks
 * are never held together.
 */
#include "cloud_service/identity.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "cloud_service/http.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::CloudService {
namespace {

void SodiumReady() {
  // The static runs sodium_init once even when several threads arrive together. A return of 1
  // means it was already started, so that counts as ready too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium did not start");
}

std::string ToBase64(const std::string& bytes, int variant) {
  SodiumReady();
  // The length libsodium reports includes the closing NUL: 32 bytes give 44 here and 43 characters
  // of text, so the NUL is cut off below.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> FromBase64Variant(const std::string& text, int variant) {
  SodiumReady();
  // Decoded bytes never outnumber the characters, so this is room enough. With no ignore list and
  // no end pointer, a character outside the alphabet fails the whole text; an empty text gives an
  // empty string, not none.
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace

std::string RandomBytes(size_t bytes) {
  SodiumReady();
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return raw;
}

std::string RandomToken(size_t bytes) { return Base64Url(RandomBytes(bytes)); }

std::string RandomHex(size_t bytes) { return Sys::Hex(RandomBytes(bytes)); }

std::string RandomDigits(size_t count) {
  SodiumReady();
  std::string out;
  // randombytes_uniform gives each digit the same chance, which a random byte modulo 10 would not.
  for (size_t i = 0; i < count; ++i) out += static_cast<char>('0' + randombytes_uniform(10));
  return out;
}

std::string Sha256Hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  return Sys::Hex(d, sizeof d);
}

std::string Base64Url(const std::string& bytes) { return ToBase64(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }

std::optional<std::string> FromBase64Url(const std::string& text) {
  return FromBase64Variant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string Base64(const std::string& bytes) { return ToBase64(bytes, sodium_base64_VARIANT_ORIGINAL_NO_PADDING); }

std::optional<std::string> FromBase64(const std::string& text) {
  return FromBase64Variant(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

bool SameText(const std::string& a, const std::string& b) {
  // sodium_memcmp reads a.size() bytes from both sides, so unequal lengths must leave first.
  if (a.size() != b.size()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Owns its EVP_PKEY. Keys are shared by pointer, so one taken out of keys_ stays alive while a
// call still uses it.
struct SigningKeys::Key {
  std::string id;
  EVP_PKEY* pkey = nullptr;
  std::string x, y;  // Base64url coordinates for the JWKS
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::shared_ptr<SigningKeys::Key> KeyFromPem(const std::string& pem, const std::string& id);

}  // namespace

SigningKeys::SigningKeys(const std::string& stateDir) : dir_(stateDir + "/signing-keys") {
  std::filesystem::create_directories(dir_);
  ::chmod(dir_.c_str(), 0700);
  Load();
  if (keys_.empty()) Rotate();
}

SigningKeys::~SigningKeys() = default;

namespace {

std::string Coordinate(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  // The parameter is missing when the key is not an elliptic-curve one; the empty result makes
  // KeyFromPem refuse it.
  if (!EVP_PKEY_get_bn_param(pkey, name, &bn)) return {};
  std::string raw(32, '\0');
  // Pads on the left to 32 bytes, so a coordinate with a leading zero byte keeps the fixed width a
  // P-256 JWK needs.
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_free(bn);
  return Base64Url(raw);
}

std::shared_ptr<SigningKeys::Key> KeyFromPem(const std::string& pem, const std::string& id) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!pkey) return nullptr;
  auto key = std::make_shared<SigningKeys::Key>();
  key->id = id;
  // From here the Key owns pkey, so the return for a missing coordinate frees it too.
  key->pkey = pkey;
  key->x = Coordinate(pkey, OSSL_PKEY_PARAM_EC_PUB_X);
  key->y = Coordinate(pkey, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (key->x.empty() || key->y.empty()) return nullptr;
  return key;
}

}  // namespace

void SigningKeys::Load() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().extension() == ".pem") files.push_back(e.path());
  std::sort(files.begin(), files.end());  // names start with the creation time
  std::vector<std::shared_ptr<Key>> keys;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream s;
    s << in.rdbuf();
    // A file that does not parse is skipped and the rest still load. The file name without .pem is
    // the key id, so tokens issued before a restart still find their key.
    if (auto k = KeyFromPem(s.str(), f.stem().string())) keys.push_back(std::move(k));
  }
  std::lock_guard lock(mu_);
  keys_ = std::move(keys);
}

// The key joins keys_ only once its file is written and synced. A failed write throws before that,
// and the previous key goes on signing.
void SigningKeys::Rotate() {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!pkey) throw std::runtime_error("cannot make a signing key");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  EVP_PKEY_free(pkey);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  char stamp[32];
  // Fifteen digits with leading zeros make the text order of the names the time order:
  // 1700000000000 becomes 001700000000000. Load relies on it to put the newest key last.
  std::snprintf(stamp, sizeof stamp, "%015lld", static_cast<long long>(now));
  const std::string id = std::string(stamp) + "-" + RandomHex(4);
  const std::string path = dir_ + "/" + id + ".pem";
  {
    // The key is the service user's alone from its first byte: made 0600 by the open itself
    // (and made exactly that whatever the umask), never by changing the process's umask,
    // which would reach the files every other thread makes meanwhile. The name is new.
    Sys::UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    if (::fchmod(out.get(), 0600) != 0 || !Sys::WriteAll(out.get(), pem) || ::fsync(out.get()) != 0) {
      // Saved first, since unlink may overwrite errno.
      const int e = errno;
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write " + path + ": " + std::strerror(e));
    }
  }
  auto key = KeyFromPem(pem, id);
  std::lock_guard lock(mu_);
  keys_.push_back(std::move(key));
}

std::string SigningKeys::Sign(const nlohmann::json& claims) const {
  std::shared_ptr<Key> key;
  {
    std::lock_guard lock(mu_);
    key = keys_.back();
  }
  const nlohmann::json header = {{"alg", "ES256"}, {"typ", "JWT"}, {"kid", key->id}};
  const std::string input = Base64Url(header.dump()) + "." + Base64Url(claims.dump());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t derLen = 0;
  std::string der;
  // The first EVP_DigestSign, without a buffer, reports only the largest size. The second sets
  // derLen to the real one, which varies with the DER encoding, hence the two resizes.
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &derLen, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  if (ok) {
    der.resize(derLen);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &derLen, reinterpret_cast<const unsigned char*>(input.data()),
                        input.size()) == 1;
    der.resize(derLen);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("signing failed");
  // The token carries r and s as two 32-byte numbers, not the DER sequence.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  std::string raw(64, '\0');
  // Each number is padded to 32 bytes, so s starts at byte 32 even when r needs only 31.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return input + "." + Base64Url(raw);
}

std::optional<nlohmann::json> SigningKeys::Known(const std::string& token) const {
  std::lock_guard lock(knownMu_);
  if (auto it = known_.find(token); it != known_.end()) return it->second;
  auto it = knownBefore_.find(token);
  if (it == knownBefore_.end()) return std::nullopt;
  // A hit in the older generation moves to the newer one, so a token in steady use outlives the
  // swaps. The claims are copied before the erase destroys the entry, and the swap comes before
  // the insert, which keeps known_ within KnownTokens.
  nlohmann::json claims = it->second;
  knownBefore_.erase(it);
  if (known_.size() >= KnownTokens) knownBefore_ = std::exchange(known_, {});
  known_.emplace(token, claims);
  return claims;
}

void SigningKeys::Remember(const std::string& token, const nlohmann::json& claims) const {
  std::lock_guard lock(knownMu_);
  if (known_.size() >= KnownTokens) knownBefore_ = std::exchange(known_, {});
  known_.emplace(token, claims);
}

std::optional<nlohmann::json> SigningKeys::Verify(const std::string& token) const {
  // Keys are only added while the object lives, so a remembered token's key is still among them.
  if (auto claims = Known(token)) return claims;
  const size_t a = token.find('.');
  const size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  // Exactly two dots must be there: in "h.c.s" a is 1 and b is 3, and a third dot fails. The size
  // limit stops long texts before any decoding.
  if (b == std::string::npos || token.find('.', b + 1) != std::string::npos || token.size() > 8192) return std::nullopt;
  auto headerText = FromBase64Url(token.substr(0, a));
  auto claimsText = FromBase64Url(token.substr(a + 1, b - a - 1));
  auto sigRaw = FromBase64Url(token.substr(b + 1));
  if (!headerText || !claimsText || !sigRaw || sigRaw->size() != 64) return std::nullopt;
  nlohmann::json header = ParseLimited(*headerText), claims = ParseLimited(*claimsText);
  if (!header.is_object() || !claims.is_object()) return std::nullopt;
  auto alg = header.find("alg");
  auto kid = header.find("kid");
  // The algorithm is fixed here rather than taken from the token.
  if (alg == header.end() || *alg != "ES256" || kid == header.end() || !kid->is_string()) return std::nullopt;
  std::shared_ptr<Key> key;
  {
    std::lock_guard lock(mu_);
    for (const auto& k : keys_)
      if (k->id == kid->get<std::string>()) key = k;
  }
  if (!key) return std::nullopt;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sigRaw->data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sigRaw->data()) + 32, 32, nullptr);
  // sig takes over r and s, so freeing it frees them as well.
  ECDSA_SIG_set0(sig, r, s);
  unsigned char* der = nullptr;
  const int derLen = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  // The signature covers the text as received, header and claims with the dot between. Dumping the
  // parsed JSON again could give other bytes.
  const std::string input = token.substr(0, b);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = derLen > 0 && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey) == 1 &&
                  EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen), reinterpret_cast<const unsigned char*>(input.data()),
                                   input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  if (!ok) return std::nullopt;
  Remember(token, claims);
  return claims;
}

nlohmann::json SigningKeys::Jwks() const {
  nlohmann::json keys = nlohmann::json::array();
  std::lock_guard lock(mu_);
  // Only the public coordinates go out; the private part stays in pkey.
  for (const auto& k : keys_)
    keys.push_back({{"kty", "EC"}, {"crv", "P-256"}, {"alg", "ES256"}, {"use", "sig"}, {"kid", k->id}, {"x", k->x}, {"y", k->y}});
  return {{"keys", keys}};
}

}  // namespace Pylonar::CloudService
