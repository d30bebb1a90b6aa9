#include "main/app/program/desk_views.h"

#include <QPointer>
#include <QThreadPool>

#include <mutex>

#include "main/app/program/serve_wiring.h"
#include "main/hosts/vault.h"
#include "main/macros/macro_store.h"
#include "main/serve/desk/device_desk.h"
#include "main/rdp/session/rdp_view.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/full_screen.h"
#include "main/ui/start/window_start.h"

namespace Pylonar {

namespace {

using Companion::DeskPointerShape;
using Companion::DeskRect;

DeskPointerShape ShapeOf(const Rdp::PointerShape& s) { return {s.Pixels, s.Width, s.Height, s.HotX, s.HotY}; }

class RdpDeskView : public Companion::DeskView {
 public:
  explicit RdpDeskView(Rdp::RdpView* view) : guard_(std::make_shared<Guard>()) {
    guard_->view = view;
    QObject::connect(view, &QObject::destroyed, [guard = guard_] {
      std::lock_guard lock(guard->m);
      guard->view = nullptr;
    });
  }

  Kind ViewKind() override { return Kind::Rdp; }
  bool Connected() override { return On([](Rdp::RdpView& v) { return v.IsLive(); }); }
  std::string Title() override { return On([](Rdp::RdpView& v) { return v.Host().Title(); }); }
  std::string DisplayName() override { return On([](Rdp::RdpView& v) { return v.DisplayName(); }); }
  void SendCombo(int vk, bool ctrl, bool alt, bool shift, bool win) override {
    On([&](Rdp::RdpView& v) { v.SendCombo(vk, ctrl, alt, shift, win); });
  }
  void SendKey(int vk, bool down) override { On([&](Rdp::RdpView& v) { v.SendKey(vk, down); }); }
  void TypeText(const std::string& text) override { On([&](Rdp::RdpView& v) { v.TypeText(text); }); }
  void RunProgram(const std::string& text) override { On([&](Rdp::RdpView& v) { v.RunProgram(text); }); }
  void NextDesktop() override { SendCombo(0x127, true, false, false, true); }
  void PreviousDesktop() override { SendCombo(0x125, true, false, false, true); }
  void SendTabCombo() override { SendCombo(9, false, true, false, false); }
  void SendCtrlAltDel() override { On([](Rdp::RdpView& v) { v.SendCtrlAltDel(); }); }
  void Pointer(uint32_t flags, int x, int y) override {
    On([&](Rdp::RdpView& v) { v.Surface()->Input().SendMouseClamped(static_cast<int32_t>(flags), x, y); });
  }

  bool FitToDevice(int width, int height, int percent, bool native, std::function<void(DeskRect)> dirty) override {
    return On([&](Rdp::RdpView& v) {
      return v.FitToDevice(width, height, percent, native, [dirty = std::move(dirty)](Rdp::PixelRect r) {
        dirty({r.X, r.Y, r.Width, r.Height});
      });
    });
  }
  void EndDeviceFit() override { On([](Rdp::RdpView& v) { v.EndDeviceFit(); }); }
  std::tuple<bool, int, int> DeviceSize() override {
    return On([](Rdp::RdpView& v) { return std::tuple<bool, int, int>(v.Sizing().DeviceSize()); });
  }
  std::optional<std::vector<uint8_t>> CopyRegion(DeskRect a) override {
    return On([&](Rdp::RdpView& v) { return v.Surface()->CopyRegion({a.x, a.y, a.width, a.height}); });
  }
  void AddPointerShapeHandler(const void* owner, std::function<void(const DeskPointerShape&)> handler) override {
    On([&](Rdp::RdpView& v) {
      v.AddPointerShapeHandler(owner, [handler = std::move(handler)](const Rdp::PointerShape& s) { handler(ShapeOf(s)); });
    });
  }
  void RemovePointerShapeHandler(const void* owner) override {
    On([&](Rdp::RdpView& v) { v.RemovePointerShapeHandler(owner); });
  }
  std::optional<DeskPointerShape> CurrentPointerShape() override {
    return On([](Rdp::RdpView& v) -> std::optional<DeskPointerShape> {
      auto s = v.Surface()->LastPointer();
      if (!s) return std::nullopt;
      return ShapeOf(*s);
    });
  }

