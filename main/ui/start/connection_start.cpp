#include "main/ui/start/connection_start.h"
#include "main/kit/qt_text.h"
#include "main/ui/start/vnc_session.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QThread>
#include <QUuid>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/network/reachability.h"
#include "main/network/this_pc.h"
#include "main/network/wake_on_lan.h"
#include "main/network/wake_wait.h"
#include "main/security/pin_lock.h"
#include "main/ui/home/pylonar_view.h"
#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {

namespace {
using Base::Lang;
using Hosts::Host;
using Hosts::Protocol;
using Security::AppLock;

const QString LockGlyph(QChar(0x25C8));
const QString MissingGlyph(QChar(0x26A0));
std::string NewTabId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

// Identity checks ask one at a time; the others wait their turn.
struct Gate {
  bool busy = false;
  std::vector<std::function<void()>> waiting;
  void Enter(std::function<void()> run) {
    if (busy) {
      waiting.push_back(std::move(run));
      return;
    }
    busy = true;
    run();
  }
  void Leave() {
    busy = false;
    if (waiting.empty()) return;
    auto next = std::move(waiting.front());
    waiting.erase(waiting.begin());
    Enter(std::move(next));
  }
};
Gate& IdentityGate() {
  static Gate g;
  return g;
}

class NoIdentityService : public IdentityCheck {
 public:
  void Verify(QWidget*, const QString&, std::function<void(Answer)> done) override {
    Base::App::Log("Identity check: no face or fingerprint service on this desktop; the app PIN is used");
    done(Answer{});
  }
};
}  // namespace

std::shared_ptr<IdentityCheck> IdentityCheck::Unavailable() { return std::make_shared<NoIdentityService>(); }

ConnectionStart::ConnectionStart(MainWindow* window, Hosts::Vault* vault, std::shared_ptr<SessionFactory> views,
                                 std::shared_ptr<IdentityCheck> identity, Neighbours neighbours)
    : w_(window), vault_(vault), views_(std::move(views)), identity_(std::move(identity)), neighbours_(std::move(neighbours)) {
  if (!identity_) identity_ = IdentityCheck::Unavailable();
  if (!neighbours_.background)
    neighbours_.background = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
  if (!neighbours_.isSelf) neighbours_.isSelf = [](const Host& h) { return Network::ThisPc::Matches(h); };
  if (!neighbours_.findDevice) neighbours_.findDevice = [](const Host&) { return std::optional<Link::Peer>(); };
  if (!neighbours_.probe) neighbours_.probe = [](const Host& h) { return PylonarView::ProbeAsync(h); };
  if (!neighbours_.reachable) neighbours_.reachable = [](const Host& h) { return Network::Reachability::Cached(h); };
  if (!neighbours_.wake) neighbours_.wake = [](const Host& h) { Network::WakeOnLan::Send(h); };
  if (!neighbours_.prompt) {
    QPointer<MainWindow> w = w_;
    neighbours_.prompt = [w](const QString& title, const QString& label) {
      return Dialogs::Prompt(w, title, label, {}, Tr("확인"), true);
    };
  }
  if (!neighbours_.ask) {
    QPointer<MainWindow> w = w_;
    neighbours_.ask = [w](const QString& title, const QString& message, const QString& confirm) {
      return Dialogs::Ask(w, title, message, confirm, true);
    };
  }
}

void ConnectionStart::Post(std::function<void()> action) {
  std::weak_ptr<int> alive = alive_;
  UiTimer::Post([alive, a = std::move(action)] {
    if (alive.lock()) a();
  });
}

void ConnectionStart::Notify(const QString& text, const QString& glyph) {
  if (w_) w_->Notify(text, glyph.isEmpty() ? ToastHost::WarningGlyph() : glyph, std::nullopt, NoticeMs);
}

