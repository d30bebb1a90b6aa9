// The view against a real server: the shadow server on a private Xvfb display.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/session_test_support.h"
#include "main/rdp/session/rdp_view.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/ui.h"
#include "main/rdp/ui/surface_test_support.h"
#include "main/ui/kit/kit_test_app.h"
#include "platform/text.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::Rdp {
namespace {
using Tests::Pump;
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

struct ViewOnShadow : Tests::WithKitApp, ::testing::Test {
  void Open(const Hosts::Host& host) {
    view = std::make_unique<RdpView>(host, std::nullopt, std::nullopt);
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
  }
  ShadowPeer peer;
  std::unique_ptr<RdpView> view;
  int reopens = 0, closes = 0;
};

TEST_F(ViewOnShadow, TheProbeReadsTheServersOwnCertificateAndTheViewShowsTheDesktop) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  auto probe = CertTrust::ProbeServer("127.0.0.1", peer.Port(), CertTrust::ProbeMs);
  ASSERT_TRUE(probe.Ok);
  EXPECT_EQ(probe.Sha256, Tests::CertificateSha256(peer.CertificatePath()));
  EXPECT_EQ(probe.Sha1.size(), 40u);

  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(Pump([&] { return view->CurrentStatus() == RdpView::Status::Connected && view->Surface()->isVisible(); },
                   30000))
      << view->CardMessage();
  // The certificate the pre-check accepted is the pin of the endpoint now.
  EXPECT_EQ(CertTrust::Get(CertTrust::Key("127.0.0.1", peer.Port())), probe.Sha256);
  EXPECT_EQ(view->Surface()->FrameSize(), QSize(ShadowPeer::kWidth, ShadowPeer::kHeight));
  EXPECT_TRUE(view->CurrentFrame().has_value());
  auto sections = view->InfoSections();
  ASSERT_EQ(sections.size(), 4u);
  EXPECT_EQ(sections[1].Rows[0].Value, "640 × 480");
  EXPECT_FALSE(view->StatsText().empty());

  // The information window: one label and one value per row, under each section's title.
  view->ShowInfo(view.get());
  UI::Modal* info = nullptr;
  ASSERT_TRUE(Pump([&] {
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
  Pump([] { return false; }, 800);  // the opening motion and the first refresh
  const QImage shot = info->Content()->grab().toImage();
  std::filesystem::create_directories(Tests::TestProgramDir() / "screenshots");
  shot.save(QString::fromStdString((Tests::TestProgramDir() / "screenshots" / "rdp-connection-info.png").string()));
  EXPECT_GT(shot.height(), 300);
  EXPECT_NE(shot.pixel(10, 10), shot.pixel(shot.width() / 3, 12));  // the first title is drawn
  info->close();
}

// The shadow server drops the connection when NLA refuses the password, which FreeRDP 2.11
// reports as a failed transport: the tab stays with the end card, and no series starts.
TEST_F(ViewOnShadow, AWrongPasswordEndsOnTheEndCardAndKeepsTheTab) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Nla, why)) GTEST_SKIP() << why;
  Open(HostOf(peer, "wrong-password"));
  ASSERT_TRUE(Pump([&] { return view->CurrentStatus() == RdpView::Status::Closed; }, 30000)) << view->CardMessage();
  auto buttons = view->CardButtons();
  ASSERT_FALSE(buttons.empty());
  EXPECT_EQ(buttons.front(), Base::Lang::Tr("다시 연결"));
  EXPECT_NE(std::find(buttons.begin(), buttons.end(), Base::Lang::Tr("닫기")), buttons.end());
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(reopens, 0);
  EXPECT_FALSE(ReconnectSeries::Get(view->Host().Id));
}

TEST_F(ViewOnShadow, AKilledServerStartsTheReconnectSeries) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Tests::ScopedFakeClock clock;
  Open(HostOf(peer, ShadowPeer::Password()));
  ASSERT_TRUE(Pump([&] { return view->CurrentStatus() == RdpView::Status::Connected; }, 30000)) << view->CardMessage();
  peer.Stop();
  // The library either tries its own reconnect (the interruption limit then gives up) or ends.
  ASSERT_TRUE(Pump([&] {
    clock->Advance(RdpView::InterruptionLimitMs / 15);
    return ReconnectSeries::Get(view->Host().Id).has_value();
  }, 60000)) << view->CardMessage();
  EXPECT_EQ(ReconnectSeries::Get(view->Host().Id)->Count, 1);
  EXPECT_EQ(reopens, 0);
  clock->Advance(2000);
  Pump([] { return false; }, 100);
  EXPECT_EQ(reopens, 0);
  clock->Advance(1500);
  ASSERT_TRUE(Pump([&] { return reopens == 1; }, 2000));
  EXPECT_EQ(view->ReconnectMarker(), "auto");
}

}  // namespace
}  // namespace Pylonar::Rdp
