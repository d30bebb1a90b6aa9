#include "main/app/program/application.h"

#include <malloc.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <QBuffer>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <QDesktopServices>
#include <QUrl>

#include "main/base/app.h"
#include "main/releases/first_run.h"
#include "main/base/lang.h"
#include "main/network/reachability.h"
#include "main/releases/release_check.h"
#include "main/releases/remote_flags.h"
#include "main/hosts/vault.h"
#include "main/network/vpn_keep.h"
#include "main/instance/idle.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "main/security/pin_lock.h"
#include "main/base/platform_hooks.h"
#include "main/instance/crash_guard.h"
#include "main/instance/instance.h"
#include "main/instance/style_sheet.h"
#include "main/phone/link/phone_reach.h"
#include "main/phone/phone_notes.h"
#include "main/app/program/file_windows.h"
#include "main/app/program/serve_wiring.h"
#include "main/app/program/designs_wiring.h"
#include "main/app/program/process_wiring.h"
#include "main/app/program/splash_wiring.h"
#include "main/app/program/service_wiring.h"
#include "main/app/program/plant_wiring.h"
#include "main/app/program/play_run_wiring.h"
#include "main/app/program/play_art_wiring.h"
#include "main/app/program/play_wiring.h"
#include "main/app/program/playtime_wiring.h"
#include "main/ui/approval/approval_dialog.h"
#include "main/ui/syncdialogs/sync_dialog.h"
#include "main/ui/play/records_window.h"
#include "main/cloud/link_up/cloud_link.h"
#include "main/link/rtc_services.h"
#include "main/app/program/settings_wiring.h"
#include "main/ui/settings/settings_window.h"
#include "main/app/program/notes_wiring.h"
#include "main/app/program/power_wiring.h"
#include "main/app/program/screenread_wiring.h"
#include "main/app/program/shortcut_wiring.h"
#include "main/app/program/link_services.h"
#include "main/app/program/linked_pcs.h"
#include "main/app/program/pc_stream_views.h"
#include "main/remote/viewer/ui/pc_stream_view.h"
#include "main/app/program/support_mode.h"
#include "main/app/program/support_tab_wiring.h"
#include "main/app/program/tab_place.h"
#include "main/app/program/support_wiring.h"
#include "main/remote/support/support_helper.h"
#include "main/serve/displays/pc_displays.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_args.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_peer.h"
#include "main/serve/support/ui/guard_windows.h"
#include "main/app/program/notices_wiring.h"
#include "main/app/program/play_together_wiring.h"
#include "main/app/program/tray_wiring.h"
#include "main/ui/transfers/transfer_panel.h"
#include "main/ui/tray/stall_watch.h"
#include "main/ui/tray/tray_icon.h"
#include "main/ui/tray/tray_toast.h"
#include "main/ui/tray/tray_menu.h"
#include "main/app/program/usb_wiring.h"
#include "main/app/program/session_views.h"
#include "main/app/program/vault_wiring.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "main/ui/play/play_events.h"
#include "main/ui/identity/local_checks.h"
#include "main/app/program/approval_wiring.h"
#include "main/app/program/cloud_wiring.h"
#include "main/app/program/key_wiring.h"
#include "main/app/program/macro_wiring.h"
#include "main/app/program/phone_wiring.h"
#include "main/app/program/webremote_wiring.h"
#include "main/app/program/webbar_wiring.h"
#include "main/ui/webbar/support_chat_window.h"
#include "main/ui/webbar/web_remote_bar.h"
#include "main/app/program/service_wiring.h"
#include "main/service_link/exit_guard.h"
#include "main/ui/account/account_overlay.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/account/merge_dialog.h"
#include "main/ui/home/home_pane.h"
#include "main/ui/vault/multi_connect.h"
#include "main/ui/vault/quick_open.h"
#include "main/kit/look.h"
#include "main/ui/desktop/jump_list.h"
#include "main/ui/lock/lock_screen.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ssh/dialogs/snippets.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ui/shell/main_shell.h"
#include "main/ui/split/split_view.h"
#include "main/ui/tools/otp/otp_window.h"
#include "main/ui/start/session_bar.h"
#include "main/ui/start/window_start.h"
#include "platform/x11clipboard/x11_clipboard.h"
#include "platform/x11idle/idle.h"

