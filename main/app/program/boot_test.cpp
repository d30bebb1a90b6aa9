// The composition root against recording neighbours, on the Qt event loop (offscreen) with the
// fake clock.
#include "main/app/program/boot.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <QMenu>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/activity/transfers.h"
#include "main/activity/usage_stats.h"
#include "main/hosts/vault.h"
#include "main/link/messages.h"
#include "main/usb/usb_ip_host.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "platform/files.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

using Journal = std::shared_ptr<std::vector<std::string>>;
using nlohmann::json;

// The fakes and the program under test write to one journal: Make hands this shared vector to
// Boot, so step names that no fake records, such as "vault" or "reactions", land between the
// fakes' calls and their order can be compared. The lock is there because a call may come from
// another thread, as the sign-off does in the quit test.
struct Recorder {
  Journal j = std::make_shared<std::vector<std::string>>();
  std::mutex mu;
  void operator()(const std::string& what) {
    std::lock_guard lock(mu);
    j->push_back(what);
  }
  // Whole entries are compared, so counting "Cloud.SignOff" does not pick up other calls whose
  // names start alike.
  size_t Count(const std::string& what) {
    std::lock_guard lock(mu);
    return std::count(j->begin(), j->end(), what);
  }
  // Gives the place of the first entry of that name; later repeats do not count. A name that was
  // not recorded fails the test here and yields the journal's length, so on the left side of an
  // EXPECT_LT it fails that comparison too.
  size_t Index(const std::string& what) {
    std::lock_guard lock(mu);
    auto it = std::find(j->begin(), j->end(), what);
    EXPECT_NE(it, j->end()) << what;
    return it - j->begin();
  }
};

// The account as tests can steer it: plain fields decide its answers, calls that matter for order
// go to the journal, and the sign-off can be held open for as long as a test needs.
struct FakeCloud : Cloud::CloudSync {
  Recorder& r;
  bool signedIn = false;
  std::shared_future<void> signOffGate;  // SignOff waits for it when set
  std::promise<void>* signingOff = nullptr;  // set once SignOff has begun
  std::string deviceId = "this-pc";
  std::vector<Device> devices;
  explicit FakeCloud(Recorder& rec) : r(rec) {}
  bool IsSignedIn() override { return signedIn; }
  void SignIn() override { r("Cloud.SignIn"); }
  // The order matters to the quit test: the call is recorded first, then the test learns that it
  // has begun, and only then does it block. A promise takes its value once, so with signingOff set
  // this may run a single time.
  void SignOff() override {
    r("Cloud.SignOff");
    if (signingOff) signingOff->set_value();
    if (signOffGate.valid()) signOffGate.wait();
  }
  void SetActive(bool) override { r("Cloud.SetActive"); }
  void OnResume() override { r("Cloud.OnResume"); }
  void OnSuspend() override { r("Cloud.OnSuspend"); }
  void WakeSync() override { r("Cloud.WakeSync"); }
  void DropHub(const std::string&) override { r("Cloud.DropHub"); }
  void SetOtpStore(Codes::OtpStore*) override { r("Cloud.SetOtpStore"); }
  int64_t ClockOffset() override { return 0; }
  std::string DeviceId() override { return deviceId; }
  std::vector<Device> Devices() override { return devices; }
  // Only "open-1" counts as an open request, so results for other ids must be matched by an ask
  // that was seen earlier.
  bool HasOpenRequest(const std::string& id) override { return id == "open-1"; }
  std::string Explain(const std::string&, bool) override { return "explained"; }
  void PutNote(const std::string&, const json&) override {}
  std::optional<json> GetNote(const std::string&, const std::string&, int64_t) override { return std::nullopt; }
  void DeleteNote(const std::string&) override {}
};

// The link's side of the access decisions: streamPeer is the device that streams now, known lists
// the peers the link accepts. Both start empty, so no peer passes until a test names one.
struct FakeLink : Companion::LinkServices {
  Recorder& r;
  std::optional<std::string> streamPeer;
  std::vector<std::string> known;
  explicit FakeLink(Recorder& rec) : r(rec) {}
  bool StreamRequest(const Companion::LinkChannel&, const json&) override { return true; }
  bool PadsRequest(const Companion::LinkChannel&, const json&) override { return true; }
  bool WatchRequest(const Companion::LinkChannel&, const json&) override { return true; }
  bool HostChannelRequest(const Companion::LinkChannel&, const json&) override { return true; }
  void StartPads() override { r("LinkPads.Start"); }
  std::optional<std::string> CurrentStreamPeer() override { return streamPeer; }
  void ShutdownStreams() override { r("LinkStream.Shutdown"); }
  void RefreshHost() override { r("CompanionHost.Refresh"); }
  void SendAll(const std::string&) override { r("CompanionHost.SendAll"); }
  // The second argument is ignored: a peer is accepted for everything or for nothing.
  bool LinkAccepts(const std::string& peer, const std::string&) override {
    return std::find(known.begin(), known.end(), peer) != known.end();
  }
};

