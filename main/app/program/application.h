// The application object: the Qt application of the program. It guards every event handler
// (an exception goes to the crash file and the window lives on), loads the style sheet,
// builds the first windows, listens for the hand-off of later starts and acts on it on the
// UI thread, and ends the program (Quit) or starts it again (Restart).
#pragma once

#include <QApplication>
#include <QPointer>
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include <memory>

#include "main/serve/support/ui/support_window.h"
#include "main/link/peer.h"
#include "main/ui/devices/devices_attach.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/start/window_start.h"
#include "main/app/program/boot.h"
#include "main/service_link/rdp_protect.h"
#include "main/instance/program_args.h"

class QSocketNotifier;

namespace Pylonar::UI {
class AccountOverlay;
class ApprovalDialog;
class DeskWallpaper;
class SettingsOpener;
class SyncDialog;
class TransferPanel;
class TrayIcon;
class WebRemoteBar;
}

namespace Pylonar::Companion {
class GuardWindows;
class SupportGuard;
}

namespace Pylonar {

class ProgramHost;
class ProgramPhone;
class ProgramPlay;
class ProgramRdpHost;
struct SessionTabs;
struct ProgramAccounts;
class ProgramHotkeys;
class ProgramOnlineWatch;
struct ProgramDesigns;
namespace SupportMode {
class Listener;
}

class Application : public QApplication {
  Q_OBJECT
 public:
  static constexpr const char* StartLogPrefix = "Start: ";
  static constexpr const char* RefusedWhileLockedLine = "Hand-off refused: the app is locked";
  // After the start is over, the time before the memory it freed is handed back.
  static constexpr int SettleMs = 1000;

  Application(int& argc, char** argv);
  ~Application() override;
  static Application* Get();

  // Every event goes through the crash guard.
  bool notify(QObject* receiver, QEvent* event) override;

  // The style sheet, the UI font and the dark palette.
  void Initialize();
  // The normal start: neighbours, splash, main window, hand-off listener.
  void Boot(const Args& args);
  // The neighbours of this program: the process, the windows it has; every service that is not
  // part of it stays null.
  Neighbours ProgramNeighbours();
  // The support mode's start.
  void RunSupport(const Args& args);

  void HandleHandOff(const Args& args);
  void Quit();
  void Restart();
  static bool Quitting();

  UI::MainWindow* Main() const { return main_; }
  // A test seam: the account's PCs the RDP sessions and the saved computers look among, in place
  // of the devices list's (a test's own PCs, without an account).
  void UseAccountPcs(std::function<std::vector<Link::Peer>()> pcs) { usbPcs_ = std::move(pcs); }
  class Boot* Composition() const { return boot_.get(); }
  // The settings window's opener, which holds the pages' services (a test seam).
  UI::SettingsOpener* Settings() const { return settings_.get(); }
  // The play objects of this run, which the games, their art and the play time share (a test
  // seam).
  const std::shared_ptr<ProgramPlay>& RunPlay() const { return play_; }
  // The companion host the application holds and hands to its wiring (a test seam).
  const ProgramHost& CompanionHost() const { return *host_; }
  // Where the tabs of the account's PCs and of remote support open, with their USB sharing.
  std::shared_ptr<const SessionTabs> Tabs() const { return tabs_; }
  // The floating bar of the running application (none before boot made it).
  static std::function<UI::WebRemoteBar*()> CurrentBar();
  // The take-over guard of the run (a test seam; none before a start made it).
  Companion::SupportGuard* Guard() const { return guard_.get(); }

