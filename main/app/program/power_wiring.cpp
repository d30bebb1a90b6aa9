#include "main/app/program/power_wiring.h"

#include <future>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "main/app/program/pc_stream_views.h"
#include "main/app/program/phone_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/cloud/cloud_sync.h"
#include "main/hosts/vault.h"
#include "main/link/discovery.h"
#include "main/network/reachability.h"
#include "main/network/wake_on_lan.h"
#include "main/phone/link/phone_service.h"
#include "main/rdp/session/rdp_view.h"
#include "main/remote/manager/pc_manage_client.h"
#include "main/remote/manager/ui/pc_manage_dialog.h"
#include "main/security/pin_lock.h"
#include "main/kit/modal.h"
#include "main/ui/notices/notice_rules.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tools/power/power_dialog.h"
#include "main/ui/tools/power/power_routes.h"
#include "main/ui/tools/power/wake_schedules.h"
#include "main/ui/tray/tray_icon.h"

namespace Pylonar {

namespace {

using UI::PowerRdpSession;
const QString PowerGlyph = QString(QChar(0x26A1));
const QString OkGlyph = QString(QChar(0x2713));
const QString WarnGlyph = QString(QChar(0x26A0));
constexpr int32_t EscapeKey = 0x1B;
constexpr int BackgroundWidth = 1024, BackgroundHeight = 768;

// An RDP view as a route sees it; a tab's view is not closed by the route.
class ViewSession : public PowerRdpSession {
 public:
  ViewSession(Rdp::RdpView* view, bool owned) : view_(view), owned_(owned) {}
  ~ViewSession() override { Close(); }
  Status CurrentStatus() const override {
    if (!view_) return Status::Closed;
    return static_cast<Status>(static_cast<int>(view_->CurrentStatus()));
  }
  std::string ErrorText() const override { return view_ ? std::string() : std::string("gone"); }
  void RunProgram(const std::string& command) override {
    if (view_) view_->RunProgram(command);
  }
  void PressEscape() override {
    if (!view_) return;
    view_->SendKey(EscapeKey, true);
    view_->SendKey(EscapeKey, false);
  }
  void Close() override {
    if (!owned_ || !view_) return;
    Rdp::RdpView* v = view_;
    view_ = nullptr;
    v->Close();
    QWidget* holder = v->parentWidget();
    v->deleteLater();
    if (holder) holder->deleteLater();
  }

