// The program's link services in the composition root: a viewer's stream request on a loopback
// device link goes through the request server to the stream hook that boot sets, and streams
// the screen of a private Xvfb display; the companion host runs through the services; the exit
// ends the stream and refuses later requests.
#include "main/app/program/link_services.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <memory>

#include "main/app/program/boot.h"
#include "main/app/program/serve_wiring.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/hosts/vault.h"
#include "main/link/messages.h"
#include "main/link/rtc/rtc_fixture.h"
#include "main/link/test_util.h"
#include "main/kit/kit_test_app.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

namespace PL = Link::PylonarLink;
namespace P = Companion::StreamProtocol;
using Json = nlohmann::json;

class LinkServicesTest : public ::testing::Test, public Tests::WithKitApp {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb_.Start("640x480x24", &why)) GTEST_SKIP() << why;
    setenv("DISPLAY", xvfb_.Name().c_str(), 1);
    Companion::ScreenStreamNative::UseLibraryFile(PYLONAR_STREAM_LIBRARY);
  }

  // Boot with the program's link services over recording companion host pieces.
  void Start() {
    Neighbours n;
    n.openVault = [] { return std::make_unique<Hosts::Vault>(); };
    n.background = [](std::function<void()> fn) { fn(); };
    n.endLifetime = [] {};
    n.refreshHost = [this](Cloud::CloudSync*) { ++refreshed_; };
    n.disconnectDevices = [this] { ++disconnected_; };
    n.requests = receiver_.requests;
    AddLinkServices(n, nullptr, [this]() -> Cloud::CloudSync* { return boot_ ? boot_->Cloud() : nullptr; }, nullptr);
    boot_ = std::make_unique<Boot>(std::move(n));
    boot_->Run({}, nullptr, Sys::TickMs());
  }

  // A viewer's device link served by the request server, as a phone link serves one.
  struct Viewer {
    Tests::Link::LinkedPair pair;
    std::future<void> served;
  };
  std::unique_ptr<Viewer> Connect(const std::string& id) {
    auto v = std::make_unique<Viewer>();
    v->pair = Tests::Link::Handshake("account-secret", "Laptop", "Desk PC", id);
    v->served = std::async(std::launch::async, [server = v->pair.Server, this] {
      try {
        PL::Serve(server, receiver_);
      } catch (...) {
        // the viewer went
      }
    });
    PL::SendJson(*v->pair.Client, Json{{Link::Msg::Type, Link::Msg::Stream}, {P::Fps, 30}, {P::SoundOn, false}});
    return v;
  }
  // The first ready or error message on the viewer's side.
  static Json Answer(const PL::ChannelPtr& client) {
    for (;;) {
      auto [payload, kind] = PL::Receive(*client);
      if (kind != 1) continue;
      auto m = Json::parse(payload.begin(), payload.end());
      if (m.value(P::Type, "") == P::Ready || m.value(P::Type, "") == P::Error) return m;
    }
  }

  Tests::XvfbDisplay xvfb_;
  Link::RtcTest::NullReceiver receiver_;
  std::unique_ptr<Boot> boot_;
  int refreshed_ = 0, disconnected_ = 0;
};

TEST_F(LinkServicesTest, ABootedProgramStreamsItsScreenToAViewerAndItsExitEndsTheStream) {
  Start();
  EXPECT_EQ(refreshed_, 1) << "the companion host starts through the link services";
  EXPECT_TRUE(receiver_.requests->Has(Link::Msg::Stream));

  auto viewer = Connect("laptop-id");
  const Json ready = Answer(viewer->pair.Client);
  ASSERT_EQ(ready.value(P::Type, ""), P::Ready) << ready.dump();
  EXPECT_EQ(ready.value(P::Width, 0), 640);
  EXPECT_EQ(ready.value(P::Height, 0), 480);
  // A key picture of the screen comes in link chunks.
  bool picture = false;
  while (!picture) {
    auto [payload, kind] = PL::Receive(*viewer->pair.Client);
    picture = kind != 1 && payload.size() > P::ChunkHeader && (payload[0] & P::ChunkKey) != 0 &&
              (payload[0] & P::ChunkLast) != 0;
  }
  // The watching device is the streaming peer: it may map the phone drive, another may not.
  EXPECT_EQ(boot_->DriveDecision("laptop-id"), std::nullopt);
  EXPECT_NE(boot_->DriveDecision("tablet-id"), std::nullopt);

  boot_->Quit();
  EXPECT_EQ(disconnected_, 1) << "the companion host's devices are told at exit";
  EXPECT_EQ(viewer->served.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready)
      << "the exit ends the running stream";
  EXPECT_EQ(Companion::LinkStream::CurrentViewer(), std::nullopt);
  auto late = Connect("tablet-id");
  EXPECT_EQ(Answer(late->pair.Client).value(P::Code, ""), P::Stopping);
  late->pair.Client->Dispose();
  viewer->pair.Client->Dispose();
}

}  // namespace
}  // namespace Pylonar
