#include "main/app/program/boot.h"

#include "main/link/messages.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "main/app/program/host_wiring.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/codes/otp.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/library_service.h"
#include "main/serve/media/pictures.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/port_forward.h"
#include "main/activity/transfers.h"
#include "main/activity/usage_stats.h"
#include "main/hosts/vault.h"
#include "main/kit/motion.h"
#include "main/network/vpn_keep.h"
#include "main/instance/crash_guard.h"
#include "main/link/game_requests.h"
#include "main/link/link.h"
#include "main/usb/usb_ip_host.h"
#include "platform/clock.h"

namespace Pylonar {

using Base::Lang;

namespace {

// Runs one guarded step; a failure goes to the crash file, is named in the log, and the next
// step runs.
void Guarded(const char* what, const std::function<void()>& f) {
  if (!CrashGuard::Run(f)) Base::App::Log(std::string("Quit: ") + what + " failed");
}

// Runs a start step that saves a setting. A save that fails (a full disk, a read of the
// moment that failed) leaves the value in use for this run, as the settings keep it, and the
// next save writes it: the step is named in the log and the start goes on.
void KeptIfNotSaved(const char* what, const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    Base::App::Log(std::string(what) + ": kept for this run, not saved: " + e.what());
  }
}
}  // namespace

Boot::Boot(Neighbours n) : n_(std::move(n)) {
  if (!n_.background)
    n_.background = [](std::function<void()> fn) {
      // Errors of background work go to the crash file and never reach the user.
      std::thread([fn = std::move(fn)] { CrashGuard::Run(fn); }).detach();
    };
}

Boot::~Boot() {
  // The receiving side outlives this boot; its policy asks this boot.
  if (n_.usbReceiver) n_.usbReceiver->SetPolicy({});
}

Boot::VaultRelease::~VaultRelease() {
  if (set && Base::Platform::Vault() == set) Base::Platform::SetVault(nullptr);
}

void Boot::Step(const char* name) {
  if (n_.journal) n_.journal->push_back(name);
}

void Boot::Missing(const char* name) {
  std::string text = Lang::Tr(name);
  for (const auto& m : unavailable_)
    if (m == text) return;
  unavailable_.push_back(text);
  Base::App::Log(std::string("Boot: not part of this program: ") + name);
}