struct FakePc : Companion::HostPc {
  Recorder& r;
  explicit FakePc(Recorder& rec) : r(rec) {}
  bool PcManageRequest(const Companion::LinkChannel&, const json&) override { return true; }
  void StartSoundTimes() override { r("SoundTimes.Start"); }
  void InitGamePause() override { r("GamePause.Init"); }
  void StartGameFeatures() override { r("GameFeatures.Start"); }
  void StartGamePause() override { r("GamePause.Handle"); }
  bool VirtualMonitorAvailable() override { return true; }
  void StartDisplayLayout(const std::string&) override { r("DisplayLayout.Start"); }
  void StartUiaHost() override { r("UiaHost.Start"); }
  void StartStatsHistory() override { r("PcStatsHistory.Start"); }
  std::optional<std::string> ProgramIcon(const std::string&) override { return std::nullopt; }
  // The answer spells out the sizes it was asked for: w 300, h 400 and max 512 give
  // "300x400<=512".
  std::optional<std::string> Cover(const std::string&, int w, int h, int max) override {
    return std::to_string(w) + "x" + std::to_string(h) + "<=" + std::to_string(max);
  }
};

// The service as the tests can set it: installed by default, with no peer excluded from USB
// sharing, and remembering the last storage size it was told.
struct FakeService : Companion::ServiceLink {
  Recorder& r;
  bool installed = true;
  std::vector<std::string> excluded;
  int tuningSize = 0;
  explicit FakeService(Recorder& rec) : r(rec) {}
  void StartExitGuard() override { r("ExitGuard.Start"); }
  void StartHealthTimer() override { r("SecureService.StartHealthTimer"); }
  bool IsInstalled() override { return installed; }
  bool RdpRequest(const Companion::LinkChannel&, const json&) override { return true; }
  bool RdpUsable() override { return true; }
  void StopRdp() override { r("PylonarRdp.Stop"); }
  json RemoteAppAnswer(const std::string&) override { return json::object(); }
  void StartProtect(std::function<void(const std::string&)>) override { r("RdpProtect.Start"); }
  bool StartWebClient() override { return true; }
  bool UsbipdFound() override { return true; }
  // Works by exclusion: with an empty list each peer may share, and a name in the list is refused.
  bool UsbShareable(const std::string& peer) override {
    return std::find(excluded.begin(), excluded.end(), peer) == excluded.end();
  }
  // Keeps the size alone and accepts in every case, even with installed set to false. A refusal
  // seen by a test therefore comes from the caller's own check.
  bool SetStorageTuning(int, int, bool, int size) override {
    tuningSize = size;
    return true;
  }
  bool StartUsbShare() override {
    r("UsbShareService.Start");
    return true;
  }
};

// The main window without a window. Showing it sets a flag, and design is what the program reads
// as the design on screen.
struct FakeShell : UI::Shell {
  Recorder& r;
  bool visible = false;
  std::string design;
  std::vector<std::pair<std::string, int64_t>> notes;  // text, tick shown
  explicit FakeShell(Recorder& rec) : r(rec) {}
  void Show() override {
    r("MainWindow.Show");
    visible = true;
  }
  bool IsVisible() override { return visible; }
  // The tick is stored with the text so that a test can measure the time between an event and its
  // notice on the fake clock.
  void Notify(const std::string& text, const std::string&, const std::string&, std::function<void()>, int) override {
    notes.emplace_back(text, Sys::TickMs());
  }
  void OnSyncState() override { r("MainWindow.OnSyncState"); }
  void UpdateJumpList() override { r("MainWindow.UpdateJumpList"); }
  void SnapCurrentTab() override { r("MainWindow.SnapCurrentTab"); }
  void OfferLastSession() override { r("MainWindow.OfferLastSession"); }
  void AddHost() override { r("MainWindow.AddHost"); }
  void ForEachViewReadShortcuts() override {}
  void OpenMiniTransfer() override { r("MiniTransfer.Open"); }
  void HookLookNews() override { r("LookNews.Hook"); }
  void ShowMergeDialog(const json&) override {}
  void ShowQuickOpen() override { r("QuickOpen.Show"); }
  void WriteClipboardText(const std::string&) override {}
  std::string CurrentDesign() override { return design; }
  void OpenFolder(const std::string&) override {}
};

