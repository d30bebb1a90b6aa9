// The service as its own identity provider: passwords as Argon2id strings (password_hash.h), ID tokens signed
// ES256 with keys kept in the state folder (the newest signs, every kept key verifies, all
// are published as a JWKS), and random secrets kept only as their SHA-256.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud_service/password_hash.h"

namespace Pylonar::CloudService {

std::string RandomBytes(size_t bytes);
std::string RandomToken(size_t bytes = 32);      // Base64url without padding
std::string RandomHex(size_t bytes);
std::string RandomDigits(size_t count);
std::string Sha256Hex(const std::string& data);
std::string Base64Url(const std::string& bytes);
std::optional<std::string> FromBase64Url(const std::string& text);
// Standard Base64 without padding.
std::string Base64(const std::string& bytes);
std::optional<std::string> FromBase64(const std::string& text);
// True when both texts are equal, in time that does not depend on where they differ.
bool SameText(const std::string& a, const std::string& b);

class SigningKeys {
 public:
  // Loads the keys of <dir>/signing-keys/, making the first one when there is none.
  explicit SigningKeys(const std::string& stateDir);
  ~SigningKeys();
  SigningKeys(const SigningKeys&) = delete;
  SigningKeys& operator=(const SigningKeys&) = delete;

  // Adds a new key that signs from now on; the older ones still verify.
  void Rotate();
  std::string Sign(const nlohmann::json& claims) const;
  // The claims of a token that one of the keys signed; none when the signature, the header
  // or the layout is wrong. Times are not checked here. A token's signature is checked at its
  // first use; the tokens that passed lately are known by their whole text after that.
  std::optional<nlohmann::json> Verify(const std::string& token) const;
  nlohmann::json Jwks() const;

  struct Key;

 private:
  void Load();
  std::optional<nlohmann::json> Known(const std::string& token) const;
  void Remember(const std::string& token, const nlohmann::json& claims) const;
  std::string dir_;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Key>> keys_;  // oldest first
  // The tokens that passed lately, with their claims, in two generations of at most
  // KnownTokens each: when the newer is full it becomes the older, and the older goes. Only a
  // token that passed gets in, so a caller with made-up tokens cannot crowd them out.
  static constexpr size_t KnownTokens = 4096;
  mutable std::mutex knownMu_;
  mutable std::unordered_map<std::string, nlohmann::json> known_, knownBefore_;
};

}  // namespace Pylonar::CloudService
