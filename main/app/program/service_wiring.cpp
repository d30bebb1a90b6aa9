#include "main/serve/displays/monitor_component.h"
#include "main/serve/displays/pc_displays.h"
#include "main/app/program/service_wiring.h"

#include "main/link/request_table.h"
#include "main/link/messages.h"
#include "main/link/requests.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/service_link/keep_awake.h"
#include "main/service_link/remote_asks.h"
#include "main/service_link/secure_service.h"
#include "main/usb/usb_ip_host.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_recv_rules.h"
#include "main/usb/usb_share_service.h"

#include <QPointer>

#include "main/base/notices.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/service_link/rdp_protect.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"

namespace Pylonar {

namespace {

class ProgramServiceLink final : public Companion::ServiceLink {
 public:
  explicit ProgramServiceLink(std::shared_ptr<RdpHost::PylonarRdp> host) : host_(std::move(host)) {
    changed_ = host_->Changed.connect([this](bool running, const std::string& name) { RdpStatusChanged(running, name); });
    installed_ = ::Pylonar::ServiceLink::SecureService::Changed().connect([host = host_] { host->ShadowChanged(); });
  }
  ~ProgramServiceLink() override {
    changed_.disconnect();
    installed_.disconnect();
    host_->Shutdown();
  }

  // No exit guard, protection client or WebClient on this system yet.
  void StartExitGuard() override {}
  void StartHealthTimer() override { ::Pylonar::ServiceLink::SecureService::StartHealthWatch(); }
  bool IsInstalled() override { return ::Pylonar::ServiceLink::SecureService::IsInstalled(); }
  bool RdpRequest(const Companion::LinkChannel& link, const nlohmann::json& request) override {
    return link && host_->Handle(link, request);
  }
  bool RdpUsable() override { return host_->IsAvailable(); }
  void StopRdp() override { host_->StopAll(); }
  // The RemoteApp question is not asked here: the device hears what it heard before.
  nlohmann::json RemoteAppAnswer(const std::string&) override {
    return Link::PylonarLink::ErrorReply(Link::Msg::UnknownRequest);
  }
  void StartProtect(std::function<void(const std::string&)>) override {}
  bool StartWebClient() override { return false; }
  bool UsbipdFound() override { return Usb::UsbIpShare::FindUsbipd().has_value(); }
  bool UsbShareable(const std::string& peer) override { return Usb::UsbRecvRules::SenderAllowed(peer); }
  bool SetStorageTuning(int vendor, int product, bool on, int size) override {
    return usb_.Tune(vendor, product, on, size);
  }
  bool StartUsbShare() override { return usb_.UnbindAll(); }

