// The notices bell in the main window's title bar and the program's one online watch, over the
// window, the connection start, the tray and the account.
#pragma once

#include <functional>
#include <memory>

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

struct NoticesWiring {
  UI::MainWindow* window = nullptr;
  std::function<Cloud::CloudSync*()> cloud;
  std::function<void(const Hosts::Host&)> connect;
  std::function<std::shared_ptr<UI::TrayIcon>()> tray;
  // Where a notice's approval answers go (none: they are not offered).
  std::shared_ptr<UI::ApprovalDialog> approvals;
  // The sync dialogs an account notice opens (none: it opens nothing).
  std::shared_ptr<UI::SyncDialog> sync;
};

// Puts the bell first among the title bar's tools and points the online watch at the window.
void AttachNotices(NoticesWiring wiring);
// The program's online watch; it follows the reachability sweep from its first use.
UI::OnlineWatch& ProgramOnlineWatch();

}  // namespace Pylonar