std::optional<Host> ConnectionStart::ResolveSource(const Host& host, const Hosts::Vault* vault) {
  auto source = vault ? vault->Find(host.SourceHostId) : std::nullopt;
  if (!source) return std::nullopt;
  Host copy = source->Clone();
  // The referring entry keeps its own identity, name and look on the source's connection.
  copy.Id = host.Id;
  copy.SourceHostId = host.SourceHostId;
  copy.Name = host.Name;
  copy.Colour = host.Colour;
  copy.Icon = host.Icon;
  if (!copy.Options.is_object()) copy.Options = Host::Json::object();
  for (const char* key : {Host::KeptAKey, Host::KeptBKey}) {
    copy.Options.erase(key);
    if (host.Options.is_object() && host.Options.contains(key)) copy.Options[key] = host.Options[key];
  }
  if (copy.Name.empty() && copy.Options.contains(Host::KeptAKey) && copy.Options[Host::KeptAKey].is_string()) {
    std::string first = copy.Options[Host::KeptAKey].get<std::string>();
    copy.Name = first.substr(0, first.find('|'));
  }
  return copy;
}

void ConnectionStart::Connect(const Host& hostIn, std::optional<std::string> password, bool selfChecked,
                              bool allowSecondTab, bool verified) {
  if (!w_) return;
  Base::App::Log("Connect: " + hostIn.Title() + (selfChecked ? " (self-checked)" : ""));
  if (neighbours_.closePeek) neighbours_.closePeek();
  bool overlay = neighbours_.overlayVisible && neighbours_.overlayVisible();
  if (overlay || AppLock::Locked()) {
    Base::App::Log("Connect refused while " + std::string(overlay ? "the account page is shown" : "the app is locked") +
                   ": " + hostIn.Title());
    w_->BringToFront();
    return;
  }
  Host host = hostIn;
  if (host.HasSourceHost() && host.Address.empty()) {
    auto resolved = ResolveSource(host, vault_);
    if (!resolved) {
      Notify(Q(Lang::TrFormat("{0}의 원본 컴퓨터를 찾을 수 없습니다.", host.Title())), MissingGlyph);
      return;
    }
    host = *resolved;
  }
  if (host.Protocol == Protocol::RDP && !allowSecondTab) {
    for (auto* t : w_->Tabs())
      if (t->View->Host().Id == host.Id) {
        w_->BringToFront();
        w_->SelectTab(t);
        return;
      }
  }
  if (host.AskBeforeConnect() && !verified) {
    VerifyThen(host, [this, host, password, selfChecked, allowSecondTab] {
      Connect(host, password, selfChecked, allowSecondTab, true);
    });
    return;
  }
  if (host.Protocol == Protocol::RDP) {
    if (!selfChecked) {
      if (selfCheckIds_.count(host.Id)) {
        Base::App::Log("Connect: the self-check of " + host.Title() + " is still running; this attempt is dropped");
        return;
      }
      selfCheckIds_.insert(host.Id);
      SelfCheck(host, password, allowSecondTab, verified);
      return;
    }
    if (!password && host.Password.empty()) {
      std::string user = host.User.empty() ? Lang::Tr("사용자") : host.User;
      auto typed = neighbours_.prompt(Q(Lang::TrFormat("{0}에 연결", host.Title())), Q(Lang::TrFormat("{0}의 암호", user)));
      if (!typed || !w_) return;
      password = typed->toStdString();
    }
  }
  OpenSession(host, password, NewTabId());
}

void ConnectionStart::SelfCheck(const Host& host, std::optional<std::string> password, bool allowSecondTab,
                                bool verified) {
  int64_t started = Sys::TickMs();
  auto isSelf = neighbours_.isSelf;
  std::weak_ptr<int> alive = alive_;
  neighbours_.background([this, alive, isSelf, host, password, allowSecondTab, verified, started] {
    bool self = false;
    std::string error;
    try {
      self = isSelf(host);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!alive.lock()) return;
    Post([this, host, password, allowSecondTab, verified, started, self, error] {
      Base::App::Log("Self-check of " + host.Title() + ": " + (self ? "this PC" : "another PC") + " after " +
                     std::to_string(Sys::TickMs() - started) + " ms" + (error.empty() ? "" : " (" + error + ")"));
      bool go = true;
      if (self)
        go = neighbours_.ask(Tr("이 PC에 연결"),
                        Q(Lang::TrFormat("{0}은(는) 지금 쓰고 있는 이 PC입니다. 그래도 연결할까요?", host.Title())),
                        Tr("연결"));
      selfCheckIds_.erase(host.Id);
      if (go) Connect(host, password, true, allowSecondTab, verified);
    });
  });
}