void Boot::Run(const Args& args, std::shared_ptr<Designs::SplashHandle> splash, int64_t startTick) {
  args_ = args;
  splash_ = std::move(splash);
  startTick_ = startTick;

  Step("repair run entry");
  Base::Prefs::RepairRunEntry();
  // Every context menu of the program pops open from its corner.
  Step("menu motion");
  UI::Motion::Menus();

  Step("vault");
  try {
    if (n_.openVault) vault_ = n_.openVault();
  } catch (const std::exception& e) {
    // A missing keyring must not keep the program from starting: it runs without saved hosts.
    Base::App::Log(std::string("Boot: the vault did not open: ") + e.what());
    Missing("저장된 컴퓨터 (키링을 열 수 없음)");
  }
  Base::Platform::SetVault(vault_.get());
  vaultRelease_.set = vault_.get();
  Step("log hook");
  Base::Platform::SetLog([](std::string_view text) { Base::App::Log(text); });

  Step("exit guard");
  if (n_.service) n_.service->StartExitGuard();
  // The stream sessions end in Quit, before the program's lifetime ends.

  Step("platform neighbours");
  Base::Platform::SetQuit([this] { UI::UiTimer::Post([this] { Quit(); }); });
  if (n_.setProcessNeighbours) n_.setProcessNeighbours();
  Base::Platform::SetWriteClipboardText([this](const std::string& text) {
    UI::UiTimer::Post([this, text] {
      if (shell_) shell_->WriteClipboardText(text);
    });
  });

  Base::App::Log(std::string(StartLogPrefix) + DescribeArgs(args));
  Step("repair share folder");
  KeptIfNotSaved("Share folder repair", [] { Base::Prefs::RepairShareFolder(); });
  Step("transfers");
  Activity::Transfers::Load(Hosts::Vault::DataFolder() / "transfers.json");
  Step("forwards");
  forwards_ = std::make_unique<Hosts::ForwardStore>();

  Step("cloud");
  Cloud::SyncNeighbours syncNeighbours;
  auto designs = n_.designs;
  syncNeighbours.knownDesign = [designs](const std::string& id) {
    if (!designs) return false;
    for (const auto& d : designs->Designs())
      if (d == id) return true;
    return false;
  };
  auto service = n_.service;
  syncNeighbours.canHostRdp = [service] { return service && service->RdpUsable(); };
  syncNeighbours.weatherWanted = [this] { return shell_ && shell_->CurrentDesign() == PlayDesignId; };
  if (n_.cloud) cloud_ = n_.cloud(vault_.get(), forwards_.get(), std::move(syncNeighbours));
  if (!cloud_) Missing("계정과 동기화");

  Step("otp");
  if (vault_) {
    otp_ = std::make_unique<Codes::OtpStore>(*vault_);
    if (cloud_) cloud_->SetOtpStore(otp_.get());
  }
  Step("updater download hook");  // the release check fetches through its own client

  Step("phone");
  if (n_.phone && cloud_) phone_ = n_.phone(cloud_.get());
  if (!phone_) Missing("휴대폰 연결");

  Step("ai keys");
  if (n_.ai) ai_ = n_.ai(vault_.get());
  if (ai_ && cloud_) {
    auto ai = ai_;
    connections_.emplace_back(cloud_->AiKeysReceived.connect([ai](const std::string& t) {
      // A document the store cannot read changes nothing.
      try {
        ai->StoreReceived(t);
      } catch (const std::exception& e) {
        Base::App::Log(std::string("Boot: the AI keys from the account were not stored: ") + e.what());
      }
    }));
    connections_.emplace_back(ai->Changed.connect([this, ai] {
      if (ai->IsOn() && cloud_) cloud_->WakeSync();
    }));
  }
  Step("power events");
  if (n_.subscribePower)
    n_.subscribePower([this](bool suspending) {
      if (!cloud_) return;
      if (suspending) cloud_->OnSuspend();
      else cloud_->OnResume();
    });

  Step("main window");
  if (n_.makeShell) shell_ = n_.makeShell();
  Step("tray");
  if (shell_ && n_.makeTray) tray_ = n_.makeTray(*shell_);
  reactions_ = std::make_unique<Reactions>(
      Reactions::Targets{shell_.get(), tray_.get(), cloud_.get(), n_.dialogs.get(), n_.service.get()});

  Step("wallpaper");
  if (n_.designs) n_.designs->StartWallpaperIfEnabled();
  else Missing("디자인");
  Step("game features");
  if (auto pc = n_.hostPc) {
    pc->StartSoundTimes();
    pc->InitGamePause();
    n_.background([pc] { pc->StartGameFeatures(); });
    n_.background([pc] { pc->StartGamePause(); });
    if (pc->VirtualMonitorAvailable()) {
      pc->StartDisplayLayout("start");
      if (n_.link) n_.link->StartPads();
    }
  } else {
    Missing("이 PC 제어 (게임, 모니터, 패널)");
  }
  Step("listen");
  if (n_.listen) n_.listen();
  Step("mini transfer");
  if (shell_) shell_->OpenMiniTransfer();
  Step("splash timer");
  if (splash_) splashTimer_.Start(SplashTickMs, SplashTickMs, [this] { SplashTick(); });

  Step("companion");
  WireCompanion();

  Step("reset setting");
  KeptIfNotSaved("Reset setting", [] { Base::Prefs::SetBool(StartupResetKey, false); });
  Step("background loops");
  // The first-run report goes through the cloud account's call guard: without the account it
  // has nothing to send with and waits for a start that has one.
  for (auto* loop : {&n_.startReleaseCheck, &n_.startFirstRun, &n_.startRemoteFlags})
    if (*loop && (loop != &n_.startFirstRun || cloud_)) n_.background(*loop);
  // The Send-to entry follows its setting: written when on, removed when off.
  if (n_.tools) {
    auto tools = n_.tools;
    n_.background([tools] { tools->InstallSendTo(); });
  }
  if (!n_.tools) Missing("도구 (보내기, 바로 가기, 온라인 감시)");
  Step("jump list");
  if (shell_) {
    shell_->UpdateJumpList();
    shell_->OnSyncState();
  }
  Step("reactions");
  Subscribe();
  Step("reachability");
  if (n_.startReachability) {
    auto phone = phone_;
    auto tools = n_.tools;
    n_.startReachability([phone, tools] {
      return (phone && phone->HasLivePeer()) || (tools && tools->OnlineWatchHasEntries());
    });
  }
  Step("vault changed");
  if (vault_) connections_.emplace_back(vault_->Changed.connect([this] {
    UI::UiTimer::Post([this] {
      if (shell_) shell_->UpdateJumpList();
    });
  }));

  Step("snapshot timer");
  snapshotTimer_.Start(SnapshotMs, SnapshotMs, [this] { SnapshotTick(); });
  Step("presence timer");
  presenceTimer_.Start(PresenceMs, PresenceMs, [this] { PresenceTick(); });

  Step("sign-in switches");
  bool signedIn = cloud_ && cloud_->IsSignedIn();
  if (cloud_ && !signedIn && HasArg(args, SignInSwitch)) cloud_->SignIn();
  if (cloud_ && !signedIn && HasArg(args, Switches::QrSignIn) && n_.dialogs) {
    auto dialogs = n_.dialogs;
    UI::UiTimer::Post([dialogs] { dialogs->ShowQrLogin(); });
  }
  if (!n_.dialogs) Missing("계정 대화 상자");
  if (!n_.web) Missing("웹 원격");
  if (!splash_ && n_.started) n_.started();
}