namespace Pylonar {

namespace {
std::atomic<bool> g_quitting{false};
int g_termPipe[2] = {-1, -1};

void OnTerm(int) {
  char c = 1;
  [[maybe_unused]] auto n = ::write(g_termPipe[1], &c, 1);
}
}  // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      play_(ProgramPlay::Make()),
      host_(std::make_shared<ProgramHost>(play_)),
      rdpHost_(std::make_shared<ProgramRdpHost>()),
      phone_(std::make_shared<ProgramPhone>(host_->OwnId())),
      tabs_(std::make_shared<SessionTabs>(std::make_shared<SessionUsb>(phone_))),
      usbReceiving_(MakeUsbReceiving()),
      consoleGuard_(std::make_shared<ServiceLink::ConsoleGuard>(ConsoleGuardUsb(usbReceiving_))) {
  g_quitting = false;                // a new application object has not been asked to quit
  designs_ = std::make_shared<const ProgramDesigns>();
  displays_ = Companion::Displays::PcDisplays::Make();
  setQuitOnLastWindowClosed(false);  // only Quit ends the program
  setApplicationName("Pylonar");
  setWindowIcon(UI::Logo::AppIcon());
}

// The hotkey thread's display connection must not outlive the application.
Application::~Application() {
  if (hotkeys_) hotkeys_->Stop();
}

Application* Application::Get() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::Quitting() { return g_quitting.load(); }

bool Application::notify(QObject* receiver, QEvent* event) {
  bool result = false;
  if (!CrashGuard::Run([&] { result = QApplication::notify(receiver, event); })) return false;
  return result;
}

void Application::Initialize() {
  setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  p.setColor(QPalette::Window, QColor(AppStyle::WindowBackground));
  p.setColor(QPalette::WindowText, QColor("#DDE2EB"));
  p.setColor(QPalette::Base, QColor("#1C2433"));
  p.setColor(QPalette::AlternateBase, QColor("#161C28"));
  p.setColor(QPalette::Text, QColor("#DDE2EB"));
  p.setColor(QPalette::Button, QColor("#222A3A"));
  p.setColor(QPalette::ButtonText, QColor("#DDE2EB"));
  p.setColor(QPalette::Highlight, QColor("#3B6FE0"));
  p.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
  setPalette(p);
  QFont f = font();
  QStringList families;
  for (const auto& fam : AppStyle::FontFamilies()) families << QString::fromStdString(fam);
  f.setFamilies(families);
  setFont(f);
  setStyleSheet(QString::fromStdString(AppStyle::Sheet()));
}

void Application::WatchTermination() {
  // The session ends the program with SIGTERM: that is an orderly Quit.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_termPipe) != 0) return;
  term_ = new QSocketNotifier(g_termPipe[0], QSocketNotifier::Read, this);
  connect(term_, &QSocketNotifier::activated, this, [this] {
    char c;
    [[maybe_unused]] auto n = ::read(g_termPipe[0], &c, 1);
    Quit();
  });
  struct sigaction sa{};
  sa.sa_handler = OnTerm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
}

namespace {
// The main window's shell; the clipboard is this program's X11 clipboard.
class MainWindowShell : public UI::MainShell {
 public:
  // `mergeAccount` is the account behind the pages; none while the account is not part of the
  // program.
  MainWindowShell(UI::MainWindow* window, UI::HomePane* home, std::shared_ptr<WindowVaultOwner> vaultOwner,
                  UI::AccountOverlay* overlay, Cloud::CloudAccount* mergeAccount)
      : UI::MainShell(window),
        home_(home),
        vaultOwner_(std::move(vaultOwner)),
        overlay_(overlay),
        mergeAccount_(mergeAccount) {}
  void OnSyncState() override {
    if (overlay_) overlay_->OnSyncState();
  }
  // The question itself is the account's pending one.
  void ShowMergeDialog(const nlohmann::json&) override {
    if (!Window() || !mergeAccount_) return;
    if (auto q = mergeAccount_->PendingMerge()) UI::MergeDialog::Show(Window(), mergeAccount_, *q);
  }
  void WriteClipboardText(const std::string& text) override { Sys::X11Clipboard::WriteText(text); }
  void AddHost() override {
    if (home_) home_->AddHost();
  }
  // The launcher entry's actions: favourite and recent hosts and the two tasks.
  void UpdateJumpList() override {
    try {
      Hosts::Vault* vault = Base::Platform::Vault();
      UI::JumpList::Apply(UI::JumpList::ItemsFor(vault ? vault->Hosts() : std::vector<Hosts::Host>{}), Sys::ProgramPath());
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Jump list: ") + e.what());
    }
  }
  void ShowQuickOpen() override {
    if (vaultOwner_ && Base::Platform::Vault()) UI::QuickOpen::Show(vaultOwner_.get(), *Base::Platform::Vault());
  }
  void SnapCurrentTab() override { SnapRdpTab(Window()); }
  void OfferLastSession() override { OfferLastSessions(vaultOwner_); }

 private:
  QPointer<UI::HomePane> home_;
  std::shared_ptr<WindowVaultOwner> vaultOwner_;
  QPointer<UI::AccountOverlay> overlay_;
  Cloud::CloudAccount* mergeAccount_;
};

// The split view over the window: broadcast typing to the SSH panes, their snippets, and the
// menus of the start's toolbar; multi-connect and saving the panes as a bundle go through the
// saved-computers owner (made after it).
QPointer<UI::SplitView> InstallSplit(UI::MainWindow* window, std::function<UI::WindowStart*()> start,
                                     std::shared_ptr<std::weak_ptr<WindowVaultOwner>> splitOwner) {
  UI::SplitView::Neighbours splitNeighbours;
  splitNeighbours.sendText = [](UI::ISessionView* view, const std::string& text) {
    if (auto* ssh = dynamic_cast<Ssh::SshView*>(view)) ssh->SendText(text);
  };
  splitNeighbours.snippets = [] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& s : Ssh::Snippets::Load()) out.emplace_back(s.Title, s.Text);
    return out;
  };
  splitNeighbours.renderBar = [start] {
    if (auto* s = start()) s->Bar().Render();
  };
  // The menu opens under the toolbar's split tool.
  splitNeighbours.openMenu = [start](QMenu* menu) {
    if (auto* s = start()) s->Bar().ShowToolMenu(menu);
    else menu->popup(QCursor::pos());
  };
  splitNeighbours.multiConnect = [splitOwner] {
    auto owner = splitOwner->lock();
    if (owner && Base::Platform::Vault()) UI::MultiConnect::Show(owner.get(), *Base::Platform::Vault(), std::nullopt);
  };
  splitNeighbours.saveBundle = [splitOwner](const std::vector<std::string>& ids) {
    if (auto owner = splitOwner->lock()) UI::MultiConnect::SaveAs(owner.get(), owner->Window(), ids, {});
  };
  return UI::SplitView::Install(window, std::move(splitNeighbours));
}

