// The connection start, the connection way, the session toolbar, the window keys and full
// screen over a real main window (offscreen) with recording fake session views.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/security/pin_lock.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/motion.h"
#include "main/ui/home/pylonar_view.h"
#include "main/ui/start/window_start.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Hosts::Host;
using Hosts::Protocol;

// A view with no behaviour of its own, used for a host whose tools do not matter to the test. It
// implements neither VncControls nor RdpControls, so a cast to either finds nothing; the
// subclasses add those.
class FakeView : public ISessionView {
 public:
  // The widget is made without a parent and this class never deletes it, so its lifetime is that
  // of the Qt parent it is placed under.
  explicit FakeView(const Hosts::Host& h) : host_(h), widget_(new QWidget) {}
  const Hosts::Host& Host() const override { return host_; }
  std::optional<std::string> Title() const override { return std::nullopt; }
  void SetTitle(std::optional<std::string>) override {}
  int State() const override { return state; }
  QWidget* Widget() override { return widget_; }
  void Close() override { closed = true; }
  // Connected from the start, so no test has to play through a connection first.
  int state = Connected;
  bool closed = false;

 private:
  Hosts::Host host_;
  QWidget* widget_;
};

class FakeVnc : public FakeView, public VncControls {
 public:
  using FakeView::FakeView;
  void SendCtrlAltDel() override {}
  void SendClipboard() override {}
  // Writes the preference that the toolbar test reads back after each press; an empty body would
  // lose a step that is handed only to the view.
  void SetQuality(int q) override { Base::Prefs::SetVncQuality(q); }
  bool CanResizeRemote() const override { return false; }
  void SetRemoteResize(bool) override {}
  bool ViewOnly() const override { return false; }
  void SetViewOnly(bool) override {}
  void Reconnect() override {}
  void ShowInfo(QWidget*) override {}
};

// An RDP view with its controls: the monitors it was given and its requests.
class FakeRdp : public FakeView, public RdpControls {
 public:
  using FakeView::FakeView;
  bool RailSession() const override { return false; }
  void SendCtrlAltDel() override {}
  void FillKeysMenu(QMenu&) override {}
  void FillDesktopKeysMenu(QMenu&) override {}
  void FillZoomMenu(QMenu&) override {}
  int ZoomPercent() const override { return 0; }
  bool HasMacroRunner() const override { return false; }
  bool MacroRunning() const override { return false; }
  bool MacroPaused() const override { return false; }
  std::string MacroStateLabel() const override { return {}; }
  std::string MacroStatusText() const override { return {}; }
  void MacroToolClick(QMenu&) override {}
  // The one capability reported as present; the other queries answer no, zero or empty.
  bool HasSurface() const override { return true; }
  void ShowMacroPanel() override {}
  bool KeyboardHooked() const override { return false; }
  void ToggleKeyboardHook() override {}
  std::optional<Link::Peer> LinkedPc() const override { return std::nullopt; }
  void OpenUsb() override {}
  std::string StatsText() const override { return {}; }
  void ShowInfo(QWidget*) override {}
  std::optional<Link::Peer> Device() const override { return std::nullopt; }
  std::string ReconnectMarker() const override { return {}; }
  void SetReconnectMarker(const std::string&) override {}
  // Keeps the list as given, in its order. An empty `monitors` therefore marks a view that was
  // never spread, which is how the all-screens test recognises the view that comes back.
  void SpanMonitors(const std::vector<Monitor>& m) override { monitors = m; }
  std::vector<Monitor> monitors;
};

