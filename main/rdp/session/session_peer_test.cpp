// The view against a real server: the shadow server on a private Xvfb display.
#include <QApplication>
#include <gtest/gtest.h>

#include <QKeyEvent>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/network/wake_wait.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testsupport/helpers.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/macro_panel.h"
#include "main/rdp/session/session_test_support.h"
#include "main/rdp/session/rdp_errors.h"
#include "main/rdp/session/rdp_view.h"
#include "main/rdp/session/routes.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/qt_wait.h"
#include "main/kit/kit_test_app.h"
#include "platform/text.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"
#include "main/kit/motion.h"
#include "testsupport/picture_check.h"
#include "testsupport/ports.h"
#include "testsupport/own_network.h"

namespace Pylonar::Rdp {
namespace {
using Tests::PumpUntil;
using Tests::ShadowPeer;

Hosts::Host HostOf(const ShadowPeer& peer, const std::string& password) {
  Hosts::Host h;
  h.Name = "Shadow";
  h.Address = "127.0.0.1";
  h.Port = peer.Port();
  h.User = ShadowPeer::User();
  h.Password = password;
  return h;
}

// A network cost the test sets and changes.
struct FakeCost : Metering::INetworkCost {
  std::atomic<uint32_t> cost{Metering::Cost::Unknown};
  std::function<void()> changed;
  bool Query(uint32_t& c) override {
    c = cost;
    return true;
  }
  void Subscribe(std::function<void()> f) override { changed = std::move(f); }
};

std::string AppLog() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }

struct ViewOnShadow : Tests::WithKitApp, ::testing::Test {
  // Dialogs open without their motion, so a grab shows them settled.
  void SetUp() override { UI::Motion::SetEnabled(false); }
  void Open(const Hosts::Host& host, PhoneRelay relay = {}, std::function<std::string()> localAddresses = {},
            Network::Reachability::Neighbours reach = {}, std::shared_ptr<MeteredNet> metered = {}) {
    RdpView::Neighbours n;
    n.relay = std::move(relay);
    n.localAddresses = std::move(localAddresses);
    n.reach = std::move(reach);
    n.metered = std::move(metered);
    n.countUse = [this](const std::string& protocol, bool success, int64_t, const std::string& network,
                        const std::string& failure) { uses.push_back({protocol, success, network, failure}); };
    view = std::make_unique<RdpView>(host, std::nullopt, std::nullopt, std::move(n));
    view->Asker = CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
    view->ReconnectRequested.connect([this] { ++reopens; });
    view->NewCredentialsRequested.connect([](const std::string&) {});
    view->CloseRequested.connect([this] { ++closes; });
    view->resize(800, 600);
    view->show();
  }
  void TearDown() override {
    if (view) view->Close();
    view.reset();
    FreeRdpSurface::WaitForFrees();
    UI::Motion::SetEnabled(true);
  }
  ShadowPeer peer;
  FakeCost cost;  // outlives the view
  std::unique_ptr<RdpView> view;
  int reopens = 0, closes = 0;
  // The uses the view reported to the usage counters.
  struct Use {
    std::string protocol;
    bool success = false;
    std::string network, failure;
  };
  std::vector<Use> uses;
};

TEST_F(ViewOnShadow, TheProbeReadsTheServersOwnCertificateAndTheViewShowsTheDesktop) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  auto probe = CertTrust::ProbeServer("127.0.0.1", peer.Port(), CertTrust::ProbeMs);
  ASSERT_TRUE(probe.Ok);
  EXPECT_EQ(probe.Sha256, Tests::CertificateSha256(peer.CertificatePath()));
  EXPECT_EQ(probe.Sha1.size(), 40u);

  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Connected && view->Surface()->isVisible(); },
                   30000))
      << view->Card().Message();
  // The certificate the pre-check accepted is the pin of the endpoint now.
  EXPECT_EQ(CertTrust::Get(CertTrust::Key("127.0.0.1", peer.Port())), probe.Sha256);
  // One use is counted: a success over a route that is neither a relay nor a local network.
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].protocol, "RDP");
  EXPECT_TRUE(uses[0].success);
  EXPECT_EQ(uses[0].network, "internet");
  EXPECT_EQ(uses[0].failure, "");
  EXPECT_EQ(view->Surface()->FrameSize(), QSize(ShadowPeer::ScreenWidth, ShadowPeer::ScreenHeight));
  EXPECT_TRUE(view->CurrentFrame().has_value());
  auto sections = view->InfoSections();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].Rows[0].Value, "640 × 480");
  EXPECT_FALSE(view->StatsText().empty());

  // The information window: one label and one value per row, under each section's title.
  view->ShowInfo(view.get());
  UI::Modal* info = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* m = dynamic_cast<UI::Modal*>(w); m && m->isVisible()) info = m;
    return info != nullptr;
  }, 5000));
  size_t rows = 0;
  for (const auto& sec : sections) rows += sec.Rows.size();
  std::vector<QString> texts;
  for (auto* t : info->Content()->findChildren<UI::TextBlock*>()) texts.push_back(t->FullText());
  EXPECT_EQ(texts.size(), sections.size() + 2 * rows);
  EXPECT_NE(std::find(texts.begin(), texts.end(), QString("640 × 480")), texts.end());
  Tests::PumpPosted();
  const QImage shot = info->Content()->grab().toImage();
  std::filesystem::create_directories(Tests::TestProgramDir() / "screenshots");
  shot.save(QString::fromStdString((Tests::TestProgramDir() / "screenshots" / "rdp-connection-info.png").string()));
  EXPECT_GT(shot.height(), 300);
  EXPECT_NE(shot.pixel(10, 10), shot.pixel(shot.width() / 3, 12));  // the first title is drawn
  info->close();
}

