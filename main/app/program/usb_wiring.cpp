#include "main/app/program/usb_wiring.h"

#include <QObject>
#include <QPointer>
#include <map>
#include <thread>
#include <utility>

#include "main/app/program/pc_stream_views.h"
#include "main/base/app.h"
#include "main/remote/viewer/ui/pc_stream_menu.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/ui/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/toast_host.h"
#include "main/usb/ui/stream_usb_panel.h"
#include "main/usb/usb_auto.h"
#include "main/usb/usb_ip_share.h"
#include "main/usb/usb_lend.h"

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

// The watched stream views (UI thread).
std::map<const PcStreamView*, Watched>& Views() {
  static auto* views = new std::map<const PcStreamView*, Watched>;
  return *views;
}

// The stream channel to a PC of the account: the device link the stream views dial.
void OpenLendingChannel(const Link::Peer& peer, int kind, std::function<void(Usb::UsbLend::ChannelPtr)> done) {
  std::thread([peer, kind, done = std::move(done)] {
    Usb::UsbLend::ChannelPtr channel;
    try {
      if (kind == 1) channel = DialPc(peer, Usb::UsbLend::OpenMs, true);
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
  Usb::UsbIpShare share;
  Usb::UsbLend lend{share, LendingNeighbours()};
  Usb::UsbAuto* autoShare = nullptr;  // made by WireUsbSharing
};

Sharing& ProgramSharing() {
  static auto* sharing = new Sharing;
  return *sharing;
}

void ReturnUsb(const Link::Peer& peer, const std::string& name, const char* why) {
  if (!ProgramSharing().lend.IsLending(peer.Id)) return;
  Base::App::Log("USB: returning the devices lent to " + name + " (" + why + ")");
  // Returning closes the lendings' links; their threads unbind the devices.
  ProgramSharing().lend.ReturnAll(peer.Id);
}

void Follow(PcStreamView* view) {
  auto it = Views().find(view);
  if (it == Views().end()) return;
  switch (view->Kind()) {
    case 1:
      if (ProgramSharing().autoShare) ProgramSharing().autoShare->Begin(view, it->second.peer, it->second.name);
      break;
    case 2:
      if (ProgramSharing().autoShare) ProgramSharing().autoShare->End(view);
      ReturnUsb(it->second.peer, it->second.name, "stream ended");
      break;
    default: break;
  }
}

void OpenPanel(QWidget* widget) {
  auto* view = dynamic_cast<PcStreamView*>(widget);
  auto it = Views().find(view);
  if (!view || it == Views().end()) return;
  QPointer<PcStreamView> alive = view;
  Sharing& sharing = ProgramSharing();
  auto route = [alive]() -> std::string {
    auto client = alive ? alive->CurrentClient() : nullptr;
    return client ? client->Route() : std::string();
  };
  Usb::StreamUsbPanel::Open(view->window(), sharing.lend, sharing.share, it->second.peer, it->second.name, route);
}

}  // namespace

Usb::UsbLend::Neighbours LendingNeighbours() {
  Usb::UsbLend::Neighbours n;
  n.openChannel = OpenLendingChannel;
  return n;
}

void WireUsbSharing(UI::MainWindow* window) {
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
  Sharing& sharing = ProgramSharing();
  delete std::exchange(sharing.autoShare, new Usb::UsbAuto(std::move(autoShare), sharing.lend, sharing.share));
  Companion::PcStreamMenu::OpenUsb() = OpenPanel;
}

const Usb::UsbAuto* ProgramUsbAuto() { return ProgramSharing().autoShare; }

void WatchUsbOfStream(PcStreamView* view, const Link::Peer& peer, const std::string& name) {
  if (!view || Views().count(view)) return;
  auto& watched = Views()[view];
  watched.peer = peer;
  watched.name = name;
  // The view's state changes come from any thread; its own thread follows them.
  QPointer<PcStreamView> alive = view;
  watched.status = view->StatusChanged.connect([alive] {
    UI::UiTimer::Post([alive] {
      if (alive) Follow(alive);
    });
  });
  QObject::connect(view, &QObject::destroyed, [view] {
    auto it = Views().find(view);
    if (it == Views().end()) return;
    if (ProgramSharing().autoShare) ProgramSharing().autoShare->End(view);
    ReturnUsb(it->second.peer, it->second.name, "stream closed");
    Views().erase(it);
  });
  Follow(view);
}

}  // namespace Pylonar
