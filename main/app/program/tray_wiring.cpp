#include "main/app/program/tray_wiring.h"
#include "main/app/program/phone_wiring.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QToolButton>
#include <QUrl>

#include <thread>

#include "main/app/program/file_windows.h"
#include "main/app/program/linked_pcs.h"
#include "main/app/program/notices_wiring.h"
#include "main/app/program/support_tab_wiring.h"
#include "main/app/program/webremote_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/cloud/cloud_account.h"
#include "main/cloud/cloud_sync.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/kit/qt_text.h"
#include "main/serve/displays/pc_displays.h"
#include "main/hosts/vault.h"
#include "main/instance/program_args.h"
#include "main/network/reachability.h"
#include "main/rdp/session/rdp_view.h"
#include "main/security/pin_lock.h"
#include "main/ui/devices/transfer_windows.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/aquarium_wallpaper.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/shell/shell.h"
#include "main/ui/start/connection_start.h"
#include "main/ui/transfers/transfer_panel.h"
#include "main/ui/tray/tray_icon.h"
#include "platform/paths.h"

namespace Pylonar {

namespace {
using UI::Q;

// Hides the panel when the pointer is pressed anywhere in the window but on its button.
class OutsideClick : public QObject {
 public:
  OutsideClick(UI::MainWindow* window, UI::TransferPanel* panel, QWidget* button)
      : QObject(window), window_(window), panel_(panel), button_(button) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::MouseButtonPress || !o->isWidgetType() || !window_ || !panel_) return false;
    auto* w = static_cast<QWidget*>(o);
    if (w->window() != window_) return false;
    if (button_ && (w == button_ || button_->isAncestorOf(w))) return false;
    panel_->HideIfOpen();
    return false;
  }

 private:
  QPointer<UI::MainWindow> window_;
  QPointer<UI::TransferPanel> panel_;
  QPointer<QWidget> button_;
};

class Tools final : public UI::Tools {
 public:
  Tools(std::function<UI::MainWindow*()> window, std::function<Cloud::CloudSync*()> cloud, int64_t startTick,
        std::shared_ptr<const ProgramPhone> phone, std::shared_ptr<const UI::OnlineWatch> online)
      : window_(std::move(window)),
        cloud_(std::move(cloud)),
        startTick_(startTick),
        phone_(std::move(phone)),
        online_(std::move(online)) {}
  std::vector<std::string> SendToFiles(const std::vector<std::string>& args) override { return UI::SendTo::Handle(args); }
  void DeliverSendTo(const std::vector<std::string>& files) override {
    UI::SendTo::Pick(window_ ? window_() : nullptr, files, SendToSources(cloud_ ? cloud_() : nullptr, startTick_,
                                                                      phone_ ? phone_->Current() : nullptr));
  }
  void InstallSendTo() override {
    UI::SendTo::Sync(Base::Prefs::GetBool(UI::SendTo::SettingKey, true), Sys::ProgramPath().string());
  }
  bool OnlineWatchHasEntries() override { return online_ && online_->AnyWatched(); }

 private:
  std::function<UI::MainWindow*()> window_;
  std::function<Cloud::CloudSync*()> cloud_;
  int64_t startTick_;
  std::shared_ptr<const ProgramPhone> phone_;
  std::shared_ptr<const UI::OnlineWatch> online_;
};
}  // namespace

// The phone link looks at its devices again, so that what they wait to send shows up.
static void WakePhone(const std::shared_ptr<Link::PhoneService>& phone, Cloud::CloudSync* cloud) {
  if (!phone || !cloud || !cloud->IsSignedIn()) return;
  std::thread([phone] { phone->Refresh(); }).detach();
}