// The shadow server drops the connection when NLA refuses the password, which FreeRDP 2.11
// reports as a failed transport: the tab stays with the end card, no series starts, and the
// use counts as a failure.
// A saved host on a private network that does not answer here is reached through the person's
// own PC; the PC picked for it is remembered in the program's vault once the session is up.
TEST_F(ViewOnShadow, ASessionThroughALinkedPcRemembersThatPcForTheSavedHost) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Hosts::Vault vault;
  Base::Platform::SetVault(&vault);
  Hosts::Host h = HostOf(peer, ShadowPeer::Password());
  h.Address = "nas-that-is-not-there.local";  // private by its suffix; the name does not resolve
  h.Port = 3389;
  vault.Put(h);
  Open(h, Tests::RelayThroughOnePc(peer.Port()));
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Connected; }, 30000))
      << view->Card().Message();
  auto saved = vault.Find(h.Id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ViaPc(), "pc1");
  view->Close();
  view.reset();
  Base::Platform::SetVault(nullptr);
}

// A session over the local network waits out a drop while this PC stays where it was; once this
// PC's addresses changed since the session was last up, a drop is given up after 3 s instead of
// after the interruption limit. The test runs in a network of its own, so that the route is one
// over the local network; that network's interfaces are virtual ones, which the address list
// leaves out, so the test hands the view the list it would read.
TEST_F(ViewOnShadow, ADropAfterThisPcMovedToAnotherNetworkIsGivenUpAtOnce) {
  if (Tests::RunInOwnNetwork({}, 120'000)) return;
  std::string why;
  peer.SetBindAddress("0.0.0.0");
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Tests::ScopedFakeClock clock;
  Hosts::Host h = HostOf(peer, ShadowPeer::Password());
  h.Address = "10.77.250.1";  // this network's own address: a route over the local network
  std::string addresses = "10.77.250.1";
  Open(h, {}, [&addresses] { return addresses; });
  ASSERT_TRUE(PumpUntil([&] {
    clock->Advance(RdpView::FirstPictureTickMs);
    return view->CurrentStatus() == RdpView::Status::Connected && view->Surface()->isVisible();
  }, 30000))
      << view->Card().Message();
  auto waitSeconds = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock->Advance(RdpView::RouteWatchMs);
      Tests::PumpPosted();
    }
  };
  // A drop with the addresses as they were: the view waits for the library to resume.
  view->Surface()->On.Reconnecting(true);
  waitSeconds(5);
  EXPECT_EQ(view->CurrentStatus(), RdpView::Status::Connected);
  view->Surface()->On.Reconnecting(false);
  // This PC moves to another network.
  addresses = "10.77.251.1";
  view->Surface()->On.Reconnecting(true);
  waitSeconds(2);
  EXPECT_EQ(view->CurrentStatus(), RdpView::Status::Connected) << "the first 3 s are waited out";
  waitSeconds(2);
  EXPECT_EQ(view->CurrentStatus(), RdpView::Status::Closed);
  // Given up as lost, long before the interruption limit: the reconnect series takes over.
  EXPECT_TRUE(ReconnectSeries::Get(view->Host().Id).has_value());
}