// The split view's tools on the start's toolbar and keys.
void AddSplitTools(UI::WindowStart::Neighbours& n, QPointer<UI::SplitView> split) {
  n.bar.splitMenu = [split] {
    if (split) split->SplitMenu();
  };
  n.bar.broadcastTool = [split]() -> std::optional<UI::BarTool> {
    return split ? split->BroadcastTool() : std::nullopt;
  };
  n.bar.renderTopPanel = [split] {
    if (split) split->RenderBroadcastBar();
  };
  // A PC's stream tab has its own toolbar; in a split the bar stays for the split's tools.
  n.bar.ownToolbar = [split](UI::MainWindow::Tab* tab) {
    return dynamic_cast<Companion::PcStreamView*>(tab->View.get()) != nullptr && !(split && split->InSplit(tab));
  };
  n.keys.splitMenu = n.bar.splitMenu;
  n.keys.toggleBroadcast = [split] {
    if (split) split->SetBroadcast(!split->BroadcastOn());
  };
  n.keys.panesSideBySide = [split] { return split ? split->PanesShown() : 0; };
}

// The games' side of the window: the play events and their cards, the games' strips on the home
// screen, the design scenes and the play records window (returned), the saves exchange.
UI::PlayRecords* AttachPlay(const std::shared_ptr<ProgramPlay>& play, UI::MainWindow* window, UI::HomePane* home,
                            Cloud::CloudSync* cloud, UI::SettingsServices& settings,
                            const std::shared_ptr<UI::DeskWallpaper>& wallpaper) {
  Play::Games games = ProgramGames(*play);
  // The world trip's minute timer and step, and the play-time rules' session and focus state.
  window->Keep(std::make_unique<UI::PlayEvents>(window, games, ProgramPlayArt(play, games), WirePlayTime(*play, window)))
      ->HookPlay();
  AddBugStrip(home, games);
  AddDigStrip(home, games);
  // The play records window of the play designs and what opens it.
  UI::PlayRecords* records = AttachPlayRecords(*play, window, games, wallpaper);
  AddAdventureStrip(*play, home, cloud, [records](QWidget*) {
    if (records) records->Open();
  });
  AttachSeasonDress(window, home);
  AddBugDesignScene();
  AddFossilDesignScene();
  AddAdventureDesignScene(*play);
  AddFishDesignScene(*play);
  AddPlantDesign(play->Time().Plant());
  AddWorldTripDesign(play->Time());
  AddGameProgress(*play, settings, games, wallpaper);
  // The design marks after the home heading open the play records window; the heading is made
  // again now that every design has its marks.
  if (home && records) home->SetHeadingWrap([records](QWidget* heading) { records->WrapStrip(heading); });
  // The games' saves travel with the account through the live hub.
  if (auto* link = dynamic_cast<Cloud::CloudLink*>(cloud)) link->SetPlaySaves(ProgramPlaySaves(play->Time(), window));
  return records;
}

// A saved computer's connect and its file window.
void ConnectFromVault(WindowVaultOwner& owner, UI::ConnectionStart* start, UI::MainWindow* window) {
  owner.SetConnect([start](const Hosts::Host& host, bool newSession) {
    start->Connect(host, std::nullopt, false, newSession);
  });
  // The file window, after the identity check when the host asks for one.
  QPointer<UI::MainWindow> shown(window);
  owner.SetConnectWith([start, shown](const Hosts::Host& host) {
    auto open = [shown, host] { OpenTransferWindow(shown, host); };
    if (host.AskBeforeConnect()) start->VerifyThen(host, open);
    else open();
  });
}

}  // namespace

// What the shell and the tray made from the program's neighbours share.
struct Application::ShellPieces {
  std::weak_ptr<UI::Tools> tools;
  // What the support tabs' sessions use of the account, made with the shell, and the tray's
  // entry that brings one.
  std::shared_ptr<Companion::SupportHelper::Neighbours> helper = std::make_shared<Companion::SupportHelper::Neighbours>();
  // Called once the start is over (the splash closed): the notes' season notice waits for it.
  std::function<void()> notesStarted;
};

