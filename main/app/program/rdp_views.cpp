#include "main/app/program/session_views.h"

#include <QMenu>

#include "main/base/lang.h"
#include "main/rdp/session/rdp_view.h"
#include "main/ui/split/keys_menu.h"
#include "main/ui/split/split_view.h"

namespace Pylonar {

namespace {

// The program's RDP view: the session view with what the split view and the keys menu ask of
// it (the common size of broadcast mode, sending a saved key combination).
class ProgramRdpView : public Rdp::RdpView, public UI::RdpPaneSize, public UI::RdpComboSender {
 public:
  using RdpView::RdpView;

  bool HasSurface() const override { return RdpView::HasSurface(); }
  std::pair<int, int> WantedSize() const override { return WantedPaneSize(); }
  void SetFixedSize(std::optional<std::pair<int, int>> size) override { SetPaneSize(size); }
  void SendCombo(uint32_t key, bool ctrl, bool alt, bool shift, bool win) override {
    RdpView::SendCombo(static_cast<int32_t>(key & 0x1FF), ctrl, alt, shift, win);
  }

  void FillKeysMenu(QMenu& menu) override {
    RdpView::FillKeysMenu(menu);
    menu.addSeparator();
    UI::KeysMenu::Hooks hooks;
    hooks.warn = [this](const QString& text) { Notify(text.toStdString(), 4500, true); };
    UI::KeysMenu::Fill(menu, this, window(), std::move(hooks));
  }
};

}  // namespace

decltype(UI::WindowStart::Pieces::makeRdp) ProgramRdpViews() {
  return [](const Hosts::Host& host, std::optional<std::string> password,
            std::optional<Link::Peer> device) -> std::unique_ptr<UI::ISessionView> {
    return std::make_unique<ProgramRdpView>(host, std::move(password), std::move(device));
  };
}

}  // namespace Pylonar