TEST_F(ViewOnShadow, AWrongPasswordEndsOnTheEndCardAndKeepsTheTab) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Nla, why)) GTEST_SKIP() << why;
  Open(HostOf(peer, "wrong-password"));
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Closed; }, 30000)) << view->Card().Message();
  auto buttons = view->Card().Buttons();
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.front(), Base::Lang::Tr("다시 연결"));
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), Base::Lang::Tr("닫기")), buttons.end());
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(reopens, 0);
  EXPECT_FALSE(ReconnectSeries::Get(view->Host().Id));
  // One failed use is counted, with the kind of its error.
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_FALSE(uses[0].success);
  EXPECT_FALSE(uses[0].failure.empty());
}

TEST_F(ViewOnShadow, AKilledServerStartsTheReconnectSeries) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Tests::ScopedFakeClock clock;
  Open(HostOf(peer, ShadowPeer::Password()));
  // Up: connected and showing the desktop (a drop before that is a failed start).
  ASSERT_TRUE(PumpUntil([&] {
    clock->Advance(RdpView::FirstPictureTickMs);
    return view->CurrentStatus() == RdpView::Status::Connected && view->Surface()->isVisible();
  }, 30000))
      << view->Card().Message();
  peer.Stop();
  // The library either tries its own reconnect (the interruption limit then gives up) or ends.
  ASSERT_TRUE(PumpUntil([&] {
    clock->Advance(RdpView::InterruptionLimitMs / 15);
    return ReconnectSeries::Get(view->Host().Id).has_value();
  }, 60000)) << view->Card().Message();
  EXPECT_EQ(ReconnectSeries::Get(view->Host().Id)->Count, 1);
  EXPECT_EQ(reopens, 0);
  clock->Advance(2000);
  Tests::PumpPosted();
  EXPECT_EQ(reopens, 0);
  clock->Advance(1500);
  ASSERT_TRUE(PumpUntil([&] { return reopens == 1; }, 2000));
  EXPECT_EQ(view->ReconnectMarker(), "auto");
}

// A key as the X server reports it (its keycode), sent to the widget.
void Press(QWidget* w, int key, Qt::KeyboardModifiers mods, bool down) {
  const quint32 keycode = key == Qt::Key_Control ? 37 : 64;  // left Control, left Alt
  QKeyEvent e(down ? QEvent::KeyPress : QEvent::KeyRelease, key, mods, keycode, 0, 0);
  QApplication::sendEvent(w, &e);
}

TEST_F(ViewOnShadow, KeyboardCaptureEndsWithCtrlAndAltOrAnotherActiveWindowAndTheKeysStillGoOn) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->Surface()->isVisible(); }, 30000)) << view->Card().Message();
  QApplication::setActiveWindow(view.get());
  ASSERT_TRUE(PumpUntil([&] { return view->isActiveWindow(); }, 5000));
  int changes = 0;
  view->KeyCapture().Changed.connect([&] { ++changes; });

  std::vector<Macros::MacroStep> steps;
  view->Surface()->Input().Recorder = [&](const Macros::MacroStep& st) { steps.push_back(st); };
  view->ToggleKeyboardHook();
  ASSERT_TRUE(view->KeyCapture().Active());
  EXPECT_TRUE(view->Surface()->KeyboardGrabbed());
  EXPECT_TRUE(view->KeyboardHooked());
  Press(view->Surface(), Qt::Key_Control, Qt::ControlModifier, true);
  EXPECT_TRUE(view->KeyCapture().Active());
  Press(view->Surface(), Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier, true);
  ASSERT_TRUE(PumpUntil([&] { return !view->KeyCapture().Active(); }, 2000));
  EXPECT_FALSE(view->Surface()->KeyboardGrabbed());
  EXPECT_EQ(changes, 2);
  // Both keys reached the session (the recorder sees what the surface sends).
  int keysDown = 0;
  for (const auto& st : steps) keysDown += st.Kind == Macros::MacroStep::Kinds::KEY && st.Arg2 == 1;
  EXPECT_EQ(keysDown, 2);
  Press(view->Surface(), Qt::Key_Alt, Qt::ControlModifier, false);
  Press(view->Surface(), Qt::Key_Control, Qt::NoModifier, false);
  EXPECT_TRUE(view->KeyCapture().Recent());

  // Another window becoming active lets go at the next tick.
  view->KeyCapture().Enter();
  ASSERT_TRUE(view->KeyCapture().Active());
  QWidget other;
  other.resize(200, 100);
  other.show();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(PumpUntil([&] { return !view->KeyCapture().Active(); }, 2000));
  EXPECT_EQ(changes, 4);
  // An ended session cannot be captured.
  view->EndWithMessage("ended");
  view->KeyCapture().Enter();
  EXPECT_FALSE(view->KeyCapture().Active());
}