struct FakeTray : UI::Tray {
  Recorder& r;
  explicit FakeTray(Recorder& rec) : r(rec) {}
  void SetTip(const std::string&) override {}
  // What is returned closes the toast. It holds the tray by a bare pointer, so it may be called
  // only while that tray lives.
  std::function<void()> Toast(const std::string&, const std::string&, const std::string&, const std::string&,
                              std::function<void()>) override {
    r("TrayIcon.Toast");
    return [this] { r("Toast.Close"); };
  }
  void Hide() override { r("TrayIcon.Hide"); }
};

// Knows a single design, "autumn"; any other id is unknown to it.
struct FakeDesigns : Designs::DesignNews {
  Recorder& r;
  explicit FakeDesigns(Recorder& rec) : r(rec) {}
  std::vector<std::string> Designs() override { return {"autumn"}; }
  bool IsDesign(const std::string& id) override { return id == "autumn"; }
  void StartWallpaperIfEnabled() override { r("DeskWallpaper.StartIfEnabled"); }
};

struct FakeSplash : Designs::SplashHandle {
  bool clicked = false;
  // -1 means not closed yet; afterwards it holds the fake clock's tick of the closing.
  int64_t closedAt = -1;
  bool Clicked() override { return clicked; }
  void Close() override { closedAt = Sys::TickMs(); }
};

struct FakePlay : Play::PlayServices {
  Recorder& r;
  explicit FakePlay(Recorder& rec) : r(rec) {}
  void FlushAdventure() override { r("Adventure.Flush"); }
  void RegisterSaves() override { r("PlaySaves.Register"); }
};

struct FakeWeb : Companion::WebRemote {
  Recorder& r;
  explicit FakeWeb(Recorder& rec) : r(rec) {}
  void StartLastUsed() override { r("WebLastUsed.Start"); }
  // Records the call and then throws, so the quit test can show that one failing step does not
  // stop those after it.
  void EndAll() override {
    r("WebRemote.EndAll");
    throw std::runtime_error("the web remote failed to hang up");
  }
};

// Members are destroyed in reverse order, and the order here relies on it: boot comes last and
// goes first, while the fakes it uses still live; the fakes refer to rec, so rec stands before
// them; the clock stands before both and outlives them.
class BootTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  // Notices live in the process; each test starts with none.
  void SetUp() override { Base::Notices::Clear(); }
  Tests::ScopedFakeClock clock;
  Recorder rec;
  std::shared_ptr<FakeCloud> cloud = std::make_shared<FakeCloud>(rec);
  Cloud::SyncNeighbours syncNeighbours;  // what boot gave the account
  Link::PhoneNeighbours phoneNeighbours;  // what boot gave the phone drive host
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>(rec);
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(rec);
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(rec);
  std::shared_ptr<FakeDesigns> designs = std::make_shared<FakeDesigns>(rec);
  std::shared_ptr<FakeSplash> splash = std::make_shared<FakeSplash>();
  // What the program reads as the time since the last input, in milliseconds.
  uint32_t idle = 0;
  // Decides at each call whether background work runs on a thread of its own; tests may change it
  // after the start.
  bool asyncBackground = false;
  bool ended = false;
  std::shared_ptr<Usb::UsbIpHost> usbReceiver = std::make_shared<Usb::UsbIpHost>();
  std::shared_ptr<Link::PylonarLink::RequestTable> requests = std::make_shared<Link::PylonarLink::RequestTable>();
  std::unique_ptr<Boot> boot;

  // Fills the neighbours with functions that record into the fixture. They capture this, so a Boot
  // built from them must not outlive the fixture. Without neighbours it stops after the functions
  // set up to that point, and the account, link, service and the rest stay empty.
  Neighbours Make(bool withNeighbours = true) {
    Neighbours n;
    n.journal = rec.j;
    // The same fake shell is handed out each time, so a test can set its fields before or after
    // the start.
    n.makeShell = [this] {
      rec("MainWindow.New");
      return shell;
    };
    n.makeTray = [this](UI::Shell&) {
      rec("TrayIcon.New");
      return std::make_shared<FakeTray>(rec);
    };
    n.openVault = [] { return std::make_unique<Hosts::Vault>(); };
    n.listen = [this] { rec("App.Listen"); };
    n.openRequests = [this](const Args&) { rec("App.OpenRequests"); };
    n.endLifetime = [this] {
      rec("Lifetime.Shutdown");
      ended = true;
    };
    n.idleMs = [this] { return idle; };
    n.started = [this] { rec("App.Started"); };
    // Keeps the callbacks and returns no drive. Tests call phoneNeighbours.decide and
    // phoneNeighbours.received themselves, in the place of a phone.
    n.phoneDrive = [this](Link::PhoneNeighbours given) {
      phoneNeighbours = std::move(given);
      return std::shared_ptr<Link::PhoneDrive>();
    };
    n.startReleaseCheck = [this] { rec("Updater.Start"); };
    n.startFirstRun = [this] { rec("FirstRun.Run"); };
    n.startRemoteFlags = [this] { rec("RemoteFlags.Start"); };
    n.startReachability = [this](std::function<bool()>) { rec("Reachability.Start"); };
    n.refreshRoutes = [this] { rec("VpnKeep.Refresh"); };
    // By default the work runs inside the call, so its effects are there as soon as the caller
    // goes on and the tests need no waiting. On the detached thread nothing joins it; a test that
    // turns this on has to hold the two sides together itself.
    n.background = [this](std::function<void()> fn) {
      if (asyncBackground) std::thread(std::move(fn)).detach();
      else fn();
    };
    if (!withNeighbours) return n;
    // The vault and the forwards are ignored; the callbacks meant for the account are kept so that
    // tests can ask them directly.
    n.cloud = [this](Hosts::Vault*, Hosts::ForwardStore*, Cloud::SyncNeighbours given) {
      rec("CloudSync.New");
      syncNeighbours = std::move(given);
      return cloud;
    };
    n.phone = nullptr;
    n.requests = requests;
    n.link = link;
    n.hostPc = std::make_shared<FakePc>(rec);
    n.service = service;
    n.usbReceiver = usbReceiver;
    n.web = std::make_shared<FakeWeb>(rec);
    n.designs = designs;
    n.play = std::make_shared<FakePlay>(rec);
    return n;
  }

  // Builds a fresh Boot and runs it with the present tick as the start time, from which the
  // splash's times are measured. On a second call the new Boot is built before the old one goes,
  // so a test that starts again resets boot first.
  void Start(Args args = {}, bool withSplash = true, bool withNeighbours = true) {
    boot = std::make_unique<Boot>(Make(withNeighbours));
    boot->Run(args, withSplash ? splash : nullptr, Sys::TickMs());
  }
};

