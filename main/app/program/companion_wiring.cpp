/*
 * Connects the companion host to the desktop program through hooks held in static members.
 * AddCompanionHost stores two functions in the shared Neighbours: one installs the hooks on its
 * first run, then renews the sign-in check and refreshes the host; the other sends every device a
 * stop. AddLinkServices passes both on, so it comes after AddCompanionHost.
 */
#include "main/app/program/companion_wiring.h"

#include <memory>

#include <QVBoxLayout>

#include "main/app/program/link_services.h"
#include "main/companion/desk/device_desk.h"
#include "main/companion/host/device_session.h"
#include "main/phone/phone_link.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar {

using Companion::CompanionHost;

// Returns without waiting for an answer; the caller keeps the returned function to take the prompt
// down, for instance once pairing has ended elsewhere.
std::function<void()> ShowPairingPrompt(QWidget* owner, const std::string& title, const std::string& subtitle,
                                        const std::string& code, const std::string& button,
                                        std::function<void()> refuse) {
  auto* modal = new UI::Modal(owner, QString::fromStdString(title), QString::fromStdString(subtitle), UI::Ui::DesktopGlyph);
  modal->setAttribute(Qt::WA_DeleteOnClose);
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 12, 0, 12);
  auto* digits = UI::Ui::Text(QString::fromStdString(code), 34, std::nullopt, 700);
  digits->setAlignment(Qt::AlignHCenter);
  digits->setObjectName("pairing-code");
  v->addWidget(digits);
  modal->SetContent(box);
  modal->AddButton(QString::fromStdString(button), false, std::move(refuse), UI::Ui::DangerTone);
  modal->show();
  // The dialog deletes itself on closing, so the closer holds a QPointer: called after the person
  // has closed the prompt, it finds null and does nothing.
  QPointer<UI::Modal> weak(modal);
  return [weak] {
    if (weak) weak->Close(std::nullopt);
  };
}

void AddCompanionHost(Neighbours& n, std::function<QWidget*()> owner) {
  // The sign-in check keeps the bare `cloud` pointer, so call this again with null or the new
  // account before that object is destroyed.
  n.refreshHost = [owner](Cloud::CloudSync* cloud) {
    // One flag for the whole process: the hooks keep the `owner` of the first call, and later
    // calls change only the sign-in check.
    static bool wired = false;
    if (!wired) {
      wired = true;
      CompanionHost::Window::Post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
      CompanionHost::Link::PairingPrompt::Show = [owner](const std::string& title, const std::string& subtitle,
                                                         const std::string& code, const std::string& button,
                                                         std::function<void()> refuse) {
        return ShowPairingPrompt(owner ? owner() : nullptr, title, subtitle, code, button, std::move(refuse));
      };
      // A device's requests on the desktop: the monitors and their mirror of this display.
      Companion::DeviceDesk::Shared.screen = std::make_shared<Companion::DeskScreen>();
      Companion::DeviceDesk::Shared.post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
      Companion::DeviceDesk::Attach();
      // Device-link channels that greet the host; without the host running they are not taken.
      if (!Link::PhoneLink::Receiver::CompanionHook)
        Link::PhoneLink::Receiver::CompanionHook.Set(
            [](const auto& channel, const auto& hello) { return CompanionHost::OnChannel(channel, hello); });
    }
    // The host runs only for a signed-in account.
    if (cloud) CompanionHost::Account::IsSignedIn = [cloud] { return cloud->IsSignedIn(); };
    else CompanionHost::Account::IsSignedIn = nullptr;
    // Comes last, so that the host decides with the sign-in check just set.
    CompanionHost::Refresh();
  };
  n.disconnectDevices = [] { CompanionHost::SendAll(CompanionHost::Link::Reason::Stopped); };
}

void AddLinkServices(Neighbours& n, std::function<Cloud::CloudSync*()> cloud) {
  n.link = std::make_shared<ProgramLinkServices>(
      ProgramLinkServices::HostParts{n.refreshHost, n.disconnectDevices, std::move(cloud)});
}

}  // namespace Pylonar
