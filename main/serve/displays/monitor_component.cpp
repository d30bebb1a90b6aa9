#include "main/serve/displays/monitor_component.h"

#include <filesystem>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/input/elevated.h"
#include "main/service_link/secure_service.h"

namespace Pylonar::Companion::Displays {

namespace {

using VM = Displays::VirtualMonitor;

class OpenDisplay final : public VirtualDisplay {
 public:
  explicit OpenDisplay(std::shared_ptr<VM> vm) : vm_(std::move(vm)) {}
  ~OpenDisplay() override { Dispose(); }
  bool ApplyMode(int width, int height, std::string& error) override { return vm_ && vm_->ApplyMode(width, height, error, 0); }
  std::shared_ptr<ShadowLink> Link() override { return nullptr; }
  void Dispose() override {
    if (auto vm = std::move(vm_)) vm->Dispose();
  }

 private:
  std::shared_ptr<VM> vm_;
};

}  // namespace

bool MonitorComponent::IsAvailable() { return displays_->IsAvailable(); }

std::optional<std::string> MonitorComponent::InstallDriver(bool install) {
  using Base::Lang;
  try {
    if (install == displays_->IsAvailable()) return std::nullopt;
    // Both ways run the copy beside this program, checked against its digest: the installed
    // copy is never started without a check.
    const std::filesystem::path exe = ServiceLink::SecureService::BesidePath(service_);
    if (!std::filesystem::exists(exe)) return Lang::Tr("서비스 프로그램을 찾을 수 없습니다.");
    const int64_t r = Elevated::Run(exe.string(), {install ? "vdd-install" : "vdd-uninstall"},
                                    ServiceLink::SecureService::ExpectedDigest(service_), InstallTimeoutMs, true, launcher_);
    if (!Elevated::Started(r)) return Lang::Tr("서비스 프로그램을 관리자 권한으로 시작하지 못했습니다.");
    const int32_t code = Elevated::ExitCode(r);
    Base::App::Log("virtual display driver " + std::string(install ? "install" : "removal") + ": exit " +
                   std::to_string(code));
    if (displays_->IsAvailable() == install) return std::nullopt;
    if (code == 5) return Lang::Tr("관리자 권한이 거부되었습니다.");
    if (code == 6) return Lang::Tr("이 시스템에는 설치할 가상 디스플레이 드라이버가 없습니다.");
    return Lang::TrFormat("가상 디스플레이 드라이버 작업이 실패했습니다 (코드 {0}).", code);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("virtual display driver: ") + e.what());
    return Base::Lang::Tr("가상 디스플레이 드라이버 작업이 실패했습니다.");
  }
}

std::unique_ptr<VirtualDisplay> MonitorComponent::Open(int width, int height, int rate, std::function<bool()> keep,
                                                       int dpi, int flag) {
  auto vm = displays_->Open(width, height, rate, std::move(keep), dpi, flag != 0);
  if (!vm) return nullptr;
  return std::make_unique<OpenDisplay>(std::move(vm));
}

}  // namespace Pylonar::Companion::Displays