UI::SendTo::Sources SendToSources(Cloud::CloudSync* cloud, int64_t startTick, std::shared_ptr<Link::PhoneService> phone) {
  UI::SendTo::Sources s;
  s.phone = ProgramDevices(cloud, phone);
  s.wakePhone = [phone, cloud] { WakePhone(phone, cloud); };
  s.takesFiles = [](UI::ISessionView& v) { return dynamic_cast<Rdp::RdpView*>(&v) != nullptr; };
  s.sendToView = [](UI::ISessionView& v, const std::vector<std::string>& paths) {
    auto* rdp = dynamic_cast<Rdp::RdpView*>(&v);
    return rdp && rdp->DropFiles(paths, QPointF(rdp->width() / 2.0, rdp->height() / 2.0));
  };
  s.locked = [] { return Security::AppLock::Locked(); };
  s.startTick = startTick;
  return s;
}

std::shared_ptr<UI::Tools> ProgramTools(std::function<UI::MainWindow*()> window, std::function<Cloud::CloudSync*()> cloud,
                                        int64_t startTick, std::shared_ptr<const ProgramPhone> phone,
                                        std::shared_ptr<const UI::OnlineWatch> online) {
  return std::make_shared<Tools>(std::move(window), std::move(cloud), startTick, std::move(phone), std::move(online));
}

std::shared_ptr<UI::TrayIcon> MakeProgramTray(TrayWiring w) {
  QPointer<UI::MainWindow> win(w.window);
  UI::TrayMenuRows::Source s;
  auto* link = dynamic_cast<Cloud::CloudLink*>(w.cloud);
  auto* account = dynamic_cast<Cloud::CloudAccount*>(w.cloud);
  s.signedIn = [account] { return account && account->IsSignedIn(); };
  s.accountName = [link] { return link ? link->Acct().Record().AccountName() : std::string(); };
  s.waitingApproval = [account] { return account && account->CurrentState() == Cloud::CloudAccount::State::WaitingApproval; };
  s.gated = w.gated;
  s.webViewer = w.webViewer;
  s.pokeWeb = w.pokeWeb;
  s.sessions = [win] {
    std::vector<UI::TrayMenuRows::Session> out;
    if (!win) return out;
    for (UI::MainWindow::Tab* tab : win->Tabs()) {
      UI::TrayMenuRows::Session session;
      session.title = win->TabTitle(tab, true);
      session.ssh = tab->View && tab->View->Host().Protocol == Hosts::Protocol::SSH;
      session.connected = tab->View && tab->View->State() == UI::ISessionView::Connected;
      session.activate = [win, id = tab->Id] {
        if (win) win->SelectTabById(id);
      };
      out.push_back(std::move(session));
    }
    return out;
  };
  s.hosts = [] {
    auto* vault = Base::Platform::Vault();
    return vault ? vault->Hosts() : std::vector<Hosts::Host>{};
  };
  s.hasTab = [win](const std::string& id) { return win && win->HasTab(id); };
  s.reachable = [](const Hosts::Host& h) { return Network::Reachability::Cached(h); };
  s.bringToFront = [win] {
    if (win) win->BringToFront();
  };
  if (w.start) s.connect = [start = w.start](const Hosts::Host& h) { start->Connect(h); };
  if (w.shell) {
    s.quickOpen = [shell = w.shell] { shell->ShowQuickOpen(); };
    s.addHost = [shell = w.shell] { shell->AddHost(); };
  }
  s.openCodes = w.openCodes;
  s.readScreen = w.readScreen;
  s.playFriendOn = w.playFriendOn;
  s.playFriend = w.playFriend;
  s.openSettings = w.openSettings;
  s.startSupportMode = [] {
    if (!QProcess::startDetached(Q(Sys::ProgramPath().string()), {Switches::Support}))
      Base::App::Log("Support mode: the program could not be started");
  };
  s.helpSomeone = w.helpSomeone;
  // The displays as they were before a virtual display, when one is left or a layout waits.
  if (auto displays = w.displays) {
    s.displaysRestorable = [displays] {
      return displays->IsAvailable() && displays->OpenCount.load() == 0 &&
             (displays->Layout().IsPending() || displays->Layout().VirtualActive());
    };
  }
  s.restoreDisplays = [win, displays = w.displays] {
    if (!displays) return;
    std::thread([win, displays] {
      const std::string busy = displays->Layout().RestoreNow("tray menu");
      UI::UiTimer::Post([win, busy] {
        if (!win) return;
        win->Notify(Q(busy.empty() ? Base::Lang::Tr("디스플레이를 저장된 배치로 되돌렸습니다")
                                   : Base::Lang::Tr("디스플레이를 되돌리지 못했습니다. 잠시 뒤 다시 해 보세요.")),
                    QString(QChar(0x25C7)), std::nullopt, 4500);
      });
    }).detach();
  };
  s.wallpaperOn = [wallpaper = w.wallpaper] {
    auto on = wallpaper.lock();
    return on && on->Enabled();
  };
  s.wallpaperOff = [wallpaper = w.wallpaper] {
    if (auto on = wallpaper.lock()) on->SetEnabled(false);
  };
  s.windowHidden = [win] { return win && (!win->isVisible() || win->isMinimized()); };
  s.confirmQuit = [win] { return !win || win->ConfirmQuit(); };
  s.quit = w.quit;
  auto tray = std::make_shared<UI::TrayIcon>(w.window, std::move(s));
  return tray;
}

