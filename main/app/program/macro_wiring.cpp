#include "main/app/program/macro_wiring.h"

#include <QDesktopServices>
#include <QToolButton>
#include <QUrl>

#include "main/base/platform_hooks.h"
#include "main/cloud/account/account.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/hosts/vault.h"
#include "main/macros/session/element_query.h"
#include "main/macros/session/rdp_macro_view.h"
#include "main/macros/session/stream_ocr.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/split/key_combo.h"
#include "main/ui/split/key_combo_dialog.h"
#include "main/ui/tools/otp/screen_qr_ui.h"

namespace Pylonar {

void WireMacros(UI::MainWindow* main, std::function<Cloud::CloudSync*()> cloud) {
  MacroUi::RdpMacroView::Install();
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
    return link ? link->Acct().DeviceName() : std::string();
  };
  MacroUi::ElementQuery::Install(std::move(account));
  // Reading screen text and finding text for macro steps.
  Rdp::FreeRdpSurface::SetOcr(&MacroUi::StreamOcr::Instance());
  MacroUi::Hooks::AskKey.Set([](QWidget* owner) -> std::optional<MacroUi::Hooks::Key> {
    auto r = UI::KeyComboDialog::Show(owner, false);
    if (!r.Ok || !r.Keys) return std::nullopt;
    UI::KeyCombo c = UI::KeyCombos::Parse(*r.Keys);
    if (!c.HasValue) return std::nullopt;
    return MacroUi::Hooks::Key{static_cast<int32_t>(c.Key), c.Ctrl, c.Alt, c.Shift, c.Win};
  });
  MacroUi::Hooks::RdpHosts.Set([] {
    std::vector<MacroUi::Hooks::Target> out;
    if (Hosts::Vault* vault = Base::Platform::Vault())
      for (const Hosts::Host& h : vault->Hosts())
        out.push_back({h.Id, h.Title(), UI::Ui::HostGlyph(h), UI::Ui::HostTone(h), h.Protocol == Hosts::Protocol::RDP});
    return out;
  });
  QPointer<UI::MainWindow> window(main);
  MacroUi::Hooks::MakeQrPane.Set([window](UI::Modal* owner, QImage frame, std::function<void(int)> count) {
    UI::ScreenQrUi::Hooks hooks;
    hooks.Notify = [window](const QString& text, const QString& glyph, int ms) {
      if (window) window->Notify(text, glyph, std::nullopt, ms);
    };
    hooks.OpenLink = [](const std::string& link) {
      return QDesktopServices::openUrl(QUrl(QString::fromStdString(link)));
    };
    auto pane = UI::ScreenQrUi::MakePane(owner, std::move(hooks), std::move(frame), std::move(count));
    return MacroUi::Hooks::QrPane{pane.Control, pane.ReadButton, pane.Read};
  });
  MacroUi::StartScheduler(main, [] { return MacroUi::RdpMacroView::OpenSessions(); });
}

}  // namespace Pylonar
