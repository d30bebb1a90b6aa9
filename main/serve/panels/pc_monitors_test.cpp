// The monitors panel on a private Xvfb with RandR monitors: the order, pictures and their
// sizes, the raw frames of a picture, DDC/CI power through a stand-in, covers and the reset.
#include "main/serve/panels/pc_monitors.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "main/base/notices.h"
#include "main/serve/panels/pc_test_link.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "platform/process.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

using Json = nlohmann::json;
namespace T = Tests;

std::pair<int, int> JpegSize(const Link::PylonarLink::Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, colour = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &colour);
  tjDestroy(tj);
  return {w, h};
}

// The answer of a screenshot request and the bytes of its raw frames.
std::pair<Json, Link::PylonarLink::Bytes> ReadShot(T::LinkPair& link, std::vector<size_t>* frames = nullptr) {
  Json answer = link.Answer();
  Link::PylonarLink::Bytes bytes;
  if (answer.value("type", "") != "ok") return {answer, bytes};
  const size_t size = answer["size"].get<size_t>();
  while (bytes.size() < size) {
    auto [payload, kind] = Link::PylonarLink::Receive(*link.device);
    EXPECT_EQ(kind, Link::PylonarLink::KindRaw);
    if (frames) frames->push_back(payload.size());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  return {answer, bytes};
}

TEST(PcShot, SizesAndFrames) {
  struct Case {
    int largest, w, h;
  };
  for (const auto& c : std::vector<Case>{{1920, 1920, 1080}, {3840, 3840, 2160}, {320, 320, 180}}) {
    auto [w, h] = PcShot::TargetSize(3840, 2160, c.largest);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  EXPECT_EQ(PcShot::TargetSize(1, 5000, 320), (std::pair<int, int>{1, 320}));

  T::LinkPair link;
  std::vector<uint8_t> jpeg(300'000);
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<uint8_t>(i * 7);
  PcShot::SendJpeg(link.host, jpeg);
  std::vector<size_t> frames;
  auto [answer, bytes] = ReadShot(link, &frames);
  EXPECT_EQ(answer["size"], 300'000);
  EXPECT_EQ(frames, (std::vector<size_t>{131'072, 131'072, 37'856}));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), jpeg.begin()));
}

class PcMonitorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!xvfb.Start("1280x480x24", &why)) GTEST_SKIP() << why;
    auto xrandr = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"xrandr", "-display", xvfb.Name()});
      return Sys::RunProcess(args).exitCode == 0;
    };
    if (!xrandr({"--setmonitor", "left", "640/170x480/127+0+0", "none"}) ||
        !xrandr({"--setmonitor", "*right", "640/170x480/127+640+0", "none"}))
      GTEST_SKIP() << "xrandr cannot define monitors on this Xvfb";
    monitors = std::make_shared<PcMonitors>(xvfb.Name());
    neighbours->monitorPower = [this](const std::string& id, std::optional<int> value) {
      if (id != "left") return false;
      if (value) power.push_back(*value);
      return true;
    };
    neighbours->showCover = [this](const std::string& id, const PcMonitorRect&) { covers.push_back("show " + id); };
    neighbours->hideCover = [this](const std::string& id) { covers.push_back("hide " + id); };
  }
  T::XvfbDisplay xvfb;
  std::shared_ptr<PcMonitors> monitors;
  PcTestNeighbours neighbours;
  std::vector<int> power;
  std::vector<std::string> covers;
};

TEST_F(PcMonitorsTest, ThePrimaryComesFirstThenByLeftEdge) {
  auto all = monitors->All();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].id, "right");
  EXPECT_TRUE(all[0].primary);
  for (size_t i = 2; i < all.size(); ++i) EXPECT_LE(all[i - 1].bounds.x, all[i].bounds.x);
  Json list = monitors->List(neighbours)["list"];
  EXPECT_EQ(list[0]["number"], 1);
  EXPECT_EQ(list[0]["ddc"], false);
  bool left = false;
  for (const auto& m : list)
    if (m["id"] == "left") {
      left = true;
      EXPECT_GT(m["number"].get<int>(), 1);
      EXPECT_EQ(m["ddc"], true);
      EXPECT_EQ(m["width"], 640);
      EXPECT_EQ(m["virtual"], false);
    }
  EXPECT_TRUE(left);
}

TEST_F(PcMonitorsTest, APictureOfOneMonitorHasTheAskedSize) {
  T::LinkPair link;
  PcShot::Capture(*monitors, link.host, Json{{"id", "left"}});
  auto [plain, bytes] = ReadShot(link);
  ASSERT_EQ(plain["type"], "ok") << plain.dump();
  EXPECT_EQ(JpegSize(bytes), (std::pair<int, int>{640, 480}));
  PcShot::Capture(*monitors, link.host, Json{{"id", "right"}, {"side", 100}});
  auto [small, smallBytes] = ReadShot(link);
  EXPECT_EQ(JpegSize(smallBytes), (std::pair<int, int>{320, 240}));
  PcShot::Capture(*monitors, link.host, Json{{"id", "nowhere"}});
  EXPECT_EQ(link.Answer()["message"], PcError::NotFound);
}

TEST_F(PcMonitorsTest, PowerCoversAndTheReset) {
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "right"}, {"action", "off"}}, "Phone")["message"], PcMonitors::DdcFailure);
  EXPECT_TRUE(Base::Notices::All().empty());
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "left"}, {"action", "off"}}, "Phone")["type"], "ok");
  EXPECT_EQ(power, std::vector<int>{PcMonitors::PowerOff});
  EXPECT_EQ(Base::Notices::All().size(), 1u);

  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "right"}, {"action", "cover"}}, "Phone")["type"], "ok");
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "right"}, {"action", "cover"}}, "Phone")["type"], "ok");
  EXPECT_EQ(covers, std::vector<std::string>{"show right"});
  EXPECT_EQ(monitors->Covered(), std::set<std::string>{"right"});
  const size_t notices = Base::Notices::All().size();
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "left"}, {"action", "uncover"}}, "Phone")["type"], "ok");
  EXPECT_EQ(Base::Notices::All().size(), notices);
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "left"}, {"action", "spin"}}, "Phone")["message"], PcError::UnknownAction);
  EXPECT_EQ(monitors->Act(neighbours, Json{{"id", "nowhere"}, {"action", "on"}}, "Phone")["message"], PcError::NotFound);

  monitors->Restore();
  EXPECT_EQ(covers, (std::vector<std::string>{"show right", "hide right"}));
  EXPECT_TRUE(monitors->Covered().empty());
  EXPECT_EQ(power, (std::vector<int>{PcMonitors::PowerOff, PcMonitors::PowerOn}));
}

}  // namespace
}  // namespace Pylonar::Companion
