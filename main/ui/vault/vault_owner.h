// What the saved-computers panel, the rail, the quick-open palette and multi-connect ask of the
// main window around them: opening hosts, the host editor, the state of tabs, toasts. The
// program implements it over its main window and the connection start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "main/hosts/host.h"

class QWidget;

namespace Pylonar::Hosts {
class ForwardStore;
}

namespace Pylonar::UI {

class VaultOwner {
 public:
  static constexpr size_t ManyLimit = 16;
  virtual ~VaultOwner() = default;
  // The window that owns the dialogs.
  virtual QWidget* Window() = 0;
  // Opens the host's session (a new one beside an open tab when asked).
  virtual void Connect(const Hosts::Host& host, bool newSession) = 0;
  // Opens at most ManyLimit hosts, in list order.
  virtual void ConnectMany(const std::vector<Hosts::Host>& hosts) = 0;
  // Opens the host's file window.
  virtual void ConnectWith(const Hosts::Host& host) = 0;
  virtual void OpenHostEditor(const Hosts::Host& host) = 0;
  virtual void AddHost() = 0;
  virtual bool HasTab(const std::string& hostId) = 0;
  virtual bool IsConnected(const std::string& hostId) = 0;
  // Unix ms of the earliest connected tab of the host.
  virtual std::optional<int64_t> ConnectedSince(const std::string& hostId) = 0;
  virtual void CloseTabsOf(const std::string& hostId) = 0;
  virtual void Notify(const std::string& text, const std::string& glyph, const std::string& actionLabel,
                      std::function<void()> action, int durationMs) = 0;
  virtual void BringToFront() = 0;
  // Whether the window's full-window cover is shown.
  virtual bool CoverShown() = 0;
  // Switches the side column between the panel and the rail.
  virtual void SetSideMode(const std::string& mode) = 0;
  // The multi-connect bundles were saved: the account syncs soon.
  virtual void BundlesChanged() = 0;
  // Whether the online watch waits for the host; asks it to tell when the host comes online.
  virtual bool OnlineWatched(const std::string&) { return false; }
  virtual void WatchOnline(const Hosts::Host&) {}
  // Whether the program has the power dialog; opens it for the host.
  virtual bool HasPower() { return false; }
  virtual void OpenPower(const Hosts::Host&) {}
  // For a remote desktop host that is also one of the account's PCs: the menu's label of the
  // way it is reached (none for any other host), and the chooser of that way.
  virtual std::optional<QString> ConnectWayLabel(const Hosts::Host&) { return std::nullopt; }
  virtual void AskConnectWay(const Hosts::Host&) {}
  // The port-forward rules the backup saves and takes over; none where the program has none.
  virtual Hosts::ForwardStore* Forwards() { return nullptr; }
  // The line of the host's scheduled shutdown as its entry shows it; none while nothing is
  // scheduled or where the program has no power tools.
  virtual std::optional<std::string> ShutdownLine(const Hosts::Host&) { return std::nullopt; }
};

}  // namespace Pylonar::UI
