// The frame cap of a running session follows the desktop's network manager: the surface over
// the network manager's source (a stand-in on a private system bus) and the loopback test
// server.
#include <gtest/gtest.h>

#include <atomic>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/kit_test_app.h"
#include "main/metering/network_manager/network_manager_cost.h"
#include "main/rdp/network_watch.h"
#include "main/rdp/ui/free_rdp_surface.h"
#include "main/rdp/ui/surface_test_server.h"
#include "platform/files.h"
#include "rdp/clip_server_test_support.h"
#include "testsupport/network_manager_mock.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Rdp {
namespace {
using Metering::NetworkManagerCost;
using Tests::PumpUntil;

std::string AppLog() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }

struct MeteredSurface : Tests::WithKitApp, ::testing::Test {
  void TearDown() override {
    if (surface) surface->Free();
    FreeRdpSurface::WaitForFrees();
  }
  // True once the log has `line` after `from`.
  static bool Logged(const std::string& line, size_t from) {
    return PumpUntil([&] { return AppLog().find(line, from) != std::string::npos; }, 10000);
  }
  std::unique_ptr<FreeRdpSurface> surface;
};

TEST_F(MeteredSurface, TheCapIsAppliedWhileTheNetworkManagerSaysMetered) {
  Tests::NetworkManagerMock nm;
  if (auto why = nm.StartBus(); !why.empty()) GTEST_SKIP() << why;
  if (auto why = nm.StartManager(NetworkManagerCost::MeteredNo); !why.empty()) GTEST_SKIP() << why;
  Tests::ClipServer server;
  std::string why;
  if (!server.Start(why)) GTEST_SKIP() << why;
  Base::Prefs::SetString(MeteredNet::FrameCapKey, "12");
  NetworkManagerCost source;
  auto net = std::make_shared<MeteredNet>(&source);

  surface = std::make_unique<FreeRdpSurface>();
  ASSERT_TRUE(surface->HasSession());
  surface->SetMetered(net);
  Tests::AimAtTestServer(*surface, server.Port());
  bool connected = false, ended = false;
  surface->On.Connected = [&] { connected = true; };
  surface->On.Ended = [&](uint32_t, const std::string&) { ended = true; };
  size_t from = AppLog().size();
  ASSERT_EQ(surface->Connect(), 1);
  ASSERT_TRUE(PumpUntil([&] { return connected || ended; }, 20000));
  if (!connected) GTEST_SKIP() << "the test server's session did not come up";
  EXPECT_NE(AppLog().find("rdp frame cap off", from), std::string::npos) << "not metered: no cap";

  // Metered, a guess of it, and the manager leaving the bus (it cannot be asked: no cap).
  from = AppLog().size();
  ASSERT_TRUE(nm.SetMetered(NetworkManagerCost::MeteredYes));
  ASSERT_TRUE(Logged("rdp frame cap 12", from)) << AppLog().substr(from);
  from = AppLog().size();
  ASSERT_TRUE(nm.SetMetered(NetworkManagerCost::MeteredGuessNo));
  ASSERT_TRUE(Logged("rdp frame cap off", from)) << AppLog().substr(from);
  from = AppLog().size();
  ASSERT_TRUE(nm.SetMetered(NetworkManagerCost::MeteredGuessYes));
  ASSERT_TRUE(Logged("rdp frame cap 12", from)) << AppLog().substr(from);
  from = AppLog().size();
  nm.StopManager();
  ASSERT_TRUE(Logged("rdp frame cap off", from)) << AppLog().substr(from);
  EXPECT_FALSE(ended);
  // Before the server and the source go.
  surface->Free();
  FreeRdpSurface::WaitForFrees();
}

// A network cost that counts how often it is asked: each watch of a surface asks once per
// change.
struct CountedCost : Metering::INetworkCost {
  std::atomic<int> asked{0};
  std::function<void()> changed;
  bool Query(uint32_t& cost) override {
    ++asked;
    cost = Metering::Cost::Variable;
    return true;
  }
  void Subscribe(std::function<void()> f) override { changed = std::move(f); }
};

TEST_F(MeteredSurface, ASurfaceConnectedTwiceKeepsOneWatchAndFreeingItEndsIt) {
  CountedCost cost;
  auto net = std::make_shared<MeteredNet>(&cost);
  surface = std::make_unique<FreeRdpSurface>();
  ASSERT_TRUE(surface->HasSession());
  surface->SetMetered(net);
  Tests::AimAtTestServer(*surface, 1);  // nothing listens there
  surface->Connect();
  surface->Connect();
  ASSERT_TRUE(cost.changed);
  cost.asked = 0;
  cost.changed();
  EXPECT_EQ(cost.asked, 1);
  surface->Free();
  cost.asked = 0;
  cost.changed();
  EXPECT_EQ(cost.asked, 0);
}

}  // namespace
}  // namespace Pylonar::Rdp
