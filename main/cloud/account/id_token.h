// The account's ID token: the one held, the refresher the sign-in sets, and the end of a
// session signed in at another service address. Every member may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class AccountRecord;

// No ID token that is valid for the asked margin (and no way to get one).
class NoToken : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IdToken {
 public:
  // `signOut` ends the session whose service address moved (it must not call back into Token).
  IdToken(const AccountRecord& record, std::function<void()> signOut);

  // The held ID token when it stays valid for `marginMs` more; else the refresher's (set by
  // the sign-in); throws NoToken without either.
  std::string Token(int64_t marginMs);
  bool SessionMoved() const;
  void SetIdToken(std::string token, int64_t expiresAtUnixMs);
  void SetTokenRefresher(std::function<std::string(int64_t marginMs)> refresher);
  // The held ID token when it stays valid for `marginMs` more; none otherwise (nothing is sent).
  std::optional<std::string> HeldToken(int64_t marginMs);
  // Forgets the held token (signing out); the refresher stays.
  void Forget();
  // The JSON claims of an ID token (its middle part, Base64url); an empty object otherwise.
  static nlohmann::json TokenClaims(std::string_view token);

 private:
  const AccountRecord& record_;
  std::function<void()> signOut_;
  std::mutex mu_;
  std::string idToken_;
  int64_t idTokenExpires_ = 0;
  std::function<std::string(int64_t)> refresher_;
};

}  // namespace Pylonar::Cloud