Neighbours Application::ProgramNeighbours() {
  // The program's web remote, made with the first ask (boot's, or a window's made without a boot).
  if (!web_)
    web_ = std::make_unique<WebRemoteAndAccount>(
        MakeProgramWebRemote([this]() -> std::shared_ptr<UI::Tray> { return tray_.lock(); }, CurrentBar(),
                             ProgramPhoneRelay(phone_), displays_, consoleGuard_));
  InstallDesigns(*designs_);
  Neighbours n;
  // The device link's request table: boot and each feature's wiring put their handlers in it,
  // and the phone link's receiver serves it. A viewer's stream request that nothing else takes
  // shows the link viewer's bar.
  n.requests = std::make_shared<Link::PylonarLink::RequestTable>();
  // Its named data channels: the streams and the watchers register their tokens, the phone
  // link's receiver serves them.
  n.channels = std::make_shared<Link::PylonarLink::NamedChannels>();
  // The local input the stream and the gamepad relay are served over, wired with the host.
  auto localInput = std::make_shared<ProgramLocalInput>();
  ShowLinkViewers(*n.requests, CurrentBar(), localInput);
  n.play = PlayServicesOf(play_);
  // The live wallpaper: the start shows it, the aquarium windows and the tray switch it.
  if (!wallpaper_) wallpaper_ = MakeProgramWallpaper(play_->Fish(), [rdp = rdpHost_] { return rdp->Connected(); });
  n.designs = ProgramDesignNews(wallpaper_);
  // The tools windows, made first: the shell's shortcuts raise their change signal.
  if (!online_) online_ = std::make_shared<ProgramOnlineWatch>();
  n.tools = ProgramTools([this]() -> UI::MainWindow* { return main_; },
                         [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }, Sys::TickMs(), phone_,
                         online_->Shared());
  auto parts = std::make_shared<ShellPieces>();
  parts->tools = n.tools;
  n.makeShell = [this, parts]() { return MakeShell(*parts); };
  n.makeTray = [this, parts](UI::Shell& shell) { return MakeTray(shell, *parts); };
  n.openVault = [] { return std::make_unique<Hosts::Vault>(); };
  // The one AI key store of the vault: the SSH views' AI panels use the same. The main window
  // comes later in the start; it owns the question once there.
  n.ai = [this](Hosts::Vault* vault) { return ProgramAiKeys(vault, [this]() -> QWidget* { return main_; }); };
  AddProcessHooks(n, phone_);
  n.openRequests = [this](const Args& args) {
    HandOffRequest r = ParseHandOff(args);
    if (r.host || r.bundle || r.settingsPage) HandleHandOff(args);
  };
  // What the start made and dropped again goes back to the system once the window is up and the
  // start's background steps have had their moment.
  n.started = [this, parts] {
    if (parts->notesStarted) parts->notesStarted();
    QTimer::singleShot(SettleMs, this, [] { ::malloc_trim(0); });
  };
  // The phone link's mailbox hands browsers' offers to the web remote and other PCs' UI
  // element requests to the element host, once each has started.
  auto mailbox = std::make_shared<Link::MailboxTakers>();
  n.displays = displays_;
  AddServiceLink(n, usbReceiving_, consoleGuard_, rdpHost_);
  AddCompanionHost(n, host_, [this]() -> QWidget* { return main_; }, mailbox,
                   std::make_shared<ProgramElementHost>([this]() -> QWidget* { return main_; },
                                                        [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }),
                   localInput, phone_->RawTunnel());
  // The host's start and stop renew this PC's announcement to the account through the phone link.
  host_->AnnounceThrough(phone_);
  AddLinkServices(n, host_, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }, phone_,
                  localInput,
                  [bar = CurrentBar(), localInput](const Companion::LinkChannel& link, const nlohmann::json& request) {
                    return StreamWithLinkBar(bar, *localInput, link, request);
                  });
  AddCloudAccount(n);
  AddPhoneLink(n, mailbox, phone_);
  AddWebRemote(n, *web_, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }, mailbox);
  // The approval dialog of the devices' requests, which the account's pages fill in later.
  approvals_ = std::make_shared<UI::ApprovalDialog>();
  // The sync dialogs, which get the account with the account's windows.
  sync_ = std::make_shared<UI::SyncDialog>();
  accounts_ = std::make_shared<ProgramAccounts>();
  n.dialogs = MakeAccountDialogs([this]() -> UI::MainWindow* { return main_; }, approvals_, sync_, accounts_);
  return n;
}