TEST_F(ViewOnShadow, AFileDroppedOnALiveSessionIsOfferedAndPastedWhereItFell) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  auto file = Tests::TestProgramDir() / "dropped.txt";
  std::ofstream(file) << "dropped";
  Hosts::Host host = HostOf(peer, ShadowPeer::Password());
  Open(host);
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->Surface()->isVisible(); }, 30000)) << view->Card().Message();
  std::vector<Macros::MacroStep> clicks;
  view->Surface()->Input().Recorder = [&](const Macros::MacroStep& st) {
    if (st.Kind == Macros::MacroStep::Kinds::POINTER) clicks.push_back(st);
  };
  ASSERT_TRUE(view->DropFiles({file.string()}, QPointF(400, 300)));
  auto offered = FreeRdpSurface::Clipboard().LocalFiles();
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].second, 7);
  EXPECT_TRUE(clicks.empty());  // the click waits for the offer to reach the server
  ASSERT_TRUE(PumpUntil([&] { return clicks.size() == 3; }, 3000));
  QPoint at = view->Surface()->ToRemote(view->Surface()->mapFrom(view.get(), QPointF(400, 300)));
  EXPECT_EQ(clicks[1].Arg1, at.x());
  EXPECT_EQ(clicks[1].Arg2, at.y());
  EXPECT_TRUE(view->Surface()->hasFocus() || !view->isActiveWindow());

  // Nothing is offered by a host that keeps its clipboard to itself.
  view->Close();
  view.reset();
  host.Options[Hosts::Host::RdpOverrideAKey] = false;
  Open(host);
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive(); }, 30000)) << view->Card().Message();
  EXPECT_FALSE(view->DropFiles({file.string()}, QPointF(10, 10)));
}

TEST_F(ViewOnShadow, AListOfMonitorsWithoutAPrimaryEndsOnTheEndCard) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  view = std::make_unique<RdpView>(HostOf(peer, ShadowPeer::Password()), std::nullopt, std::nullopt);
  view->Asker = CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
  view->Monitors = {FreeRdpSurface::Monitor{{0, 0, 800, 600}, false}};
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Closed; }, 30000)) << view->Card().Message();
  EXPECT_EQ(view->Card().Message().rfind(Base::Lang::Tr("연결을 시작하지 못했습니다: "), 0), 0u) << view->Card().Message();
  EXPECT_FALSE(view->Connection().MultiMonitor());
}

// A common size from the split replaces the view's own and joins the surfaces that share input.
TEST_F(ViewOnShadow, TheSplitsCommonSizeReplacesTheViewsOwnUntilItIsCleared) {
  Hosts::Host host;
  host.Name = "never started";
  host.Address = "127.0.0.1";
  view = std::make_unique<RdpView>(host, std::nullopt, std::nullopt);
  view->resize(1366, 768);
  EXPECT_EQ(view->WantedPaneSize(), std::pair(1366, 768));
  view->SetPaneSize(std::pair(1364, 1024));
  EXPECT_EQ(view->Sizing().DesktopSize(), std::pair(1364, 1024));
  EXPECT_EQ(view->WantedPaneSize(), std::pair(1366, 768));  // what it wants stays its own
  EXPECT_EQ(SurfaceInput::Broadcast, std::vector<FreeRdpSurface*>{view->Surface()});
  view->SetPaneSize(std::pair(1280, 720));
  EXPECT_EQ(SurfaceInput::Broadcast.size(), 1u);
  view->SetPaneSize(std::nullopt);
  EXPECT_EQ(view->Sizing().DesktopSize(), std::pair(1366, 768));
  EXPECT_TRUE(SurfaceInput::Broadcast.empty());
  view->SetPaneSize(std::pair(1364, 1024));
  view->Close();
  EXPECT_TRUE(SurfaceInput::Broadcast.empty());
}

