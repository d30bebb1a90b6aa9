// Lanes between a stream host and its viewer over the real UDP flow on loopback, with their
// fallback over a real device link: in order on the datagram path, and still in order, by the
// link, once the datagram path is cut.
#include <gtest/gtest.h>

#include <thread>

#include "main/link/test_util.h"
#include "main/link/udp/raw_video.h"
#include "main/link/udp/stream_lane.h"
#include "main/link/udp/udp_test_util.h"
#include "platform/clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests::Udp {
namespace {

namespace PL = ::Pylonar::Link::PylonarLink;

class LaneOverFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalStunOnly();
    host = std::make_unique<RawVideo>(log.Sink(), false, UdpNeighbours{});
    viewer = std::make_unique<RawVideoClient>(std::vector<std::string>{"127.0.0.1"}, host->LocalPort(), host->Key(),
                                              nullptr, log.Sink());
    link = Link::Handshake();
    auto clock = [] { return Sys::TickMs() * 1000; };
    hostLane = std::make_shared<StreamLane>(
        clock, [this](uint64_t n, const std::vector<uint8_t>& p) { host->SendLane(n, p.data(), p.size()); },
        [this](const std::string& text) {
          ++hostFallbacks;
          PL::SendJson(*link.Server, nlohmann::json::parse(text));
        },
        [](int, const std::string&) {}, [this] { return host->IsAlive(); });
    viewerLane = std::make_shared<StreamLane>(
        clock, [this](uint64_t n, const std::vector<uint8_t>& p) { viewer->SendLane(n, p.data(), p.size()); },
        [this](const std::string& text) { PL::SendJson(*link.Client, nlohmann::json::parse(text)); },
        [this](int lane, const std::string& text) {
          {
            std::lock_guard l(gotLock);
            got[lane].push_back(nlohmann::json::parse(text)["n"].get<int>());
          }
          taken.Add();
        },
        [this] { return viewer->IsAlive(); });
    viewer->AttachLane(viewerLane, 0x123456, host->AttachLane(hostLane, 0x123456));
    threads.emplace_back([this] { Read(link.Client, viewerLane); });
    threads.emplace_back([this] { Read(link.Server, hostLane); });
    threads.emplace_back([this] {
      while (!stop) {
        hostLane->Tick();
        viewerLane->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void TearDown() override {
    stop = true;
    link.Client->Dispose();
    link.Server->Dispose();
    for (auto& t : threads) t.join();
  }
  static void Read(const PL::ChannelPtr& ch, const std::shared_ptr<StreamLane>& lane) {
    try {
      while (auto m = PL::ReceiveJson(*ch)) lane->AcknowledgeFallback(*m);
    } catch (const std::exception&) {
      // the link was closed
    }
  }
  size_t Total() {
    std::lock_guard l(gotLock);
    return got[0].size() + got[1].size() + got[2].size();
  }
  void ExpectInOrder(int upTo) {
    std::lock_guard l(gotLock);
    for (int lane = 0; lane < 3; ++lane) {
      std::vector<int> want;
      for (int i = lane; i < upTo; i += 3) want.push_back(i);
      EXPECT_EQ(got[lane], want) << "lane " << lane;
    }
  }

  EventCount taken;  // raised after each lane message the viewer takes
  LogLines log;
  std::unique_ptr<RawVideo> host;
  std::unique_ptr<RawVideoClient> viewer;
  Link::LinkedPair link;
  std::shared_ptr<StreamLane> hostLane, viewerLane;
  std::mutex gotLock;
  std::vector<int> got[3];
  std::atomic<int> hostFallbacks{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

TEST_F(LaneOverFlow, InOrderOnDatagramsAndByTheLinkOnceThePathIsCut) {
  ASSERT_TRUE(log.written.WaitUntil([&] { return host->IsAlive() && viewer->IsAlive(); }, 3000));
  for (int i = 0; i < 60; ++i) hostLane->Put(i % 3, "{\"n\":" + std::to_string(i) + "}");
  ASSERT_TRUE(taken.WaitUntil([&] { return Total() == 60; }, 3000));
  ExpectInOrder(60);
  EXPECT_LT(hostFallbacks.load(), 60) << "the datagram path carried the messages";
  EXPECT_TRUE(WaitUntil([&] { return hostLane->RttMs() >= 0 && hostLane->Outstanding() == 0; }, 2000));

  // The viewer's end of the datagram path goes away: what was sent by datagram expires into
  // the link, and once the host sees the path dead, messages go by the link at once.
  viewer->Dispose();
  for (int i = 60; i < 90; ++i) hostLane->Put(i % 3, "{\"n\":" + std::to_string(i) + "}");
  ASSERT_TRUE(WaitUntil([&] { return !host->IsAlive(); }, 15000));
  for (int i = 90; i < 120; ++i) hostLane->Put(i % 3, "{\"n\":" + std::to_string(i) + "}");
  ASSERT_TRUE(taken.WaitUntil([&] { return Total() == 120; }, 3000)) << Total();
  ExpectInOrder(120);
  EXPECT_TRUE(hostLane->UsingFallback());
  EXPECT_FALSE(host->IsAlive());
}

}  // namespace
}  // namespace Pylonar::Tests::Udp
