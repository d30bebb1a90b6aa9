// The stream client against the real host side of this system (pylonar-stream capturing a
// private Xvfb screen) on a loopback device link: negotiation, the UDP video path with lanes,
// and decoded pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>

#include "main/base/prefs.h"
#include "main/serve/stream/link_stream.h"
#include "main/serve/stream/screen_stream_native.h"
#include "main/serve/stream/stream_test_viewer.h"
#include "main/remote/viewer/pc_stream_client.h"
#include "main/link/test_util.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace PL = Link::PylonarLink;
namespace T = Pylonar::Tests;

TEST(RealHost, TheClientStreamsAnXvfbScreenFromTheHostSideOverTheUdpPath) {
  T::XvfbDisplay xvfb;
  std::string why;
  if (!xvfb.Start("640x480x24", &why)) GTEST_SKIP() << why;
  const StreamNeighbours neighbours = StreamTests::StartHostSide(xvfb.Name(), PYLONAR_STREAM_LIBRARY);

  // The screen changes colour all the time, so that the host keeps sending pictures.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    for (int i = 0; painting; ++i) Sys::RunProcess({"xsetroot", "-display", xvfb.Name(), "-solid", i % 2 ? "#2040c0" : "#c04020"});
  });
  struct Stop {
    std::atomic<bool>& flag;
    std::thread& t;
    ~Stop() {
      flag = false;
      t.join();
    }
  } stopPainter{painting, painter};

  auto pair = Tests::Link::Handshake();
  auto host = std::async(std::launch::async, [&neighbours, server = pair.Server] {
    const auto request = PL::ReceiveJson(*server);
    return request && LinkStream::Handle(neighbours, server, *request);
  });
  std::atomic<int> pictures{0};
  std::atomic<uint32_t> centre{0};
  Pylonar::Tests::EventCount changed;  // raised at each change of the client and each picture
  {
    PcStreamClient client("Desk PC", [&](int64_t, bool) { return pair.Client; });
    client.Hook.Changed = [&] { changed.Add(); };
    client.Choice.Sound = StreamChoices::NoSound;
    client.Choice.BitrateKbps = 4000;
    client.Hook.PictureReady = [&](int32_t w, int32_t h, const StreamDecoder::Copier& copy) {
      std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
      if (!copy(bgra.data(), w * 4)) return;
      uint32_t px = 0;
      std::memcpy(&px, &bgra[(static_cast<size_t>(h / 2) * w + w / 2) * 4], 4);
      centre = px;
      ++pictures;
      changed.Add();
    };
    client.Start(640, 480, 640, 480, 30);
    ASSERT_TRUE(changed.WaitUntil([&] { return client.Attempt().State() != 0; }, 20000));
    ASSERT_EQ(client.Attempt().State(), 1) << client.Attempt().EndReason().value_or("");
    EXPECT_EQ(client.Terms().Width(), 640);
    EXPECT_EQ(client.Terms().Height(), 480);
    EXPECT_EQ(client.Terms().Codec(), "h264");
    EXPECT_TRUE(changed.WaitUntil([&] { return pictures.load() >= 1; }, 20000)) << "a picture of the screen decodes";
    EXPECT_TRUE(T::WaitUntil([&] { return client.Video().VideoPath() == VideoPaths::RawTag; }, 20000))
        << "the UDP path goes live";
    EXPECT_EQ(client.Decoder()->DecodeErrors(), 0);
    EXPECT_EQ(centre.load() >> 24, 0xFFu) << "opaque BGRA";
    client.End();
    ASSERT_TRUE(changed.WaitUntil([&] { return client.Attempt().State() == 2; }, 5000));
    EXPECT_FALSE(client.Attempt().EndReason()) << "an asked-for end has no reason";
    EXPECT_FALSE(client.Attempt().Broken());
  }
  ASSERT_EQ(host.wait_for(Tests::ScaledLimit(std::chrono::seconds(20))), std::future_status::ready);
  EXPECT_TRUE(host.get());
}

}  // namespace
}  // namespace Pylonar::Companion