void ConnectionStart::VerifyThen(const Host& host, std::function<void()> action) {
  if (verifyingIds_.count(host.Id)) {
    Base::App::Log("Identity check of " + host.Title() + " is already running");
    return;
  }
  verifyingIds_.insert(host.Id);
  std::weak_ptr<int> alive = alive_;
  auto finish = [this, alive, host, action](bool decided, bool positive) {
    if (!alive.lock()) return;
    verifyingIds_.erase(host.Id);
    Base::App::Log("Identity check of " + host.Title() + ": decided " + (decided ? "yes" : "no") + ", passed " +
                   (positive ? "yes" : "no"));
    if (positive) action();
  };
  IdentityGate().Enter([this, alive, host, finish] {
    if (!alive.lock()) {
      IdentityGate().Leave();
      return;
    }
    QString reason = Q(Lang::TrFormat("{0}에 연결하려면 본인 확인이 필요합니다.", host.Title()));
    identity_->Verify(w_, reason, [this, alive, host, finish](IdentityCheck::Answer a) {
      IdentityGate().Leave();
      if (!alive.lock()) return;
      if (a.decided) {
        finish(true, a.positive);
        return;
      }
      PinFallback(host, [finish] { finish(false, true); });
      // A fallback that did not pass ends the check too.
      if (verifyingIds_.count(host.Id)) finish(false, false);
    });
  });
}

void ConnectionStart::PinFallback(const Host& host, std::function<void()> passed) {
  if (!AppLock::IsSet()) {
    Notify(Tr("본인 확인을 할 수 없습니다. 설정에서 앱 PIN을 정하세요."), LockGlyph);
    return;
  }
  if (int64_t left = AppLock::LockoutRemainingMs(); left > 0) {
    Notify(Q(Lang::TrFormat("PIN 입력이 잠겼습니다. {0}초 후에 다시 해 보세요.", (left + 999) / 1000)), LockGlyph);
    return;
  }
  auto pin = neighbours_.prompt(Q(Lang::TrFormat("{0} 본인 확인", host.Title())), Tr("앱 PIN"));
  if (!pin) return;
  int32_t lockoutsBefore = AppLock::LockoutCount();
  if (AppLock::TryUnlock(pin->toStdString())) {
    passed();
    return;
  }
  if (AppLock::LockoutCount() > lockoutsBefore)
    Notify(Q(Lang::TrFormat("PIN이 {0}번 틀려 {1}초 동안 잠깁니다.", AppLock::MaxFailures,
                            (AppLock::LockoutRemainingMs() + 999) / 1000)),
           LockGlyph);
  else
    Notify(Tr("PIN이 맞지 않습니다."), LockGlyph);
}

