/*
 * Opens the stream tabs and the manager of the account's other PCs, both over channels made by
 * DialPc. Each open raises the window, stops there while the program is locked, and only then
 * looks at the tabs or builds anything. A PC that already has a stream tab gets no second one;
 * asking for a program makes the open tab connect again. The views and the manager are given
 * functions rather than a channel, so they dial when they need one.
 */
#include "main/app/program/pc_stream_views.h"
#include "main/app/program/serve_wiring.h"
#include "main/serve/media/pictures.h"
#include "main/app/program/usb_wiring.h"
#include "main/app/program/tab_place.h"
#include "main/app/program/phone_wiring.h"

#include <QPointer>
#include <QSysInfo>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/remote/manager/ui/pc_games_window.h"
#include "main/remote/manager/ui/pc_manage_dialog.h"
#include "main/kit/modal.h"
#include "main/hosts/vault.h"
#include "main/serve/listener/host.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/link/link.h"
#include "main/link/net.h"
#include "main/link/pipe.h"
#include "main/network/wake_on_lan.h"
#include "main/network/wake_wait.h"
#include "main/security/pin_lock.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/full_screen.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

namespace {
using Companion::PcStreamView;
namespace PL = Link::PylonarLink;

}  // namespace

// With no link running a failed dial throws to the caller. `timeoutMs` goes whole to each direct
// try, so a call can take longer than that, and the channel at the end is asked for without it.
PL::ChannelPtr DialPc(const ProgramPhone& held, const Link::Peer& peer, int64_t timeoutMs, bool directFirst) {
  // With the phone link running this PC proves itself as the account's device; the other PC's
  // listener takes links of the account's devices only.
  auto phone = held.Current();
  // A phone link without a link id counts as not linked: this PC then goes by its id without a
  // link and its machine name, and a failure has no channel to fall back on.
  const bool linked = phone && !phone->Roster().LinkId().empty();
  const std::string ownId = linked ? phone->OwnId() : held.OwnIdWithoutLink();
  const std::string ownName = linked ? phone->OwnName() : QSysInfo::machineHostName().toStdString();
  try {
    std::shared_ptr<Link::TcpClient> socket;
    if (directFirst && !peer.TextA.empty()) socket = PL::DialText(peer.TextA, timeoutMs);
    if (!socket) socket = PL::Dial(peer, timeoutMs);
    const auto remote = socket->Remote();
    const bool outside = remote && !PL::IsLocalAddress(remote->address);
    // The handshake is inside the try too, so a PC that answers but fails it is also tried over
    // the channel.
    return PL::Connect(std::make_shared<Link::SocketPipe>(socket, outside), peer.LinkKey, ownId, ownName);
  } catch (const std::exception& e) {
    if (!linked) throw;
    // Not reached directly: the phone link's channel (the PC's end point, else a line).
    Base::App::Log(std::string("Stream: no direct link to ") + peer.Name + " (" + e.what() + "), trying a channel");
    return phone->Channels().ChannelToPc(peer);
  }
}

namespace {

// What a stream view uses of the program: the window's full-screen mode, the dial to the PC,
// the PC's games picker and the USB devices panel.
PcStreamView::Neighbours StreamViewNeighbours(const SessionTabs& tabs, const std::shared_ptr<const ProgramPhone>& phone) {
  PcStreamView::Neighbours n;
  QPointer<UI::MainWindow> weak = tabs.place.window;
  // The window is held weakly, and one that is gone counts as not full screen.
  n.fullScreen = [weak] { return weak && weak->IsFullScreen; };
  n.channels = [phone](const Link::Peer& peer) -> Companion::PcStreamClient::ChannelSource {
    return [phone, peer](int64_t timeoutMs, bool directFirst) { return DialPc(*phone, peer, timeoutMs, directFirst); };
  };
  n.gamePicker = [phone](QWidget* owner, const Link::Peer& peer, const std::string& name) {
    return UI::PcGamesWindow::Pick(
        owner, peer, name,
        [phone](const Link::Peer& p) { return DialPc(*phone, p, Companion::PcManageClient::RequestTimeoutMs, true); },
        [](const std::string& picture) { return Media::Pictures::Cover(picture); });
  };
  n.openUsb = [usb = tabs.usb](QWidget* view) { usb->OpenStreamPanel(view); };
  return n;
}

// The program a stream is to show. Left out, an open tab is only selected and keeps what it shows.
struct AppAsked {
  std::string appId, process, label;
};

void OpenStream(const std::shared_ptr<const SessionTabs>& tabs, const std::shared_ptr<const ProgramPhone>& phone,
                const Link::Peer& peer, const std::string& name, const std::optional<AppAsked>& app) {
  UI::MainWindow* w = tabs ? tabs->place.window.data() : nullptr;
  if (!w) return;
  w->BringToFront();
  if (Security::AppLock::Locked()) return;
  // The PC's id, not its name, identifies the tab: "desk-pc" gives "pcstream:desk-pc". Two PCs of
  // one name get two tabs, and a renamed PC keeps its tab.
  const std::string hostId = std::string(PcStreamView::HostPrefix) + peer.Id;
  for (auto* t : w->Tabs())
    if (t->View && t->View->Host().Id == hostId) {
      w->SelectTab(t);
      if (auto* open = dynamic_cast<PcStreamView*>(t->View.get()); open && app) {
        // The choice goes in first so that Connect asks for it, and the retry is cancelled before
        // Connect so that a waiting one does not start another connection beside it.
        open->Choices().AskForApp(app->appId, app->process, app->label);
        open->Retry().Cancel(true);
        open->Connect();
      }
      return;
    }
  const std::string shown = name.empty() ? peer.Name : name;
  Base::App::Log("Opening the stream of " + shown);
  auto view = std::make_unique<PcStreamView>(peer, shown, StreamViewNeighbours(*tabs, phone));
  if (app) view->Choices().AskForApp(app->appId, app->process, app->label);
  // AddTab below takes the view; `raw` stays good because the object itself does not move, and the
  // handlers sit in its own signals, so they go with it. All of it is wired before the tab is
  // added.
  PcStreamView* raw = view.get();
  // The view's own buttons: closing goes through the tab (after the click that asked), full
  // screen through the window's full-screen mode while the tab is current.
  raw->CloseRequested.connect([raw, tabs] { tabs->place.CloseLater(raw); });
  raw->FullscreenRequested.connect([raw, tabs] { tabs->place.ToggleFullScreen(raw); });
  tabs->usb->WatchStream(raw, peer, shown);
  w->AddTab(std::move(view));
}
}  // namespace