 private:
  QPointer<Rdp::RdpView> view_;
  bool owned_;
};

}  // namespace

namespace {

// The main window the dialog and its routes show on, and the route's session of a connected tab
// (the last one a route asked for): what the routes', the dialog's and the wake toasts' calls read.
struct PowerWindow {
  QPointer<UI::MainWindow> window;
  std::unique_ptr<UI::PowerRdpSession> tab;
};

}  // namespace

// What the power wiring keeps for the application: the window, the routes the dialog runs its
// requests on, the dialog's services and the wake schedules' timer.
struct PowerPlace {
  std::shared_ptr<PowerWindow> at;
  std::shared_ptr<UI::PowerRoutes> routes;
  UI::PowerDialog::Services dialog;
  std::unique_ptr<UI::UiTimer> wakes;
};

namespace {

Rdp::RdpView* ConnectedRdpTab(UI::MainWindow* w, const std::string& hostId) {
  if (!w) return nullptr;
  for (auto* tab : w->SessionViews()) {
    auto* rdp = dynamic_cast<Rdp::RdpView*>(tab->View.get());
    if (rdp && rdp->Host().Id == hostId && rdp->CurrentStatus() == Rdp::RdpView::Status::Connected) return rdp;
  }
  return nullptr;
}

std::optional<std::string> PasswordFor(UI::MainWindow* w, const Hosts::Host& host) {
  if (!host.Password.empty()) return host.Password;
  if (host.Protocol == Hosts::Protocol::SSH && !QString::fromStdString(host.PrivateKey).trimmed().isEmpty())
    return std::string();
  if (!w) return std::nullopt;
  auto typed = UI::Dialogs::Prompt(w, QString::fromStdString(Base::Lang::TrFormat("{0}의 암호", host.Title())),
                                   QString::fromStdString(host.User + " @ " + host.Address), QString(),
                                   QString::fromStdString(Base::Lang::Tr("확인")), true);
  if (!typed) return std::nullopt;
  return typed->toStdString();
}

// Asked on a route's thread; the window is read on the UI thread.
bool AskHostKey(const std::shared_ptr<const PowerWindow>& at, const Ssh::KnownHosts::Question& q) {
  auto answer = UI::UiTimer::AskAndWait<bool>([at, q]() -> std::optional<bool> {
    UI::MainWindow* w = at->window;
    return w && UI::Dialogs::Ask(w, QString::fromStdString(q.Title), QString::fromStdString(q.Message),
                                 QString::fromStdString(q.ConfirmText), q.Dangerous);
  });
  return answer.value_or(false);
}

}  // namespace

std::shared_ptr<const PowerPlace> WirePower(PowerWiring wiring) {
  auto place = std::make_shared<PowerPlace>();
  auto at = std::make_shared<PowerWindow>();
  at->window = wiring.window;
  place->at = at;
  auto cloud = wiring.cloud;
  UI::PowerRoutes::Services r;
  r.ownDeviceId = [cloud] {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c ? c->DeviceId() : std::string();
  };
  auto phone = wiring.phone ? wiring.phone : std::make_shared<const ProgramPhone>();
  r.recentDevices = [phone]() -> std::optional<std::vector<Link::Peer>> {
    auto link = phone->Current();
    return link ? link->Roster().ReachablePeers() : std::nullopt;
  };
  r.linkCall = [phone](const Link::Peer& peer, const std::string& request, const nlohmann::json& body) {
    auto client = Companion::PcManageClient::Open(
        [phone](const Link::Peer& p) { return DialPc(*phone, p, Companion::PcManageClient::RequestTimeoutMs, true); },
        peer);
    std::optional<std::string> problem;
    try {
      problem = Companion::PcManageClient::Problem(client->Call(request, body));
    } catch (...) {
      client->Dispose();
      throw;
    }
    client->Dispose();
    return problem;
  };
  r.problemText = [](const std::string& p) { return UI::PcManageDialog::ProblemText(p).toStdString(); };
  r.findHost = [](const std::string& id) -> std::optional<Hosts::Host> {
    Hosts::Vault* v = Base::Platform::Vault();
    return v ? v->Find(id) : std::nullopt;
  };
  r.passwordFor = [at](const Hosts::Host& host) { return PasswordFor(at->window, host); };
  r.openTab = [at](const std::string& hostId) -> PowerRdpSession* {
    Rdp::RdpView* view = ConnectedRdpTab(at->window, hostId);
    if (!view) return nullptr;
    at->tab = std::make_unique<ViewSession>(view, false);
    return at->tab.get();
  };
  r.background = [at, rdp = std::move(wiring.rdpViews)](const Hosts::Host& host) -> std::unique_ptr<PowerRdpSession> {
    UI::MainWindow* w = at->window;
    if (!w) return nullptr;
    // A holder of no size at the window's bottom: the session runs without a tab, unseen.
    auto* holder = new QWidget(w);
    holder->setObjectName("powerSessions");
    holder->setGeometry(0, w->height(), 0, 0);
    holder->setAttribute(Qt::WA_TransparentForMouseEvents);
    holder->setFocusPolicy(Qt::NoFocus);
    auto* view = new Rdp::RdpView(host, std::nullopt, std::nullopt, rdp, holder);
    view->setFixedSize(BackgroundWidth, BackgroundHeight);
    holder->show();
    view->show();
    return std::make_unique<ViewSession>(view, true);
  };
  r.progress = [at](const std::string& key, const std::string& text) {
    if (UI::MainWindow* w = at->window) w->UpdateToast(key, QString::fromStdString(text), PowerGlyph);
  };
  r.finish = [at](const std::string& text, bool ok, int ms) {
    if (UI::MainWindow* w = at->window) w->Notify(QString::fromStdString(text), ok ? OkGlyph : WarnGlyph, std::nullopt, ms);
  };
  r.nudge = [] { Network::Reachability::Nudge(); };
  r.post = [](std::function<void()> f) { UI::UiTimer::Post(std::move(f)); };
  r.after = [](int64_t ms, std::function<void()> f) { QTimer::singleShot(int(ms), qApp, std::move(f)); };
  r.hostKeyAsk = [at](const Ssh::KnownHosts::Question& q) { return AskHostKey(at, q); };
  place->routes = std::make_shared<UI::PowerRoutes>(std::move(r));

  auto& d = place->dialog;
  d.vault = Base::Platform::Vault();
  d.connected = [at](const std::string& hostId) {
    UI::MainWindow* w = at->window;
    if (!w) return false;
    for (auto* tab : w->SessionViews())
      if (tab->View && tab->View->Host().Id == hostId && tab->View->State() == UI::ISessionView::Connected) return true;
    return false;
  };
  d.reachable = [](const Hosts::Host& h) { return Network::Reachability::Cached(h); };
  d.wake = WakeHostWith([at](const QString& text, const QString& glyph, int ms) {
    if (UI::MainWindow* w = at->window) w->Notify(text, glyph, std::nullopt, ms);
  });
  d.notify = [at](const std::string& text, int ms) {
    if (UI::MainWindow* w = at->window) w->Notify(QString::fromStdString(text), PowerGlyph, std::nullopt, ms);
  };
  d.ownDeviceId = [cloud] {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c ? c->DeviceId() : std::string();
  };
  d.run = [routes = place->routes](UI::PowerRoutes::Request req) { routes->Run(std::move(req)); };

  UI::WakeSchedules::Neighbours wk;
  wk.findHost = [](const std::string& id) -> std::optional<Hosts::Host> {
    Hosts::Vault* v = Base::Platform::Vault();
    return v ? v->Find(id) : std::nullopt;
  };
  wk.send = [](const Hosts::Host& h) { Network::WakeOnLan::Send(h); };
  wk.post = [](std::function<void()> f) { UI::UiTimer::Post(std::move(f)); };
  wk.nudge = [] { Network::Reachability::Nudge(); };
  wk.toast = [at, tray = wiring.tray, connect = wiring.connect](const std::string& title, const std::string& text,
                                                                   const Hosts::Host& host) {
    auto t = tray ? tray() : nullptr;
    if (!t) return;
    t->Toast(title, text, {}, {}, [at, connect, host] {
      if (UI::MainWindow* w = at->window) w->BringToFront();
      if (connect) connect(host);
    });
  };
  wk.notice = [](const std::string& title, const std::string& text, const std::string& hostId) {
    Base::Notices::Post(UI::NoticeRules::HostsKind, title, text, UI::NoticeRules::HostAction, hostId, "");
  };
  place->wakes = UI::WakeSchedules::Start(std::move(wk));
  return place;
}

void OpenPowerDialog(const PowerPlace& place, const Hosts::Host& host) {
  UI::MainWindow* w = place.at->window;
  if (!w || Security::AppLock::Locked()) return;
  UI::PowerDialog::Show(w, host, place.dialog);
}

}  // namespace Pylonar