UI::TransferPanel* AttachTransferPanel(UI::MainWindow* window, Cloud::CloudSync* cloud,
                                       std::shared_ptr<const ProgramPhone> phone) {
  if (!window) return nullptr;
  UI::TransferPanel::Neighbours neighbours;
  neighbours.atBottom = [] {
    return Base::Prefs::GetString(UI::TransferFloat::PositionKey, "top") == UI::TransferFloat::Bottom;
  };
  neighbours.hostSaved = [](const std::string& id) {
    auto* vault = Base::Platform::Vault();
    return vault && vault->Find(id).has_value();
  };
  neighbours.open = [](const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(UI::TransferPanel::SafeOpenTarget(path))));
  };
  neighbours.wakePhone = [cloud, phone] { WakePhone(phone ? phone->Current() : nullptr, cloud); };
  auto* panel = new UI::TransferPanel(std::move(neighbours), window);
  window->Keep(std::make_unique<UI::TransferFloat>(window, panel));
  QPointer<UI::MainWindow> win(window);
  panel->OpenRemote.connect([win](const std::string& hostId, const std::string& folder) {
    auto* vault = Base::Platform::Vault();
    if (auto host = vault ? vault->Find(hostId) : std::nullopt; host && win) OpenTransferWindow(win, *host, folder);
  });
  if (QWidget* tools = window->Title().Tools()) {
    auto* button = UI::Ui::GlyphButton(QString(QChar(0x21C5)), Q(Base::Lang::Tr("파일 전송")), 12);
    button->setObjectName("TransfersButton");
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMinimumSize(32, 28);
    button->setCursor(Qt::PointingHandCursor);
    static_cast<QHBoxLayout*>(tools->layout())->insertWidget(0, button, 0, Qt::AlignVCenter);
    QPointer<UI::TransferPanel> p(panel);
    QObject::connect(button, &QToolButton::clicked, panel, [p] {
      if (p) p->Toggle();
    });
    QPointer<QToolButton> b(button);
    // The button shows while the queue holds a batch (running, or kept from earlier).
    button->setVisible(false);
    panel->SummaryChanged.connect([b](bool any, const std::string& percent) {
      if (!b) return;
      // Only changes touch the title bar's layout (the summary comes on every idle tick).
      const QString text = percent.empty() ? QString(QChar(0x21C5)) : QString(QChar(0x21C5)) + " " + Q(percent);
      if (b->text() != text) b->setText(text);
      if (b->isVisibleTo(b->parentWidget()) != any) b->setVisible(any);
    });
    new OutsideClick(window, panel, button);
  }
  return panel;
}

}  // namespace Pylonar
