// The composition root of the program: the boot sequence that builds every store and service
// in a fixed order, sets the shared neighbours, wires the companion features and the application's
// reactions, runs the splash tick and the two application timers, and the guarded quit.
//
// Neighbours that are not part of the program are null: boot skips what needs them and names
// them in Unavailable(), which the main window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "main/app/program/reactions.h"
#include "main/cloud/cloud_sync.h"
#include "main/serve/neighbours/serve_services.h"
#include "main/designs/designs.h"
#include "main/instance/program_args.h"
#include "main/link/request_table.h"
#include "main/phone/phone_services.h"
#include "main/play/play.h"
#include "main/service_link/exit_guard.h"
#include "main/ssh/ai_keys.h"
#include "main/ui/dialogs/account_dialogs.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/shell.h"
#include "main/ui/tools/tools.h"

namespace Pylonar {

namespace Hosts {
class Vault;
class ForwardStore;
}  // namespace Hosts
namespace Codes {
class OtpStore;
}  // namespace Codes
namespace ServiceLink {
class ConsoleGuard;
class PowerRequest;
}  // namespace ServiceLink
namespace Usb {
class UsbIpHost;
}  // namespace Usb
namespace Link::PylonarLink {
class NamedChannels;
}  // namespace Link::PylonarLink
namespace Companion::Displays {
class PcDisplays;
}  // namespace Companion::Displays

// Everything boot builds on. The program fills what it has; tests fill recording fakes.
struct Neighbours {
  std::function<std::shared_ptr<Cloud::CloudSync>(Hosts::Vault*, Hosts::ForwardStore*, Cloud::SyncNeighbours)> cloud;
  std::function<std::shared_ptr<Link::PhoneLinkService>(Cloud::CloudSync*)> phone;
  // The device link's request table: the companion pieces' handlers go into it.
  std::shared_ptr<Link::PylonarLink::RequestTable> requests;
  // The device link's named data channels: the streams and the watchers register their tokens
  // in it, and the phone link's receiver serves it.
  std::shared_ptr<Link::PylonarLink::NamedChannels> channels;
  // The phone drive host over what it asks of the program.
  std::function<std::shared_ptr<Link::PhoneDrive>(Link::PhoneNeighbours)> phoneDrive;
  std::shared_ptr<Companion::LinkServices> link;
  // The companion host when the link streaming is not part of the program (with `link`, the
  // host goes through it): bring it in line with the settings and the account, and
  // disconnect every device at exit.
  std::function<void(Cloud::CloudSync*)> refreshHost;
  std::function<void()> disconnectDevices;
  std::shared_ptr<Companion::HostPc> hostPc;
  // This PC's displays: the virtual ones, the arrangement, the monitors panel (none: the wiring
  // makes them).
  std::shared_ptr<Companion::Displays::PcDisplays> displays;
  std::shared_ptr<Companion::ServiceLink> service;
  // The receiving side of USB sharing, which boot gives the application's policy.
  std::shared_ptr<Usb::UsbIpHost> usbReceiver;
  // The program's console guard, which the stream's console hand-over runs (none: no guard).
  std::shared_ptr<ServiceLink::ConsoleGuard> consoleGuard;
  // The program's keep-awake hold, which the RDP host and the streams take (none: no hold).
  std::shared_ptr<ServiceLink::PowerRequest> keepAwake;
  std::shared_ptr<Companion::WebRemote> web;
  std::shared_ptr<UI::Tools> tools;
  std::shared_ptr<UI::AccountDialogs> dialogs;
  std::shared_ptr<Designs::DesignNews> designs;
  std::shared_ptr<Play::PlayServices> play;
  // The AI key store over the opened vault (none without one).
  std::function<std::shared_ptr<Ssh::AiKeys>(Hosts::Vault*)> ai;