TEST_F(BootTest, BuildsInOrderAndSetsEveryHook) {
  // The switch asks for a sign-in right at the start, which is why "Cloud.SignIn" can stand at the
  // end of the list.
  Start({Boot::SignInSwitch});
  // The fixed order: vault before the cloud, the main window before the tray, companion wiring
  // after the listener and before the reactions, the timers last.
  std::vector<std::string> order = {
      "repair run entry", "vault", "log hook", "ExitGuard.Start", "platform neighbours", "transfers", "forwards",
      "CloudSync.New", "otp", "Cloud.SetOtpStore", "phone", "main window", "MainWindow.New",
      "TrayIcon.New", "DeskWallpaper.StartIfEnabled", "SoundTimes.Start", "GamePause.Init", "GameFeatures.Start",
      "DisplayLayout.Start", "LinkPads.Start", "App.Listen", "MiniTransfer.Open", "splash timer",
      "SecureService.StartHealthTimer", "UsbShareService.Start", "RdpProtect.Start", "WebLastUsed.Start",
      "UiaHost.Start", "PcStatsHistory.Start", "CompanionHost.Refresh", "VpnKeep.Refresh", "Updater.Start",
      "FirstRun.Run", "RemoteFlags.Start", "MainWindow.UpdateJumpList", "MainWindow.OnSyncState", "reactions",
      "LookNews.Hook", "PlaySaves.Register", "Reachability.Start", "snapshot timer", "presence timer",
      "Cloud.SignIn"};
  // Each name is compared with the one before it, which proves the whole chain. Entries that are
  // not listed may stand between two names without failing the test.
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(rec.Index(order[i - 1]), rec.Index(order[i])) << order[i];
  for (const char* type : {Link::Msg::Stream, Link::Msg::Gamepad, Link::Msg::Watch, Link::Msg::PcPanel, Link::Msg::Desktop,
                           Link::Msg::RdpStatus, Link::Msg::Companion})
    EXPECT_TRUE(requests->Has(type)) << type;
  // The first part checks that the callback was set at all, since calling an empty function would
  // throw. The answer comes from the fake designs, which know "autumn" and not "winter".
  EXPECT_TRUE(syncNeighbours.knownDesign && syncNeighbours.knownDesign("autumn"));
  EXPECT_FALSE(syncNeighbours.knownDesign("winter"));
  EXPECT_TRUE(syncNeighbours.canHostRdp && syncNeighbours.canHostRdp());
  // The account asks for the weather only while the shell shows the design that paints it.
  ASSERT_TRUE(syncNeighbours.weatherWanted);
  EXPECT_FALSE(syncNeighbours.weatherWanted());
  shell->design = Boot::PlayDesignId;
  EXPECT_TRUE(syncNeighbours.weatherWanted());
  EXPECT_TRUE(phoneNeighbours.decide && phoneNeighbours.mapped && phoneNeighbours.startWebClient);
  EXPECT_TRUE(phoneNeighbours.received);
  EXPECT_TRUE(usbReceiver->HasPolicy());
  EXPECT_NE(Base::Platform::Vault(), nullptr);
  // The phone link is the one neighbour missing here: it is named for the menu.
  EXPECT_EQ(boot->Unavailable().size(), 3u);  // phone, tools, account dialogs
}