 private:
  std::shared_ptr<RdpHost::PylonarRdp> host_;
  // The service's USB requests: the storage tuning's counts and the unbinding at start.
  Usb::UsbShareService usb_;
  boost::signals2::connection changed_, installed_;
};

}  // namespace

std::shared_ptr<Companion::ServiceLink> MakeServiceLink(std::shared_ptr<RdpHost::PylonarRdp> host) {
  return std::make_shared<ProgramServiceLink>(std::move(host));
}

std::shared_ptr<Usb::UsbIpHost> MakeUsbReceiving() {
  struct Receiving {
    Usb::UsbShareService service;
    Usb::UsbIpHost host{Usb::UsbIpHost::Neighbours{}, &service};
  };
  auto receiving = std::make_shared<Receiving>();
  return std::shared_ptr<Usb::UsbIpHost>(receiving, &receiving->host);
}

bool ProgramRdpHost::Connected() const {
  std::shared_ptr<RdpHost::PylonarRdp> host;
  {
    std::lock_guard lock(mu_);
    host = host_.lock();
  }
  return host && host->HasConnections();
}

void ProgramRdpHost::Made(std::weak_ptr<RdpHost::PylonarRdp> host) {
  std::lock_guard lock(mu_);
  host_ = std::move(host);
}

// This desktop has no RemoteApp allow value: with no neighbours every ask is answered with the
// error that says so.
void ServeRemoteAppAsks(Link::PylonarLink::RequestTable& requests) {
  requests.SetIfNone(Link::Msg::RemoteAppAsk, [](const auto& ch, const auto&) {
    Link::PylonarLink::SendJson(*ch, ServiceLink::RemoteAppAllowAsk::Handle({}, ch->PeerName()));
    return true;
  });
}

ServiceLink::ConsoleGuard::UsbReceiving ConsoleGuardUsb(std::weak_ptr<Usb::UsbIpHost> usb) {
  return {[usb] {
            auto side = usb.lock();
            return side && side->IsReceiving();
          },
          [usb] {
            auto side = usb.lock();
            return side ? side->RelayChanges() : 0u;
          }};
}

void AddServiceLink(Neighbours& n, std::shared_ptr<Usb::UsbIpHost> usb, std::shared_ptr<ServiceLink::ConsoleGuard> guard,
                    const std::shared_ptr<ProgramRdpHost>& made) {
  if (!n.requests) n.requests = std::make_shared<Link::PylonarLink::RequestTable>();
  // The device link's USB requests reach the receiving side.
  if (usb)
    n.requests->SetIfNone(Link::Msg::UsbShare, [usb](const auto& ch, const auto& request) {
      return usb->Handle(ch, request);
    });
  n.usbReceiver = std::move(usb);
  ServeRemoteAppAsks(*n.requests);
  // The RDP host opens its virtual display through the program's virtual monitor.
  if (!n.displays) n.displays = Companion::Displays::PcDisplays::Make();
  // The RDP host's sessions and the streams keep this PC awake through one hold.
  if (!n.keepAwake) n.keepAwake = std::make_shared<ServiceLink::PowerRequest>();
  auto host = std::make_shared<RdpHost::PylonarRdp>(
      RdpHost::MakeNeighbours(std::make_shared<Companion::Displays::MonitorComponent>(n.displays), guard, n.keepAwake));
  n.consoleGuard = std::move(guard);
  if (made) made->Made(host);
  n.service = MakeServiceLink(host);
}

std::shared_ptr<ServiceLink::RdpProtect::Running> StartProtection(UI::MainWindow* window, Cloud::CloudSync* cloud) {
  using ServiceLink::RdpProtect;
  auto* link = dynamic_cast<Cloud::CloudLink*>(cloud);
  RdpProtect::Neighbours h;
  h.installed = [] { return ServiceLink::SecureService::IsInstalled(); };
  h.readStatus = [] { return RdpProtect::ReadStatus(); };
  h.hasNotice = [](const std::string& key) {
    for (const auto& n : Base::Notices::All())
      if (n.Key == key) return true;
    return false;
  };
  h.postNotice = [](const std::string& key, const std::string& title, const std::string& text,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
    Base::Notices::Post(RdpProtect::NoticeKind, title, text, "", "", key, Base::Notices::MakeActions(rows));
  };
  h.notify = [w = QPointer<UI::MainWindow>(window)](const std::string& text) {
    UI::UiTimer::Post([w, text] {
      if (w) w->Notify(QString::fromStdString(text), UI::ToastHost::WarningGlyph(), std::nullopt, Boot::ProtectNoticeMs);
    });
  };
  h.country = [link](const std::string& address) { return link ? link->BlockedCountry(address) : std::string(); };
  h.tellBlocked = [link](int32_t count, const std::string& address, const std::string& duration,
                         const std::string& country, int64_t lastS, int64_t failures, const std::string& users) {
    std::string detail = failures > 0 ? std::to_string(failures) + (users.empty() ? "" : " / " + users) : users;
    return link && link->TellBlocked(count, address, duration, country, lastS * 1000, detail);
  };
  return RdpProtect::Start(std::move(h));
}

}  // namespace Pylonar
