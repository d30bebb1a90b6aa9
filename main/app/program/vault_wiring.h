// The saved-computers panel and rail in the main window: what they ask of the window is
// answered here, over the window and the home pane. Opening a session is the connection
// start's; until it is set, the window says that sessions do not open yet.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>

#include "main/link/peer.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/notices/online_watch.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/vault/vault_owner.h"
#include "main/ui/vault/vault_panel.h"

namespace Pylonar {

class WindowVaultOwner : public UI::VaultOwner {
 public:
  using ConnectFn = std::function<void(const Hosts::Host& host, bool newSession)>;
  WindowVaultOwner(UI::MainWindow* window, UI::HomePane* home) : w_(window), home_(home) {}
  // The connection start's way to open a host.
  void SetConnect(ConnectFn connect) { connect_ = std::move(connect); }
  // The way to open a host's file window.
  void SetConnectWith(std::function<void(const Hosts::Host&)> files) { files_ = std::move(files); }

  QWidget* Window() override { return w_; }
  void Connect(const Hosts::Host& host, bool newSession) override;
  void ConnectMany(const std::vector<Hosts::Host>& hosts) override;
  void ConnectWith(const Hosts::Host& host) override;
  void OpenHostEditor(const Hosts::Host& host) override;
  void AddHost() override;
  bool HasTab(const std::string& hostId) override { return w_ && w_->HasTab(hostId); }
  bool IsConnected(const std::string& hostId) override;
  std::optional<int64_t> ConnectedSince(const std::string&) override { return std::nullopt; }
  void CloseTabsOf(const std::string& hostId) override;
  void Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
              std::function<void()> action, int durationMs) override;
  void BringToFront() override {
    if (w_) w_->BringToFront();
  }
  bool CoverShown() override { return false; }
  void SetSideMode(const std::string& mode) override {
    if (w_) w_->StoreSideMode(mode);
  }
  // The account's sync-soon, none without an account.
  void SetSyncSoon(std::function<void()> syncSoon) { syncSoon_ = std::move(syncSoon); }
  void BundlesChanged() override {
    if (syncSoon_) syncSoon_();
  }
  bool OnlineWatched(const std::string& hostId) override;
  // The power dialog of a host.
  void SetOpenPower(std::function<void(const Hosts::Host&)> open) { power_ = std::move(open); }
  bool HasPower() override { return static_cast<bool>(power_); }
  void OpenPower(const Hosts::Host& host) override {
    if (power_) power_(host);
  }
  void WatchOnline(const Hosts::Host& host) override;
  // The program's online watch the menu's "notify when online" adds to (none: nothing is watched).
  void SetOnlineWatch(std::shared_ptr<UI::OnlineWatch> watch) { online_ = std::move(watch); }
  // The account's PC a saved host stands for, when any.
  void SetLinkedPc(std::function<std::optional<Link::Peer>(const Hosts::Host&)> find) { linkedPc_ = std::move(find); }
  std::optional<QString> ConnectWayLabel(const Hosts::Host& host) override;
  void AskConnectWay(const Hosts::Host& host) override;
  // The program's port-forward rules, for the backup.
  void SetForwards(std::function<Hosts::ForwardStore*()> forwards) { forwards_ = std::move(forwards); }
  Hosts::ForwardStore* Forwards() override { return forwards_ ? forwards_() : nullptr; }
  // The power tools' line: the clock time of the shutdown, none while the host is known to be off.
  std::optional<std::string> ShutdownLine(const Hosts::Host& host) override;

 private:
  QPointer<UI::MainWindow> w_;
  QPointer<UI::HomePane> home_;
  ConnectFn connect_;
  std::function<void(const Hosts::Host&)> files_;
  std::function<void()> syncSoon_;
  std::function<void(const Hosts::Host&)> power_;
  std::function<std::optional<Link::Peer>(const Hosts::Host&)> linkedPc_;
  std::function<Hosts::ForwardStore*()> forwards_;
  std::shared_ptr<UI::OnlineWatch> online_;
};

// Builds the panel and the rail into the window; the owner lives as long as the window.
std::shared_ptr<WindowVaultOwner> AddVaultPanel(UI::MainWindow* window, UI::HomePane* home, Hosts::Vault* vault,
                                                UI::VaultAccount account = {});
// The saved-computers peek at the session area's left edge, with a saved-computers panel of
// its own over the same owner; the main window starts and stops its watch.
// At start with no session open: the hosts of the tabs the last run left open come back through
// the owner, at once with the reopen setting on, else behind a notice's button. Hosts no longer
// saved are left out.
void OfferLastSessions(const std::shared_ptr<WindowVaultOwner>& owner);
void AddVaultPeek(UI::MainWindow* window, std::shared_ptr<WindowVaultOwner> owner, Hosts::Vault* vault);

}  // namespace Pylonar