void Boot::WireCompanion() {
  auto serve = [this](const char* type, Link::PylonarLink::RequestTable::Handler handler) {
    if (n_.requests) n_.requests->Set(type, std::move(handler));
  };
  auto link = n_.link;
  auto pc = n_.hostPc;
  auto service = n_.service;
  // 1. The phone link.
  if (phone_) phone_->Refresh();
  // 2. The stream hook, then the service health timer (this is never support mode).
  if (link) serve(Link::Msg::Stream, [link](const auto& ch, const auto& r) { return link->StreamRequest(ch, r); });
  if (service) service->StartHealthTimer();
  else Missing("권한 서비스 (원격 데스크톱 호스트, USB 공유)");
  // 3. Gamepad, link watch, PC manager, RemoteApp question, RDP host.
  if (link) {
    serve(Link::Msg::Gamepad, [link](const auto& ch, const auto& r) { return link->PadsRequest(ch, r); });
    serve(Link::Msg::Watch, [link](const auto& ch, const auto& r) { return link->WatchRequest(ch, r); });
  } else {
    Missing("연결된 기기로 화면 보내기");
  }
  if (pc) serve(Link::Msg::PcPanel, [pc](const auto& ch, const auto& r) { return pc->PcManageRequest(ch, r); });
  if (service) {
    serve(Link::Msg::RdpStatus, [service](const auto& ch, const auto&) {
      std::string peer = ch ? ch->PeerId() : std::string();
      if (ch) Link::PylonarLink::SendJson(*ch, service->RemoteAppAnswer(peer));
      return true;
    });
    serve(Link::Msg::Desktop, [service](const auto& ch, const auto& r) { return service->RdpRequest(ch, r); });
    // 4. The RDP host's status.
    connections_.emplace_back(service->RdpStatusChanged.connect([this](bool running, const std::string& text) {
      UI::UiTimer::Post([this, running, text] { reactions_->OnRdpStatus(running, text); });
    }));
  }
  // 5. Companion host, game library, USB, phone drive, phone files.
  if (link) serve(Link::Msg::Companion, [link](const auto& ch, const auto& r) { return link->HostChannelRequest(ch, r); });
  // The installed games for linked devices, with their covers from the cover service of the
  // settings (none by default).
  Games::GameLibrary::Neighbours games = ProgramGamePictures();
  if (pc) games.iconFor = [pc](const std::string& exe, int) { return pc->ProgramIcon(exe); };
  Games::GameCovers::Configure(Games::GameCovers::FromSettings());
  if (n_.requests) Link::PylonarLink::AddGameRequests(*n_.requests, std::make_shared<Games::LibraryService>(std::move(games)));
  // The device link's USB requests: whether the peer may lend a device here, and the storage
  // tuning through the service.
  if (n_.usbReceiver) {
    Usb::UsbIpHost::Policy usb;
    usb.check = [this](const Usb::UsbIpHost::ChannelPtr& ch) -> std::optional<std::string> {
      auto address = Link::PylonarLink::PeerAddress(*ch);
      return UsbDecision(ch->PeerId(), address ? address->to_string() : std::string());
    };
    usb.tune = [this](int v, int p, bool on) { return UsbStorageTuning(v, p, on); };
    n_.usbReceiver->SetPolicy(std::move(usb));
  }
  if (service) n_.background([service] {
    if (service->UsbipdFound() && service->IsInstalled()) service->StartUsbShare();
  });
  auto post = [this](auto fn) { UI::UiTimer::Post([this, fn] { fn(*reactions_); }); };
  Link::PhoneNeighbours phone;
  phone.decide = [this](const std::string& peer) { return DriveDecision(peer); };
  phone.mapped = [post](const std::string& n, const std::string& d, const std::string& f) {
    post([n, d, f](Reactions& r) { r.OnDriveMapped(n, d, f); });
  };
  phone.unmapped = [post](const std::string& n) { post([n](Reactions& r) { r.OnDriveUnmapped(n); }); };
  phone.needsService = [post](const std::string& c, const std::string& d) {
    post([c, d](Reactions& r) { r.OnDriveNeedsService(c, d); });
  };
  phone.error = [post](const std::string& t) { post([t](Reactions& r) { r.OnWarning(t); }); };
  phone.startWebClient = [service] { return service && service->StartWebClient(); };
  phone.received = [post](const std::string& sender, const std::string& path) {
    post([sender, path](Reactions& r) { r.FileReceived(sender, path); });
  };
  if (n_.phoneDrive) phoneDrive_ = n_.phoneDrive(std::move(phone));
  if (auto drive = phoneDrive_) n_.background([drive] { drive->Start(); });
  // 6. Address protection.
  if (service) service->StartProtect([post](const std::string& t) { post([t](Reactions& r) { r.OnWarning(t); }); });
  // 7. Web remote's last use, UI Automation host, PC statistics, phone unlock.
  if (n_.web) n_.web->StartLastUsed();
  if (pc) {
    pc->StartUiaHost();
    pc->StartStatsHistory();
  }
  if (n_.dialogs) n_.dialogs->StartUnlockApproval();
  // 8. The companion host.
  RefreshHost();
  // 9. Route keeping.
  Network::VpnKeep::FollowSwitch();
  connections_.emplace_back(Network::VpnKeep::Changed().connect([this] {
    if (!cloud_) return;
    const bool keep = Base::Prefs::GetBool(Network::VpnKeep::EnabledKey, false);
    cloud_->DropHub(std::string(RouteChangedReason) + (keep ? "on" : "off"));
  }));
  if (n_.refreshRoutes) n_.background(n_.refreshRoutes);
}

