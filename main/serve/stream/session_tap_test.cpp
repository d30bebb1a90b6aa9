// The watching tap of a viewer session: its calls reach the session while it runs and nothing
// once it closed, even from a tap the watcher still holds.
#include "main/serve/stream/session_tap.h"

#include <gtest/gtest.h>

namespace Pylonar::Companion {
namespace {

// A tap that wants nothing and ignores what it is sent, since the tests need only an object for
// SessionTap to hold.
struct QuietTap : StreamTap {
  bool WantsMain() override { return false; }
  bool WantsAudio() override { return false; }
  void ForwardFrame(const uint8_t*, size_t, bool, int64_t) override {}
  void SetFormat(int32_t, int32_t, bool, int32_t, int32_t, bool) override {}
  void SetAudioFormat(int32_t) override {}
  void ForwardAudio(std::vector<uint8_t>) override {}
  void SetPointer(const nlohmann::json&, bool) override {}
  void Tick(int64_t, int64_t, int64_t, int64_t) override {}
};

TEST(SessionTap, CallsReachTheSessionOnlyWhileItRuns) {
  StreamNeighbours n;
  StreamTapInfo seen;
  int closed = 0;
  // Copying the info keeps the callbacks in the test's hands after the close, as a watcher could
  // keep them.
  n.openTap = [&](const StreamTapInfo& info) {
    seen = info;
    return std::make_shared<QuietTap>();
  };
  n.closeTap = [&](const std::shared_ptr<StreamTap>&) { ++closed; };
  SessionTap tap(n);
  EXPECT_EQ(tap.Get(), nullptr);

  int urgent = 0, plain = 0;
  int encoder = 0;
  SessionTap::Reach reach;
  // Counts urgent and plain requests apart, to show that the flag passes through unchanged.
  reach.keyRequest = [&](bool now) { ++(now ? urgent : plain); };
  reach.encoder = [&] { return static_cast<void*>(&encoder); };
  reach.fps = [] { return 60; };
  reach.kbps = [] { return 8000; };
  StreamTapInfo info;
  info.owner = "viewer-1";
  tap.Open(info, reach);
  ASSERT_NE(tap.Get(), nullptr);
  EXPECT_EQ(seen.owner, "viewer-1");
  seen.keyRequest(true);
  seen.keyRequest(false);
  EXPECT_EQ(urgent, 1);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(seen.session(), &encoder);
  EXPECT_EQ(seen.currentFps(), 60);
  EXPECT_EQ(seen.currentKbps(), 8000);

  tap.Close();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(tap.Get(), nullptr);
  // These calls now find an empty reach: the urgent count stays at 1, the encoder comes back null
  // and the frame rate 0.
  seen.keyRequest(true);
  EXPECT_EQ(urgent, 1) << "a call after the close reaches nothing";
  EXPECT_EQ(seen.session(), nullptr);
  EXPECT_EQ(seen.currentFps(), 0);
  tap.Close();
  EXPECT_EQ(closed, 1) << "closed once";
}

// With openTap unset, Open returns before it stores the reach, so the empty functions in it are
// never called. Close then finds no tap to hand back.
TEST(SessionTap, WithoutAWatcherNothingOpens) {
  StreamNeighbours n;
  SessionTap tap(n);
  tap.Open({}, {});
  EXPECT_EQ(tap.Get(), nullptr);
  tap.Close();
}

}  // namespace
}  // namespace Pylonar::Companion