// The shadow server checks the login through PAM after the connection is made and drops a
// login its stack refuses (the library then resumes the connection at once, again and again):
// the attempt ends on the card with the reason and the password prompt, and no automatic
// reconnect starts however long one waits. Once PAM lets the login in, the host shows its
// desktop.
TEST_F(ViewOnShadow, ALoginThePamStackRefusesEndsWithItsReasonAndNeverReconnects) {
  std::string why;
  if (!peer.StartWithPam(false, why)) GTEST_SKIP() << why;
  Tests::ScopedFakeClock clock;
  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(PumpUntil([&] { return view->CurrentStatus() == RdpView::Status::Closed; }, 30000)) << view->Card().Message();
  EXPECT_EQ(view->Card().Message(), RdpErrors::RefusedLogonMessage())
      << Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
  auto buttons = view->Card().Buttons();
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), Base::Lang::Tr("암호 입력")), buttons.end());
  EXPECT_FALSE(ReconnectSeries::Get(view->Host().Id));
  clock->Advance(10 * 60 * 1000);
  Tests::PumpPosted();
  EXPECT_EQ(reopens, 0) << "a refused login was tried again";
  EXPECT_EQ(view->CurrentStatus(), RdpView::Status::Closed);

  peer.SetPamAnswer(true);
  ASSERT_TRUE(peer.Restart(false, why)) << why;
  view->Close();
  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(PumpUntil([&] {
    clock->Advance(RdpView::FirstPictureTickMs);
    return view->CurrentStatus() == RdpView::Status::Connected && view->Surface()->isVisible();
  }, 30000))
      << view->Card().Message() << Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or("");
}

// On a metered network the session starts with H.264 and the cap the person chose; when the
// network stops being metered the cap is lifted.
TEST_F(ViewOnShadow, AMeteredNetworkCapsTheSessionUntilItIsNoLongerMetered) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Base::Prefs::SetString(MeteredNet::FrameCapKey, "12");
  cost.cost = Metering::Cost::Fixed;
  const size_t from = AppLog().size();
  Open(HostOf(peer, ShadowPeer::Password()), {}, {}, {}, std::make_shared<MeteredNet>(&cost));
  ASSERT_TRUE(PumpUntil([&] { return AppLog().find("rdp frame cap 12", from) != std::string::npos; }, 30000))
      << AppLog().substr(from);
  EXPECT_NE(AppLog().find("RDP H.264 on (metered)", from), std::string::npos);
  ASSERT_TRUE(cost.changed);
  const size_t capped = AppLog().size();
  cost.cost = Metering::Cost::Unrestricted;
  cost.changed();
  EXPECT_TRUE(PumpUntil([&] { return AppLog().find("rdp frame cap off", capped) != std::string::npos; }, 10000))
      << AppLog().substr(capped);
}

// A host woken a moment ago that does not answer yet shows the wake card; cancelling it closes
// the tab and ends the wait. The wait checks with the view's own neighbours.
TEST_F(ViewOnShadow, AFreshlyWokenHostThatSleepsShowsTheWakeCardUntilCancelled) {
  auto [fd, port] = Tests::LoopbackSocket(false);
  ASSERT_GE(fd, 0);
  close(fd);  // nothing listens there now
  Hosts::Host host;
  host.Id = "sleeping";
  host.Name = "Sleeping";
  host.Address = "127.0.0.1";
  host.Port = port;
  Network::WakeWait::Mark(host.Id);
  ReconnectSeries::Next(host.Id, 0);
  auto asked = std::make_shared<std::atomic<int>>(0);
  Network::Reachability::Neighbours reach;
  reach.probe = [asked, port = host.Port](const std::string& address, int32_t p) {
    if (address == "127.0.0.1" && p == port) ++*asked;
    return false;
  };
  Open(host, {}, {}, reach);
  const std::string waiting = Base::Lang::TrFormat("{0}이(가) 깨어나기를 기다리는 중…", host.Title());
  ASSERT_TRUE(PumpUntil([&] { return view->Card().Message() == waiting; }, 10000)) << view->Card().Message();
  EXPECT_GE(asked->load(), 1);
  EXPECT_EQ(view->CurrentStatus(), RdpView::Status::Connecting);
  ASSERT_TRUE(view->Card().Press(Base::Lang::Tr("취소")));
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(ReconnectSeries::Get(host.Id));
}