// From the start on, every context menu pops in from its top-left corner; before, one opens
// at once.
TEST_F(BootTest, ContextMenusPopInOnceTheProgramStarted) {
  // Opened before the start, so it shows that the animation is switched on by the start and not by
  // the kit itself.
  QMenu before;
  before.addAction("one");
  before.popup(QPoint(10, 10));
  EXPECT_FALSE(UI::Motion::StateOf(&before).running);
  before.hide();
  Start();
  QMenu menu;
  menu.addAction("one");
  menu.popup(QPoint(10, 10));
  // Read directly after the popup, with the fake clock standing still, so the menu is still at the
  // beginning of its animation and smaller than its full size.
  const UI::Motion::Shown shown = UI::Motion::StateOf(&menu);
  EXPECT_TRUE(shown.running);
  EXPECT_LT(shown.scale, 1.0);
  menu.hide();
}

TEST_F(BootTest, WithoutAnyNeighbourTheProgramStillBootsAndNamesWhatIsMissing) {
  Start({}, true, false);
  EXPECT_EQ(rec.Count("MainWindow.New"), 1u);
  // A lower bound is enough here: the point is that each missing part is named and that the start
  // still ends with a window.
  EXPECT_GE(boot->Unavailable().size(), 8u);
  // The first-run report needs the cloud account; the other loops start without it.
  EXPECT_EQ(rec.Count("FirstRun.Run"), 0u);
  EXPECT_EQ(rec.Count("Updater.Start"), 1u);
  // Ticks fall on multiples of 30 ms: the 43rd is at 1290 ms, too early, and the 44th at 1320 ms.
  clock->Advance(1320);  // the first 30 ms tick at or after 1300 ms
  EXPECT_TRUE(shell->visible);
}

TEST_F(BootTest, TheAiKeyStoreOfTheVaultTakesKeysFromTheAccountAndASaveWakesTheSync) {
  std::shared_ptr<Ssh::AiKeyStore> store;
  boot = std::make_unique<Boot>([&] {
    Neighbours n = Make();
    // The store is built on the vault the program opened, so it cannot exist before Run. Keeping
    // it in the test's own variable lets the test look into the very object the program uses.
    n.ai = [&](Hosts::Vault* vault) -> std::shared_ptr<Ssh::AiKeys> {
      if (vault) store = std::make_shared<Ssh::AiKeyStore>(*vault);
      return store;
    };
    return n;
  }());
  // No splash is passed; this test is about the wiring between store and account and needs no
  // window.
  boot->Run({}, nullptr, Sys::TickMs());
  ASSERT_TRUE(store);
  EXPECT_EQ(boot->Ai(), store.get());
  size_t wakes = rec.Count("Cloud.WakeSync");
  // Read before the document comes in, because that document carries a step count of its own.
  const int localSteps = store->MaxSteps();
  // Raised as the account would raise it on receiving the stored keys: one entry, "k1", together
  // with a limit of 5 steps that must not take effect here.
  cloud->AiKeysReceived(R"({"Entries":[{"Id":"k1","Name":"Lab","Kind":"custom","Key":"sk-1","Tier":"m",
                            "Address":"https://ai.lab.example"}],"aiMaxSteps":5})");
  ASSERT_EQ(store->Entries().size(), 1u);
  EXPECT_EQ(store->MaxSteps(), localSteps);  // run options stay this PC's own
  EXPECT_GT(rec.Count("Cloud.WakeSync"), wakes);  // the stored keys wait for their upload
  // A document the store cannot read changes nothing and does not reach the account's thread.
  cloud->AiKeysReceived("not a document");
  EXPECT_EQ(store->Entries().size(), 1u);
  // The sync cleared the flag after its upload: nothing to wake for.
  store->SetOn(false);
  // Counted again after the first switch-off, so only the second one is measured. That one changes
  // nothing, and without a change there must be no wake.
  wakes = rec.Count("Cloud.WakeSync");
  store->SetOn(false);
  EXPECT_EQ(rec.Count("Cloud.WakeSync"), wakes);
}

