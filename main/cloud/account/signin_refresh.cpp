/*
 * Hands out the account's ID token, from memory while it lasts long enough, otherwise by trading
 * the sealed refresh token at the provider's token endpoint. A successful answer updates the held
 * token and, if the provider rotated it, the saved refresh token. A refusal that means revocation
 * signs the account out before the error reaches the caller.
 */
#include "main/cloud/account/signin_refresh.h"

#include <charconv>
#include <exception>
#include <system_error>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

TokenRefresh::TokenRefresh(Account* account, std::function<void()> revoked) : account_(account), revoked_(std::move(revoked)) {}

std::string TokenRefresh::Token(int64_t marginMs) {
  // One refresh at a time: with rotation, two refreshes in flight could leave a superseded
  // refresh token in the record.
  std::unique_lock lock(mu_);
  // Looked up under the lock, so a caller that waited out another's refresh takes that result
  // instead of asking again.
  if (auto held = account_->Tokens().HeldToken(marginMs)) return *held;
  std::string refresh = account_->Record().OpenSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember).value_or("");
  // The record may still hold the refused token until the sign-out is through; a new sign-in's
  // different token passes.
  if (refresh.empty() || refresh == revokedToken_) throw InvalidOperation(NotSignedIn);

  nlohmann::json answer;
  try {
    answer = account_->Api().PostForm(Endpoints::SecureTokenUrl(account_->Config().first),
                                      {{"grant_type", "refresh_token"}, {"refresh_token", refresh}});
  } catch (const std::exception& e) {
    // Only these two types count: any other exception, even with a revoking code in its text,
    // leaves the account signed in.
    bool ours = dynamic_cast<const InvalidOperation*>(&e) || dynamic_cast<const Refused*>(&e);
    std::string message = e.what();
    bool revoked = false;
    for (const char* code : RevokingCodes) revoked = revoked || message.find(code) != std::string::npos;
    if (!ours || !revoked) throw;
    // Signing out stops the account loop, which may itself be waiting for this lock: sign out
    // after letting go of it; callers that come meanwhile find the token refused.
    revokedToken_ = refresh;
    std::exception_ptr error = std::current_exception();
    lock.unlock();
    Base::App::Log("cloud: the session was revoked: " + message);
    account_->SignOut(false, false);
    if (revoked_) revoked_();
    std::rethrow_exception(error);
  }

  std::string idToken = Base::JsonFields::Text(answer, "id_token");
  account_->Tokens().SetIdToken(idToken, ExpiryOf(answer, "expires_in"));
  std::string rotated = Base::JsonFields::Text(answer, "refresh_token");
  if (!rotated.empty() && rotated != refresh) {
    account_->Record().PutSealed(AccountRecord::RefreshTokenEntry, AccountRecord::ValueMember, rotated);
    account_->Record().SaveAccount();
  }
  // Checked after the save, so an answer without an ID token still leaves the rotated refresh
  // token in the record.
  if (idToken.empty()) throw InvalidOperation("cloud: the refresh answer has no ID token");
  return idToken;
}

int64_t TokenRefresh::ExpiryOf(const nlohmann::json& answer, const char* member) {
  int64_t now = Sys::UnixMs();
  std::string lifetime = Base::JsonFields::Text(answer, member);
  if (lifetime.empty()) lifetime = DefaultLifetime;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(lifetime.data(), lifetime.data() + lifetime.size(), seconds);
  // The whole text must be digits: "3600s" stops early and is refused. The upper bound, 365 days,
  // keeps the product below from overflowing.
  if (ec != std::errc() || end != lifetime.data() + lifetime.size() || seconds < 0 || seconds > 31'536'000) {
    throw InvalidOperation("cloud: the token lifetime is not a number: " + lifetime);
  }
  // "3600" gives now + 3,540,000 ms; "0" gives a time already a minute past.
  return now + seconds * 1000 - ExpiryMarginMs;
}

}  // namespace Pylonar::Cloud