// Records what the start asked for.
struct Factory : SessionFactory {
  // While false, MakeRdp returns a plain FakeView, and code that looks for RdpControls finds none.
  // The all-screens tests must set it before they open the tab.
  bool rdpControls = false;  // RDP views with their controls
  std::vector<std::string> made;
  // Filled by MakeRdp alone, one entry per call; the VNC password is not recorded.
  std::vector<std::optional<std::string>> passwords;
  SshPasswords lastSsh;
  std::unique_ptr<ISessionView> MakeRdp(const Host& h, std::optional<std::string> p, std::optional<Link::Peer> d) override {
    // The word tells the two ways apart: a peer handed in means the connection goes through the
    // link, none means a direct one.
    made.push_back(d ? "rdp-link" : "rdp");
    passwords.push_back(p);
    if (rdpControls) return std::make_unique<FakeRdp>(h);
    return std::make_unique<FakeView>(h);
  }
  std::unique_ptr<ISessionView> MakeVnc(const Host& h, std::optional<std::string>, SshPasswords) override {
    made.push_back("vnc");
    return std::make_unique<FakeVnc>(h);
  }
  std::unique_ptr<ISessionView> MakeSsh(const Host& h, SshPasswords p) override {
    made.push_back("ssh");
    // The resolver is stored without being called, so a test can later ask it for the password of
    // any host, including one that was never connected.
    lastSsh = std::move(p);
    return std::make_unique<FakeView>(h);
  }
  std::unique_ptr<ISessionView> MakeScreen(const std::string& id, const std::string&) override {
    made.push_back("screen:" + id);
    // Only the request is recorded, with the peer's id; the caller gets no view.
    return nullptr;
  }
};

// Every attempt of `start` has ended: each one opened its tab or stopped (its self-check and
// its identity check are done).
void Settle(ConnectionStart& start) {
  // ASSERT_TRUE returns from this helper only, so after a timeout the failure is recorded but the
  // calling test carries on with its next line.
  ASSERT_TRUE(Tests::PumpUntil([&] { return start.SelfCheckIds().empty() && start.VerifyingIds().empty(); }));
}

// Installs a WindowStart on a real MainWindow and replaces its outside parts with lambdas. These
// read the fixture's fields when they are called, so a test can change `answer`, `device` or
// `screens` after the constructor has run and the next attempt sees the new value.
struct StartTest : Tests::WithKitApp, ::testing::Test {
  StartTest() {
    // With motion on, checks of visibility and geometry right after a call could meet a
    // half-finished animation.
    Motion::SetEnabled(false);
    window = new MainWindow({});
    window->resize(1200, 800);
    WindowStart::Neighbours pieces;
    pieces.views = factory;
    // Runs the work on the calling thread before returning, which keeps the order fixed. Tests
    // still call Drain, because the rest of an attempt may arrive through the event loop.
    pieces.start.background = [](std::function<void()> work) { work(); };
    pieces.start.isSelf = [this](const Host&) {
      ++selfChecks;
      return self_;
    };
    // Answers password prompts and the PIN question of the identity check alike; the titles are
    // kept so that a test can prove that nothing was asked.
    pieces.start.prompt = [this](const QString& title, const QString&) {
      prompts.push_back(title.toStdString());
      return answer;
    };
    pieces.start.ask = [this](const QString&, const QString&, const QString&) {
      ++asks;
      return true;
    };
    pieces.start.findDevice = [this](const Host&) { return device; };
    pieces.screens = [this] { return screens; };
    start = WindowStart::Install(window, &vault, pieces);
  }
  // The window goes in the destructor's body, before any field is destroyed, so the vault, the
  // factory and everything the lambdas reach through `this` still exist while it shuts down.
  // `start` is not deleted here and must not be used after this point.
  ~StartTest() override { delete window; }
  void Drain() { Settle(start->Start()); }
  // The id doubles as the name, and the address is the same for all, so hosts from here differ by
  // id only. An empty password is what makes an attempt prompt for one.
  Host Rdp(const char* id, const char* password = "pw") {
    Host h;
    h.Id = id;
    h.Name = id;
    h.Address = "10.0.0.1";
    h.Password = password;
    return h;
  }

  Hosts::Vault vault;
  std::shared_ptr<Factory> factory = std::make_shared<Factory>();
  MainWindow* window;
  WindowStart* start;
  bool self_ = false;
  int selfChecks = 0, asks = 0;
  std::vector<std::string> prompts;
  std::optional<QString> answer = QString("typed");
  // Empty means no linked peer, so hosts are connected directly unless a test sets one.
  std::optional<Link::Peer> device;
  // One primary screen by default; the fields are x, y, width, height and the primary flag.
  std::vector<RdpControls::Monitor> screens{{0, 0, 1200, 800, true}};
};