void Boot::RefreshHost() {
  if (n_.link) n_.link->RefreshHost();
  else if (n_.refreshHost) n_.refreshHost(cloud_.get());
}

std::optional<std::string> Boot::UsbDecision(const std::string& peer, const std::string& address) {
  std::string notAllowed = Lang::Tr("이 기기에는 허용되지 않습니다.");
  if (!Base::Prefs::GetBool(CompanionAccessKey, true)) return notAllowed;
  auto link = n_.link;
  bool streaming = link && link->CurrentStreamPeer() == peer;
  // The address check alone is not enough to share USB devices: the peer must be known too.
  bool known = link && link->LinkAccepts(peer, "");
  if (!streaming && !known) return notAllowed;
  (void)address;
  if (!n_.service || n_.service->UsbShareable(peer)) return std::nullopt;
  return Lang::Tr("이 기기는 USB 공유에서 제외되어 있습니다.");
}

std::optional<std::string> Boot::DriveDecision(const std::string& peer) {
  std::string notAllowed = Lang::Tr("이 기기에는 허용되지 않습니다.");
  if (!Base::Prefs::GetBool(CompanionAccessKey, true)) return notAllowed;
  if (!n_.link || n_.link->CurrentStreamPeer() != peer) return notAllowed;
  return std::nullopt;
}