void ConnectionStart::OpenSession(const Host& host, std::optional<std::string> password, const std::string& tabId) {
  if (!w_) return;
  if (vault_) {
    if (auto stored = vault_->Find(host.Id)) {
      Host used = stored->Clone();
      used.LastConnected = Sys::UnixMs();
      vault_->Put(used);
    }
  }
  if (host.WakeFirst && !host.WakeMac.empty() && neighbours_.reachable(host) != true) {
    try {
      neighbours_.wake(host);
      Network::WakeWait::Mark(host.Id);
    } catch (const std::exception& e) {
      Base::App::Log("Wake-on-LAN of " + host.Title() + " failed: " + e.what());
    }
  }
  if (host.Protocol == Protocol::RDP) {
    std::weak_ptr<int> alive = alive_;
    if (auto device = neighbours_.findDevice(host)) {
      auto probe = neighbours_.probe;
      neighbours_.background([this, alive, host, password, tabId, device, probe] {
        ConnectWay::Way way = ConnectWay::Choose(host, device, probe);
        if (!alive.lock()) return;
        Post([this, host, password, tabId, device, way] {
          Base::App::Log("Connection way of " + host.Title() + ": saved " + ConnectWay::Name(ConnectWay::Saved(host)) +
                         ", chosen " + ConnectWay::Name(way) + ", device " + device->Name + " (direct " +
                         (device->LiveFlagB ? (*device->LiveFlagB ? "yes" : "no") : "unknown") + ", link RDP " +
                         (device->LiveFlagC ? "yes" : "no") + ")");
          if (way == ConnectWay::Way::Screen) AddView(views_->MakeScreen(device->Id, host.Title()), tabId, host);
          else OpenRdpWith(host, password, tabId, way == ConnectWay::Way::Link ? device : std::nullopt);
        });
      });
      return;
    }
    if (auto linked = PylonarView::ExtraText(host)) {
      auto probe = neighbours_.probe;
      neighbours_.background([this, alive, host, password, tabId, linked, probe] {
        bool reached = false;
        try {
          reached = probe(host);
        } catch (const std::exception& e) {
          Base::App::Log(std::string("Probe failed: ") + e.what());
        }
        if (!alive.lock()) return;
        Post([this, host, password, tabId, linked, reached] {
          if (reached) OpenRdpWith(host, password, tabId, std::nullopt);
          else AddView(views_->MakeScreen(*linked, host.Title()), tabId, host);
        });
      });
      return;
    }
  }
  switch (host.Protocol) {
    case Protocol::VNC: OpenVnc(host, password, tabId); return;
    case Protocol::SSH: AddView(views_->MakeSsh(host, SshPasswordsFor(host, password)), tabId, host); return;
    case Protocol::RDP: break;
  }
  OpenRdpWith(host, password, tabId, std::nullopt);
}

void ConnectionStart::OpenVnc(const Host& host, std::optional<std::string> password, const std::string& tabId) {
  MainWindow::Tab* tab = AddView(views_->MakeVnc(host, password, SshPasswordsFor(host, std::nullopt)), tabId, host);
  auto* vnc = tab ? dynamic_cast<VncSession*>(tab->View.get()) : nullptr;
  if (!vnc || !vnc->View()) return;
  // The connecting card's cancel closes the tab once the view's own event has returned.
  std::weak_ptr<int> alive = alive_;
  vnc->View()->CloseRequested.connect([this, alive, tabId] {
    Post([this, alive, tabId] {
      if (!alive.lock() || !w_) return;
      if (MainWindow::Tab* t = w_->FindTab(tabId)) w_->CloseTab(t);
    });
  });
}

MainWindow::Tab* ConnectionStart::AddView(std::unique_ptr<ISessionView> view, const std::string& tabId,
                                         const Host& host) {
  if (!w_) return nullptr;
  if (!view) {
    Notify(Q(Lang::TrFormat("{0} 세션은 이 프로그램에서 아직 열 수 없습니다.", Hosts::ProtocolName(host.Protocol))));
    return nullptr;
  }
  MainWindow::Tab* tab = w_->AddTab(std::move(view), tabId);
  if (tab) TabOpened(tab);
  return tab;
}

void ConnectionStart::OpenRdpWith(const Host& host, std::optional<std::string> password, const std::string& tabId,
                                  std::optional<Link::Peer> device) {
  if (AddView(views_->MakeRdp(host, password, std::move(device)), tabId, host)) WireRdpRequests(tabId, host, password);
}

void ConnectionStart::ReplaceRdp(const std::string& tabId, std::unique_ptr<ISessionView> view, const Host& host,
                                 std::optional<std::string> password) {
  if (!w_ || !view) return;
  MainWindow::Tab* tab = w_->FindTab(tabId);
  if (!tab) return;
  w_->ReplaceView(tab, std::move(view));
  WireRdpRequests(tabId, host, std::move(password));
}

