// The approval windows on a real X display for a person to look at, against an account set by
// hand: the approval dialog for a PC (with the comparison code shown), the one for a browser
// session, the list of phone unlock requests and the QR sign-in window. Each is grabbed from
// the screen into <folder>/<name>.png.
#include <functional>

#include "main/ui/approval/approval_dialog.h"
#include "main/ui/approval/qr_login_window.h"
#include "main/ui/approval/recording_approval_account.h"
#include "main/ui/approval/unlock_approval.h"
#include "main/kit/demo_support.h"
#include "main/kit/modal.h"
#include "platform/clock.h"

using namespace Pylonar;
using Step = UI::ApprovalSasView::Step;

int main(int argc, char** argv) {
  Tests::DemoApp demo(argc, argv);
  if (!demo.HasFolder()) return 2;
  Tests::RecordingApprovalAccount acc;
  acc.needsCodes = true;
  UI::ApprovalDialog::Services services;
  services.account = &acc;
  UI::ApprovalDialog approvals(std::move(services));

  QWidget owner;
  owner.resize(1000, 720);
  owner.setWindowTitle("Pylonar");
  owner.show();
  auto shoot = [&](const char* name, std::function<void(UI::Modal*)> then) { demo.ShootNextDialog(name, then); };

  Cloud::CloudDevice pc;
  pc.Id = "7f3a9c21-office";
  pc.Name = "Office laptop";
  pc.Model = "linux-pc";
  pc.Detail = "Debian 12 \u00b7 Seoul";
  pc.Kind = "pc";
  pc.ExpiresAt = Sys::UnixMs() + 600'000;
  acc.devices = {pc};
  shoot("approval-pc", [&](UI::Modal*) {
    if (acc.sasReport) acc.sasReport({Step::CodeReady, "482 915", "", false});
  });
  approvals.Ask(&owner, pc, &owner);

  Cloud::CloudDevice web;
  web.Id = "web-51";
  web.Name = "Chrome on a Mac";
  web.Kind = "web";
  web.Where = "Pixel 8";
  shoot("approval-web", {});
  approvals.Ask(&owner, web, &owner);

  acc.recent = {{"phone-a", "Pixel 8"}, {"phone-b", "Galaxy S24"}};
  shoot("unlock-list", {});
  UI::UnlockApproval::Hook(&owner, &acc);
  UI::UnlockApproval::AskMany({"phone-a", "phone-b"});

  shoot("qr-sign-in", [&](UI::Modal*) {
    if (acc.qrStep) acc.qrStep({UI::QrLoginStep::Kind::Show, "pylonar://pair/Q7T2-M8KD-ZP4R", "Q7T2M8KD", 0, ""});
  });
  UI::QrLoginWindow::Show(&owner, &acc);
  UI::UnlockApproval::Reset();
  return 0;
}