 private:
  struct ShellPieces;
  // The main window and its parts (made by boot through the neighbours' makeShell).
  std::shared_ptr<UI::Shell> MakeShell(ShellPieces& parts);
  // The account's pages over the window (the required-update page with them), the settings,
  // and the marketing and merge questions.
  UI::AccountOverlay* AttachAccount(Cloud::CloudSync* cloud);
  // The lock over the window, the devices button with the phone notes, the transfers panel and
  // the notices bell.
  void AttachLockDevicesAndNotices(Cloud::CloudSync* cloud);
  // The title bar's one-time-code button and the screen reading.
  void AttachCodesAndScreenRead();
  std::shared_ptr<UI::Tray> MakeTray(UI::Shell& shell, const ShellPieces& parts);
  void WatchTermination();
  // The play objects of this run (the play time, the adventure, the fishing game, the design
  // packs), handed to the play wiring and the companion host.
  std::shared_ptr<ProgramPlay> play_;
  // The companion host that serves this PC to the paired devices (made before the phone link,
  // which dials other PCs by its identity while the link does not run).
  std::shared_ptr<ProgramHost> host_;
  // The RDP host the service link's wiring makes, which the live wallpaper asks about.
  std::shared_ptr<ProgramRdpHost> rdpHost_;
  // The phone link boot makes, with its raw tunnel and its files windows' services.
  std::shared_ptr<ProgramPhone> phone_;
  // The place of the stream, RDP and support tabs (filled once the window is up) and the USB
  // sharing of their sessions.
  std::shared_ptr<SessionTabs> tabs_;
  // The receiving side of USB sharing, handed to boot and the service link.
  std::shared_ptr<Usb::UsbIpHost> usbReceiving_;
  // The console guard of the stream, the web remote and the RDP host; devices the receiving
  // side holds are not someone at the console.
  std::shared_ptr<ServiceLink::ConsoleGuard> consoleGuard_;
  // The failed-login protection's watch, started once boot ran; it runs as long as the application.
  std::shared_ptr<ServiceLink::RdpProtect::Running> protection_;
  // The account's PCs: the devices list's once the shell made it.
  std::function<std::vector<Link::Peer>()> usbPcs_;
  QPointer<UI::MainWindow> main_;
  QPointer<UI::WindowStart> start_;
  QPointer<Companion::SupportWindow> support_;
  // The support mode's receiver of later launches' arguments (made by its start).
  std::unique_ptr<SupportMode::Listener> supportListener_;
  // The take-over guard of the run: the session bars, the support room and its window ask it;
  // in the support mode its watch runs and its filter sits in the program's windows.
  std::shared_ptr<Companion::SupportGuard> guard_;
  std::unique_ptr<Companion::GuardWindows> guardWindows_;
  std::unique_ptr<class Boot> boot_;
  // The floating bar of shared sessions and the chat window (one each per process).
  std::unique_ptr<struct SessionBars> bars_;
  // The web remote service (one per process) and the account it answers through.
  std::unique_ptr<struct WebRemoteAndAccount> web_;
  std::unique_ptr<UI::DevicesAttach> devices_;
  QPointer<UI::AccountOverlay> overlay_;
  // Opens the settings window over the main window (made with the account's pages).
  std::shared_ptr<UI::SettingsOpener> settings_;
  // The devices' requests to use the account, and the sync dialogs (made with boot's neighbours).
  std::shared_ptr<UI::ApprovalDialog> approvals_;
  std::shared_ptr<UI::SyncDialog> sync_;
  // The accounts the account windows read (filled with the account's windows).
  std::shared_ptr<ProgramAccounts> accounts_;
  // The system-wide hotkeys (started with the window start).
  std::shared_ptr<ProgramHotkeys> hotkeys_;
  QPointer<UI::TransferPanel> transfers_;
  // The online watch of saved hosts (made with the neighbours): the notices, the saved-computers
  // panel and the tray reach it.
  std::shared_ptr<ProgramOnlineWatch> online_;
  // The designs the look, the looks page and the season notice go by.
  std::shared_ptr<const ProgramDesigns> designs_;
  // This PC's displays: boot's PC panels and streams, the settings and the tray reach them.
  std::shared_ptr<Companion::Displays::PcDisplays> displays_;
  // The live wallpaper (made with the neighbours): the start, the aquarium windows and the tray
  // reach it; its supervision ends with the application.
  std::shared_ptr<UI::DeskWallpaper> wallpaper_;
  std::weak_ptr<UI::TrayIcon> tray_;
  std::function<void()> openCodes_;
  // The one-time-code hotkey: from anywhere, even a session's full screen, it opens the code
  // window, and closes it again while it is the active window.
  std::function<void()> codesFromSession_;
  // Reads a region of the screen (tray tile, shortcut, hotkey).
  std::function<void()> readScreen_;
  int64_t startTick_ = 0;
  QSocketNotifier* term_ = nullptr;
};

}  // namespace Pylonar