// Each round checks both sides of the limit: still open one tick before, closed at the tick
// itself.
TEST_F(BootTest, SplashClosesAt1300OrAt2400WithNewsOrOnAClick) {
  struct Case {
    std::string design;
    bool click;
    int64_t closeBy;
  } cases[] = {{"", false, 1320}, {"autumn", false, 2400}, {"", true, 30}};
  // The closing times are ticks of 30 ms. Without a design 1300 ms is rounded up to 1320; with
  // "autumn" 2400 is a tick itself, 80 times 30; a click is noticed at the first tick, at 30 ms.
  for (const auto& c : cases) {
    // Journal, shell and splash are renewed for each round. Otherwise the counts and closedAt
    // would still hold the round before.
    rec.j->clear();
    shell->visible = false;
    shell->design = c.design;
    splash = std::make_shared<FakeSplash>();
    splash->clicked = c.click;
    int64_t start = Sys::TickMs();
    Start();
    // Stops one tick early: at 1290, 2370 and 0 ms for the three cases.
    clock->Advance(c.closeBy - 30);
    EXPECT_EQ(splash->closedAt, -1) << c.design;
    EXPECT_FALSE(shell->visible);
    EXPECT_EQ(rec.Count("App.Started"), 0u) << "the start is over only with the main window";
    clock->Advance(30);
    EXPECT_EQ(splash->closedAt - start, c.closeBy) << c.design;
    EXPECT_TRUE(shell->visible);
    // Showing the window comes before both the end of the start and the opening of requests, so a
    // request finds a window that is there.
    EXPECT_LT(rec.Index("MainWindow.Show"), rec.Index("App.Started"));
    EXPECT_LT(rec.Index("MainWindow.Show"), rec.Index("App.OpenRequests"));
    EXPECT_EQ(rec.Count("MainWindow.OfferLastSession"), 1u);
    // Ends this program before the next round builds its own, so that its timers do not run on in
    // the next round's time and write into the same journal.
    boot.reset();
  }
}

// The quick-open switch is given on purpose: with the window hidden it must have no effect, even
// after ten seconds.
TEST_F(BootTest, WithoutASplashTheAppStartsInTheTray) {
  Start({Switches::NoSplash, Switches::QuickOpen}, false);
  // The start is already over here, before the clock has moved, because there is no splash to wait
  // for. The second count shows that it is not reported again later.
  EXPECT_EQ(rec.Count("App.Started"), 1u);
  clock->Advance(10000);
  EXPECT_EQ(rec.Count("App.Started"), 1u);
  EXPECT_EQ(rec.Count("TrayIcon.New"), 1u);
  EXPECT_FALSE(shell->visible);
  EXPECT_EQ(rec.Count("QuickOpen.Show"), 0u);
  EXPECT_EQ(rec.Count("App.OpenRequests"), 0u);
}

TEST_F(BootTest, SnapshotEvery4sStatisticsEvery60sPresenceAt300000) {
  Start({}, false);
  // Set by hand, since a start without a splash leaves the window hidden.
  shell->visible = true;
  // The fixture's address serves as the session's key; End further down must be given the same
  // one.
  Activity::Stats::Begin(this, "host-1");
  // 56 000 ms hold 14 steps of 4 s and end before the first minute, so the statistics have not had
  // their 60 s tick.
  clock->Advance(56000);
  EXPECT_EQ(rec.Count("MainWindow.SnapCurrentTab"), 14u);
  auto stats = [] { return Sys::ReadWholeFile(Activity::Stats::Path()).value_or(""); };
  std::string before = stats();  // Begin counted the session; no time is written yet
  // Reaches 60 000 ms: the 15th snapshot, and the first tick of the statistics, which changes the
  // file.
  clock->Advance(4000);
  EXPECT_EQ(rec.Count("MainWindow.SnapCurrentTab"), 15u);
  EXPECT_NE(stats(), before);
  Activity::Stats::End(this);
  // Away at exactly 300 000 ms counts; 299 999 does not.
  idle = 299999;
  // Each step gives the presence timer time to read the idle time set just before. Going to 299
  // 999 and back to 10 must not count as having been away.
  clock->Advance(5000);
  idle = 10;
  clock->Advance(5000);
  EXPECT_EQ(rec.Count("Cloud.SetActive"), 0u);
  idle = 300000;
  clock->Advance(5000);
  idle = 10;
  clock->Advance(5000);
  // Going away and coming back make one call between them; the count is read only after the
  // return.
  EXPECT_EQ(rec.Count("Cloud.SetActive"), 1u);
}

