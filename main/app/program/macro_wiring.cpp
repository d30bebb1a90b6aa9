#include "main/app/program/macro_wiring.h"

#include "main/app/program/serve_wiring.h"

#include <QDesktopServices>
#include <QToolButton>
#include <QUrl>
#include <mutex>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/cloud/account/account.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/hosts/vault.h"
#include "main/macros/session/element_query.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/phone/link/phone_service.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/security/pin_lock.h"
#include "main/serve/desk/device_desk.h"
#include "main/serve/game_features/uia_host.h"
#include "main/serve/game_features/uia_reader.h"
#include "main/serve/windows/x_windows.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/split/key_combo.h"
#include "main/ui/split/key_combo_dialog.h"
#include "main/ui/tools/otp/screen_qr_ui.h"

namespace Pylonar {

namespace {

constexpr const char* ElementNoticeKind = "uia";

Cloud::CloudSync* SignedIn(const std::function<Cloud::CloudSync*()>& cloud) {
  Cloud::CloudSync* c = cloud ? cloud() : nullptr;
  return c && c->IsSignedIn() ? c : nullptr;
}

// The account's notes as they are at each call: signed out, nothing is stored or read.
class AccountNotesNow final : public Cloud::CloudNotes {
 public:
  explicit AccountNotesNow(std::function<Cloud::CloudSync*()> cloud) : cloud_(std::move(cloud)) {}
  void PutNote(const std::string& key, const nlohmann::json& note) override {
    Cloud::CloudSync* c = SignedIn(cloud_);
    if (!c) throw std::runtime_error("signed out");
    c->PutNote(key, note);
  }
  std::optional<nlohmann::json> GetNote(const std::string& key, const std::string& field, int64_t waitMs) override {
    Cloud::CloudSync* c = SignedIn(cloud_);
    return c ? c->GetNote(key, field, waitMs) : std::nullopt;
  }
  void DeleteNote(const std::string& key) override {
    if (Cloud::CloudSync* c = SignedIn(cloud_)) c->DeleteNote(key);
  }

