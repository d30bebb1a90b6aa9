// The ID token's refresh with the stored refresh token: one refresh at a time, the rotated
// refresh token kept, and a session the provider revoked noticed and signed out.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;

class TokenRefresh {
 public:
  static constexpr const char* DefaultLifetime = "3600";
  static constexpr int64_t ExpiryMarginMs = 60'000;
  static constexpr std::array<const char*, 4> RevokingCodes{"TOKEN_EXPIRED", "USER_DISABLED", "USER_NOT_FOUND",
                                                            "INVALID_REFRESH_TOKEN"};
  static constexpr const char* NotSignedIn = "cloud: the account is not signed in";

  // `revoked` is called (on the refreshing thread, after the sign-out) when a refresh found
  // the session revoked.
  TokenRefresh(Account* account, std::function<void()> revoked);

  // The ID token for `marginMs` more, refreshed when needed.
  std::string Token(int64_t marginMs);

  // Now plus the lifetime in seconds that `member` of a provider answer gives (DefaultLifetime
  // when absent), less ExpiryMarginMs; throws InvalidOperation for a lifetime that is no number.
  static int64_t ExpiryOf(const nlohmann::json& answer, const char* member);

 private:
  Account* account_;
  std::function<void()> revoked_;
  std::mutex mu_;
  std::string revokedToken_;  // the refresh token the provider refused last
};

}  // namespace Pylonar::Cloud