void OpenPcStream(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                  const Link::Peer& peer, const std::string& name) {
  OpenStream(tabs, phone, peer, name, std::nullopt);
}

void OpenPcStreamApp(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                     const Link::Peer& peer, const std::string& name, const std::string& appId,
                     const std::string& process, const std::string& label) {
  OpenStream(tabs, phone, peer, name, AppAsked{appId, process, label});
}

std::function<void(const Hosts::Host&)> WakeHostWith(
    std::function<void(const QString& text, const QString& glyph, int durationMs)> notify) {
  return [notify = std::move(notify)](const Hosts::Host& host) {
    using Base::Lang;
    std::string text;
    try {
      const int targets = Network::WakeOnLan::Send(host);
      // Reached only when Send did not throw, so a bad address leaves no mark; a send to 0 targets
      // does leave one, and has its own text.
      Network::WakeWait::Mark(host.Id);
      Base::App::Log("Wake-on-LAN of " + host.Title() + " sent to " + std::to_string(targets) + " targets");
      text = targets > 0 ? Lang::TrFormat("{0}에 깨우는 신호를 보냈습니다.", host.Title())
                         : Lang::TrFormat("{0}에 깨우는 신호를 보낼 곳이 없습니다.", host.Title());
    } catch (const std::exception& e) {
      Base::App::Log("Wake-on-LAN of " + host.Title() + " failed: " + e.what());
      text = Lang::TrFormat("{0}을(를) 깨우지 못했습니다: {1}", host.Title(), e.what());
    }
    if (notify) notify(QString::fromStdString(text), QString(QChar(0x26A1)), 4000);
  };
}

void OpenPcManager(std::shared_ptr<const SessionTabs> tabs, std::shared_ptr<const ProgramPhone> phone,
                   const Link::Peer& peer, const std::string& name) {
  UI::MainWindow* w = tabs ? tabs->place.window.data() : nullptr;
  if (!w) return;
  w->BringToFront();
  if (Security::AppLock::Locked()) return;
  UI::PcManageDialog::Services services;
  QPointer<UI::MainWindow> weak = w;
  services.Notify = [weak](const QString& text, const QString& glyph, int ms) {
    if (weak) weak->Notify(text, glyph, std::nullopt, ms);
  };
  // Without a vault both functions stay empty. The raw pointer is used while the dialog is open,
  // so the vault has to outlast it.
  if (Hosts::Vault* vault = Base::Platform::Vault()) {
    services.SavedHosts = [vault] { return vault->Hosts(); };
    services.PutHost = [vault](const Hosts::Host& h) { vault->Put(h); };
  }
  // Has to come after Notify is set: WakeHostWith takes it as it stands, and an empty one would
  // leave the wake button silent.
  services.WakeHost = WakeHostWith(services.Notify);
  // A PC manager's replies keep the line to its PC from being closed as idle.
  services.LineUsed = [phone](const std::string& peerId) {
    if (auto link = phone->Current()) link->Lines().Touch(peerId);
  };
  // The first that is not empty: the given name, the PC's own, then a fixed text. With "" and
  // "Desk PC" it is "Desk PC", and a stream opened from the manager carries the same name.
  const std::string shown = name.empty() ? (peer.Name.empty() ? Base::Lang::Tr("이름 없는 PC") : peer.Name) : name;
  services.StreamApp = [tabs, phone, peer, shown](const std::string& appId, const std::string& process,
                                                  const std::string& label) {
    OpenPcStreamApp(tabs, phone, peer, shown, appId, process, label);
  };
  // The manager's requests go over the same device link as the stream, direct address first.
  UI::PcManageDialog dialog(std::move(services), w, peer, shown, [phone](const Link::Peer& p) {
    return DialPc(*phone, p, Companion::PcManageClient::RequestTimeoutMs, true);
  });
  // Blocks until the dialog closes. The dialog is a local and `services` was moved into it, so
  // each service has to be set before it is constructed.
  dialog.Show();
}

}  // namespace Pylonar