 private:
  std::function<Cloud::CloudSync*()> cloud_;
};

// The consent question for a device that asks to read or use this PC's windows.
Companion::UiaChoice AskConsent(QWidget* owner, const std::string& deviceName) {
  using Companion::UiaChoice;
  const QString name = QString::fromStdString(deviceName);
  auto* m = new UI::Modal(owner, UI::Tr("창 원격 조작 요청"), name, QString::fromUtf8("\u2B1A"), std::nullopt, 520);
  m->setAttribute(Qt::WA_DeleteOnClose, false);
  m->SetContent(UI::Ui::Text(
      QString::fromStdString(Base::Lang::TrFormat(
          "{0}이(가) 이 PC의 창을 읽거나 조작하려고 합니다. 허락하면 그 기기가 창의 단추를 누르고 글자를 입력할 수 있습니다.",
          deviceName)),
      13, std::nullopt, std::nullopt, true));
  UiaChoice choice = UiaChoice::Deny;
  m->AddButton(UI::Tr("항상 거부"), false, [&choice] { choice = UiaChoice::AlwaysDeny; });
  m->AddButton(UI::Tr("거부"), false, [&choice] { choice = UiaChoice::Deny; });
  m->AddButton(UI::Tr("1시간 허용"), false, [&choice] { choice = UiaChoice::AllowHour; });
  m->AddButton(UI::Tr("항상 허용"), true, [&choice] { choice = UiaChoice::AlwaysAllow; });
  // Closed any other way, the answer is no.
  m->ShowModal();
  m->deleteLater();
  return choice;
}

}  // namespace

void StartElementHostOver(Link::MailboxTakers& mailbox, Cloud::CloudNotes* notes,
                          std::function<std::vector<Cloud::CloudDevice>()> devices, std::function<void()> refreshDevices,
                          std::function<bool()> defaultDesktop, std::function<QWidget*()> owner) {
  Companion::UiaHost::Parts parts;
  parts.notes = notes;
  parts.devices = std::move(devices);
  parts.refreshDevices = std::move(refreshDevices);
  parts.ask = [owner = std::move(owner)](const std::string& deviceName) {
    auto answer = UI::UiTimer::AskAndWait<Companion::UiaChoice>([owner, deviceName]() -> std::optional<Companion::UiaChoice> {
      return AskConsent(owner ? owner() : nullptr, deviceName);
    });
    return answer.value_or(Companion::UiaChoice::Deny);
  };
  parts.appLocked = [] { return Security::AppLock::Locked(); };
  parts.defaultDesktop = defaultDesktop ? std::move(defaultDesktop) : [] { return true; };
  parts.foregroundTitle = [] {
    namespace X = Companion::XWindows;
    X::Handle active = X::Active();
    return active ? X::Title(active) : std::string();
  };
  parts.notify = [](const std::string& title, const std::string& text) {
    Base::Notices::Post(ElementNoticeKind, title, text, "", "", "");
  };
  parts.query = &Companion::UiaReader::Query;
  parts.textAt = &Companion::UiaReader::TextAt;
  Companion::UiaHost::Start(std::move(parts));
  // The phone link's mailbox hands every request of another PC to the host.
  mailbox.uiaRequests.Set([](const std::string& key, const nlohmann::json& note) { Companion::UiaHost::Handle(key, note); });
  Base::App::Log("UI element host started");
}

ProgramElementHost::ProgramElementHost(std::function<QWidget*()> window, std::function<Cloud::CloudSync*()> cloud)
    : window_(std::move(window)), cloud_(std::move(cloud)), notes_(std::make_unique<AccountNotesNow>(cloud_)) {}

// The host this object started serves no more: nothing reaches its notes once it is gone.
ProgramElementHost::~ProgramElementHost() {
  std::lock_guard lock(mu_);
  if (!started_) return;
  if (auto mailbox = mailbox_.lock()) mailbox->uiaRequests.Set({});
  Companion::UiaHost::Stop();
}

void ProgramElementHost::Start(std::shared_ptr<Link::MailboxTakers> mailbox, std::function<bool()> defaultDesktop) {
  std::lock_guard lock(mu_);
  if (started_ || !mailbox) return;
  started_ = true;
  mailbox_ = mailbox;
  auto cloud = cloud_;
  StartElementHostOver(
      *mailbox, notes_.get(),
      [cloud] {
        Cloud::CloudSync* c = SignedIn(cloud);
        return c ? c->Devices() : std::vector<Cloud::CloudDevice>();
      },
      [cloud] {
        if (auto* link = dynamic_cast<Cloud::CloudLink*>(SignedIn(cloud))) link->CheckDevicesAgain();
      },
      std::move(defaultDesktop), window_);
  lockWatch_ = Security::AppLock::Changed.connect([] { Companion::UiaHost::OnLock(Security::AppLock::Locked()); });
  if (Cloud::CloudSync* c = cloud ? cloud() : nullptr)
    devicesWatch_ = c->DevicesChanged.connect([] { Companion::UiaHost::PruneLists(); });
}

ProgramMacros MakeProgramMacros(UI::MainWindow* main, std::function<Cloud::CloudSync*()> cloud) {
  // UI element steps: the account's other PCs, asked through the account's notes.
  MacroUi::ElementQuery::Account account;
  account.notes = [cloud]() -> Cloud::CloudNotes* {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c && c->IsSignedIn() ? c : nullptr;
  };
  account.devices = [cloud] {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c && c->IsSignedIn() ? c->Devices() : std::vector<Cloud::CloudDevice>();
  };
  account.selfId = [cloud] {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c ? c->DeviceId() : std::string();
  };
  account.selfName = [cloud] {
    auto* link = dynamic_cast<Cloud::CloudLink*>(cloud ? cloud() : nullptr);
    return link ? link->Acct().Registration().DeviceName() : std::string();
  };
  MacroUi::Neighbours windows;
  MacroUi::ElementQuery::AddTo(windows, account);
  windows.askKey = [](QWidget* owner) -> std::optional<MacroUi::Neighbours::Key> {
    auto r = UI::KeyComboDialog::Show(owner, false);
    if (!r.Ok || !r.Keys) return std::nullopt;
    UI::KeyCombo c = UI::KeyCombos::Parse(*r.Keys);
    if (!c.HasValue) return std::nullopt;
    return MacroUi::Neighbours::Key{static_cast<int32_t>(c.Key), c.Ctrl, c.Alt, c.Shift, c.Win};
  };
  windows.rdpHosts = [] {
    std::vector<MacroUi::Neighbours::Target> out;
    if (Hosts::Vault* vault = Base::Platform::Vault())
      for (const Hosts::Host& h : vault->Hosts())
        out.push_back({h.Id, h.Title(), UI::Ui::HostGlyph(h), UI::Ui::HostTone(h), h.Protocol == Hosts::Protocol::RDP});
    return out;
  };
  QPointer<UI::MainWindow> window(main);
  windows.makeQrPane = [window](UI::Modal* owner, QImage frame, std::function<void(int)> count) {
    UI::ScreenQrUi::Neighbours neighbours;
    neighbours.Notify = [window](const QString& text, const QString& glyph, int ms) {
      if (window) window->Notify(text, glyph, std::nullopt, ms);
    };
    neighbours.OpenLink = [](const std::string& link) {
      return QDesktopServices::openUrl(QUrl(QString::fromStdString(link)));
    };
    // The session's frame is read by the RDP surface's QR reader.
    auto pane = UI::ScreenQrUi::MakePane(owner, std::move(neighbours), std::move(frame), std::move(count),
                                         [](const QImage& picture) { return Rdp::SurfaceReading::ReadQr(picture); });
    return MacroUi::Neighbours::QrPane{pane.Control, pane.ReadButton, pane.Read};
  };
  Rdp::MacroRun::Neighbours runs;
  runs.askElement = MacroUi::ElementQuery::PlayerAsk(std::move(account));
  return {MacroUi::RdpMacros(std::move(windows)), std::move(runs)};
}

void WireMacros(UI::MainWindow* main, const MacroUi::RdpMacros& windows) {
  MacroUi::StartScheduler(main, [windows] { return windows.OpenSessions(); });
}

}  // namespace Pylonar
