// A device watching an RDP view through the desk: the session against the shadow server on a
// private Xvfb display, its picture sent as JPEG tiles, the fit to the device and its restore.
#include <QApplication>
#include <QThread>

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <mutex>

#include "main/app/program/desk_views.h"
#include "main/base/sealing.h"
#include "main/serve/desk/device_desk.h"
#include "main/rdp/session/rdp_view.h"
#include "testsupport/qt_wait.h"
#include "main/kit/kit_test_app.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/fake_clock.h"

namespace Pylonar {
namespace {

using Json = nlohmann::json;
using Companion::DeviceDesk;
using Tests::PumpUntil;
using Tests::ShadowPeer;

struct FramesOnShadow : Tests::WithKitApp, ::testing::Test {
  void SetUp() override {
    n->post = [](std::function<void()> fn) {
      if (QThread::currentThread() == qApp->thread()) fn();
      else QMetaObject::invokeMethod(qApp, std::move(fn), Qt::QueuedConnection);
    };
  }
  void TearDown() override {
    if (desk) desk->Close();
    desk.reset();
    if (view) view->Close();
    view.reset();
    Rdp::FreeRdpSurface::WaitForFrees();
  }
  std::shared_ptr<DeviceDesk> NewDesk() {
    return std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
      body["type"] = kind;
      std::lock_guard lock(m);
      sent.push_back(std::move(body));
    }, [] { return DeviceDesk::Budget{50'000'000, 80, 33}; }, "Phone", "device-1");
  }
  std::vector<Json> Sent(const std::string& kind) {
    std::lock_guard lock(m);
    std::vector<Json> out;
    for (const auto& j : sent)
      if (j["type"] == kind) out.push_back(j);
    return out;
  }
  void Do(const Json& msg) { ASSERT_TRUE(desk->Handle(msg, [] {})); }

  ShadowPeer peer;
  std::unique_ptr<Rdp::RdpView> view;
  std::shared_ptr<DeviceDesk::Neighbours> n = std::make_shared<DeviceDesk::Neighbours>();
  std::shared_ptr<DeviceDesk> desk;
  std::mutex m;
  std::vector<Json> sent;
};

TEST_F(FramesOnShadow, TheFirstTileIsTheWholePictureTilesDecodeAndTheFitIsRestored) {
  std::string why;
  if (!peer.Start(ShadowPeer::Security::Tls, why)) GTEST_SKIP() << why;
  Hosts::Host h;
  h.Id = "shadow";
  h.Name = "Shadow";
  h.Address = "127.0.0.1";
  h.Port = peer.Port();
  h.User = ShadowPeer::User();
  h.Password = ShadowPeer::Password();
  view = std::make_unique<Rdp::RdpView>(h, std::nullopt, std::nullopt);
  view->Asker = Rdp::CertTrust::Asker{[](auto&&...) { return true; }, [](auto&&...) { return true; }};
  view->resize(800, 600);
  view->show();
  ASSERT_TRUE(PumpUntil([&] { return view->IsLive() && view->CurrentFrame().has_value(); }, 30000)) << view->Card().Message();
  const auto own = view->Sizing().DesktopSize();

  auto deskView = DeskViewOf(view.get());
  n->findView = [&](const std::string& id) { return id == "s1" ? deskView : nullptr; };
  desk = NewDesk();
  Do({{"type", "open-view"}, {"id", "s1"}, {"mode", DeviceDesk::FramesMode}});
  Do({{"type", "frames-setup"}, {"width", 1023}, {"height", 150}, {"scale", 3.0}});
  EXPECT_EQ(Sent("frames-setup").at(0), Json({{"type", "frames-setup"}, {"width", 1020}, {"height", 200}}));
  EXPECT_EQ(view->Sizing().DesktopSize(), std::pair(1020, 200));
  EXPECT_EQ(view->ZoomPercent(), 225);

  // The first tile is the whole picture within the fit.
  ASSERT_TRUE(PumpUntil([&] { return !Sent("frame").empty(); }, 10000));
  const Json first = Sent("frame").at(0);
  EXPECT_EQ(first["x"], 0);
  EXPECT_EQ(first["y"], 0);
  EXPECT_EQ(first["width"], 1020);
  EXPECT_EQ(first["height"], 200);
  auto jpeg = Base::Sealing::Base64Decode(first["picture"].get<std::string>());
  ASSERT_TRUE(jpeg);
  tjhandle tj = tjInitDecompress();
  int w = 0, hh = 0, sub = 0, space = 0;
  ASSERT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), &w, &hh, &sub,
                                &space), 0);
  std::vector<uint8_t> px(static_cast<size_t>(w) * hh * 4);
  EXPECT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg->data()), jpeg->size(), px.data(), w, 0, hh,
                          TJPF_BGRX, 0), 0);
  tjDestroy(tj);
  EXPECT_EQ(std::make_pair(w, hh), std::make_pair(1020, 200));
  // The tile shows the session's picture: its middle pixel is the frame's, within JPEG's loss.
  const QImage frame = *view->CurrentFrame();
  const QRgb want = frame.pixel(320, 100);
  const uint8_t* got = &px[(static_cast<size_t>(100) * w + 320) * 4];
  EXPECT_NEAR(got[2], qRed(want), 24);
  EXPECT_NEAR(got[1], qGreen(want), 24);
  EXPECT_NEAR(got[0], qBlue(want), 24);

  // The device goes: the fit stays 15 s on the fake clock, then the view has its own size again.
  {
    Tests::ScopedFakeClock clock;
    desk->Close();
    desk.reset();
    clock->Advance(14'000);
    Tests::PumpPosted();
    EXPECT_EQ(view->Sizing().DesktopSize(), std::pair(1020, 200));
    clock->Advance(1'000);
    ASSERT_TRUE(PumpUntil([&] { return !std::get<0>(view->Sizing().DeviceSize()); }, 5000));
  }
  EXPECT_EQ(view->Sizing().DesktopSize(), own);
  EXPECT_EQ(Companion::DeskFrames::PendingRestores(), 0u);
}

}  // namespace
}  // namespace Pylonar