TEST_F(StartTest, ConnectStopsOrProceedsAtEachStep) {
  // Locked: nothing opens.
  Security::AppLock::SetPin("1234");
  Security::AppLock::Lock();
  start->Start().Connect(Rdp("a"));
  Drain();
  EXPECT_TRUE(factory->made.empty());
  Security::AppLock::Unlock("1234");

  // A missing source host: a notice and no tab.
  Host ref;
  // No address of its own, and a source id that the empty vault cannot resolve.
  ref.Address.clear();
  ref.SourceHostId = "gone";
  start->Start().Connect(ref);
  Drain();
  EXPECT_TRUE(factory->made.empty());

  // The self-check runs once per attempt; the tab opens after it.
  start->Start().Connect(Rdp("a"));
  Drain();
  // Three attempts were made by now but only one check ran: the locked one and the one with the
  // missing source both stopped before reaching it.
  EXPECT_EQ(selfChecks, 1);
  ASSERT_EQ(factory->made.size(), 1u);
  // Connecting again selects the open tab; a second tab only when asked for.
  window->SelectTab(nullptr);
  start->Start().Connect(Rdp("a"));
  Drain();
  EXPECT_EQ(factory->made.size(), 1u);
  // The selection was cleared before connecting, so only the second Connect can have made this tab
  // current.
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[0]);
  start->Start().Connect(Rdp("a"), std::nullopt, false, true);
  Drain();
  EXPECT_EQ(factory->made.size(), 2u);
  EXPECT_EQ(window->Tabs()[1]->Number, 2);
  EXPECT_TRUE(prompts.empty()) << "a stored password is never asked for";
}

// Holds the self-check open by queueing its work instead of running it, which gives the test a
// moment in which the first attempt is still under way.
TEST_F(StartTest, SecondConnectDuringTheSelfCheckIsDroppedAndThePromptComesAfterIt) {
  std::vector<std::function<void()>> pending;
  WindowStart::Neighbours pieces;
  pieces.views = factory;
  pieces.start.background = [&](std::function<void()> w) { pending.push_back(std::move(w)); };
  pieces.start.isSelf = [](const Host&) { return false; };
  pieces.start.prompt = [this](const QString& t, const QString&) {
    prompts.push_back(t.toStdString());
    return answer;
  };
  WindowStart other(window, &vault, pieces);
  // The empty password matters: with a stored one there would be no prompt whose timing could be
  // checked.
  other.Start().Connect(Rdp("b", ""));
  other.Start().Connect(Rdp("b", ""));
  EXPECT_TRUE(prompts.empty()) << "no prompt before the self-check";
  ASSERT_EQ(pending.size(), 1u) << "the second attempt is dropped";
  // Plays the part of the background thread finishing; Settle then pumps whatever the attempt
  // still has to do.
  pending[0]();
  Settle(other.Start());
  EXPECT_EQ(prompts.size(), 1u);
  ASSERT_EQ(factory->passwords.size(), 1u);
  EXPECT_EQ(factory->passwords[0], std::optional<std::string>("typed"));
  EXPECT_TRUE(other.Start().SelfCheckIds().empty());
}

TEST_F(StartTest, IdentityCheckFallsBackToThePin) {
  // This host has a stored password, so the only thing the prompt can be asking for is the PIN.
  Host h = Rdp("c");
  h.SetAskBeforeConnect(true);
  // No PIN set: no tab.
  start->Start().Connect(h);
  // Drain waits for VerifyingIds to empty, so it also shows that a refused attempt takes its id
  // out again.
  Drain();
  EXPECT_TRUE(factory->made.empty());
  Security::AppLock::SetPin("4321");
  answer = QString("0000");
  start->Start().Connect(h);
  Drain();
  EXPECT_TRUE(factory->made.empty()) << "a wrong PIN opens nothing";
  answer = QString("4321");
  start->Start().Connect(h);
  Drain();
  EXPECT_EQ(factory->made.size(), 1u);
  EXPECT_TRUE(start->Start().VerifyingIds().empty());
}