std::shared_ptr<UI::Shell> Application::MakeShell(ShellPieces& parts) {
  // The main window follows the kit's look from its first paint.
  UI::LookTheme::Bind();
  UI::LookWalk::Start();
  UI::MainWindow::Neighbours neighbours;
  neighbours.quit = [this] { Quit(); };
  neighbours.quitting = [] { return Application::Quitting(); };
  // A detached session's window carries the tools of its view in its own header.
  neighbours.sessionTools = [](UI::MainWindow::Tab& tab, QWidget* window) {
    return UI::SessionBar::SessionWindowTools(tab.View.get(), window);
  };
  main_ = new UI::MainWindow(std::move(neighbours));
  // The home page over the saved hosts (none when the vault did not open).
  auto* home = new UI::HomePane(Base::Platform::Vault());
  main_->SetHomePane(home);
  Cloud::CloudSync* cloud = boot_ ? boot_->Cloud() : nullptr;
  UI::AccountOverlay* overlay = AttachAccount(cloud);
  AttachLockDevicesAndNotices(cloud);
  AttachCodesAndScreenRead();
  // The split view: tabs side by side, typing broadcast to the SSH panes.
  auto splitOwner = std::make_shared<std::weak_ptr<WindowVaultOwner>>();
  QPointer<UI::SplitView> split = InstallSplit(main_, [this] { return start_.data(); }, splitOwner);
  UI::WindowStart::Neighbours startNeighbours;
  AddSplitTools(startNeighbours, split);
  auto overlayShown = [o = QPointer<UI::AccountOverlay>(overlay)] { return o && o->isVisible(); };
  startNeighbours.start.overlayVisible = overlayShown;
  startNeighbours.keys.overlayVisible = overlayShown;
  // The shortcut table's commands; the palette and the host editor are set up further down.
  auto quickOpen = std::make_shared<std::function<void()>>();
  auto addHost = std::make_shared<std::function<void()>>();
  FillShortcutKeys(startNeighbours.keys, main_,
                   {[quickOpen] { if (*quickOpen) (*quickOpen)(); }, [addHost] { if (*addHost) (*addHost)(); },
                    [this] { if (openCodes_) openCodes_(); }, [this] { if (readScreen_) readScreen_(); },
                    SettingsOpening(main_, settings_)});
  // The macro windows of the RDP sessions and what the sessions' macro runners use.
  std::function<Cloud::CloudSync*()> cloudNow = [this]() -> Cloud::CloudSync* {
    return boot_ ? boot_->Cloud() : nullptr;
  };
  ProgramMacros macros = MakeProgramMacros(main_, cloudNow);
  // The signed-in account's usage counters.
  AccountUse accountUse = [cloudNow](const std::string& kind, bool success, int64_t ms, const std::string& way,
                                     const std::string& failure) {
    if (Cloud::CloudSync* sync = cloudNow()) sync->CountUse(kind, success, ms, way, failure);
  };
  // A remote desktop host that is one of the account's PCs is reached the way the person
  // chose for it, or the way that works now.
  // The account's PCs as the devices list has them then (or a test's own).
  UsbPcs usbPcs = [this] { return usbPcs_ ? usbPcs_() : std::vector<Link::Peer>(); };
  startNeighbours.start.findDevice = [usbPcs](const Hosts::Host& host) { return RdpUsbPc(usbPcs, host, std::nullopt); };
  const Rdp::PhoneRelay relay = ProgramPhoneRelay(phone_);
  // One watch of the metered network for every RDP view.
  const auto metered = ProgramMeteredNet();
  startNeighbours.makeRdp =
      ProgramRdpViews(macros.windows, macros.runs, accountUse, relay, usbPcs, tabs_->usb, ReachThrough(phone_), metered);
  startNeighbours.vnc = ProgramVncViews(Base::Platform::Vault(), relay);
  startNeighbours.vnc.countUse = accountUse;
  SshViewWiring ssh;
  ssh.relay = relay;
  ssh.forwards = boot_ ? boot_->Forwards() : nullptr;
  ssh.window = main_;
  ssh.openSettings = SettingsOpening(main_, settings_);
  ssh.settings = settings_->Services();
  ssh.command = [this](const std::string& id) { RunTableCommand(start_.data(), id); };
  // A terminal's finished command: the tray's toast, whose click brings its session.
  ssh.doneToast = [this](const std::string& title, const std::string& text, std::function<void()> click) {
    if (auto t = tray_.lock()) t->Toast(title, text, {}, {}, std::move(click));
  };
  // The forward dialog's host editor is the vault panel's, made below.
  ssh.openHostEditor = [splitOwner](const Hosts::Host& host) {
    if (auto owner = splitOwner->lock()) owner->OpenHostEditor(host);
  };
  startNeighbours.makeSsh = ProgramSshViews(std::move(ssh));
  *parts.helper = AddSupportHelper(boot_ ? boot_->Cloud() : nullptr);
  // A signed-out helper's tab signs in as the saved-computers panel does.
  parts.helper->signIn = VaultAccountOf(main_, boot_ ? boot_->Cloud() : nullptr, sync_).signIn;
  startNeighbours.views = WithSupportViews(UI::WindowStart::ProgramViews(startNeighbours), PlaceOf(tabs_), *parts.helper);
  start_ = UI::WindowStart::Install(main_, Base::Platform::Vault(), std::move(startNeighbours));
  hotkeys_ = ProgramHotkeys::Start(main_, start_, parts.tools.lock().get(), [this] {
    if (codesFromSession_) codesFromSession_();
  });
  AddDeskWindow(*host_, main_, start_, Base::Platform::Vault());
  // The sessions' text recognition and the macros' schedule timer.
  WireMacros(main_, macros.windows);
  // The stream and support tabs open in the window; the support tabs' menu entry.
  tabs_->place.window = main_;
  tabs_->place.start = start_;
  PrepareSupportTabs(PlaceOf(tabs_), *parts.helper);
  tabs_->usb->Wire(main_);
  // Tabs opened together by a multi-connect join one split while the gathering lasts.
  start_->Start().TabOpened.connect([split, start = &start_->Start()](UI::MainWindow::Tab* tab) {
    if (split && tab && start->GroupIds().count(tab->View->Host().Id) && Sys::TickMs() < start->GroupDeadline())
      split->JoinGroup(tab);
  });
  // The saved-computers panel and rail beside it.
  auto vaultOwner = AddVaultPanel(main_, home, Base::Platform::Vault(), VaultAccountOf(main_, cloud, sync_));
  *splitOwner = vaultOwner;
  AddVaultPeek(main_, vaultOwner, Base::Platform::Vault());
  UI::PlayRecords* records = AttachPlay(play_, main_, home, cloud, *settings_->Services(), wallpaper_);
  // The account menu in the title bar and the sync dialogs' account; the approval dialog's toast
  // goes through the tray once it exists.
  QPointer<Application> app(this);
  AttachCloudWindows(main_, cloud, boot_ ? boot_->Otp() : nullptr,
                     [app](const QString& title, const QString& text, std::function<void()> click,
                           std::function<void()> decline, std::function<void()> allow) {
                       if (!app || !app->main_ || !app->tray_.lock()) return std::function<void()>();
                       return UI::TrayToast::Show(title, text, std::move(click),
                                                  {{QString::fromStdString(Base::Lang::Tr("거절")), std::move(decline), false},
                                                   {QString::fromStdString(Base::Lang::Tr("허용")), std::move(allow), true}});
                     },
                     *approvals_, sync_, accounts_);
  AttachDeletionBand(main_, home, cloud);
  auto& updater = Releases::Updater::Program();
  AttachVersionCard(home, [&updater] { return updater.Mandatory() && updater.Latest().has_value(); },
                    updater.StateChanged);
  AttachSkyBand(home);
  AttachTripScene(play_->Time(), home, [records] {
    if (records) records->Open();
  });
  AttachBackdrop(main_);
  if (vaultOwner && start_) ConnectFromVault(*vaultOwner, &start_->Start(), main_);
  // The power dialog from a saved computer's menu, and the wake schedules' timer.
  PowerWiring power;
  power.window = main_;
  power.cloud = [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; };
  power.tray = [this] { return tray_.lock(); };
  power.connect = [this](const Hosts::Host& host) {
    if (start_) start_->Start().Connect(host);
  };
  power.rdpViews = ProgramRdpNeighbours(macros.windows, macros.runs, accountUse, relay, ReachThrough(phone_), metered);
  power.phone = phone_;
  auto powerPlace = WirePower(std::move(power));
  // The notes of a new version and the service's messages, on the window's activations.
  parts.notesStarted =
      WireNotes(main_, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }, designs_->seasons,
                settings_->Services());
  if (vaultOwner)
    vaultOwner->SetOpenPower([powerPlace](const Hosts::Host& host) { OpenPowerDialog(*powerPlace, host); });
  if (vaultOwner) vaultOwner->SetLinkedPc([usbPcs](const Hosts::Host& host) { return RdpUsbPc(usbPcs, host, std::nullopt); });
  if (vaultOwner && online_) vaultOwner->SetOnlineWatch(online_->Shared());
  if (vaultOwner) vaultOwner->SetForwards([this] { return boot_ ? boot_->Forwards() : nullptr; });
  auto shell = std::make_shared<MainWindowShell>(main_, home, vaultOwner, overlay, AccountOf(cloud));
  std::weak_ptr<MainWindowShell> weak = shell;
  main_->SetQuickOpen([weak] {
    if (auto s = weak.lock()) s->ShowQuickOpen();
  });
  *quickOpen = [weak] {
    if (auto s = weak.lock()) s->ShowQuickOpen();
  };
  *addHost = [owner = std::weak_ptr<WindowVaultOwner>(vaultOwner)] {
    if (auto o = owner.lock()) o->AddHost();
  };
  return shell;
}

