#include "main/app/program/phone_wiring.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

#include "main/app/program/boot.h"
#include "main/base/app.h"
#include "main/cloud/account/account.h"
#include "main/cloud/approval/link_secrets.h"
#include "main/cloud/hub/hub_calls.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/cloud/services/account_notes.h"
#include "main/instance/idle.h"
#include "main/rdp/session/routes.h"
#include "main/serve/windows/program_list.h"
#include "platform/usbip/tcp_table.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar {

namespace {

using Json = nlohmann::json;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// What the phone link asks of the program's account.
class ProgramPhoneAccount final : public Link::PhoneAccount {
 public:
  explicit ProgramPhoneAccount(Cloud::CloudLink& link) : link_(link), notes_(&link.Acct()) {
    watches_.emplace_back(link.StateChanged.connect([this](int) { StateChanged(); }));
    watches_.emplace_back(link.AccountChanged.connect([this] { StateChanged(); }));
    watches_.emplace_back(link.Secrets().LinkSecretChanged.connect([this] { LinkSecretChanged(); }));
  }

  bool CanLink() override {
    if (!link_.IsSignedIn()) return false;
    const auto state = link_.CurrentState();
    return state != Cloud::CloudAccount::State::WaitingApproval && state != Cloud::CloudAccount::State::TooManyDevices;
  }
  std::string DeviceId() override { return link_.DeviceId(); }
  std::string DeviceName() override { return link_.Acct().DeviceName(); }
  std::optional<std::vector<uint8_t>> LinkSecret() override {
    auto s = link_.Secrets().LinkSecret();
    return s ? std::optional(Bytes(*s)) : std::nullopt;
  }
  std::optional<std::vector<uint8_t>> ReloadLinkSecret() override {
    auto s = link_.Secrets().ReloadLinkSecret();
    return s ? std::optional(Bytes(*s)) : std::nullopt;
  }
  std::vector<Link::Peer> Devices() override {
    std::vector<Link::Peer> out;
    for (const auto& entry : link_.Secrets().Links())
      if (auto p = Link::PhoneService::PeerOfLink(entry)) out.push_back(std::move(*p));
    return out;
  }
  bool HasDevice(const std::string& id) override {
    for (const auto& d : link_.Devices())
      if (d.Id == id) return true;
    return link_.Secrets().Snapshot().count(id) > 0;
  }
  void AnnounceLink(const Json& link) override {
    const std::string id = DeviceId();
    if (id.empty()) return;
    Json body = {{"deviceId", id}, {"kind", Link::PhoneService::PcKind}, {"name", DeviceName()}, {"link", link}};
    link_.Acct().Hub("PUT", std::string(Cloud::LinkSecrets::LinksPath) + "/" + id, &body);
  }
  Cloud::CloudNotes& Notes() override { return link_; }
  std::vector<std::pair<std::string, Json>> NotesFor(const std::string& deviceId) override {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& listed : notes_.NotesFor(deviceId)) {
      auto field = listed.fields.find(Cloud::CloudLink::NoteField);
      if (field == listed.fields.end()) continue;
      Json note = Json::parse(field->second, nullptr, false);
      if (note.is_object()) out.emplace_back(listed.name, std::move(note));
    }
    return out;
  }
  Json RelayIce() override { return Cloud::HubCalls::RelayIce(link_.Acct(), 0); }

 private:
  Cloud::CloudLink& link_;
  Cloud::AccountNotes notes_;
  std::vector<boost::signals2::scoped_connection> watches_;
};

std::mutex& ProgramMu() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::weak_ptr<Link::PhoneService>& ProgramWeak() {
  static auto* p = new std::weak_ptr<Link::PhoneService>;
  return *p;
}

}  // namespace

std::optional<std::string> ProgramLinkId(Cloud::CloudSync* cloud) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link) return std::nullopt;
  auto secret = link->Secrets().LinkSecret();
  if (!secret) return std::nullopt;
  return Link::PylonarLink::DeriveHex(Bytes(*secret));
}

std::shared_ptr<Link::PhoneService> MakeProgramPhoneLink(Cloud::CloudSync* cloud) {
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  if (!link) return nullptr;
  Link::PhoneService::Neighbours n;
  n.account = std::make_shared<ProgramPhoneAccount>(*link);
  n.idleMs = [] { return Idle::Milliseconds(); };
  const bool quiet = TestPhoneLinkQuiet && TestPhoneLinkQuiet();
  n.discovery = !quiet;
  n.keepRelays = !quiet;
  if (quiet) {
    // Neither the router nor the address echo is asked.
    n.mapPort = [](uint16_t, const std::string&) { return std::optional<std::string>(); };
    n.echo = [] { return std::optional<std::string>(); };
    n.unmap = [] {};
  }
  n.receiver.openFolder = [](const std::filesystem::path& folder) {
    UI::UiTimer::Post([folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string()))); });
  };
  n.foregroundProgram = [] { return Companion::ProgramList::ForegroundProcess(); };
  // A home tunnel's loopback port serves this user's programs only.
  n.tunnelCaller = [](uint16_t callerPort, uint16_t tunnelPort) {
    auto socket = Sys::TcpConnection(callerPort, tunnelPort);
    return socket && socket->uid == ::geteuid();
  };
  auto service = std::make_shared<Link::PhoneService>(std::move(n));
  {
    std::lock_guard lock(ProgramMu());
    ProgramWeak() = service;
  }
  // The RDP view reaches hosts behind another PC of the account through its home tunnels.
  using Relay = Rdp::PhoneRelay;
  Relay::LivePeers.Set([]() -> std::optional<std::vector<Link::Peer>> {
    auto phone = ProgramPhoneLink();
    return phone ? phone->ReachablePeers() : std::nullopt;
  });
  Relay::RelayPort.Set([](const Link::Peer& pc, const std::string& host, int32_t port) -> std::optional<int32_t> {
    auto phone = ProgramPhoneLink();
    if (!phone) return std::nullopt;
    try {
      return phone->HomeTunnel(pc, host, port);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Phone link: no home tunnel: ") + e.what());
      return std::nullopt;
    }
  });
  Relay::FindByName.Set([](const std::string& name) -> std::optional<Link::Peer> {
    auto phone = ProgramPhoneLink();
    return phone ? phone->FindByName(name) : std::nullopt;
  });
  Relay::IsRelayPort.Set([](int32_t port) {
    auto phone = ProgramPhoneLink();
    return phone && phone->IsTunnelPort(port);
  });
  return service;
}

std::shared_ptr<Link::PhoneService> ProgramPhoneLink() {
  std::lock_guard lock(ProgramMu());
  return ProgramWeak().lock();
}

void AddPhoneLink(Neighbours& n) {
  n.phone = [](Cloud::CloudSync* cloud) -> std::shared_ptr<Link::PhoneLinkService> { return MakeProgramPhoneLink(cloud); };
}

}  // namespace Pylonar
