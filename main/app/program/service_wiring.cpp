#include "main/companion/displays/monitor_component.h"
#include "main/app/program/service_wiring.h"

#include "main/link/messages.h"
#include "main/link/requests.h"
#include "main/rdphost/pylonar_rdp.h"
#include "main/service_link/secure_service.h"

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

  // No exit guard, protection client, WebClient or USB sharing on this system yet.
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
  bool UsbipdFound() override { return false; }
  bool UsbShareable(const std::string&) override { return true; }
  bool SetStorageTuning(int, int, bool, int) override { return false; }
  bool StartUsbShare() override { return false; }

 private:
  std::shared_ptr<RdpHost::PylonarRdp> host_;
  boost::signals2::connection changed_, installed_;
};

}  // namespace

std::shared_ptr<Companion::ServiceLink> MakeServiceLink(std::shared_ptr<RdpHost::PylonarRdp> host) {
  return std::make_shared<ProgramServiceLink>(std::move(host));
}

void AddServiceLink(Neighbours& n) {
  // The RDP host opens its virtual display through the program's virtual monitor.
  n.service = MakeServiceLink(std::make_shared<RdpHost::PylonarRdp>(
      RdpHost::MakeNeighbours(std::make_shared<Companion::Displays::MonitorComponent>())));
}

}  // namespace Pylonar
