#include "main/ui/start/window_start.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/kit/modal.h"
#include "main/ui/shell/session_window.h"
#include "main/ui/start/vnc_session.h"

namespace Pylonar::UI {

namespace {
class Views : public SessionFactory {
 public:
  explicit Views(const WindowStart::Neighbours& neighbours)
      : makeRdp_(neighbours.makeRdp), makeSsh_(neighbours.makeSsh), vnc_(neighbours.vnc) {}
  std::unique_ptr<ISessionView> MakeRdp(const Hosts::Host& host, std::optional<std::string> password,
                                        std::optional<Link::Peer> device) override {
    return makeRdp_ ? makeRdp_(host, std::move(password), std::move(device)) : nullptr;
  }
  std::unique_ptr<ISessionView> MakeVnc(const Hosts::Host& host, std::optional<std::string> password,
                                        SshPasswords files) override {
    return std::make_unique<VncSession>(host, std::move(password), std::move(files), vnc_);
  }
  std::unique_ptr<ISessionView> MakeSsh(const Hosts::Host& host, SshPasswords passwords) override {
    return makeSsh_ ? makeSsh_(host, std::move(passwords)) : nullptr;
  }
  std::unique_ptr<ISessionView> MakeScreen(const std::string&, const std::string&) override { return nullptr; }