TEST_F(ViewOnShadow, TheMacroPanelRecordsAMacroOfTheHostAndRunsIt) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Hosts::Host host = HostOf(peer, ShadowPeer::Password());
  host.Id = "macro-panel-host";
  Open(host);
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->Surface()->isVisible(); }, 30000)) << view->Card().Message();
  view->ShowMacroPanel();
  MacroPanel* panel = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* p = dynamic_cast<MacroPanel*>(w); p && p->isVisible()) panel = p;
    return panel != nullptr;
  }, 5000));
  EXPECT_EQ(panel->StatusText(), Base::Lang::Tr("실행 중인 매크로가 없습니다"));
  EXPECT_TRUE(panel->MacroNames().empty());
  view->ShowMacroPanel();  // a second opening raises the same panel
  int panels = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) panels += dynamic_cast<MacroPanel*>(w) && w->isVisible();
  EXPECT_EQ(panels, 1);

  panel->PressRecord();
  ASSERT_TRUE(view->Macros().Recording());
  ASSERT_TRUE(PumpUntil([&] { return static_cast<bool>(view->Surface()->Input().Recorder); }, 2000));
  view->Surface()->Input().SendMouse(0x0800, QPoint(100, 100), false);
  view->Surface()->Input().SendMouse(0x9000, QPoint(100, 100), false);
  view->Surface()->Input().SendMouse(0x1000, QPoint(100, 100), false);
  panel->Refresh();
  EXPECT_EQ(panel->StatusText(), Base::Lang::TrFormat("녹화 중: 단계 {0}개", 3));
  panel->PressRecord();
  EXPECT_FALSE(view->Macros().Recording());
  const std::string name = Base::Lang::TrFormat("녹화한 매크로 {0}", 1);
  ASSERT_EQ(panel->MacroNames(), std::vector<std::string>{name});

  Tests::PumpPosted();
  const QImage shot = panel->grab().toImage();
  std::filesystem::create_directories(Tests::TestProgramDir() / "screenshots");
  shot.save(QString::fromStdString((Tests::TestProgramDir() / "screenshots" / "rdp-macro-panel.png").string()));
  EXPECT_GT(shot.height(), 200);
  EXPECT_TRUE(Tests::NotBlank(shot));

  ASSERT_TRUE(panel->Run(name));
  ASSERT_TRUE(PumpUntil([&] { return !view->Macros().Playing(); }, 10000));
  EXPECT_FALSE(panel->Run("no such macro"));
  panel->close();
  Macros::MacroStore::Instance().Remove(host.Id, Macros::MacroStore::Instance().ForHost(host.Id).at(0).Id);
}