  // The main window and the tray icon for it.
  std::function<std::shared_ptr<UI::Shell>()> makeShell;
  std::function<std::shared_ptr<UI::Tray>(UI::Shell&)> makeTray;
  // The process: open the vault (may throw), set the platform neighbours of the process (clipboard,
  // run on UI), start the hand-off listener, act on handed-over requests, end the lifetime,
  // subscribe power events (argument: true = suspending, false = resumed).
  std::function<std::unique_ptr<Hosts::Vault>()> openVault;
  std::function<void()> setProcessNeighbours;
  std::function<void()> listen;
  // Called first in Quit: later starts are no longer taken and start by themselves.
  std::function<void()> stopHandOffs;
  std::function<void(const Args&)> openRequests;
  std::function<void()> endLifetime;
  std::function<void(std::function<void(bool)>)> subscribePower;
  // Background loops of the core services (release check, first-run report, remote flags,
  // reachability sweep with its predicate, route keeping's refresh).
  std::function<void()> startReleaseCheck, startFirstRun, startRemoteFlags, refreshRoutes;
  std::function<void(std::function<bool()>)> startReachability;
  // Milliseconds since the last input.
  std::function<uint32_t()> idleMs;
  // Runs work on a pool thread.
  std::function<void(std::function<void()>)> background;
  // The start is over: the main window is up (after the splash, or at once without one).
  std::function<void()> started;
  // When set, boot appends the name of each of its own steps (tests read the order).
  std::shared_ptr<std::vector<std::string>> journal;
};

class Boot {
 public:
  static constexpr int64_t SplashTickMs = 30;
  static constexpr int64_t SplashMs = 1300;
  static constexpr int64_t SplashNewsMs = 2400;
  static constexpr int64_t SnapshotMs = 4000;
  static constexpr int StatsEveryTicks = 15;  // every 60 s
  static constexpr int64_t PresenceMs = 5000;
  static constexpr uint32_t AwayMs = 300000;
  static constexpr int64_t SignOffWaitMs = 5000;
  static constexpr int64_t ProtectNoticeMs = 9000;
  static constexpr int UsbTransferSize = 0x100000;
  static constexpr const char* SignInSwitch = "--sign-in";
  static constexpr const char* StartLogPrefix = "Start: ";
  static constexpr const char* GoingAwayMessage = "{\"type\":\"pc-going-away\"}";
  static constexpr const char* PlayDesignId = "play";
  // The splash-scene setting (the looks page's switch): with it on, the long-splash designs
  // keep the splash longer.
  static constexpr const char* DesignNewsKey = "startupSplash";
  static constexpr const char* CompanionAccessKey = "companionAccess";
  static constexpr const char* StartupResetKey = "restartPending";
  static constexpr const char* SendToKey = "sendToEntry";
  static constexpr const char* RouteChangedReason = "route keeping ";

  explicit Boot(Neighbours n);
  ~Boot();

  // The boot sequence. `splash` is the splash handle or null (the no-splash switch), `startTick`
  // the program clock when boot began.
  void Run(const Args& args, std::shared_ptr<Designs::SplashHandle> splash, int64_t startTick);
  // Ends the program: every step guarded, the sign-off waited for at most SignOffWaitMs.
  void Quit();
  // What the exit guard runs when the session ends or the program is closed.
  ServiceLink::ExitGuard::Neighbours ExitNeighbours();
  // Whether Quit was called.
  bool Quitting() const { return quitting_.load(); }

  // The translated names of the features that are not part of this program.
  const std::vector<std::string>& Unavailable() const { return unavailable_; }
  UI::Shell* Shell() const { return shell_.get(); }
  Reactions& GetReactions() { return *reactions_; }
  Cloud::CloudSync* Cloud() const { return cloud_.get(); }
  Codes::OtpStore* Otp() const { return otp_.get(); }
  Hosts::ForwardStore* Forwards() const { return forwards_.get(); }
  Ssh::AiKeys* Ai() const { return ai_.get(); }

  // The decisions of USB sharing and of the phone drive: refusal text, none = allowed.
  std::optional<std::string> UsbDecision(const std::string& peer, const std::string& address);
  std::optional<std::string> DriveDecision(const std::string& peer);
  bool UsbStorageTuning(int vendor, int product, bool on);

 private:
  void Step(const char* name);
  void Missing(const char* name);
  void WireCompanion();
  void RefreshHost();
  void SplashTick();
  void SnapshotTick();
  void PresenceTick();
  void Subscribe();

  Neighbours n_;
  std::atomic<bool> quitting_{false};
  Args args_;
  std::shared_ptr<Designs::SplashHandle> splash_;
  int64_t startTick_ = 0;
  int ticks_ = 0;
  bool away_ = false;

  // The platform names the vault below while it lives: this ends after it and takes the name
  // back, so nothing reaches a vault that has gone.
  struct VaultRelease {
    Hosts::Vault* set = nullptr;
    ~VaultRelease();
  } vaultRelease_;
  std::unique_ptr<Hosts::Vault> vault_;
  std::unique_ptr<Hosts::ForwardStore> forwards_;
  std::shared_ptr<Cloud::CloudSync> cloud_;
  std::unique_ptr<Codes::OtpStore> otp_;
  std::shared_ptr<Link::PhoneLinkService> phone_;
  std::shared_ptr<Link::PhoneDrive> phoneDrive_;
  std::shared_ptr<Ssh::AiKeys> ai_;
  std::shared_ptr<UI::Shell> shell_;
  std::shared_ptr<UI::Tray> tray_;
  std::unique_ptr<Reactions> reactions_;
  std::vector<std::string> unavailable_;
  std::vector<boost::signals2::scoped_connection> connections_;
  UI::UiTimer splashTimer_, snapshotTimer_, presenceTimer_;
};

}  // namespace Pylonar
