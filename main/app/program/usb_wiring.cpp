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

// A watched session view (a PC's stream, an RDP session of one of the account's PCs).
using WatchedView = UI::ISessionView;

}  // namespace

// The sending side of USB sharing: this PC's devices and the lendings of them, the automatic
// sharing (ended before the lendings), and the watched session views.
struct SessionUsb::State {
  explicit State(Usb::UsbLend::Neighbours lending) : lend{share, service, std::move(lending)} {}
  Usb::UsbIpShare share;
  Usb::UsbShareService service;  // the lendings' binds and unbinds
  Usb::UsbLend lend;
  std::unique_ptr<Usb::UsbAuto> autoShare;  // made by Wire
  struct Watched {
    Link::Peer peer;
    std::string name;
    boost::signals2::scoped_connection status;
  };
  std::map<const QWidget*, Watched> views;
};

SessionUsb::SessionUsb(std::shared_ptr<const ProgramPhone> phone)
    : s_(std::make_unique<State>(LendingNeighbours(phone ? std::move(phone) : std::make_shared<const ProgramPhone>()))) {}

// The views go first, then the automatic sharing, then the lendings (their member order).
SessionUsb::~SessionUsb() = default;

void SessionUsb::Return(const Link::Peer& peer, const std::string& name, const char* why) {
  if (!s_->lend.IsLending(peer.Id)) return;
  Base::App::Log("USB: returning the devices lent to " + name + " (" + why + ")");
  // Returning closes the lendings' links; their threads unbind the devices.
  s_->lend.ReturnAll(peer.Id);
}

void SessionUsb::Follow(QWidget* widget) {
  auto it = s_->views.find(widget);
  auto* view = dynamic_cast<WatchedView*>(widget);
  if (it == s_->views.end() || !view) return;
  switch (view->State()) {
    case WatchedView::Connected:
      if (s_->autoShare) s_->autoShare->Begin(widget, it->second.peer, it->second.name);
      break;
    case WatchedView::Ended:
      if (s_->autoShare) s_->autoShare->End(widget);
      Return(it->second.peer, it->second.name, "session ended");
      break;
    default: break;
  }
}

// What the panel checks on this PC, and its automatic switches once automatic sharing is wired.
Usb::StreamUsbPanel::Neighbours SessionUsb::PanelNeighbours() {
  auto n = Usb::StreamUsbPanel::ThisPc();
  if (s_->autoShare)
    n.autoSwitch = [weak = weak_from_this()](const std::string& vidPid, bool on) {
      auto self = weak.lock();
      if (auto* a = self ? self->s_->autoShare.get() : nullptr) a->SetAuto(vidPid, on);
    };
  return n;
}

void SessionUsb::OpenStreamPanel(QWidget* widget) {
  auto* view = dynamic_cast<PcStreamView*>(widget);
  auto it = s_->views.find(widget);
  if (!view || it == s_->views.end()) return;
  QPointer<PcStreamView> alive = view;
  auto route = [alive]() -> std::string {
    auto client = alive ? alive->CurrentClient() : nullptr;
    return client ? client->Terms().Route() : std::string();
  };
  // The sharing the panel shows stays while the panel's own loop runs.
  auto self = shared_from_this();
  Usb::StreamUsbPanel::Open(view->window(), s_->lend, s_->share, it->second.peer, it->second.name, route,
                            PanelNeighbours());
}

// Automatic sharing and lendings follow the view's session for as long as the view lives.
void SessionUsb::Watch(QWidget* widget, WatchedView* view, const Link::Peer& peer, const std::string& name) {
  if (!widget || !view || s_->views.count(widget)) return;
  auto& watched = s_->views[widget];
  watched.peer = peer;
  watched.name = name;
  // The view's state changes come from any thread; its own thread follows them.
  QPointer<QWidget> alive = widget;
  std::weak_ptr<SessionUsb> weak = weak_from_this();
  watched.status = view->StatusChanged.connect([alive, weak] {
    UI::UiTimer::Post([alive, weak] {
      auto self = weak.lock();
      if (alive && self) self->Follow(alive);
    });
  });
  QObject::connect(widget, &QObject::destroyed, [widget, weak] {
    if (auto self = weak.lock()) self->Forget(widget);
  });
  Follow(widget);
}

// A watched view went: its automatic sharing ends and its PC's lendings are returned.
void SessionUsb::Forget(QWidget* widget) {
  auto it = s_->views.find(widget);
  if (it == s_->views.end()) return;
  if (s_->autoShare) s_->autoShare->End(widget);
  Return(it->second.peer, it->second.name, "session closed");
  s_->views.erase(it);
}

Usb::UsbLend::Neighbours LendingNeighbours(std::shared_ptr<const ProgramPhone> phone) {
  Usb::UsbLend::Neighbours n;
  n.openChannel = [phone = std::move(phone)](const Link::Peer& peer, int kind,
                                             std::function<void(Usb::UsbLend::ChannelPtr)> done) {
    OpenLendingChannel(phone, peer, kind, std::move(done));
  };
  return n;
}

void SessionUsb::Wire(UI::MainWindow* window) {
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
  s_->autoShare.reset();
  s_->autoShare = std::make_unique<Usb::UsbAuto>(std::move(autoShare), s_->lend, s_->share);
}

const Usb::UsbAuto* SessionUsb::Auto() const { return s_->autoShare.get(); }

void SessionUsb::WatchStream(PcStreamView* view, const Link::Peer& peer, const std::string& name) {
  Watch(view, view, peer, name);
}

std::optional<Link::Peer> RdpUsbPc(const UsbPcs& pcs, const Hosts::Host& host, const std::optional<Link::Peer>& device) {
  return Usb::RdpHostPc(host, device, pcs ? pcs() : std::vector<Link::Peer>());
}

void SessionUsb::WatchRdp(QWidget* view, UI::ISessionView* session, const Link::Peer& pc) {
  if (!view || !session) return;
  Watch(view, session, pc, pc.Name.empty() ? session->Host().Title() : pc.Name);
}

void SessionUsb::OpenRdp(QWidget* view, UI::ISessionView* session, const Link::Peer& pc) {
  if (!view || !session) return;
  WatchRdp(view, session, pc);
  // The sharing the panel shows stays while the panel's own loop runs.
  auto self = shared_from_this();
  Usb::StreamUsbPanel::Open(view->window(), s_->lend, s_->share, pc,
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