// xrdp in front of a VNC server (Xtigervnc), both on loopback: xrdp follows the display
// control channel by resizing the VNC server's screen.
struct XrdpPeer {
  static constexpr const char* Password = "xrdp-test-pw";
  bool Start(std::string& why) {
    for (const char* tool : {"xrdp", "Xtigervnc", "vncpasswd", "openssl"})
      if (!Tests::FindTool(tool)) {
        why = std::string("needs ") + tool + ", which is not installed";
        return false;
      }
    dir = Tests::TestProgramDir() / ("xrdp-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto run = [&](std::vector<std::string> argv) {
      return Sys::RunProcess(argv, {.timeoutMs = Tests::Scaled(20000)}).exitCode == 0;
    };
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=xrdp-test",
              "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()})) {
      why = "openssl could not make a certificate";
      return false;
    }
    auto pw = Sys::RunProcess(
        {"sh", "-c", std::string("echo ") + Password + " | vncpasswd -f > " + (dir / "passwd").string()},
        {.timeoutMs = Tests::Scaled(10000)});
    if (pw.exitCode != 0) {
      why = "vncpasswd failed";
      return false;
    }
    // Both are told their ports; another is tried when one was taken before they bound it.
    const std::string display = ":" + std::to_string(300 + getpid() % 600);
    vncPort = Tests::StartOnFreeTcpPort([&](uint16_t p) {
      vnc = Tests::ChildProcess({"Xtigervnc", display, "-rfbport", std::to_string(p), "-localhost", "-rfbauth",
                                 (dir / "passwd").string(), "-geometry", "1024x768", "-depth", "24", "-SecurityTypes",
                                 "VncAuth"});
      return Tests::WaitForChildPort(vnc, p, 15000);
    });
    if (vncPort == 0) {
      why = "Xtigervnc did not start: " + vnc.Log();
      return false;
    }
    port = Tests::StartOnFreeTcpPort([&](uint16_t p) {
      std::string ini = "[Globals]\nini_version=1\nfork=false\nport=tcp://127.0.0.1:" + std::to_string(p) +
                        "\nsecurity_layer=tls\ncrypt_level=high\ncertificate=" + (dir / "cert.pem").string() +
                        "\nkey_file=" + (dir / "key.pem").string() +
                        "\nautorun=vnc\nmax_bpp=32\nallow_channels=true\n"
                        "[Logging]\nLogFile=" + (dir / "xrdp.log").string() +
                        "\nLogLevel=DEBUG\nEnableSyslog=false\nEnableConsole=false\n"
                        "[Channels]\nrdpdr=false\nrdpsnd=false\ndrdynvc=true\ncliprdr=false\nrail=false\nxrdpvr=false\n"
                        "[vnc]\nname=vnc\nlib=libvnc.so\nip=127.0.0.1\nport=" + std::to_string(vncPort) +
                        "\nusername=na\npassword=" + Password + "\n";
      std::ofstream(dir / "xrdp.ini") << ini;
      xrdp = Tests::ChildProcess({"xrdp", "--nodaemon", "--config", (dir / "xrdp.ini").string()});
      return Tests::WaitForChildPort(xrdp, p, 15000);
    });
    if (port == 0) {
      why = "xrdp did not start: " + xrdp.Log();
      return false;
    }
    return true;
  }
  std::string Log() const { return Sys::ReadWholeFile(dir / "xrdp.log").value_or(""); }
  std::filesystem::path dir;
  uint16_t vncPort = 0, port = 0;
  Tests::ChildProcess vnc, xrdp;
};

TEST_F(ViewOnShadow, AResizedViewResizesTheDesktopOfAnXrdpServer) {
  XrdpPeer x;
  std::string why;
  if (!x.Start(why)) GTEST_SKIP() << why;
  Hosts::Host h;
  h.Name = "xrdp";
  h.Address = "127.0.0.1";
  h.Port = x.port;
  h.User = "na";
  h.Password = XrdpPeer::Password;
  Open(h);
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->Surface()->FrameSize() == QSize(800, 600); }, 30000))
      << view->Card().Message() << "\n" << x.Log();
  ASSERT_TRUE(PumpUntil([&] { return view->Surface()->CanResize; }, 10000)) << x.Log();
  view->resize(1000, 700);
  ASSERT_TRUE(PumpUntil([&] { return view->Surface()->FrameSize() == QSize(1000, 700); }, 30000))
      << view->Surface()->FrameSize().width() << "x" << view->Surface()->FrameSize().height() << "\n" << x.Log();
  // The VNC server behind xrdp took the new size (xrdp writes its log a little later).
  EXPECT_TRUE(PumpUntil([&] { return x.Log().find("geom=1000x700") != std::string::npos; }, 5000)) << x.Log();
  // A fixed size from the split wins over the view's own.
  view->SetPaneSize(std::pair(900, 600));
  ASSERT_TRUE(PumpUntil([&] { return view->Surface()->FrameSize() == QSize(900, 600); }, 30000));
  view->SetPaneSize(std::nullopt);
  ASSERT_TRUE(PumpUntil([&] { return view->Surface()->FrameSize() == QSize(1000, 700); }, 30000));
}

}  // namespace
}  // namespace Pylonar::Rdp
