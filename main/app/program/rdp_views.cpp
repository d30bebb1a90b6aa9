#include "main/app/program/session_views.h"
#include "main/app/program/usb_wiring.h"

#include <QMenu>

#include "main/base/lang.h"
#include "main/cloud/cloud_sync.h"
#include "main/macros/session/pinned_macros.h"
#include "main/macros/session/stream_ocr.h"
#include "main/metering/network_manager/network_manager_cost.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/remote_files.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/ui/desktop_files.h"
#include "main/kit/home_shots.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/split/keys_menu.h"
#include "main/ui/split/split_view.h"
#include "platform/paths.h"

namespace Pylonar {

namespace {

constexpr int ShotWidth = 640;

// The program's RDP view: the session view with what the split view and the keys menu ask of
// it (the common size of broadcast mode, sending a saved key combination, the keys menu with the
// host's pinned macros first).
class ProgramRdpView : public Rdp::RdpView, public UI::RdpPaneSize, public UI::RdpComboSender {
 public:
  ProgramRdpView(const Hosts::Host& host, std::optional<std::string> password, std::optional<Link::Peer> device,
                 Neighbours neighbours, MacroUi::RdpMacros macros, UsbPcs pcs, std::shared_ptr<SessionUsb> usb)
      : RdpView(host, std::move(password), std::move(device), std::move(neighbours)),
        macros_(std::move(macros)),
        pcs_(std::move(pcs)),
        usb_(std::move(usb)) {
    if (auto pc = LinkedPc(); pc && usb_) usb_->WatchRdp(this, this, *pc);
  }

  bool HasSurface() const override { return RdpView::HasSurface(); }
  std::pair<int, int> WantedSize() const override { return WantedPaneSize(); }
  void SetFixedSize(std::optional<std::pair<int, int>> size) override { SetPaneSize(size); }
  void SendCombo(uint32_t key, bool ctrl, bool alt, bool shift, bool win) override {
    RdpView::SendCombo(static_cast<int32_t>(key & 0x1FF), ctrl, alt, shift, win);
  }

  // The USB button of a session of one of the account's PCs.
  std::optional<Link::Peer> LinkedPc() const override { return RdpUsbPc(pcs_, Host(), Device()); }
  void OpenUsb() override {
    if (auto pc = LinkedPc(); pc && usb_) usb_->OpenRdp(this, this, *pc);
  }

  void FillKeysMenu(QMenu& menu) override {
    MacroUi::AddPinnedMacros(menu, this, window(), macros_);
    RdpView::FillKeysMenu(menu);
    menu.addSeparator();
    UI::KeysMenu::Neighbours neighbours;
    neighbours.warn = [this](const QString& text) { Notify(text.toStdString(), 4500, true); };
    UI::KeysMenu::Fill(menu, this, window(), std::move(neighbours));
  }

 private:
  MacroUi::RdpMacros macros_;
  UsbPcs pcs_;
  const std::shared_ptr<SessionUsb> usb_;
};

}  // namespace

std::shared_ptr<Rdp::MeteredNet> ProgramMeteredNet() {
  struct Held {
    Metering::NetworkManagerCost source;
    Rdp::MeteredNet net{&source};
  };
  auto held = std::make_shared<Held>();
  return std::shared_ptr<Rdp::MeteredNet>(held, &held->net);
}

Rdp::RdpView::Neighbours ProgramRdpNeighbours(const MacroUi::RdpMacros& macros, Rdp::MacroRun::Neighbours runs,
                                              AccountUse countUse, Rdp::PhoneRelay relay,
                                              Network::Reachability::Neighbours reach,
                                              std::shared_ptr<Rdp::MeteredNet> metered) {
  Rdp::RdpView::Neighbours n;
  n.relay = std::move(relay);
  n.reach = std::move(reach);
  // The account's counters sum milliseconds; the view reports whole seconds.
  if (countUse)
    n.countUse = [countUse](const std::string& kind, bool success, int64_t seconds, const std::string& network,
                            const std::string& failure) { countUse(kind, success, seconds * 1000, network, failure); };
  n.macroWindows = macros.ViewWindows();
  n.macros = std::move(runs);
  // One desktop clipboard for every view: a server's copied files are written below the
  // cache folder when a program pastes them.
  n.serverFiles = std::make_shared<Rdp::RemoteClipboard>(
      std::make_shared<Rdp::DesktopFiles>(Sys::CacheHome() / "pylonar" / "server-files"));
  // Reading screen text and finding text for macro steps: the program's one engine, which
  // lives as long as the program.
  n.ocr = std::shared_ptr<Ocr::IOcrEngine>(std::shared_ptr<void>(), &MacroUi::StreamOcr::Instance());
  n.metered = std::move(metered);
  return n;
}

decltype(UI::WindowStart::Neighbours::makeRdp) ProgramRdpViews(MacroUi::RdpMacros macros, Rdp::MacroRun::Neighbours runs,
                                                           AccountUse countUse, Rdp::PhoneRelay relay, UsbPcs usbPcs,
                                                           std::shared_ptr<SessionUsb> usb,
                                                           Network::Reachability::Neighbours reach,
                                                           std::shared_ptr<Rdp::MeteredNet> metered) {
  return [neighbours = ProgramRdpNeighbours(macros, std::move(runs), std::move(countUse), std::move(relay), std::move(reach),
                                            std::move(metered)),
          macros,
          usbPcs = std::move(usbPcs), usb = std::move(usb)](const Hosts::Host& host, std::optional<std::string> password,
                                                            std::optional<Link::Peer> device)
             -> std::unique_ptr<UI::ISessionView> {
    return std::make_unique<ProgramRdpView>(host, std::move(password), std::move(device), neighbours, macros, usbPcs,
                                            usb);
  };
}

bool SnapRdpTab(UI::MainWindow* window) {
  if (!window || !window->CurrentTab() || !window->CurrentTab()->View || !UI::HomeShots::Enabled()) return false;
  const auto* rdp = dynamic_cast<const Rdp::RdpView*>(window->CurrentTab()->View.get());
  if (!rdp || !rdp->IsLive()) return false;
  const auto frame = rdp->CurrentFrame();
  if (!frame || frame->isNull()) return false;
  // A card's width is plenty: the stored picture stays small.
  return UI::HomeShots::Save(rdp->Host().Id, frame->width() > ShotWidth ? frame->scaledToWidth(ShotWidth, Qt::SmoothTransformation) : *frame);
}

}  // namespace Pylonar
