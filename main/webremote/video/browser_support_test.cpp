// The helper's channel words as the desk executes them: each input kind becomes the browser's
// message with its values, the secure-attention token its chord, and anything the desk does
// not serve is dropped rather than run as a browser message of the same name. A window share's
// stream starts window-only, and the window's follower binds every new stream, even one that
// comes back under the handle of the stream it replaced.
#include "main/webremote/video/desk_support.h"

#include <gtest/gtest.h>

#include "testsupport/fake_clock.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

TEST(SupportWords, HelperMessagesBecomeTheDesksOwnOrNothing) {
  struct Case {
    Json helper;
    std::optional<Json> desk;
  };
  const Case cases[] = {
      {{{"type", "key"}, {"code", 65}, {"down", true}}, Json{{"type", "key-code"}, {"code", 65}, {"down", true}}},
      {{{"type", "key"}, {"code", 0x125}}, Json{{"type", "key-code"}, {"code", 0x125}, {"down", false}}},
      {{{"type", "key"}, {"code", "65"}, {"down", true}}, std::nullopt},
      {{{"type", "wheel"}, {"delta", -3}, {"height", true}}, Json{{"type", "wheel"}, {"notches", -3}, {"horizontal", true}}},
      {{{"type", "wheel"}, {"notches", 2}}, std::nullopt},
      {{{"type", "releaseall"}}, Json{{"type", "release-all"}}},
      {{{"type", "typetext"}, {"text", "héllo"}}, Json{{"type", "text"}, {"text", "héllo"}}},
      {{{"type", "typetext"}, {"text", "\x01sas"}}, Json{{"type", "special"}, {"name", "ctrl-alt-del"}}},
      {{{"type", "keyframe"}}, Json{{"type", "key-frame"}}},
      {{{"type", "size"}, {"width", 800}, {"height", 600}}, Json{{"type", "viewport"}, {"width", 800}, {"height", 600}}},
      {{{"type", "end"}, {"reason", "normal"}}, Json{{"type", "bye"}, {"reason", "support"}}},
      {{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.25}, {"y", 1}},
       Json{{"type", "pointer"}, {"kind", "down"}, {"button", "left"}, {"x", 0.25}, {"y", 1}}},
      // The locked pointer of games is not the helper's: a move without a place is not taken.
      {{{"type", "pointer"}, {"kind", "move"}, {"relative", true}, {"dx", 5}}, std::nullopt},
      {{{"type", "pointer"}, {"kind", "move"}, {"button", "left"}, {"x", 0.5}}, std::nullopt},
      // Browser words the helper never sends are not run under the helper's name.
      {{{"type", "text"}, {"text", "abc"}}, std::nullopt},
      {{{"type", "key-code"}, {"code", 65}, {"down", true}}, std::nullopt},
      {{{"type", "special"}, {"name", "alt-f4"}}, std::nullopt},
      // Nor are the browser's stream words: a helper does not restart the stream on another
      // monitor, or pause and resume it onto the monitor of a window share.
      {{{"type", "monitor"}, {"index", 1}}, std::nullopt},
      {{{"type", "video"}, {"paused", true}}, std::nullopt},
      {{{"type", "video"}, {"paused", false}}, std::nullopt},
      {{{"type", "game"}, {"on", true}}, std::nullopt},
      {{{"type", "ink"}, {"x", 0.5}, {"y", 0.5}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = DeskSupport::FromHelper(c.helper);
    if (!c.desk) {
      EXPECT_FALSE(got) << c.helper.dump() << " gave " << got->dump();
      continue;
    }
    ASSERT_TRUE(got) << c.helper.dump();
    EXPECT_EQ(*got, *c.desk) << c.helper.dump();
  }
}

TEST(SupportWindowShare, OnlyAWindowTargetStartsItsStreamWindowOnly) {
  for (const auto& [target, windowOnly] : std::vector<std::pair<std::string, bool>>{
           {"win:42", true}, {"win:", true}, {"screen", false}, {"mon:0", false}, {"", false}, {"xwin:42", false}, {"Win:42", false}})
    EXPECT_EQ(windowOnly, (DeskSupport::StreamFlags(target) & ScreenEncoder::FlagWindowOnly) != 0) << target;
}

// The stream's window requests and its capture's state, as the library keeps them: a stream
// starts with no window taken, and a request is taken at once here.
class WindowStreams final : public ScreenEncoder {
 public:
  std::vector<std::pair<Handle, uint64_t>> asked;
  int32_t state = 0;
  int32_t CaptureWindow(Handle h, uint64_t window) override {
    asked.emplace_back(h, window);
    state = 1;
    return 1;
  }
  int32_t WindowState(Handle) override { return state; }
  Handle Start(int32_t, Video::Size, int32_t, int32_t, int32_t, uint32_t, N::FrameFn, void*, std::string*) override { return nullptr; }
  void Stop(Handle) override {}
  void SetBitrate(Handle, int32_t) override {}
  void SetFps(Handle, int32_t) override {}
  void KeyFrame(Handle) override {}
  void Resize(Handle, Video::Size) override {}
  Video::Size Encoded(Handle) override { return {}; }
  N::Rect Captured(Handle) override { return {}; }
  void OnPointer(Handle, N::PointerFn) override {}
  bool Hardware(Handle) override { return false; }
  std::string CaptureName(Handle) override { return "test"; }
  bool CanHevc() override { return false; }
  int MonitorCount() override { return 1; }
  N::Rect MonitorRect(int) override { return {}; }
};

TEST(SupportWindowShare, EveryNewStreamIsBoundToTheWindowEvenUnderTheOldHandle) {
  Tests::ScopedFakeClock clock;
  auto encoder = std::make_shared<WindowStreams>();
  auto* const first = reinterpret_cast<ScreenEncoder::Handle>(0x10), *const second = reinterpret_cast<ScreenEncoder::Handle>(0x20);
  ScreenEncoder::Handle stream = nullptr;
  std::vector<bool> reports;
  Game::TargetFollower::Events events;
  events.lost = [&](bool lost) { reports.push_back(lost); };
  auto follower = DeskSupport::WindowFollower(
      encoder, [&](const std::function<int32_t(ScreenEncoder::Handle)>& fn) { return stream ? fn(stream) : -1; }, 42, events);
  using Asked = std::vector<std::pair<ScreenEncoder::Handle, uint64_t>>;

  // No stream yet: nothing is asked. The first stream is bound at the next look, once.
  follower->Start();
  EXPECT_TRUE(encoder->asked.empty());
  stream = first;
  clock->Advance(DeskSupport::WindowCheckMs);
  clock->Advance(DeskSupport::WindowCheckMs * 3);
  EXPECT_EQ(Asked({{first, 42}}), encoder->asked);
  EXPECT_EQ(std::vector<bool>{false}, reports);

  // Restarted (paused and resumed, or moved to another monitor), the stream comes back under
  // the same handle with no window taken: it is bound again.
  encoder->state = 0;
  clock->Advance(DeskSupport::WindowCheckMs);
  EXPECT_EQ(Asked({{first, 42}, {first, 42}}), encoder->asked);
  // A new handle is bound too, although its capture's state still reads as taken.
  stream = second;
  clock->Advance(DeskSupport::WindowCheckMs);
  EXPECT_EQ(Asked({{first, 42}, {first, 42}, {second, 42}}), encoder->asked);
  EXPECT_EQ(std::vector<bool>{false}, reports) << "the window was never lost";

  // Stopped, the follower asks nothing more.
  follower->Stop();
  encoder->state = 0;
  clock->Advance(DeskSupport::WindowCheckMs * 2);
  EXPECT_EQ(3u, encoder->asked.size());
}

}  // namespace
}  // namespace Pylonar::Web
