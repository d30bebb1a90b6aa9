// The notices bell in the main window's title bar and the program's one online watch, over the
// window, the connection start, the tray and the account.
#pragma once

#include <functional>
#include <memory>

#include <boost/signals2/connection.hpp>

#include "main/hosts/host.h"
#include "main/ui/notices/online_watch.h"

namespace Pylonar::Cloud {
class CloudSync;
}
namespace Pylonar::UI {
class ApprovalDialog;
class MainWindow;
class SyncDialog;
class TrayIcon;
}  // namespace Pylonar::UI

namespace Pylonar {

// The program's one online watch: its toasts, its check of open tabs and its connect go to the
// window, connection start and tray that AttachNotices gives it (none before); it follows the
// reachability sweep while it lives. The application makes it and hands it to the notices, the
// saved-computers panel and the tray.
class ProgramOnlineWatch {
 public:
  ProgramOnlineWatch();
  ProgramOnlineWatch(const ProgramOnlineWatch&) = delete;
  ProgramOnlineWatch& operator=(const ProgramOnlineWatch&) = delete;
  const std::shared_ptr<UI::OnlineWatch>& Shared() const { return watch_; }
  // Where the watch's toasts, tab check and connect go from now on.
  void Follow(UI::MainWindow* window, std::function<void(const Hosts::Host&)> connect,
              std::function<std::shared_ptr<UI::TrayIcon>()> tray);
  struct Place;

 private:
  std::shared_ptr<Place> place_;
  std::shared_ptr<UI::OnlineWatch> watch_;
  boost::signals2::scoped_connection sweep_;
};

struct NoticesWiring {
  UI::MainWindow* window = nullptr;
  std::function<Cloud::CloudSync*()> cloud;
  std::function<void(const Hosts::Host&)> connect;
  std::function<std::shared_ptr<UI::TrayIcon>()> tray;
  // Where a notice's approval answers go (none: they are not offered).
  std::shared_ptr<UI::ApprovalDialog> approvals;
  // The sync dialogs an account notice opens (none: it opens nothing).
  std::shared_ptr<UI::SyncDialog> sync;
  // The online watch the bell's window points (none: no watch follows the window).
  std::shared_ptr<ProgramOnlineWatch> watch;
};

// Puts the bell first among the title bar's tools and points the online watch at the window.
void AttachNotices(NoticesWiring wiring);

}  // namespace Pylonar