  bool HasMacroRunner() override { return On([](Rdp::RdpView& v) { return v.HasMacroRunner(); }); }
  std::vector<std::string> MacroNames() override {
    return On([](Rdp::RdpView& v) {
      std::vector<std::string> names;
      for (const auto& m : Macros::MacroStore::Instance().ForHost(v.Host().Id)) names.push_back(m.Name);
      return names;
    });
  }
  bool MacroPlaying() override { return On([](Rdp::RdpView& v) { return v.Macros().Playing(); }); }
  void StopMacro() override { On([](Rdp::RdpView& v) { v.Macros().Stop(); }); }
  bool PlayMacro(const std::string& name) override {
    return On([&](Rdp::RdpView& v) {
      for (const auto& m : Macros::MacroStore::Instance().ForHost(v.Host().Id))
        if (m.Name == name) {
          v.Macros().Play(m, Macros::MacroLog::Vias::DECK);
          return true;
        }
      return false;
    });
  }

 private:
  struct Guard {
    std::mutex m;
    Rdp::RdpView* view = nullptr;
  };
  // Runs `fn` on the view while it lives (under the guard, so that the view is not destroyed
  // meanwhile); the default result once it is gone.
  template <class F>
  auto On(F&& fn) -> decltype(fn(std::declval<Rdp::RdpView&>())) {
    using R = decltype(fn(std::declval<Rdp::RdpView&>()));
    std::lock_guard lock(guard_->m);
    if (!guard_->view) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    return fn(*guard_->view);
  }
  std::shared_ptr<Guard> guard_;
};

// An SSH view takes lines of text; other kinds only tell their names.
class PlainDeskView : public Companion::DeskView {
 public:
  explicit PlainDeskView(UI::ISessionView* view)
      : view_(view->Widget()), ssh_(dynamic_cast<Ssh::SshView*>(view)), session_(view) {}
  Kind ViewKind() override { return ssh_ ? Kind::Ssh : Kind::Other; }
  bool Connected() override { return view_ && session_->State() == UI::ISessionView::Connected; }
  std::string Title() override { return view_ ? session_->Host().Title() : std::string(); }
  std::string DisplayName() override { return view_ ? session_->DisplayName() : std::string(); }
  void SendText(const std::string& text) override {
    if (view_ && ssh_) ssh_->SendText(text);
  }

 private:
  QPointer<QWidget> view_;  // the view's widget: gone with the view
  Ssh::SshView* ssh_;
  UI::ISessionView* session_;
};

class WindowForDesk : public Companion::DeskWindow {
 public:
  WindowForDesk(UI::MainWindow* window, UI::WindowStart* start, Hosts::Vault* vault, std::function<void()> tellSessions)
      : window_(window), start_(start), vault_(vault) {
    // Paired devices hear the sessions list again whenever the tabs change. It is sent off the
    // UI thread, on which the list is read.
    if (window && tellSessions)
      tabs_ = window->TabsChanged.connect([tell = std::move(tellSessions)] { QThreadPool::globalInstance()->start(tell); });
  }

  std::vector<SessionRow> SessionRows() override {
    std::vector<SessionRow> rows;
    if (!window_) return rows;
    for (auto* tab : window_->SessionViews()) {
      UI::ISessionView* view = tab->View.get();
      if (!view) continue;
      const bool rdp = dynamic_cast<Rdp::RdpView*>(view) != nullptr;
      const bool ssh = dynamic_cast<Ssh::SshView*>(view) != nullptr;
      const Hosts::Host& host = view->Host();
      SessionRow r;
      r.id = tab->Id;
      r.rdp = rdp;
      r.name = window_->TabTitle(tab, false);
      if (r.name.empty()) r.name = host.Title();
      r.display = view->DisplayName();
      if (rdp || ssh) r.state = view->State();
      r.controllable = rdp && (host.Os == Hosts::HostOs::WINDOWS || host.Os == Hosts::HostOs::OTHER);
      rows.push_back(std::move(r));
    }
    return rows;
  }

