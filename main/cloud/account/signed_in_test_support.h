// The account the cloud tests sign in on this PC: its record (the account, this device and its
// sealed secret, an e-mail and a refresh token where a test wants them) and an id token, and
// the same account and device known to a cloud double.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "main/cloud/account/account.h"
#include "main/cloud/account/cloud_double.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

// The id token the signed-in account holds unless a test names another, which the cloud double
// knows.
inline constexpr const char* SignedInToken = "token-1";

struct SignedIn {
  std::string account = "acct-1";
  std::string device = "dev-1";
  std::string secret = "secret-1";
  std::string email;                  // none: the record names no e-mail
  std::string refreshToken;           // none: the record holds none
  int64_t tokenMs = 3'600'000;        // how long the id token lasts from now
  std::string token = SignedInToken;  // the id token the account holds
};

// Writes the sign-in into the account's record and tokens.
inline void WriteSignIn(Cloud::Account& a, const SignedIn& s = {}) {
  using Cloud::AccountRecord;
  a.Record().EditRecord([&](nlohmann::json& r) {
    r[AccountRecord::AccountIdEntry] = s.account;
    if (!s.email.empty()) r[AccountRecord::EmailEntry] = s.email;
    r[AccountRecord::DeviceIdEntry] = s.device;
  });
  a.Record().PutSealed(AccountRecord::DeviceEntry, AccountRecord::SecretMember, s.secret);
  if (!s.refreshToken.empty())
    a.Record().PutSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember, s.refreshToken);
  a.Tokens().SetIdToken(s.token, Sys::UnixMs() + s.tokenMs);
}

// The sign-in written, with its account and device known to `cloud`.
inline void SignInAccount(Cloud::Account& a, CloudDouble& cloud, const SignedIn& s = {}) {
  WriteSignIn(a, s);
  cloud.AddAccount(s.token, s.account);
  cloud.AddDevice(s.account, s.device, s.secret);
}

}  // namespace Pylonar::Tests