// Each file pushes the summary back. The files come at 0, 500 and so on up to 4500 ms, so none of
// the gaps reaches 1500 ms and one notice is due at 6000.
TEST_F(BootTest, TenFilesHalfASecondApartGiveOneSummary1500msAfterTheLast) {
  Start({}, false);
  int64_t last = 0;
  for (int i = 0; i < 10; ++i) {
    // The last file comes from another device, and the summary has to name that one.
    phoneNeighbours.received(i < 9 ? "Phone A" : "Phone B", "/home/u/Phone/file" + std::to_string(i));
    last = Sys::TickMs();
    clock->Advance(500);
  }
  // The loop already went 500 ms past the last file. With these 999 it is 1499 ms, one too few;
  // the next single millisecond makes 1500.
  clock->Advance(999);
  EXPECT_TRUE(shell->notes.empty());
  clock->Advance(1);
  ASSERT_EQ(shell->notes.size(), 1u);
  EXPECT_EQ(shell->notes[0].second - last, 1500);
  EXPECT_NE(shell->notes[0].first.find("Phone B"), std::string::npos) << shell->notes[0].first;
  EXPECT_NE(shell->notes[0].first.find("10"), std::string::npos);
  EXPECT_NE(shell->notes[0].first.find("Phone"), std::string::npos);
  // After the summary nothing is left to tell; a second notice would mean that the count or the
  // timer was not put back.
  clock->Advance(5000);
  EXPECT_EQ(shell->notes.size(), 1u);
}

// Sends the notices one after another to the same reactions, so each expected number of notices
// builds on the one before.
TEST_F(BootTest, HubNoticeShapes) {
  Start({}, false);
  auto& r = boot->GetReactions();
  int64_t now = Sys::UnixMs();
  // The device id is the one the fake account gives as its own: this PC must not be asked about
  // its own request.
  r.OnHubNotice({{"kind", "access-request"}, {"deviceId", "this-pc"}, {"requestId", "own"}});
  EXPECT_TRUE(Base::Notices::All().empty());
  // This id was not asked about before and is not "open-1", so the result concerns nobody here,
  // although it says approved.
  r.OnHubNotice({{"kind", "access-result"}, {"requestId", "never-seen"}, {"approved", true}});
  EXPECT_TRUE(Base::Notices::All().empty());
  // A complete request becomes one notice. Its key is made from the number, 7, and not from the
  // request id; its text joins place and device name.
  r.OnHubNotice({{"kind", "access-request"}, {"deviceId", "d1"}, {"deviceName", "Office"}, {"place", "Seoul"},
                 {"number", 7}, {"requestId", "q1"}});
  auto all = Base::Notices::All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].Key, "hub-ask:7");
  EXPECT_EQ(all[0].Text, "Seoul · Office");
  EXPECT_EQ(all[0].Action, Reactions::ReviewAction);
  EXPECT_EQ(r.PendingAsks(), 1u);
  // The same id as the ask above, so it settles that ask: none is pending any more, and the list
  // grows from one notice to two.
  r.OnHubNotice({{"kind", "access-result"}, {"requestId", "q1"}});
  EXPECT_EQ(r.PendingAsks(), 0u);
  EXPECT_EQ(Base::Notices::All().size(), 2u);
  // The limits are taken from now, which stays the current time because the clock is not moved in
  // this test. One millisecond in the past is already over and gives no notice; a minute ahead
  // gives one.
  r.OnHubNotice({{"kind", "grant-view"}, {"expiresAt", now - 1}});
  EXPECT_EQ(Base::Notices::All().size(), 2u);
  r.OnHubNotice({{"kind", "grant-view"}, {"expiresAt", now + 60000}});
  all = Base::Notices::All();
  ASSERT_EQ(all.size(), 3u);
  // The key carries the end time, so the same kind of grant with another end has a key of its own.
  bool grant = std::any_of(all.begin(), all.end(), [&](const auto& n) {
    return n.Key == "hub-grant:grant-view@" + std::to_string(now + 60000);
  });
  EXPECT_TRUE(grant);
  // A kind the program does not know is passed over without a notice.
  r.OnHubNotice({{"kind", "something-else"}});
  EXPECT_EQ(Base::Notices::All().size(), 3u);
}

// In both tables an empty value means allowed and a text is the refusal to show. With the setting
// off even the streaming device is refused both. With it on, that device gets both, a known peer
// gets USB but not the drive, and a stranger gets neither.
TEST_F(BootTest, UsbAndDriveDecisionTables) {
  Start({}, false);
  // The expected sentences go through the same translation as the program's, so the comparison
  // holds in whichever language the test runs.
  const std::string no = Base::Lang::Tr("이 기기에는 허용되지 않습니다.");
  const std::string excluded = Base::Lang::Tr("이 기기는 USB 공유에서 제외되어 있습니다.");
  link->streamPeer = "streamer";
  link->known = {"known", "known-excluded"};
  service->excluded = {"known-excluded"};
  struct Case {
    bool setting;
    std::string peer;
    std::optional<std::string> usb, drive;
  } cases[] = {
      {false, "streamer", no, no},        {true, "streamer", std::nullopt, std::nullopt},
      {true, "known", std::nullopt, no},  {true, "known-excluded", excluded, no},
      {true, "stranger", no, no},
  };
  for (const auto& c : cases) {
    // The setting is written after the start, so the decisions have to read it each time they are
    // asked.
    Base::Prefs::SetBool(Boot::CompanionAccessKey, c.setting);
    EXPECT_EQ(boot->UsbDecision(c.peer, "192.168.1.9"), c.usb) << c.peer << c.setting;
    EXPECT_EQ(phoneNeighbours.decide(c.peer), c.drive) << c.peer << c.setting;
  }
  EXPECT_TRUE(usbReceiver->Tune(1, 2, true));
  // The size that reaches the service is 0x100000, which is 1 048 576.
  EXPECT_EQ(service->tuningSize, 0x100000);
  // The fake would accept the tuning even now, so the false answer shows that installation is
  // checked before the service is asked.
  service->installed = false;
  EXPECT_FALSE(usbReceiver->Tune(1, 2, true));
}

