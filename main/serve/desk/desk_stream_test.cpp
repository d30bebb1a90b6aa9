// The screen stream a device watches and the extended monitor made for it, through the desk's
// requests on the fake clock.
#include <atomic>

#include <gtest/gtest.h>

#include "main/serve/desk/desk_fixture.h"
#include "main/serve/listener/device_session.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {
namespace {

// The stream's own suite over the desk's fixture.
class StreamFixture : public DeskFixture {};

struct FakeStream : ScreenStream {
  std::atomic<uint64_t> bytes{0};
  std::vector<std::string> calls;
  uint16_t Port() override { return 47001; }
  std::string Token() override { return "t0k3n"; }
  int Width() override { return 1920; }
  int Height() override { return 1080; }
  bool Hardware() override { return false; }
  uint64_t BytesSent() override { return bytes; }
  void SetBitrate(int kbps) override { calls.push_back("SetBitrate " + std::to_string(kbps)); }
  void KeyFrame() override { calls.push_back("KeyFrame"); }
  void Stop() override { calls.push_back("Stop"); }
};

TEST_F(StreamFixture, TheScreenStreamStartsWithItsDefaultsAndReportsItsRate) {
  Tests::ScopedFakeClock clock;
  auto stream = std::make_shared<FakeStream>();
  std::string started;
  std::function<void()> ended;
  bool fail = true;
  n->startStream = [&](const MonitorRect& r, int w, int h, int fps, int kbps, std::function<void()> end,
                                       std::string& error) -> std::shared_ptr<ScreenStream> {
    if (fail) {
      error = "no encoder";
      return nullptr;
    }
    started = std::to_string(r.width) + "x" + std::to_string(r.height) + " " + std::to_string(w) + "x" + std::to_string(h) +
              " " + std::to_string(fps) + " " + std::to_string(kbps);
    ended = std::move(end);
    return stream;
  };
  n->screen = nullptr;
  Do({{"type", "start-stream"}});
  EXPECT_EQ(sent.back(), Json({{"type", "stream-info"}, {"error", "no encoder"}}));
  fail = false;
  Do({{"type", "start-stream"}});
  EXPECT_EQ(started, "0x0 0x0 60 20000");
  EXPECT_EQ(sent.back(), Json::parse(R"({"type":"stream-info","port":47001,"token":"t0k3n","width":1920,"height":1080,"hardware":false})"));
  stream->bytes = 500'000;
  clock->Advance(2000);
  EXPECT_EQ(sent.back(), Json({{"type", "stream-rate"}, {"kbps", 2000}}));
  stream->bytes = 750'000;
  clock->Advance(2000);
  EXPECT_EQ(sent.back(), Json({{"type", "stream-rate"}, {"kbps", 1000}}));
  Do({{"type", "stream-bitrate"}, {"kbps", 9000}});
  Do({{"type", "key-frame"}});
  EXPECT_EQ(stream->calls, (std::vector<std::string>{"SetBitrate 9000", "KeyFrame"}));
  // Ended by itself: the device is told once and the reports stop.
  ended();
  EXPECT_EQ(sent.back(), Json({{"type", "stream-ended"}}));
  const size_t count = sent.size();
  clock->Advance(10'000);
  EXPECT_EQ(sent.size(), count);
  ended();
  EXPECT_EQ(sent.size(), count);
  // A new start stops the running stream.
  Do({{"type", "start-stream"}, {"fps", 30}, {"kbps", 8000}});
  EXPECT_EQ(started, "0x0 0x0 30 8000");
  Do({{"type", "start-stream"}});
  EXPECT_EQ(stream->calls.back(), "Stop");
}

// The extended-monitor mode: the desktop view opens only where an extra display can be made; a
// request makes one of the device's size (scale and rate within their bounds) off the session's
// thread and streams it; the same request again reuses it, another size replaces it; a creation
// overtaken by a newer request or the end of the mode is thrown away; a failure tells the device.
TEST_F(StreamFixture, TheExtendedMonitorIsMadeForTheDeviceStreamedAndRemovedWithTheMode) {
  std::vector<std::function<void()>> tasks;
  n->task = [&](std::function<void()> fn) { tasks.push_back(std::move(fn)); };
  auto runTasks = [&] {
    for (auto all = std::exchange(tasks, {}); auto& t : all) t();
  };
  std::vector<std::string> made, disposed, streams;
  std::string failure;
  n->openExtended = [&](int w, int h, int scale, const std::string& owner, std::string& error) -> std::shared_ptr<ExtendedScreen> {
    made.push_back(std::to_string(w) + "x" + std::to_string(h) + "@" + std::to_string(scale) + " " + owner);
    if (!failure.empty()) {
      error = failure;
      return nullptr;
    }
    auto screen = std::make_shared<ExtendedScreen>();
    screen->width = w;
    screen->height = h;
    screen->target = {1920, 0, w * 100 / scale, h * 100 / scale};
    screen->dispose = [&disposed, w] { disposed.push_back(std::to_string(w)); };
    return screen;
  };
  n->startStream = [&](const MonitorRect& r, int w, int h, int fps, int kbps, std::function<void()>,
                       std::string&) -> std::shared_ptr<ScreenStream> {
    streams.push_back(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
                      std::to_string(r.height) + " " + std::to_string(w) + "x" + std::to_string(h) + " " +
                      std::to_string(fps) + " " + std::to_string(kbps));
    return std::make_shared<FakeStream>();
  };
  desk = std::make_shared<DeviceDesk>(n, [this](const std::string& kind, Json body) {
    body["type"] = kind;
    sent.push_back(body);
  }, [this] { return budget; }, "Phone", "phone-1");
  const Json open{{"type", "open-view"}, {"id", "desktop"}, {"mode", DeviceDesk::ExtendedMode}};
  const Json closed{{"type", "view-closed"}, {"reason", "no-virtual-display"}};
  auto lastReply = [&] {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it)
      if (it->value("type", "") == "extended-monitor") return *it;
    return Json();
  };

  // No extra display can be made here: the mode is refused, and its requests do nothing.
  bool available = false;
  n->extendedAvailable = [&] { return available; };
  Do(open);
  EXPECT_EQ(sent.back(), closed);
  Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}});
  runTasks();
  EXPECT_TRUE(made.empty());

  available = true;
  Do(open);
  ASSERT_EQ(sent.back().value("type", ""), "view-opened");
  // Scale and rate just outside their bounds are pulled in; inside they stay.
  struct Case {
    int scale, kbps;
    const char* made;
    int streamKbps;
  };
  const Case cases[] = {{99, 1999, "1600x900@100 phone-1", 2000},
                        {201, 60'001, "1600x900@200 phone-1", 60'000},
                        {150, 8000, "1600x900@150 phone-1", 8000}};
  for (const auto& c : cases) {
    made.clear();
    streams.clear();
    Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}, {"scale", c.scale}, {"kbps", c.kbps}});
    EXPECT_TRUE(made.empty()) << "made off the session's thread";
    runTasks();
    EXPECT_EQ(made, std::vector<std::string>{c.made});
    EXPECT_EQ(lastReply(), Json({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}}));
    EXPECT_EQ(sent.back().value("type", ""), "stream-info");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0], "1920,0 " + std::to_string(1600 * 100 / std::clamp(c.scale, 100, 200)) + "x" +
                              std::to_string(900 * 100 / std::clamp(c.scale, 100, 200)) + " 0x0 60 " +
                              std::to_string(c.streamKbps));
  }
  EXPECT_EQ(disposed, (std::vector<std::string>{"1600", "1600"})) << "each new scale replaced the display";
  runTasks();

  // The same request again: the same display, streamed anew.
  made.clear();
  streams.clear();
  sent.clear();
  Do({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}, {"scale", 150}});
  runTasks();
  EXPECT_TRUE(made.empty());
  EXPECT_EQ(lastReply(), Json({{"type", "extended-monitor"}, {"width", 1600}, {"height", 900}}));
  EXPECT_EQ(streams.size(), 1u);
  EXPECT_TRUE(desk->Stream().ExtendedOpen());

  // Overtaken: a creation still under way when the mode's display is switched off is removed.
  disposed.clear();
  Do({{"type", "extended-monitor"}, {"width", 1280}, {"height", 720}});
  Do({{"type", "extended-monitor-off"}});
  const size_t count = sent.size();
  runTasks();
  EXPECT_EQ(disposed, (std::vector<std::string>{"1600", "1280"}));
  EXPECT_EQ(sent.size(), count) << "nothing is told of a display nobody waits for";
  EXPECT_FALSE(desk->Stream().ExtendedOpen());

  // A failure goes to the device as its text.
  failure = "busy";
  Do({{"type", "extended-monitor"}, {"width", 1280}, {"height", 720}});
  runTasks();
  EXPECT_EQ(sent.back(), Json({{"type", "extended-monitor"}, {"error", "busy"}}));

  // Leaving the mode removes the display.
  failure.clear();
  disposed.clear();
  Do({{"type", "extended-monitor"}, {"width", 1024}, {"height", 768}});
  runTasks();
  ASSERT_TRUE(desk->Stream().ExtendedOpen());
  Do({{"type", "close-view"}});
  runTasks();
  EXPECT_EQ(disposed, std::vector<std::string>{"1024"});
  EXPECT_FALSE(desk->Stream().ExtendedOpen());
}

}  // namespace
}  // namespace Pylonar::Tests
