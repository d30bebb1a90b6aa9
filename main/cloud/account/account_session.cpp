// Signing out, the held ID token, and the two plain senders the sign-in flows use.
#include "main/base/app.h"
#include "main/cloud/account/account.h"
#include "platform/clock.h"

namespace Pylonar::Cloud {

std::optional<std::string> Account::HeldToken(int64_t marginMs) {
  std::lock_guard lock(tokenMu_);
  if (!idToken_.empty() && idTokenExpires_ > Sys::UnixMs() + marginMs) return idToken_;
  return std::nullopt;
}

void Account::SignOut(bool keepKey, bool tellOthers) {
  (void)tellOthers;  // the announcement to the other devices belongs to its caller
  Stop();
  {
    std::lock_guard lock(tokenMu_);
    idToken_.clear();
    idTokenExpires_ = 0;
    pendingClaim_.reset();
  }
  DropCachedGets();
  EditRecord([&](nlohmann::json& r) {
    for (const char* entry : {RefreshTokenEntry, AccountIdEntry, EmailEntry, DeviceEntry, CheckEntry, SecretKeptEntry, ServiceEntry}) {
      r.erase(entry);
    }
    if (!keepKey) r.erase(KeyEntry);
  });
  SaveAccount();
  SetState(AccountState::Of(IsConfigured() ? AccountState::Kind::SignedOut : AccountState::Kind::Unavailable));
}

Network::HttpResponse Account::SendIdentity(Network::HttpRequest request) {
  return identityClient_->Send(std::move(request));
}

Network::HttpResponse Account::SendOpen(Network::HttpRequest request) {
  return apiClient_->Send(std::move(request));
}

}  // namespace Pylonar::Cloud
