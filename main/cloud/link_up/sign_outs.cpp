/*
 * Ends the sign-in by several ways that all run through SignOut, which stops the hub, signs the
 * account out and then tells the program. A removal may be reported on two threads at once, so two
 * atomic flags, not a lock, keep its message to one per sign-in. Work that must not run on the
 * hub's thread, or should not hold up the caller, goes to the background work.
 */
#include "main/cloud/link_up/sign_outs.h"

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/account/endpoints.h"
#include "main/cloud/link_up/background_work.h"
#include "main/cloud/link_up/hub_run.h"

namespace Pylonar::Cloud {

SignOuts::SignOuts(Account& account, HubRun& hub, BackgroundWork& work, Told told)
    : account_(account), hub_(hub), work_(work), told_(std::move(told)) {
  // The connection is the last member and so is destroyed first, which keeps the handler from
  // being connected while the flags it writes go away.
  signingIn_ = account_.StateChanged.connect([this](const AccountState& s) {
    if (s.kind == AccountState::Kind::SigningIn) {
      removalTold_ = false;  // a new sign-in may be told again
      removed_ = false;
    }
  });
}

void SignOuts::SignOut(bool keepKey, bool tellOthers) {
  hub_.Stop();
  account_.SignOut(keepKey, tellOthers);
  if (told_.accountChanged) told_.accountChanged();
}

void SignOuts::SignOutRemoved(const std::string& text) {
  // No lock across the sign-out: it stops the loop and the hub, whose threads may be on
  // their way here themselves.
  const bool wasIn = account_.Record().IsSignedIn();
  // A late report that finds the PC signed out leaves the flag alone, so an ordinary sign-out is
  // not marked as a removal.
  if (wasIn) removed_ = true;
  SignOut(false, false);
  // Both reports may have read wasIn as true. The first exchange gives false and tells the person;
  // the second gives true and stays silent.
  if (wasIn && !removalTold_.exchange(true) && told_.dataCleared) told_.dataCleared(text);
}

void SignOuts::SignOutAndTell(bool tell) {
  if (account_.Record().IsSignedIn()) {
    // The token and the device header are read before SignOut below, and the request is built
    // whole, so the background work needs nothing from the record afterwards.
    if (std::optional<std::string> token = account_.Tokens().HeldToken(0)) {
      Network::HttpRequest request;
      request.method = "POST";
      request.url = Endpoints::ApiBase() + SignOutPath;
      request.body = "{}";
      request.headers.emplace_back("Content-Type", AccountApi::MediaType);
      request.headers.emplace_back("Authorization", AccountApi::BearerScheme + *token);
      if (std::optional<std::string> device = account_.Record().DeviceHeaderValue()) request.headers.emplace_back(AccountApi::DeviceHeader, *device);
      work_.Run([this, request = std::move(request)]() mutable {
        Network::HttpResponse answer = account_.Api().SendOpen(std::move(request));
        Base::App::Log("cloud: the service was told of the sign-out, HTTP " + std::to_string(answer.status));
      });
    } else {
      Base::App::Log("cloud: signed out without a token to tell the service with");
    }
  }
  SignOut(false, !tell);
}

void SignOuts::TakeDeviceUpdate(const std::string& from, const nlohmann::json& device) {
  // Dropped before the compare below: a record without a device id would equal an empty sender,
  // and a null device would then sign this PC out.
  if (from.empty()) return;
  if (from == account_.Record().DeviceId() && !device.is_object()) {
    // This PC was removed from the account: sign out at once. Off the hub's thread, since
    // signing out stops the hub.
    Base::App::Log("cloud: the hub says this device was removed from the account");
    work_.Run([this] { SignOutRemoved(Base::Lang::Tr("이 기기가 계정에서 제거되었습니다.")); });
    return;
  }
  try {
    // Also reached for this PC's own id when the update carries an object, since the entry then
    // still exists.
    account_.Devices().RefreshDevices();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("cloud: device list after an update: ") + e.what());
  }
}

}  // namespace Pylonar::Cloud