UI::AccountOverlay* Application::AttachAccount(Cloud::CloudSync* cloud) {
  // The account's pages over the window (under the lock), the required-update page with
  // them; the marketing and merge questions.
  UI::AccountOverlay::Neighbours account;
  auto& updater = Releases::Updater::Program();
  account.updates.latest = [&updater] { return updater.Latest(); };
  account.updates.required = [&updater] { return updater.Mandatory(); };
  account.updates.busy = [&updater] { return updater.Installing(); };
  account.updates.install = [&updater](const Releases::Updater::Release& r) {
    std::thread([&updater, r] { updater.Install(r); }).detach();
  };
  settings_ = InstallSettings(main_, cloud, {web_->service, phone_, sync_, host_, designs_, displays_});
  // The time-of-day mode and the desktop's colour preference are followed while the program runs.
  UI::LookFollow::Start();
  AddAccountPages(account, main_, cloud, sync_, accounts_);
  auto* overlay = UI::AccountOverlay::Attach(main_, std::move(account));
  overlay_ = overlay;
  updater.StateChanged.connect([o = QPointer<UI::AccountOverlay>(overlay)] {
    UI::UiTimer::Post([o] {
      if (o) o->OnSyncState();
    });
  });
  UI::MarketingAsk::WatchActivations(
      main_, {AccountOf(cloud), [o = QPointer<UI::AccountOverlay>(overlay)] { return o && o->isVisible(); }});
  return overlay;
}

