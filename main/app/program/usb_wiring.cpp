#include "main/app/program/usb_wiring.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <thread>
#include <utility>

#include "main/app/program/pc_stream_views.h"
#include "main/app/program/phone_wiring.h"
#include "main/base/app.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/kit/session_view.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "main/usb/ui/rdp_usb_pc.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/ui/usb_recv_dialog.h"
#include "main/cloud/cloud_sync.h"
#include "main/ui/home/home_pane.h"
#include "main/usb/usb_auto.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_lend.h"
#include "main/usb/usb_share_service.h"

namespace Pylonar {

namespace {
using Companion::PcStreamView;

constexpr int NoticeMs = 6000;
const QString SharedGlyph = QString(QChar(0x2301));

struct Watched {
  Link::Peer peer;
  std::string name;
  boost::signals2::scoped_connection status;
};

// The watched session views (UI thread).
std::map<const QWidget*, Watched>& Views() {
  static auto* views = new std::map<const QWidget*, Watched>;
  return *views;
}

// The stream channel to a PC of the account: the device link the stream views dial.
void OpenLendingChannel(const std::shared_ptr<const ProgramPhone>& phone, const Link::Peer& peer, int kind,
                        std::function<void(Usb::UsbLend::ChannelPtr)> done) {
  std::thread([phone, peer, kind, done = std::move(done)] {
    Usb::UsbLend::ChannelPtr channel;
    try {
      if (kind == 1) channel = DialPc(*phone, peer, Usb::UsbLend::OpenMs, true);
    } catch (const std::exception& e) {
      Base::App::Log("USB: no link to " + peer.Name + ": " + e.what());
    }
    done(channel);
  }).detach();
}

// The sending side of USB sharing: this PC's devices and the lendings of them. They live as
// long as the process, as the lendings' threads and the automatic sharing's timers may
// (never destroyed at exit).
struct Sharing {
  explicit Sharing(Usb::UsbLend::Neighbours lending) : lend{share, service, std::move(lending)} {}
  Usb::UsbIpShare share;
  Usb::UsbShareService service;  // the lendings' binds and unbinds
  Usb::UsbLend lend;
  Usb::UsbAuto* autoShare = nullptr;  // made by WireUsbSharing
};

// Made by the first wiring, its lendings dialling over that wiring's phone link (before any
// wiring: over the PCs' addresses alone). UI thread.
Sharing& ProgramSharing(std::shared_ptr<const ProgramPhone> phone = nullptr) {
  static Sharing* sharing = nullptr;
  if (!sharing) sharing = new Sharing(LendingNeighbours(phone ? std::move(phone) : std::make_shared<const ProgramPhone>()));
  return *sharing;
}

void ReturnUsb(const Link::Peer& peer, const std::string& name, const char* why) {
  if (!ProgramSharing().lend.IsLending(peer.Id)) return;
  Base::App::Log("USB: returning the devices lent to " + name + " (" + why + ")");
  // Returning closes the lendings' links; their threads unbind the devices.
  ProgramSharing().lend.ReturnAll(peer.Id);
}

// A watched session view (a PC's stream, an RDP session of one of the account's PCs).
using WatchedView = UI::ISessionView;

void Follow(QWidget* widget) {
  auto it = Views().find(widget);
  auto* view = dynamic_cast<WatchedView*>(widget);
  if (it == Views().end() || !view) return;
  switch (view->State()) {
    case WatchedView::Connected:
      if (ProgramSharing().autoShare) ProgramSharing().autoShare->Begin(widget, it->second.peer, it->second.name);
      break;
    case WatchedView::Ended:
      if (ProgramSharing().autoShare) ProgramSharing().autoShare->End(widget);
      ReturnUsb(it->second.peer, it->second.name, "session ended");
      break;
    default: break;
  }
}

// What the panel checks on this PC, and its automatic switches once automatic sharing is wired.
Usb::StreamUsbPanel::Neighbours PanelNeighbours() {
  auto n = Usb::StreamUsbPanel::ThisPc();
  if (ProgramSharing().autoShare)
    n.autoSwitch = [](const std::string& vidPid, bool on) {
      if (auto* a = ProgramSharing().autoShare) a->SetAuto(vidPid, on);
    };
  return n;
}

}  // namespace

void OpenStreamUsbPanel(QWidget* widget) {
  auto* view = dynamic_cast<PcStreamView*>(widget);
  auto it = Views().find(widget);
  if (!view || it == Views().end()) return;
  QPointer<PcStreamView> alive = view;
  Sharing& sharing = ProgramSharing();
  auto route = [alive]() -> std::string {
    auto client = alive ? alive->CurrentClient() : nullptr;
    return client ? client->Terms().Route() : std::string();
  };
  Usb::StreamUsbPanel::Open(view->window(), sharing.lend, sharing.share, it->second.peer, it->second.name, route,
                            PanelNeighbours());
}

namespace {

// Automatic sharing and lendings follow the view's session for as long as the view lives.
void Watch(QWidget* widget, WatchedView* view, const Link::Peer& peer, const std::string& name) {
  if (!widget || !view || Views().count(widget)) return;
  auto& watched = Views()[widget];
  watched.peer = peer;
  watched.name = name;
  // The view's state changes come from any thread; its own thread follows them.
  QPointer<QWidget> alive = widget;
  watched.status = view->StatusChanged.connect([alive] {
    UI::UiTimer::Post([alive] {
      if (alive) Follow(alive);
    });
  });
  QObject::connect(widget, &QObject::destroyed, [widget] {
    auto it = Views().find(widget);
    if (it == Views().end()) return;
    if (ProgramSharing().autoShare) ProgramSharing().autoShare->End(widget);
    ReturnUsb(it->second.peer, it->second.name, "session closed");
    Views().erase(it);
  });
  Follow(widget);
}

}  // namespace

Usb::UsbLend::Neighbours LendingNeighbours(std::shared_ptr<const ProgramPhone> phone) {
  Usb::UsbLend::Neighbours n;
  n.openChannel = [phone = std::move(phone)](const Link::Peer& peer, int kind,
                                             std::function<void(Usb::UsbLend::ChannelPtr)> done) {
    OpenLendingChannel(phone, peer, kind, std::move(done));
  };
  return n;
}

void WireUsbSharing(UI::MainWindow* window, std::shared_ptr<const ProgramPhone> phone) {
  QPointer<UI::MainWindow> w = window;
  Usb::UsbAuto::Neighbours autoShare;
  autoShare.notify = [w](const std::string& text, bool ok) {
    UI::UiTimer::Post([w, text, ok] {
      if (w) w->Notify(QString::fromStdString(text), ok ? SharedGlyph : UI::ToastHost::WarningGlyph(), std::nullopt,
                       NoticeMs);
    });
  };
  autoShare.explain = [](const std::string& code, int32_t number, const std::string& peer) {
    return Usb::StreamUsbPanel::Explain(code, number, peer).Text;
  };
  // A second wiring (a new main window) replaces the first.
  Sharing& sharing = ProgramSharing(std::move(phone));
  delete std::exchange(sharing.autoShare, new Usb::UsbAuto(std::move(autoShare), sharing.lend, sharing.share));
}

const Usb::UsbAuto* ProgramUsbAuto() { return ProgramSharing().autoShare; }

void WatchUsbOfStream(PcStreamView* view, const Link::Peer& peer, const std::string& name) {
  Watch(view, view, peer, name);
}

std::optional<Link::Peer> RdpUsbPc(const UsbPcs& pcs, const Hosts::Host& host, const std::optional<Link::Peer>& device) {
  return Usb::RdpHostPc(host, device, pcs ? pcs() : std::vector<Link::Peer>());
}

void WatchUsbOfRdp(QWidget* view, UI::ISessionView* session, const Link::Peer& pc) {
  if (!view || !session) return;
  Watch(view, session, pc, pc.Name.empty() ? session->Host().Title() : pc.Name);
}

void OpenRdpUsb(QWidget* view, UI::ISessionView* session, const Link::Peer& pc) {
  if (!view || !session) return;
  WatchUsbOfRdp(view, session, pc);
  Sharing& sharing = ProgramSharing();
  Usb::StreamUsbPanel::Open(view->window(), sharing.lend, sharing.share, pc,
                            pc.Name.empty() ? session->Host().Title() : pc.Name, [] { return std::string(); },
                            PanelNeighbours());
}

Usb::UsbRecvDialog::Neighbours UsbReceiveRules(Cloud::CloudSync* cloud) {
  Usb::UsbRecvDialog::Neighbours n;
  n.devices = [cloud] {
    std::vector<Usb::UsbRecvDialog::Source> out;
    if (!cloud) return out;
    for (const auto& d : cloud->Devices()) out.push_back({d.Id, d.Name, d.Kind == Usb::UsbRecvDialog::PcKind});
    return out;
  };
  n.ownId = [cloud] { return cloud ? cloud->DeviceId() : std::string(); };
  n.ago = [](int64_t unixMs) { return UI::HomePane::AgoText(unixMs); };
  return n;
}

}  // namespace Pylonar
