#include "main/app/program/vault_wiring.h"

#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/kit/ui.h"
#include "main/network/reachability.h"
#include "main/ui/devices/peek.h"
#include "main/ui/start/connect_way.h"
#include "main/ui/tools/power/shutdown_timers.h"
#include "main/ui/vault/vault_panel.h"
#include "main/ui/vault/vault_rail.h"
#include "platform/clock.h"

namespace Pylonar {

using Base::Lang;

std::optional<QString> WindowVaultOwner::ConnectWayLabel(const Hosts::Host& host) {
  if (!linkedPc_ || !linkedPc_(host)) return std::nullopt;
  return QString::fromStdString(
      Base::Lang::TrFormat("연결 경로: {0}", {UI::ConnectWay::Label(UI::ConnectWay::Saved(host)).toStdString()}));
}

void WindowVaultOwner::AskConnectWay(const Hosts::Host& host) {
  if (Hosts::Vault* vault = Base::Platform::Vault()) UI::ConnectWay::Ask(w_, *vault, host);
}

void WindowVaultOwner::Connect(const Hosts::Host& host, bool newSession) {
  if (connect_) {
    connect_(host, newSession);
    return;
  }
  Base::App::Log("Vault: no connection start to open a host");
  Notify(Lang::TrFormat("{0}: 이 프로그램에서는 아직 세션을 열 수 없습니다", host.Title()), "\u26A0", {}, {}, 4500);
}

void WindowVaultOwner::ConnectWith(const Hosts::Host& host) {
  if (files_) files_(host);
  else Connect(host, false);
}

void WindowVaultOwner::ConnectMany(const std::vector<Hosts::Host>& hosts) {
  if (hosts.empty()) return;
  std::vector<Hosts::Host> batch = hosts;
  if (batch.size() > ManyLimit) {
    Notify(Lang::TrFormat("한 번에 {0}대까지 엽니다", static_cast<int64_t>(ManyLimit)), "\u25A3", {}, {}, 4500);
    batch.resize(ManyLimit);
  }
  Base::App::Log("Vault: opening " + std::to_string(batch.size()) + " hosts");
  for (const auto& h : batch) Connect(h, true);
}

void WindowVaultOwner::OpenHostEditor(const Hosts::Host& host) {
  if (home_) home_->EditHost(host.Id);
}

void WindowVaultOwner::AddHost() {
  if (home_) home_->AddHost();
}

bool WindowVaultOwner::IsConnected(const std::string& hostId) {
  if (!w_) return false;
  for (auto* tab : w_->Tabs())
    if (tab->View && tab->View->Host().Id == hostId && tab->View->State() == UI::ISessionView::Connected) return true;
  return false;
}

void WindowVaultOwner::CloseTabsOf(const std::string& hostId) {
  if (!w_) return;
  std::vector<UI::MainWindow::Tab*> closing;
  for (auto* tab : w_->Tabs())
    if (tab->View && tab->View->Host().Id == hostId) closing.push_back(tab);
  for (auto* tab : closing) w_->CloseTab(tab);
}

void WindowVaultOwner::Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
                              std::function<void()> action, int durationMs) {
  if (!w_) return;
  std::optional<UI::ToastHost::Action> act;
  if (action) act = UI::ToastHost::Action{QString::fromStdString(actionLabel), std::move(action)};
  w_->Notify(QString::fromStdString(text), QString::fromStdString(glyph), act, durationMs);
}

void OfferLastSessions(const std::shared_ptr<WindowVaultOwner>& owner) {
  Hosts::Vault* vault = Base::Platform::Vault();
  auto* w = owner ? dynamic_cast<UI::MainWindow*>(owner->Window()) : nullptr;
  if (!w || !vault || !w->SessionViews().empty()) return;
  std::vector<Hosts::Host> hosts;
  std::string ids = Base::Prefs::GetString(UI::MainWindow::OpenSessionsKey, "");
  for (size_t at = 0; at <= ids.size();) {
    size_t end = std::min(ids.find(',', at), ids.size());
    if (auto host = vault->Find(ids.substr(at, end - at))) hosts.push_back(*host);
    at = end + 1;
  }
  if (hosts.empty()) return;
  if (Base::Prefs::GetBool(UI::MainWindow::ReopenLastSessionsKey, false)) {
    Base::App::Log("Reopening the last run's " + std::to_string(hosts.size()) + " sessions");
    owner->ConnectMany(hosts);
    return;
  }
  owner->Notify(Base::LangCount::Tr("지난번에 열려 있던 세션 {0}개를 다시 열까요?", static_cast<int64_t>(hosts.size())),
                UI::Ui::DesktopGlyph.toStdString(), Lang::Tr("다시 열기"),
                [weak = std::weak_ptr<WindowVaultOwner>(owner), hosts] {
                  if (auto o = weak.lock()) o->ConnectMany(hosts);
                },
                UI::ToastHost::OfferMs);
}

bool WindowVaultOwner::OnlineWatched(const std::string& hostId) { return online_ && online_->IsWatched(hostId); }

void WindowVaultOwner::WatchOnline(const Hosts::Host& host) {
  if (online_) online_->Watch(host);
}

std::shared_ptr<WindowVaultOwner> AddVaultPanel(UI::MainWindow* window, UI::HomePane* home, Hosts::Vault* vault,
                                                UI::VaultAccount account) {
  auto owner = std::make_shared<WindowVaultOwner>(window, home);
  owner->SetSyncSoon(account.syncNow);
  auto* panel = new UI::VaultPanel(owner.get(), vault, std::move(account));
  window->Side().SetPanelContent(panel);
  window->Side().SetRailContent(new UI::VaultRail(owner.get(), vault, panel));
  // The home page's cards open their host the way the panel's entries do.
  if (home) {
    std::weak_ptr<WindowVaultOwner> weak = owner;
    home->SetConnect([weak](const Hosts::Host& host) {
      if (auto o = weak.lock()) o->Connect(host, false);
    });
    QPointer<UI::VaultPanel> menus(panel);
    home->SetHostMenu([menus](const Hosts::Host& host, QWidget* card, bool fromPointer) {
      if (menus) menus->HostMenu(host, card, fromPointer);
    });
  }
  return owner;
}

void AddVaultPeek(UI::MainWindow* window, std::shared_ptr<WindowVaultOwner> owner, Hosts::Vault* vault) {
  if (!window || !owner) return;
  // The panel keeps a pointer to its owner: the peek holds the owner as long as it lives.
  auto* peek = new UI::SavedPeek(window, [owner, vault]() -> QWidget* { return new UI::VaultPanel(owner.get(), vault); });
  struct Kept : QObject {
    explicit Kept(UI::SavedPeek* p) : peek(p) {}
    ~Kept() override { delete peek; }
    UI::SavedPeek* peek;
  };
  window->Keep(std::make_unique<Kept>(peek));
  window->Side().SetPeekWatch([peek](bool on) { peek->Watch(on); });
}

std::optional<std::string> WindowVaultOwner::ShutdownLine(const Hosts::Host& host) {
  return UI::ShutdownTimers::Pending(host, Base::Platform::Vault(), Sys::UnixMs(), Network::Reachability::Cached(host));
}

}  // namespace Pylonar