void Application::AttachLockDevicesAndNotices(Cloud::CloudSync* cloud) {
  // The lock: its overlay over the whole window (unlocked also by a linked phone's approval
  // or the biometric check), a lock that outlived the last run, the idle watch.
  UI::LockScreen::Build(main_, true, {AccountOf(cloud), &UI::LocalChecks::Program()});
  Security::AppLock::RestoreAtStart();
  UI::LockScreen::WatchIdle([] { return Sys::TryIdleMilliseconds(); });
  // The devices button, the phone notes and the small transfer cards; another PC's entry
  // opens its stream or its manager.
  UI::DevicesAttach::Neighbours deviceNeighbours;
  deviceNeighbours.showTransfers = [this] {
    if (transfers_ && !transfers_->isVisible()) transfers_->Toggle();
  };
  deviceNeighbours.openStream = [tabs = tabs_, phone = phone_](const Link::Peer& peer) { OpenPcStream(tabs, phone, peer, {}); };
  deviceNeighbours.browseFiles = [phone = phone_](const Link::Peer& peer) { OpenPhoneFiles(*phone, peer); };
  deviceNeighbours.manage = [tabs = tabs_, phone = phone_](const Link::Peer& peer) {
    // After the menu's click has finished: the manager waits in its own loop.
    UI::UiTimer::Post([tabs, phone, peer] { OpenPcManager(tabs, phone, peer, {}); });
  };
  auto paired = host_->PairedDevices();
  deviceNeighbours.pairedDevices = paired.list;
  deviceNeighbours.forgetPaired = paired.forget;
  deviceNeighbours.watchPaired = paired.watch;
  auto accountPcs = ProgramDevices(cloud, phone_->Current());
  // The RDP sessions' USB button looks among the same PCs (unless a test has its own).
  if (!usbPcs_) usbPcs_ = [accountPcs] { return accountPcs ? accountPcs->Peers() : std::vector<Link::Peer>(); };
  devices_ = UI::DevicesAttach::Attach(main_, accountPcs, std::move(deviceNeighbours));
  // The transfers panel, its button first among the title bar's tools.
  transfers_ = AttachTransferPanel(main_, cloud, phone_);
  // The notices bell, first among the title bar's tools, and the online watch.
  NoticesWiring notices;
  notices.window = main_;
  notices.cloud = [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; };
  notices.connect = [this](const Hosts::Host& host) {
    if (start_) start_->Start().Connect(host);
  };
  notices.tray = [this] { return tray_.lock(); };
  notices.approvals = approvals_;
  notices.sync = sync_;
  notices.watch = online_;
  AttachNotices(std::move(notices));
}

void Application::AttachCodesAndScreenRead() {
  // The title bar's one-time-code button.
  auto codes = [this](bool fromSession) {
    Codes::OtpStore* store = boot_ ? boot_->Otp() : nullptr;
    if (!store || !main_) return;
    UI::OtpWindowNeighbours h;
    h.Store = store;
    h.Presence = &UI::LocalChecks::Program();
    // The linked phones approve an unlock (the phone link lives as long as boot).
    if (auto phone = phone_->Current()) h.Phones = &phone->Approvals();
    h.MainVisible = [w = main_] { return w && w->isVisible() && !w->isMinimized(); };
    h.LockScreenUp = [] { return Security::AppLock::Locked(); };
    h.BringMainToFront = [w = main_] {
      if (w) w->BringToFront();
    };
    h.Notify = [w = main_](const QString& text, const QString& glyph, int ms) {
      if (w) w->Notify(text, glyph, std::nullopt, ms);
    };
    if (fromSession) UI::OtpWindow::OpenFromSession(h);
    else UI::OtpWindow::Open(h);
  };
  openCodes_ = [codes] { codes(false); };
  codesFromSession_ = [codes] { codes(true); };
  main_->Title().SetOpenCodes(openCodes_);
  readScreen_ = WireScreenRead(main_, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; },
                               boot_ ? boot_->Otp() : nullptr, phone_);
}

std::shared_ptr<UI::Tray> Application::MakeTray(UI::Shell& shell, const ShellPieces& parts) {
  TrayWiring w;
  w.window = main_;
  w.shell = &shell;
  w.cloud = boot_ ? boot_->Cloud() : nullptr;
  w.start = start_ ? &start_->Start() : nullptr;
  w.gated = [o = QPointer<UI::AccountOverlay>(overlay_)] { return o && o->isVisible(); };
  w.openCodes = [this] {
    if (openCodes_) openCodes_();
  };
  w.readScreen = [this] {
    if (readScreen_) readScreen_();
  };
  w.openSettings = SettingsOpening(main_, settings_);
  w.webViewer = [web = web_->service] { return WebRemoteViewer(*web); };
  w.pokeWeb = [web = web_->service] { web->HangupFromBar(); };
  w.helpSomeone = [place = PlaceOf(tabs_), helper = parts.helper] { ShowSupportTab(place, *helper); };
  w.displays = displays_;
  w.wallpaper = wallpaper_;
  auto play = MakePlayTogether(web_->service, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; },
                               [this]() -> QWidget* { return main_; });
  w.playFriendOn = [play] { return play->Offered(); };
  w.playFriend = [play] { play->Show(); };
  w.quit = [this] { Quit(); };
  auto tray = MakeProgramTray(std::move(w));
  tray_ = tray;
  if (main_) {
    std::weak_ptr<UI::TrayIcon> weak = tray;
    main_->SetTrayToast([weak](const QString& title, const QString& text) {
      if (auto t = weak.lock()) t->Toast(title.toStdString(), text.toStdString(), {}, {}, {});
    });
  }
  return tray;
}

std::function<UI::WebRemoteBar*()> Application::CurrentBar() {
  return [] {
    auto* app = Application::Get();
    return app && app->bars_ ? app->bars_->bar.get() : nullptr;
  };
}

