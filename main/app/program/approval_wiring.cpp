#include "main/app/program/approval_wiring.h"

#include "main/app/program/cloud_wiring.h"
#include "main/app/program/key_wiring.h"

#include <chrono>
#include <thread>

#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/cloud/account/signin.h"
#include "main/cloud/approval/device_approval.h"
#include "main/cloud/keys/account_keys.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/approval/qr_login_window.h"
#include "main/ui/identity/local_checks.h"
#include "main/ui/keys/key_windows.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar {

ProgramAccounts::ProgramAccounts() : keyWindows(std::make_shared<UI::KeyWindows>()) {}
// The key windows' account reads the approval account: it goes first.
ProgramAccounts::~ProgramAccounts() {
  keys.reset();
  sync.reset();
  approvals.reset();
}

ProgramApprovalAccount::ProgramApprovalAccount(Cloud::CloudLink& link) : link_(link) {
  connections_.emplace_back(link.DevicesChanged.connect([this] { DevicesChanged(); }));
  connections_.emplace_back(link.HubSaid.connect([this](const std::string& id, bool flag) { HubSaid(id, flag); }));
}

ProgramApprovalAccount::~ProgramApprovalAccount() = default;

bool ProgramApprovalAccount::IsSignedIn() { return link_.IsSignedIn(); }
std::string ProgramApprovalAccount::AccountName() { return link_.Acct().Record().AccountName(); }
int64_t ProgramApprovalAccount::ClockOffset() { return link_.ClockOffset(); }
std::vector<ProgramApprovalAccount::Device> ProgramApprovalAccount::Devices() { return link_.Devices(); }

void ProgramApprovalAccount::RefreshDevices(std::function<void()> done) {
  link_.RunInBackground([this, done = std::move(done)] {
    try {
      link_.Acct().Devices().RefreshDevices();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the device list was not read: ") + e.what());
    }
    if (done) done();
  });
}

std::map<std::string, std::string> ProgramApprovalAccount::RecentNames() { return link_.RecentNames(); }

bool ProgramApprovalAccount::NeedsCodes(const Device& device) {
  return link_.Keys().E2eOn() && !device.Approved && device.Kind != UI::ApprovalDialog::SpecialKind &&
         device.Id != link_.DeviceId();
}

void ProgramApprovalAccount::Approve(const std::string& id, bool allow, bool temporary, std::function<void(Error)> done) {
  link_.RunInBackground([this, id, allow, temporary, done = std::move(done)] { done(link_.Approve(id, allow, temporary)); });
}

std::string ProgramApprovalAccount::Explain(const std::string& id, bool allowed) { return link_.Explain(id, allowed); }
bool ProgramApprovalAccount::IsHeld(const std::string& id) { return link_.Approval().Held(id) != nullptr; }

void ProgramApprovalAccount::ShowHeld(const std::string& id, std::function<void(std::optional<bool>)> done) {
  link_.RunInBackground([this, id, done = std::move(done)] {
    std::optional<bool> shown;
    try {
      shown = link_.Approval().ShowHeld(id);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the held hand-over was not shown: ") + e.what());
    }
    done(shown);
  });
}

void ProgramApprovalAccount::SasRun(const std::string& id, std::function<void(const UI::ApprovalSasView&)> report,
                                    std::shared_ptr<UI::ApprovalSasControl> control) {
  link_.RunInBackground([this, id, report = std::move(report), control] {
    Cloud::KeyCompareHolder::SasGo go;
    auto stop = Cloud::KeyStop::New();
    std::atomic<bool> ended{false};
    // The dialog's start signal and stop reach the comparison run through its own signal.
    std::thread bridge([&] {
      uint64_t seen = 0;
      while (!ended.load()) {
        if (control->cancelled.load()) {
          stop->Cancel();
          break;
        }
        if (control->started.load()) go.Started = true;
        uint64_t fired = control->fired.load();
        if (fired != seen) {
          seen = fired;
          go.Fire();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    try {
      link_.Keys().Holder().SasRun(
          id,
          [&report](const Cloud::KeyCompareHolder::SasView& v) {
            report({static_cast<UI::ApprovalSasView::Step>(v.Step), v.Code, v.Message, v.Flag});
          },
          go, stop);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("cloud: the comparison ended: ") + e.what());
      report({UI::ApprovalSasView::Step::Failed, "", Base::Lang::Tr("계정 서비스에 연결하지 못했습니다. 잠시 후 다시 시도하세요."), false});
    }
    ended = true;
    bridge.join();
  });
}

void ProgramApprovalAccount::QrSignIn(std::function<void(const UI::QrLoginStep&)> step,
                                      std::shared_ptr<std::atomic<bool>> cancelled) {
  link_.RunInBackground([this, step = std::move(step), cancelled] {
    using K = UI::QrLoginStep::Kind;
    link_.SignInFlow().QrSignIn(
        [&step](const Cloud::QrLoginStep& s) {
          UI::QrLoginStep out;
          out.kind = s.kind == Cloud::QrLoginStep::Show      ? K::Show
                     : s.kind == Cloud::QrLoginStep::Scanned ? K::Scanned
                     : s.kind == Cloud::QrLoginStep::Denied  ? K::Denied
                     : s.kind == Cloud::QrLoginStep::Expired ? K::Expired
                     : s.kind == Cloud::QrLoginStep::Error   ? K::Error
                     : s.kind == Cloud::QrLoginStep::Done    ? K::Done
                                                             : K::Other;
          out.payload = s.payload;
          out.code = s.displayCode;
          out.expires = s.expiry;
          out.message = s.message;
          step(out);
        },
        [cancelled] { return cancelled->load(); });
  });
}

void AttachApprovalWindows(UI::MainWindow* window, Cloud::CloudLink* link, ApprovalToast toast,
                           UI::ApprovalDialog& approvals, ProgramAccounts& accounts) {
  if (!window || !link) return;
  accounts.approvals = std::make_unique<ProgramApprovalAccount>(*link);
  UI::ApprovalDialog::Services s;
  s.account = accounts.approvals.get();
  // Allowing a device confirms the person first: the biometric check, else the app PIN, else
  // the login password.
  s.presence = &UI::LocalChecks::Program();
  s.toast = [toast = std::move(toast)](const QString& title, const QString& text, std::function<void()> click,
                                       std::function<void()> decline, std::function<void()> allow) -> std::function<void()> {
    // Its click brings the window; Decline and Allow open the dialog with that answer chosen.
    return toast ? toast(title, text, std::move(click), std::move(decline), std::move(allow)) : std::function<void()>();
  };
  s.notify = [](QWidget* owner, const QString& text, const QString& glyph, int ms) {
    if (auto* w = dynamic_cast<UI::MainWindow*>(owner ? owner->window() : nullptr)) w->Notify(text, glyph, std::nullopt, ms);
  };
  s.bringToFront = [](QWidget* owner) {
    if (auto* w = dynamic_cast<UI::MainWindow*>(owner ? owner->window() : nullptr)) w->BringToFront();
  };
  approvals.Use() = std::move(s);
}

void OpenQrSignIn(UI::MainWindow* window, const ProgramAccounts& accounts) {
  if (window && accounts.approvals) UI::QrLoginWindow::Show(window, accounts.approvals.get());
}

}  // namespace Pylonar