TEST_F(StartTest, ViewsByProtocolAndSshPasswords) {
  Host vnc = Rdp("v");
  vnc.Protocol = Protocol::VNC;
  start->Start().Connect(vnc);
  Host ssh = Rdp("s", "");
  ssh.Protocol = Protocol::SSH;
  ssh.PrivateKey = "-----KEY-----";
  start->Start().Connect(ssh, std::string("given"));
  Drain();
  EXPECT_EQ(factory->made, (std::vector<std::string>{"vnc", "ssh"}));
  ASSERT_TRUE(factory->lastSsh);
  // The password passed to Connect is given back for the host it was meant for, although that host
  // has none stored.
  EXPECT_EQ(factory->lastSsh(ssh, {}), std::optional<std::string>("given"));
  // A host other than the connected one must not receive "given". With only a key it yields an
  // empty string, which is an answer, unlike nullopt; with a stored password it yields that, even
  // though the key is still set.
  Host jump = Rdp("j", "");
  jump.PrivateKey = "key";
  EXPECT_EQ(factory->lastSsh(jump, {}), std::optional<std::string>("")) << "a key needs no prompt";
  jump.Password = "stored";
  EXPECT_EQ(factory->lastSsh(jump, {}), std::optional<std::string>("stored"));
}

TEST_F(StartTest, ConnectManyOpensSixteen) {
  std::vector<Host> hosts;
  // One host more than the limit: m0 to m16 are offered, and sixteen become tabs and group
  // members.
  for (int i = 0; i < 17; ++i) {
    Host h = Rdp(("m" + std::to_string(i)).c_str());
    h.Protocol = Protocol::VNC;
    hosts.push_back(h);
  }
  start->Start().ConnectMany(hosts);
  Drain();
  EXPECT_EQ(window->Tabs().size(), 16u);
  EXPECT_EQ(start->Start().GroupIds().size(), 16u);
}

TEST_F(StartTest, DeviceHostsGoTheChosenWay) {
  Link::Peer pc;
  pc.Id = "dev1";
  pc.LiveFlagB = false;
  pc.LiveFlagC = true;
  device = pc;
  start->Start().Connect(Rdp("d"));
  Drain();
  EXPECT_EQ(factory->made, (std::vector<std::string>{"rdp-link"}));
  pc.LiveFlagC = false;
  // `device` holds a copy, so changing `pc` has no effect until it is assigned again. The next
  // host needs a new id too, since connecting to "d" again would select its open tab.
  device = pc;
  start->Start().Connect(Rdp("e"));
  Drain();
  EXPECT_EQ(factory->made.back(), "screen:dev1");
}

// A loopback listener for the probe: open, then closed.
struct Listener {
  // Nothing ever calls accept: the kernel completes the handshake for a listening socket by
  // itself, which is enough for a probe that only tests whether the port opens.
  int fd = -1, port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads back which; a fixed
    // number could clash with another process.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    // Resetting the descriptor makes a second Close harmless. ChooseFollowsItsTable closes early
    // and the destructor closes again, by which time the number could belong to another file.
    fd = -1;
  }
};