void Application::Boot(const Args& args) {
  int64_t start = Sys::TickMs();
  startTick_ = start;
  CrashGuard::InstallProcessHandler();
  WatchTermination();
  std::shared_ptr<Designs::SplashHandle> splash;
  if (!HasArg(args, Switches::NoSplash)) {
    // The splash shows the chosen design, so the look learns the designs first.
    InstallDesigns(*designs_);
    splash = ShowStartSplash();
  }
  // The watchdog of the UI thread runs for the whole process.
  UI::StallWatch::Start();
  guard_ = std::make_shared<Companion::SupportGuard>();
  bars_ = MakeSessionBars(false, guard_);
  boot_ = std::make_unique<class Boot>(ProgramNeighbours());
  boot_->Run(args, splash, start);
  // Without a splash the files of a Send-to start are offered at once.
  if (!splash && main_) {
    if (auto files = UI::SendTo::Handle(args); !files.empty())
      UI::SendTo::Pick(main_, std::move(files), SendToSources(boot_->Cloud(), start, phone_->Current()));
  }
  // The failed-login protection's watch and the guard of the session's end.
  protection_ = StartProtection(main_, boot_->Cloud());
  if (!ServiceLink::ExitGuard::Start(boot_->ExitNeighbours())) Base::App::Log("Exit guard: no system bus; a shutdown is not watched");
  for (const auto& name : boot_->Unavailable()) Base::App::Log("Not part of this program yet: " + name);
}

void Application::RunSupport(const Args& args) {
  CrashGuard::InstallProcessHandler();
  WatchTermination();
  Base::App::Log(std::string(StartLogPrefix) + SupportMode::Switches(args));
  // The support sessions' bar and chat window are made from the sessions' threads' hand-offs.
  RunUiWorkOnUiThread();
  // Only the support window over the support host, with the take-over guard watching input.
  guard_ = std::make_shared<Companion::SupportGuard>(Companion::SupportGuard::Neighbours{Companion::GuardWindows::Windows(), {}});
  guard_->Start();
  guardWindows_ = std::make_unique<Companion::GuardWindows>(*guard_);
  bars_ = MakeSessionBars(true, guard_);
  // The support sessions show this PC's screen to the helper and use no account.
  web_ = std::make_unique<WebRemoteAndAccount>(WebRemoteAndAccount{nullptr, MakeSupportWebRemote()});
  Companion::Support::Neighbours room;
  Companion::UseRtcPeers(room);
  ServeSupportOn(room, *bars_, web_->service, guard_);
  support_ = new Companion::SupportWindow(Companion::Support::Create(std::move(room)), guard_, [this] { Quit(); });
  support_->setAttribute(Qt::WA_DeleteOnClose);
  support_->show();
  support_->activateWindow();
  support_->Start(Companion::SupportArgs::CodeFromArgs(args));
  supportListener_ = std::make_unique<SupportMode::Listener>();
  supportListener_->Start([](SupportMode::Args received) {
    UI::UiTimer::Post([received] {
      auto* app = Application::Get();
      if (app && app->support_) app->support_->HandleArgs(received);
    });
  });
}

void Application::HandleHandOff(const Args& args) {
  if (!main_) return;
  HandOffRequest r = ParseHandOff(args);
  // Files handed over by the Send-to entry go to the place the person picks.
  // Named paths that do not exist leave an ordinary hand-off.
  if (auto files = UI::SendTo::Handle(args); !files.empty()) {
    UI::SendTo::Pick(main_, std::move(files), SendToSources(boot_ ? boot_->Cloud() : nullptr, startTick_, phone_->Current()));
    return;
  }
  if (r.trayMenu) {
    if (auto tray = tray_.lock()) tray->OpenMenu();
    return;
  }
  // Opening what the request names is the connection start's; the window comes forward.
  main_->BringToFront();
  if (Security::AppLock::Locked() && r.namesTarget) {
    Base::App::Log(RefusedWhileLockedLine);
    return;
  }
  // The settings window is modal: after this request has been handled.
  if (r.settingsPage)
    QTimer::singleShot(0, [open = SettingsOpening(main_, settings_), page = *r.settingsPage] { open(page); });
  // The launcher's two tasks, while the program runs: the quick-open box or the new computer's
  // dialog (both list or take saved computers: not while the app is locked). Modal as well.
  if ((r.quickOpen || r.addHost) && !Security::AppLock::Locked()) {
    const bool quick = r.quickOpen;
    QTimer::singleShot(0, this, [this, quick] {
      UI::Shell* shell = boot_ ? boot_->Shell() : nullptr;
      if (!shell) return;
      if (quick) shell->ShowQuickOpen();
      else shell->AddHost();
    });
  }
  if (r.host && start_) {
    auto* vault = Base::Platform::Vault();
    if (auto host = vault ? vault->FindNamed(*r.host) : std::nullopt) start_->Start().Connect(*host);
    else Base::App::Log("Hand-off names a host that is not saved: " + *r.host);
  }
}

void Application::Quit() {
  if (g_quitting.exchange(true)) return;
  if (boot_) {
    boot_->Quit();
    return;
  }
  Base::App::Log("Quit");
  if (hotkeys_) hotkeys_->Stop();
  EndProcess();
}

void Application::Restart() {
  if (!Instance::StartSuccessor()) {
    Base::App::Log("Restart: the new process did not start");
    return;
  }
  Quit();
}

}  // namespace Pylonar
