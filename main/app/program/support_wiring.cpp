/*
 * Builds the callbacks through which a helper's support session reaches the cloud account, and
 * wraps a session factory so that a device's screen opens in a support tab. The callbacks look the
 * account up anew at each call, so a later sign-in or sign-out takes effect without building them
 * again. Those that act on the account share one check that throws when signed out, while those
 * that only ask about it answer false or empty text.
 */
#include "main/app/program/support_wiring.h"

#include "main/app/program/support_tab_wiring.h"

#include <stdexcept>

#include "main/base/lang.h"
#include "main/cloud/account/account.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/remote/support/helper_peer.h"
#include "main/remote/support/support_helper.h"
#include "main/network/http_client.h"
#include "main/sessions/session_kinds.h"

namespace Pylonar {

namespace {

// A token that stays valid for this long is sent as it is; else a fresh one is asked for.
constexpr int64_t TokenMarginMs = 60000;

// The cast yields null both for a null `cloud` and for one that is not a CloudLink, so these cases
// and a signed-out link all end in the same exception, its text translated for the user.
Cloud::CloudLink& SignedIn(Cloud::CloudSync* cloud) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link || !link->IsSignedIn()) throw std::runtime_error(Base::Lang::Tr("로그인이 필요합니다."));
  return *link;
}

class SupportViews final : public UI::SessionFactory {
 public:
  SupportViews(std::shared_ptr<UI::SessionFactory> inner, std::shared_ptr<const TabPlace> place,
               Companion::SupportHelper::Neighbours helper)
      : inner_(std::move(inner)), place_(std::move(place)), helper_(std::move(helper)) {}
  std::unique_ptr<UI::ISessionView> MakeRdp(const Hosts::Host& host, std::optional<std::string> password,
                                            std::optional<Link::Peer> device) override {
    return inner_->MakeRdp(host, std::move(password), std::move(device));
  }
  std::unique_ptr<UI::ISessionView> MakeVnc(const Hosts::Host& host, std::optional<std::string> password,
                                            UI::SshPasswords files) override {
    return inner_->MakeVnc(host, std::move(password), std::move(files));
  }
  std::unique_ptr<UI::ISessionView> MakeSsh(const Hosts::Host& host, UI::SshPasswords passwords) override {
    return inner_->MakeSsh(host, std::move(passwords));
  }
  // The one kind of view not passed on: the inner factory is never asked for a screen.
  std::unique_ptr<UI::ISessionView> MakeScreen(const std::string& deviceId, const std::string& title) override {
    return MakeSupportDeviceTab(place_, helper_, deviceId, title);
  }

 private:
  // Called without a null check, so it must be set.
  std::shared_ptr<UI::SessionFactory> inner_;
  // Shared rather than copied, so a window filled in after this factory is made is still seen by
  // the tabs.
  const std::shared_ptr<const TabPlace> place_;
  const Companion::SupportHelper::Neighbours helper_;
};

}  // namespace

Companion::SupportHelper::Neighbours AddSupportHelper(Cloud::CloudSync* cloud) {
  // The lambdas below keep the bare `cloud` pointer, which must therefore outlive every copy of
  // `n`.
  Companion::SupportHelper::Neighbours n;
  n.authorize = [cloud](Network::HttpRequest& request) {
    // Checked first, so a signed-out call throws before the request gets a header.
    Cloud::CloudLink& link = SignedIn(cloud);
    request.headers.emplace_back("Authorization", std::string(Cloud::AccountApi::BearerScheme) + link.Acct().Tokens().Token(TokenMarginMs));
    link.Acct().Api().Authorize(request);
  };
  n.signedIn = [cloud] {
    auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
    return link && link->IsSignedIn();
  };
  // Needs no sign-in, only a `cloud` that is not null.
  n.deviceId = [cloud] { return cloud ? cloud->DeviceId() : std::string(); };
  n.name = [cloud] {
    auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
    return link && link->IsSignedIn() ? link->Acct().Record().AccountName() : std::string();
  };
  n.putNote = [cloud](const std::string& key, const nlohmann::json& note) { SignedIn(cloud).PutNote(key, note); };
  n.getNote = [cloud](const std::string& key, const std::string& field, int64_t waitMs) {
    return SignedIn(cloud).GetNote(key, field, waitMs);
  };
  n.deleteNote = [cloud](const std::string& key) { SignedIn(cloud).DeleteNote(key); };
  n.newPeer = Companion::RtcHelperPeers();
  return n;
}

std::shared_ptr<UI::SessionFactory> WithSupportViews(std::shared_ptr<UI::SessionFactory> views,
                                                     std::shared_ptr<const TabPlace> place,
                                                     Companion::SupportHelper::Neighbours helper) {
  return std::make_shared<SupportViews>(std::move(views), std::move(place), std::move(helper));
}

}  // namespace Pylonar