bool Boot::UsbStorageTuning(int vendor, int product, bool on) {
  if (!n_.service || !n_.service->IsInstalled()) return false;
  return n_.service->SetStorageTuning(vendor, product, on, UsbTransferSize);
}

void Boot::Subscribe() {
  if (!cloud_) return;
  auto& c = *cloud_;
  auto ui = [this](std::function<void(Reactions&)> fn) {
    UI::UiTimer::Post([this, fn] { fn(*reactions_); });
  };
  auto& cs = connections_;
  cs.emplace_back(c.StateChanged.connect([this](int) { UI::UiTimer::Post([this] { RefreshHost(); }); }));
  cs.emplace_back(c.StateChanged.connect([this](int) {
    UI::UiTimer::Post([this] {
      if (shell_) shell_->OnSyncState();
    });
  }));
  cs.emplace_back(c.AccountChanged.connect([this] {
    UI::UiTimer::Post([this] {
      if (shell_) shell_->OnSyncState();
      RefreshHost();
      if (phone_) phone_->Refresh();
    });
  }));
  cs.emplace_back(c.SessionRevoked.connect([ui] { ui([](Reactions& r) { r.OnLocalDataCleared(true, ""); }); }));
  cs.emplace_back(c.LocalDataCleared.connect(
      [ui](const std::string& t) { ui([t](Reactions& r) { r.OnLocalDataCleared(false, t); }); }));
  auto dialogs = n_.dialogs;
  cs.emplace_back(c.ApprovalWanted.connect([dialogs](const Cloud::CloudDevice& d) {
    UI::UiTimer::Post([dialogs, d] {
      if (dialogs) dialogs->AskApproval(d);
    });
  }));
  cs.emplace_back(c.MergeWanted.connect([this](const nlohmann::json& m) {
    UI::UiTimer::Post([this, m] {
      if (shell_) shell_->ShowMergeDialog(m);
    });
  }));
  if (shell_) shell_->HookLookNews();
  if (n_.play) n_.play->RegisterSaves();
  else Missing("놀이");
  auto dialog = [this, dialogs](void (UI::AccountDialogs::*fn)(), bool sync) {
    return [this, dialogs, fn, sync] {
      UI::UiTimer::Post([this, dialogs, fn, sync] {
        if (sync && shell_) shell_->OnSyncState();
        if (dialogs) (dialogs.get()->*fn)();
      });
    };
  };
  cs.emplace_back(c.KeyAsked.connect(dialog(&UI::AccountDialogs::ShowKeyRequest, false)));
  cs.emplace_back(c.KeyTaken.connect(dialog(&UI::AccountDialogs::ShowKeyReceived, true)));
  cs.emplace_back(c.Notified.connect(dialog(&UI::AccountDialogs::ShowKeyNotice, false)));
  cs.emplace_back(c.Message.connect([ui](const std::string& t) { ui([t](Reactions& r) { r.OnCloudMessage(t); }); }));
  cs.emplace_back(c.DevicesChanged.connect([ui] { ui([](Reactions& r) { r.OnDevicesChanged(); }); }));
  cs.emplace_back(c.HubSaid.connect(
      [ui](const std::string& id, bool f) { ui([id, f](Reactions& r) { r.OnHubSaid(id, f); }); }));
  cs.emplace_back(c.ApprovalStatus.connect([ui](const std::string& id, const std::string& s) {
    ui([id, s](Reactions& r) { r.OnApprovalStatus(id, s); });
  }));
  cs.emplace_back(c.HubNotice.connect([ui](const nlohmann::json& j) { ui([j](Reactions& r) { r.OnHubNotice(j); }); }));
  if (n_.tools) cs.emplace_back(n_.tools->ShortcutsChanged.connect([this] {
    UI::UiTimer::Post([this] {
      if (shell_) shell_->ForEachViewReadShortcuts();
    });
  }));
}