TEST(ConnectWay, ChooseFollowsItsTable) {
  Listener l;
  Host h;
  h.Address = "127.0.0.1";
  h.Port = l.port;
  Link::Peer d;
  using W = ConnectWay::Way;
  EXPECT_EQ(ConnectWay::Choose(h, std::nullopt), W::Direct);
  d.LiveFlagB = true;
  EXPECT_EQ(ConnectWay::Choose(h, d), W::Direct);
  d.LiveFlagB = false;
  d.LiveFlagC = true;
  EXPECT_EQ(ConnectWay::Choose(h, d), W::Link);
  d.LiveFlagC = false;
  EXPECT_EQ(ConnectWay::Choose(h, d), W::Screen);
  // Unknown: the probe decides.
  d.LiveFlagB.reset();
  // The listener is still open, so the probe succeeds and the result is Direct. Once it is closed
  // the same call gives Screen, because LiveFlagC is false; with it true the link would be the
  // other candidate.
  EXPECT_EQ(ConnectWay::Choose(h, d), W::Direct);
  l.Close();
  EXPECT_EQ(ConnectWay::Choose(h, d), W::Screen);
  // A stored way wins and no probe runs.
  h.Options[ConnectWay::OptionKey] = "link";
  int probes = 0;
  // This probe would answer true if it ran, so both the Link result and the zero count show that
  // the stored way was taken first.
  EXPECT_EQ(ConnectWay::Choose(h, d, [&](const Host&) { return ++probes > 0; }), W::Link);
  EXPECT_EQ(probes, 0);
  h.Options[ConnectWay::OptionKey] = 7;
  // A stored value that is not a string counts as no choice instead of failing.
  EXPECT_EQ(ConnectWay::Saved(h), W::Auto);
}

TEST(ConnectWay, RememberStoresOnTheVaultsRecord) {
  Hosts::Vault vault;
  Host h;
  h.Name = "pc";
  ConnectWay::Remember(vault, h, ConnectWay::Way::Screen);
  ASSERT_TRUE(vault.Find(h.Id));
  EXPECT_EQ(ConnectWay::Saved(*vault.Find(h.Id)), ConnectWay::Way::Screen);
  ConnectWay::Remember(vault, h, ConnectWay::Way::Auto);
  // Auto is kept as the absence of the key, so a record set back to it looks like one that never
  // had a choice.
  EXPECT_FALSE(vault.Find(h.Id)->Options.contains(ConnectWay::OptionKey));
}

std::vector<std::string> Ids(const std::vector<BarTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.id);
  return out;
}

TEST_F(StartTest, ToolbarPerKindWidthAndQuality) {
  EXPECT_TRUE(start->Bar().Plan().empty());
  Host mac = Rdp("mac");
  mac.Protocol = Protocol::VNC;
  mac.Os = Hosts::HostOs::MAC;
  window->AddTab(std::make_unique<FakeVnc>(mac));
  auto ids = Ids(start->Bar().Plan());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "cad"), 0) << "no Ctrl+Alt+Del for macOS";
  EXPECT_EQ(ids.back(), "close");
  // Quality steps -1, 8, 6, 3, -1.
  Base::Prefs::SetVncQuality(-1);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    // Plan is built anew for each press, so every step starts from the quality the previous one
    // left. The returned vector lives until the loop ends, which keeps the action valid while it
    // runs.
    for (auto& t : start->Bar().Plan())
      if (t.id == "quality") t.action();
    seen.push_back(Base::Prefs::VncQuality());
  }
  EXPECT_EQ(seen, (std::vector<int>{8, 6, 3, -1}));
  EXPECT_EQ(SessionBar::ToolTip("Zoom", "Zoom of the screen"), "Zoom of the screen");
  // The tooltip does not begin with the label, so both are joined with a middle dot; in the case
  // above it does, and the label is not repeated.
  EXPECT_EQ(SessionBar::ToolTip("Files", "SFTP"), QString("Files \u00B7 SFTP"));
  window->resize(1600, 900);
  window->show();
  start->Bar().Render();
  Drain();
  start->Bar().Render();
  EXPECT_TRUE(window->Panels().SessionBar()->isVisible());
  // The two sizes lie well on either side of WideWidth (900): 1600 gives the wide bar and 700 the
  // narrow one.
  EXPECT_TRUE(start->Bar().Wide());
  window->resize(700, 600);
  Drain();
  start->Bar().Render();
  EXPECT_FALSE(start->Bar().Wide());
  // Full screen hides the bar and restores the window state.
  window->showMaximized();
  Drain();
  // Read after the event loop has run, so that it holds the maximized state which leaving full
  // screen must bring back.
  Qt::WindowStates before = window->windowState();
  start->Full().Toggle();
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->Panels().SessionBar()->isVisible());
  ASSERT_TRUE(start->Full().Bar());
  EXPECT_FALSE(start->Full().Bar()->HasMacro());
  start->Full().Toggle();
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->windowState(), before);
  EXPECT_TRUE(window->Title().Bar()->isVisible());
}