void ConnectionStart::WireRdpRequests(const std::string& tabId, const Host& host, std::optional<std::string> password) {
  MainWindow::Tab* tab = w_ ? w_->FindTab(tabId) : nullptr;
  RdpControls* rdp = tab ? SessionKinds::Rdp(tab->View.get()) : nullptr;
  if (!rdp) return;
  // The requests arrive from the view's own events; the replacement happens after they return.
  std::weak_ptr<int> alive = alive_;
  rdp->ReconnectRequested.connect([this, alive, tabId, host, password, rdp] {
    std::string marker = rdp->ReconnectMarker();
    auto device = rdp->Device();
    Post([this, tabId, host, password, marker, device] {
      auto next = views_->MakeRdp(host, password, device);
      if (auto* r = SessionKinds::Rdp(next.get())) r->SetReconnectMarker(marker);
      ReplaceRdp(tabId, std::move(next), host, password);
    });
  });
  rdp->NewCredentialsRequested.connect([this, tabId, host, rdp](const std::string& typed) {
    auto device = rdp->Device();
    Post([this, tabId, host, typed, device] { ReplaceRdp(tabId, views_->MakeRdp(host, typed, device), host, typed); });
  });
  auto onTab = [this, alive, tabId](std::function<void(MainWindow::Tab*)> Neighbours::*hook) {
    return [this, alive, tabId, hook] {
      Post([this, alive, tabId, hook] {
        if (!alive.lock() || !w_ || !(neighbours_.*hook)) return;
        if (MainWindow::Tab* t = w_->FindTab(tabId)) (neighbours_.*hook)(t);
      });
    };
  };
  rdp->CloseRequested.connect(onTab(&Neighbours::closeTab));
  rdp->FullScreenRequested.connect(onTab(&Neighbours::leaveFullScreen));
  rdp->SpanScreensRequested.connect(onTab(&Neighbours::spanAllScreens));
  rdp->ScreenWayRequested.connect([this, tabId, host] {
    auto linked = PylonarView::ExtraText(host);
    if (!linked) return;
    Post([this, tabId, host, linked] {
      MainWindow::Tab* t = w_ ? w_->FindTab(tabId) : nullptr;
      if (auto view = t ? views_->MakeScreen(*linked, host.Title()) : nullptr) w_->ReplaceView(t, std::move(view));
    });
  });
}

void ConnectionStart::ConnectMany(const std::vector<Host>& hosts) {
  if (hosts.empty()) return;
  std::vector<Host> some = hosts;
  if (some.size() > static_cast<size_t>(MaxMany)) {
    Notify(Q(Lang::TrFormat("한 번에 {0}대까지 연결합니다.", MaxMany)));
    some.resize(MaxMany);
  }
  groupIds_.clear();
  for (const auto& h : some) groupIds_.insert(h.Id);
  groupDeadline_ = Sys::TickMs() + GroupMs;
  Base::App::Log("Connect many: " + std::to_string(some.size()) + " hosts");
  for (const auto& h : some) Connect(h, std::nullopt, false, true);
}

std::optional<std::string> ConnectionStart::AskSshPassword(const Host& host, const std::function<bool()>& stopped) {
  auto ask = [w = w_, host]() -> std::optional<std::string> {
    if (!w) return std::nullopt;
    std::string label = host.User.empty() ? host.Address : host.User + " @ " + host.Address;
    auto typed = Dialogs::Prompt(w, Q(Lang::TrFormat("{0}의 암호", host.Title())), Q(label), {}, Tr("확인"), true);
    if (!typed) return std::nullopt;
    return typed->toStdString();
  };
  // From the view's connection thread: the prompt runs on the UI thread while this thread
  // waits; a view that closes meanwhile stops the wait and the prompt's answer is dropped.
  return UiTimer::AskAndWait<std::string>(ask, stopped);
}

SshPasswords ConnectionStart::SshPasswordsFor(const Host& session, std::optional<std::string> given) {
  std::weak_ptr<int> alive = alive_;
  return [this, alive, sessionId = session.Id, given](const Host& asked,
                                                      const std::function<bool()>& stopped) -> std::optional<std::string> {
    if (asked.Id == sessionId && given) return given;
    if (!asked.Password.empty()) return asked.Password;
    bool hasKey = !Sys::TrimAscii(asked.PrivateKey).empty();
    if (hasKey) return std::string();
    if (!alive.lock()) return std::nullopt;
    return AskSshPassword(asked, stopped);
  };
}

}  // namespace Pylonar::UI