  bool SessionKey(const std::string& id, const std::string& key) override {
    UI::MainWindow::Tab* tab = window_ ? window_->FindTab(id) : nullptr;
    auto* rdp = tab ? dynamic_cast<Rdp::RdpView*>(tab->View.get()) : nullptr;
    const auto& keys = Companion::DeviceDesk::SessionKeys;
    if (!rdp || std::find(std::begin(keys), std::end(keys), key) == std::end(keys)) return false;
    window_->FocusSession(id);
    if (key == keys[0]) {
      rdp->SendCtrlAltDel();
    } else if (key == keys[1]) {
      rdp->SendKey(91, true);
      rdp->SendKey(91, false);
    } else if (key == keys[2]) {
      rdp->SendCombo(9, false, true, false, false);
    } else if (start_) {
      start_->Full().Toggle();
    }
    return true;
  }
  std::vector<Hosts::Host> SavedHosts() override { return vault_ ? vault_->Hosts() : std::vector<Hosts::Host>{}; }
  void Connect(const Hosts::Host& host) override {
    if (start_) start_->Start().Connect(host);
  }
  void ConnectMany(const std::vector<Hosts::Host>& hosts) override {
    if (start_) start_->Start().ConnectMany(hosts);
  }
  void CloseSession(const std::string& id) override {
    if (window_) window_->CloseSession(id);
  }
  bool FocusSession(const std::string& id) override { return window_ && window_->FocusSession(id); }
  void Reconnect(const std::string& id) override {
    UI::MainWindow::Tab* tab = window_ ? window_->FindTab(id) : nullptr;
    if (!tab) return;
    UI::ISessionView* v = tab->View.get();
    if (auto* rdp = dynamic_cast<UI::RdpControls*>(v)) rdp->ReconnectRequested();
    else if (auto* vnc = dynamic_cast<UI::VncControls*>(v)) vnc->Reconnect();
    else if (auto* ssh = dynamic_cast<Ssh::SshView*>(v)) ssh->Reconnect();
  }
  bool ShowSideBySide(const std::vector<std::string>& ids) override { return window_ && window_->ShowSideBySide(ids); }
  std::vector<std::pair<std::string, std::shared_ptr<Companion::DeskView>>> SessionViews() override {
    std::vector<std::pair<std::string, std::shared_ptr<Companion::DeskView>>> out;
    if (window_)
      for (auto* tab : window_->SessionViews()) out.emplace_back(tab->Id, DeskViewOf(tab->View.get()));
    return out;
  }
  std::optional<Hosts::Host> SessionHost(const std::string& id) override {
    UI::MainWindow::Tab* tab = window_ ? window_->FindTab(id) : nullptr;
    if (!tab) return std::nullopt;
    return tab->View->Host();
  }
  void Notify(const std::string& text, const std::string& glyph, int ms) override {
    if (window_) window_->Notify(QString::fromStdString(text), QString::fromStdString(glyph), std::nullopt, ms);
  }
  void CloseSessionEverywhere(const std::string& id) override {
    if (window_) window_->CloseSessionEverywhere(id);
  }
  void Activate() override {
    if (window_) window_->BringToFront();
  }
  std::vector<std::pair<std::string, std::vector<uint8_t>>> Thumbnails(std::map<std::string, std::string>& digests) override {
    return window_ ? window_->Thumbnails(digests, ThumbnailLimit) : decltype(Thumbnails(digests)){};
  }

 private:
  QPointer<UI::MainWindow> window_;
  boost::signals2::scoped_connection tabs_;
  QPointer<UI::WindowStart> start_;
  Hosts::Vault* vault_;
};

}  // namespace

std::shared_ptr<Companion::DeskView> DeskViewOf(Rdp::RdpView* view) {
  if (!view) return nullptr;
  return std::make_shared<RdpDeskView>(view);
}

std::shared_ptr<Companion::DeskView> DeskViewOf(UI::ISessionView* view) {
  if (!view) return nullptr;
  if (auto* rdp = dynamic_cast<Rdp::RdpView*>(view)) return DeskViewOf(rdp);
  return std::make_shared<PlainDeskView>(view);
}

std::shared_ptr<Companion::DeskWindow> ProgramDeskWindow(UI::MainWindow* window, UI::WindowStart* start,
                                                         Hosts::Vault* vault, std::function<void()> tellSessions) {
  return std::make_shared<WindowForDesk>(window, start, vault, std::move(tellSessions));
}

}  // namespace Pylonar