TEST_F(StartTest, KeysAndNamedCommands) {
  for (int i = 0; i < 3; ++i) {
    Host h = Rdp(("k" + std::to_string(i)).c_str());
    h.Protocol = Protocol::VNC;
    window->AddTab(std::make_unique<FakeVnc>(h));
  }
  // Calls the handler directly, so the result depends on neither keyboard focus nor the window
  // system.
  auto key = [&](int k, Qt::KeyboardModifiers m) { return start->Keys().OnKeyDown(QKeyEvent(QEvent::KeyPress, k, m)); };
  window->SelectTab(window->Tabs()[0]);
  EXPECT_TRUE(key(Qt::Key_9, Qt::ControlModifier));
  // Ctrl+9 means the last tab, here the third of three. Ctrl+5 below ends there too, because a
  // digit beyond the count is cut to the last tab.
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[2]);
  window->SelectTab(window->Tabs()[0]);
  EXPECT_TRUE(key(Qt::Key_5, Qt::ControlModifier));
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[2]);
  EXPECT_FALSE(key(Qt::Key_0, Qt::ControlModifier));
  window->SelectTab(nullptr);
  // With nothing selected, both commands count from the first tab: next goes to 0 + 1 = 1, and
  // previous wraps from 0 round to 2.
  EXPECT_TRUE(start->Keys().RunCommand(WindowKeys::NextTab));
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[1]);
  window->SelectTab(nullptr);
  EXPECT_TRUE(start->Keys().RunCommand(WindowKeys::PreviousTab));
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[2]);
  // Out-of-range numbers are refused here, not cut to the last tab as the digit keys are.
  for (const char* bad : {"tab11", "tab0", "tabx", "nothing"}) EXPECT_FALSE(start->Keys().RunCommand(bad)) << bad;
  EXPECT_TRUE(start->Keys().RunCommand("tab1"));
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[0]);
  // F11 is the full-screen command; Ctrl+Esc leaves.
  EXPECT_TRUE(key(Qt::Key_F11, Qt::NoModifier));
  EXPECT_TRUE(window->IsFullScreen);
  EXPECT_TRUE(key(Qt::Key_Escape, Qt::ControlModifier));
  EXPECT_FALSE(window->IsFullScreen);
  // Locked: no key acts.
  Security::AppLock::SetPin("1234");
  Security::AppLock::Lock();
  EXPECT_FALSE(key(Qt::Key_1, Qt::ControlModifier));
  // The lock is reached through static calls and is not part of the fixture, so it is opened again
  // before the test ends.
  Security::AppLock::Unlock("1234");
}

TEST_F(StartTest, BindingCtrlAltDigitTakesTheCommand) {
  WindowStart::Neighbours pieces;
  pieces.views = factory;
  int otp = 0;
  pieces.keys.shortcuts = [] { return std::vector<ShortcutDef>{{WindowKeys::OneTimeCodes, "Ctrl+Alt+3"}}; };
  pieces.keys.oneTimeCodes = [&] { ++otp; };
  WindowStart other(window, &vault, pieces);
  // Three tabs are needed so that digit 3 has one to go to; with fewer, the unchanged selection at
  // the end would prove less.
  for (int i = 0; i < 3; ++i) window->AddTab(std::make_unique<FakeView>(Rdp(("t" + std::to_string(i)).c_str())));
  window->SelectTab(window->Tabs()[0]);
  EXPECT_TRUE(other.Keys().OnKeyDown(QKeyEvent(QEvent::KeyPress, Qt::Key_3, Qt::ControlModifier | Qt::AltModifier)));
  EXPECT_EQ(otp, 1);
  EXPECT_EQ(window->CurrentTab(), window->Tabs()[0]);
}