TEST_F(BootTest, WithoutTheLinkStreamingTheCompanionHostStartsOnItsOwnAndFollowsTheAccount) {
  std::vector<Cloud::CloudSync*> refreshed;
  int disconnected = 0;
  boot = std::make_unique<Boot>([&] {
    Neighbours n = Make();
    n.link = nullptr;
    // Records the account it is given, so the test can check which one is passed as well as how
    // often.
    n.refreshHost = [&](Cloud::CloudSync* c) { refreshed.push_back(c); };
    n.disconnectDevices = [&] { ++disconnected; };
    return n;
  }());
  boot->Run({}, nullptr, Sys::TickMs());
  // Exactly one refresh at the start, made with the program's own account.
  ASSERT_EQ(refreshed, std::vector<Cloud::CloudSync*>{cloud.get()});
  // Raised as the account raises it on a change. The clock and the event loop are both moved on,
  // so that work put off to a timer or posted to the loop gets done before the count.
  cloud->StateChanged(1);
  clock->Advance(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshed.size(), 2u);
  boot->Quit();
  EXPECT_EQ(disconnected, 1);
}

TEST_F(BootTest, GuardedQuitCapsTheSignOffAt5sAndSavesRecentTransfers) {
  Start({}, false);
  // A finished transfer of one file, 10 of 10 bytes, gives the history something to save.
  auto batch = Activity::Transfers::Start(Activity::Transfers::Kind::Phone, false, "Phone", "photo.jpg",
                                      {{"/tmp/photo.jpg", 10}}, 1, 10, false);
  Activity::Transfers::Advance(batch, "/tmp/photo.jpg", 10, 10);
  Activity::Transfers::Finish(batch, std::nullopt, "");
  clock->Advance(1000);  // within the save timer's 2 s
  // The gate stays closed for the whole of Quit, so the sign-off cannot end by itself and only the
  // limit can end the wait.
  std::promise<void> gate, signingOff;
  cloud->signOffGate = gate.get_future().share();
  cloud->signingOff = &signingOff;
  // Without a thread of its own the sign-off would block inside Quit, and the line that opens the
  // gate would not be reached.
  asyncBackground = true;
  // The wait's first step on the fake clock lasts until the sign-off's thread has begun, as
  // the wall clock's 5 s would let it.
  auto begun = signingOff.get_future();
  // Due 1 ms into the wait. It holds the thread that moves the clock until SignOff has signalled;
  // otherwise fake time could run through the whole limit before the new thread has written its
  // entry.
  auto holdTheClock = clock->Schedule(1, 0, [&] { begun.wait(); });
  int64_t before = Sys::TickMs();
  boot->Quit();
  int64_t waited = Sys::TickMs() - before;
  // Opened only after the waiting was measured, which lets the sign-off's thread finish.
  gate.set_value();
  // At least the full limit, because the sign-off did not end, and less than 100 ms more, so that
  // no second wait is hidden in it.
  EXPECT_GE(waited, Boot::SignOffWaitMs);
  EXPECT_LT(waited, Boot::SignOffWaitMs + 100);
  EXPECT_TRUE(boot->Quitting());
  EXPECT_TRUE(ended);
  // A failing step (the web remote) is skipped and the rest runs, in order.
  for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{{"Adventure.Flush", "Cloud.SignOff"},
                                                                      {"Cloud.SignOff", "WebRemote.EndAll"},
                                                                      {"WebRemote.EndAll", "CompanionHost.SendAll"},
                                                                      {"CompanionHost.SendAll", "TrayIcon.Hide"},
                                                                      {"TrayIcon.Hide", "Lifetime.Shutdown"}})
    EXPECT_LT(rec.Index(a), rec.Index(b)) << a << " " << b;
  // Only 1 s had passed when the program quit, so the timer had not saved yet; finding the file's
  // name shows that quitting writes the history itself.
  auto history = Sys::ReadWholeFile(Hosts::Vault::DataFolder() / "transfers.json").value_or("");
  EXPECT_NE(history.find("photo.jpg"), std::string::npos) << history;
}

}  // namespace
}  // namespace Pylonar
