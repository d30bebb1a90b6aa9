// The invite's calls made with the program's account: the creation with the account's bearer
// and device headers, every other call with the invite's code alone.
#pragma once

#include "main/cloud/account/account.h"
#include "main/webremote/friends/friend_invite.h"

namespace Pylonar::Web {

class AccountInviteCloud final : public InviteCloud {
 public:
  explicit AccountInviteCloud(Cloud::Account& account) : account_(account) {}
  Reply Call(const std::string& method, const std::string& path, const Json* body, bool withAccount,
             const std::string& code, const std::function<bool()>& cancelled) override;
  std::string DeviceName() override { return account_.Registration().DeviceName(); }

 private:
  Cloud::Account& account_;
};

}  // namespace Pylonar::Web