void Boot::SplashTick() {
  if (!splash_) return;
  if (!splash_->Clicked()) {
    bool news = n_.designs && shell_ && n_.designs->IsDesign(shell_->CurrentDesign()) &&
                Base::Prefs::GetBool(DesignNewsKey, true);
    if (Sys::TickMs() - startTick_ < (news ? SplashNewsMs : SplashMs)) return;
  }
  splashTimer_.Stop();
  auto splash = std::move(splash_);
  std::vector<std::string> files = n_.tools ? n_.tools->SendToFiles(args_) : std::vector<std::string>{};
  if (!files.empty()) {
    splash->Close();
    if (n_.started) n_.started();
    n_.tools->DeliverSendTo(files);
    return;
  }
  if (shell_) shell_->Show();
  splash->Close();
  if (n_.started) n_.started();
  if (n_.openRequests) n_.openRequests(args_);
  if (!shell_) return;
  if (HasArg(args_, Switches::QuickOpen)) shell_->ShowQuickOpen();
  else if (HasArg(args_, Switches::AddHost)) shell_->AddHost();
  else shell_->OfferLastSession();
}

void Boot::SnapshotTick() {
  if (shell_) shell_->SnapCurrentTab();
  if (++ticks_ % StatsEveryTicks == 0) Activity::Stats::FlushAll();
}

void Boot::PresenceTick() {
  uint32_t away = n_.idleMs ? n_.idleMs() : 0;
  if (away_ && away < AwayMs && shell_ && shell_->IsVisible() && cloud_) cloud_->SetActive(true);
  away_ = away >= AwayMs;
}

void Boot::Quit() {
  if (quitting_.exchange(true)) return;
  if (n_.stopHandOffs) n_.stopHandOffs();
  Base::App::Log("Quit");
  splashTimer_.Stop();
  snapshotTimer_.Stop();
  presenceTimer_.Stop();
  if (n_.play) Guarded("adventure", [&] { n_.play->FlushAdventure(); });
  // Transfers finished in the last two seconds are still waiting for the save timer.
  Guarded("transfers", [] { Activity::Transfers::Save(); });
  Guarded("statistics", [] { Activity::Stats::FlushAll(); });
  if (cloud_) Guarded("sign-off", [&] {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto cloud = cloud_;
    n_.background([cloud, done] {
      if (!CrashGuard::Run([&] { cloud->SignOff(); })) Base::App::Log("Quit: sign-off failed");
      done->set_value();
    });
    int64_t start = Sys::TickMs();
    while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           Sys::TickMs() - start < SignOffWaitMs)
      Sys::GetClock().SleepMs(10);
  });
  if (n_.web) Guarded("web remote", [&] { n_.web->EndAll(); });
  if (n_.link) Guarded("going away", [&] { n_.link->SendAll(GoingAwayMessage); });
  else if (n_.disconnectDevices) Guarded("going away", [&] { n_.disconnectDevices(); });
  if (tray_) Guarded("tray", [&] { tray_->Hide(); });
  if (n_.link) Guarded("streams", [&] { n_.link->ShutdownStreams(); });
  if (n_.endLifetime) n_.endLifetime();
}

ServiceLink::ExitGuard::Neighbours Boot::ExitNeighbours() {
  ServiceLink::ExitGuard::Neighbours h;
  auto link = n_.link;
  auto play = n_.play;
  auto disconnect = n_.disconnectDevices;
  h.stopStreams = [link] {
    if (link) link->ShutdownStreams();
  };
  h.saveGame = [play] {
    if (play) play->FlushAdventure();
  };
  h.tellDevices = [link, disconnect](const std::string& notice) {
    if (link) link->SendAll(notice);
    else if (disconnect) disconnect();
  };
  h.raiseExit = [this] { Quit(); };
  // As at a quit: worker threads may still run, so static destructors are not run.
  h.endProcess = [](int code) {
    std::fflush(nullptr);
    _exit(code);
  };
  return h;
}

}  // namespace Pylonar