// Spreading an RDP tab over all screens: a new view given every monitor, in a window of its
// own over their union with a hint on the primary screen; the person's close brings a view of
// the tab's own size back and turns the setting off, the view's own request closes the window.
TEST_F(StartTest, AllScreensSpreadsANewViewOverEveryMonitor) {
  factory->rdpControls = true;
  // The primary screen is listed second, so code that simply took the first entry would fail the
  // monitor and label checks.
  screens = {{1920, 0, 1280, 1024, false}, {0, 0, 1920, 1080, true}};
  start->Start().OpenRdpWith(Rdp("wide"), std::nullopt, "tab-wide", std::nullopt);
  MainWindow::Tab* tab = window->FindTab("tab-wide");
  ASSERT_NE(tab, nullptr);
  // Starts from off, so the true read back afterwards can only come from pressing the tool.
  Base::Prefs::SetBool(SessionBar::AllScreensKey, false);
  bool found = false;
  for (auto& t : start->Bar().Plan())
    if (t.id == "all-screens") found = true, t.action();
  ASSERT_TRUE(found) << "two screens offer the tool";
  EXPECT_TRUE(Base::Prefs::GetBool(SessionBar::AllScreensKey, false));
  auto* spread = dynamic_cast<FakeRdp*>(tab->View.get());
  ASSERT_NE(spread, nullptr);
  EXPECT_EQ(factory->made.size(), 2u);
  ASSERT_EQ(spread->monitors.size(), 2u);
  EXPECT_TRUE(spread->monitors[1].Primary);
  SessionWindow* win = window->Detached().WindowOf(tab);
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(win->FullScreen());
  // The union of both screens: the width is 1920 + 1280 = 3200 and the height is the larger of
  // 1080 and 1024.
  EXPECT_EQ(win->geometry(), QRect(0, 0, 3200, 1080));
  QWidget* label = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "FloatingLabel" && w->isVisible()) label = w;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->y(), 60);
  // Centring on the whole union would put the label's middle at 1600 instead of 960.
  EXPECT_EQ(label->x(), (1920 - label->width()) / 2) << "centred on the primary screen";

  // The person closes the window: the tab is back with a view of its own size.
  win->close();
  Drain();
  EXPECT_EQ(window->Detached().WindowOf(tab), nullptr);
  // The default is true, so this passes only if false was really stored.
  EXPECT_FALSE(Base::Prefs::GetBool(SessionBar::AllScreensKey, true));
  auto* back = dynamic_cast<FakeRdp*>(tab->View.get());
  ASSERT_NE(back, nullptr);
  // Closing the window replaced the tab's view, so `spread` serves only as an address to compare
  // and must not be dereferenced any more.
  EXPECT_NE(back, spread);
  EXPECT_TRUE(back->monitors.empty());

  // Spread again; the view's own full-screen request closes the window, its close request
  // closes the tab.
  start->SpanAllScreens(tab);
  ASSERT_NE(window->Detached().WindowOf(tab), nullptr);
  // The view is fetched from the tab again for each request, because closing the window swaps it
  // for a new one.
  dynamic_cast<FakeRdp*>(tab->View.get())->FullScreenRequested();
  Drain();
  EXPECT_EQ(window->Detached().WindowOf(tab), nullptr);
  dynamic_cast<FakeRdp*>(tab->View.get())->CloseRequested();
  Drain();
  // Looked up by id, since `tab` may no longer point to anything once the tab is closed.
  EXPECT_EQ(window->FindTab("tab-wide"), nullptr);
}

TEST_F(StartTest, AllScreensOnOneScreenIsTheWindowsFullScreen) {
  factory->rdpControls = true;
  start->Start().OpenRdpWith(Rdp("one"), std::nullopt, "tab-one", std::nullopt);
  MainWindow::Tab* tab = window->FindTab("tab-one");
  ASSERT_NE(tab, nullptr);
  start->SpanAllScreens(tab);
  EXPECT_TRUE(window->IsFullScreen);
  EXPECT_EQ(window->Detached().WindowOf(tab), nullptr);
  // Still the one view from opening the tab: a single screen needs no view of another size.
  EXPECT_EQ(factory->made.size(), 1u);
  // Leaves full screen, so the fixture deletes a window in its normal state.
  start->Full().Toggle();
}

}  // namespace
}  // namespace Pylonar::UI