 private:
  decltype(WindowStart::Neighbours::makeRdp) makeRdp_;
  decltype(WindowStart::Neighbours::makeSsh) makeSsh_;
  Vnc::VncView::Neighbours vnc_;
};
}  // namespace

WindowStart* WindowStart::Install(MainWindow* window, Hosts::Vault* vault, Neighbours neighbours) {
  return window->Keep(std::make_unique<WindowStart>(window, vault, std::move(neighbours)));
}

std::shared_ptr<SessionFactory> WindowStart::ProgramViews(const Neighbours& neighbours) { return std::make_shared<Views>(neighbours); }

std::vector<ShortcutDef> WindowStart::StandardShortcuts() {
  return {{WindowKeys::FullScreen, "F11", false},
          {WindowKeys::NextTab, "Ctrl+Tab", false},
          {WindowKeys::PreviousTab, "Ctrl+Shift+Tab", false},
          {WindowKeys::QuickConnect, "Ctrl+Shift+K", false},
          {WindowKeys::AddHost, "Ctrl+N", false}};
}

WindowStart::WindowStart(MainWindow* window, Hosts::Vault* vault, Neighbours neighbours) : w_(window) {
  if (!neighbours.views) neighbours.views = ProgramViews(neighbours);
  views_ = neighbours.views;
  screens_ = neighbours.screens ? neighbours.screens : [] {
    std::vector<RdpControls::Monitor> out;
    for (QScreen* s : QGuiApplication::screens()) {
      const double r = s->devicePixelRatio();
      const QRect g = s->geometry();
      out.push_back({int(g.x() * r), int(g.y() * r), int(g.width() * r), int(g.height() * r),
                     s == QGuiApplication::primaryScreen()});
    }
    return out;
  };
  neighbours.start.closeTab = [this](MainWindow::Tab* t) { CloseTabAnywhere(t); };
  neighbours.start.leaveFullScreen = [this](MainWindow::Tab* t) { LeaveFullScreen(t); };
  neighbours.start.spanAllScreens = [this](MainWindow::Tab* t) { SpanAllScreens(t); };
  start_ = std::make_unique<ConnectionStart>(window, vault, neighbours.views, neighbours.identity, neighbours.start);

  FullScreen::Neighbours fh;
  fh.renderBar = [this] { bar_->Render(); };
  fh.closeTab = [this](MainWindow::Tab* t) { CloseTabAnywhere(t); };
  full_ = std::make_unique<FullScreen>(window, fh);

  SessionBar::Neighbours bh = neighbours.bar;
  bh.toggleFullScreen = [this] { full_->Toggle(); };
  bh.closeTab = [this](MainWindow::Tab* t) { CloseTabAnywhere(t); };
  if (!bh.screenCount) bh.screenCount = [this] { return static_cast<int>(screens_().size()); };
  bh.spanAllScreens = [this](MainWindow::Tab* t) { SpanAllScreens(t); };
  if (!bh.sshHostAt && vault)
    bh.sshHostAt = [vault](const std::string& address) -> std::optional<Hosts::Host> {
      for (const auto& h : vault->Hosts())
        if (h.Protocol == Hosts::Protocol::SSH && QString::fromStdString(h.Address).compare(
                                                       QString::fromStdString(address), Qt::CaseInsensitive) == 0)
          return h;
      return std::nullopt;
    };
  if (!bh.reconnectRdp)
    bh.reconnectRdp = [this, views = neighbours.views](MainWindow::Tab* t) {
      if (!w_ || !t) return;
      Hosts::Host host = t->View->Host();
      std::string id = t->Id;
      if (auto next = views->MakeRdp(host, std::nullopt, std::nullopt)) {
        w_->ReplaceView(t, std::move(next));
        start_->WireRdpRequests(id, host, std::nullopt);
      }
    };
  bar_ = std::make_unique<SessionBar>(window, bh);

  WindowKeys::Neighbours kh = neighbours.keys;
  if (!kh.shortcuts) kh.shortcuts = [] { return StandardShortcuts(); };
  kh.toggleFullScreen = [this] { full_->Toggle(); };
  kh.renderBar = [this] { bar_->Render(); };
  kh.closeTabAnywhere = [this](MainWindow::Tab* t) { CloseTabAnywhere(t); };
  kh.requestClose = [this](MainWindow::Tab* t) {
    if (w_) w_->RequestCloseTab(t);
  };
  kh.isSsh = [](MainWindow::Tab* t) { return SessionKinds::Ssh(t->View.get()) != nullptr; };
  kh.hasMacroRunner = [](MainWindow::Tab* t) {
    auto* r = SessionKinds::Rdp(t->View.get());
    return r && r->HasMacroRunner();
  };
  kh.showMacroPanel = [](MainWindow::Tab* t) {
    if (auto* r = SessionKinds::Rdp(t->View.get())) r->ShowMacroPanel();
  };
  keys_ = std::make_unique<WindowKeys>(window, kh);

  tabs_ = window->TabsChanged.connect([this] { bar_->Post(); });
  // A spread session's window closed by the person: the setting goes off and the tab gets a
  // session of its own size again.
  detachedClosed_ = window->Detached().Closed.connect([this](MainWindow::Tab* t, bool full, bool byProgram) {
    if (!full || byProgram || !w_ || !SessionKinds::Rdp(t->View.get())) return;
    Base::Prefs::SetBool(SessionBar::AllScreensKey, false);
    std::string id = t->Id;
    UiTimer::Post([this, id] {
      MainWindow::Tab* tab = w_ ? w_->FindTab(id) : nullptr;
      auto* rdp = tab ? SessionKinds::Rdp(tab->View.get()) : nullptr;
      if (!rdp) return;
      Hosts::Host host = tab->View->Host();
      if (auto next = views_->MakeRdp(host, std::nullopt, rdp->Device())) {
        w_->ReplaceView(tab, std::move(next));
        start_->WireRdpRequests(id, host, std::nullopt);
      }
      bar_->Render();
    });
  });
  window->Panels().SessionBar()->installEventFilter(this);
  qApp->installEventFilter(this);
}

WindowStart::~WindowStart() {
  tabs_.disconnect();
  detachedClosed_.disconnect();
  if (qApp) qApp->removeEventFilter(this);
}

void WindowStart::CloseTabAnywhere(MainWindow::Tab* tab) {
  if (!w_ || !tab) return;
  if (SessionWindow* win = w_->Detached().WindowOf(tab)) {
    win->ClosedByProgram = true;
    win->closing = nullptr;
    w_->Detached().Reattach(tab);
  }
  if (tab == w_->CurrentTab() && w_->IsFullScreen) full_->Toggle();
  w_->CloseTab(tab);
}

void WindowStart::LeaveFullScreen(MainWindow::Tab* tab) {
  if (!w_ || !tab) return;
  if (SessionWindow* win = w_->Detached().WindowOf(tab); win && win->FullScreen()) {
    win->close();
    return;
  }
  if (tab == w_->CurrentTab()) full_->Toggle();
}

void WindowStart::SpanAllScreens(MainWindow::Tab* tab) {
  if (!w_ || !tab) return;
  auto* rdp = SessionKinds::Rdp(tab->View.get());
  if (!rdp) return;
  const std::vector<RdpControls::Monitor> screens = screens_();
  if (screens.size() < 2) {
    full_->Toggle();
    return;
  }
  const auto& docked = w_->Tabs();
  if (std::find(docked.begin(), docked.end(), tab) == docked.end()) return;
  QRect all, primary;
  for (const auto& s : screens) {
    const QRect r(s.X, s.Y, s.Width, s.Height);
    all = all.united(r);
    if (s.Primary && primary.isNull()) primary = r;
  }
  Hosts::Host host = tab->View->Host();
  std::string id = tab->Id;
  auto next = views_->MakeRdp(host, std::nullopt, rdp->Device());
  auto* spread = SessionKinds::Rdp(next.get());
  if (!spread) return;
  spread->SpanMonitors(screens);
  w_->ReplaceView(tab, std::move(next));
  start_->WireRdpRequests(id, host, std::nullopt);
  Base::App::Log("RDP over all screens: " + std::to_string(screens.size()) + " screens, " +
                 std::to_string(all.width()) + "x" + std::to_string(all.height()));
  w_->Detached().Detach(tab, false, {true, all});
  w_->ShowFloatingLabel(primary.isNull() ? all : primary,
                        Tr("모든 화면에 펼쳤습니다. 창을 닫거나 Ctrl+Alt+Break를 누르면 돌아옵니다."));
}

bool WindowStart::eventFilter(QObject* o, QEvent* e) {
  if (!w_) return false;
  if (o == w_->Panels().SessionBar() && e->type() == QEvent::Resize) {
    if (bar_->FitsWide() != bar_->Wide()) bar_->Post();
    return false;
  }
  if (e->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(o);
  // Each key once: the event as it reaches the focused control of the main window.
  QWidget* focus = QApplication::focusWidget();
  if (!widget || widget->window() != w_ || (focus ? widget != focus : widget != w_)) return false;
  auto* k = static_cast<QKeyEvent*>(e);
  if (keys_->OnKeyDown(*k)) {
    k->accept();
    return true;
  }
  return false;
}

}  // namespace Pylonar::UI
