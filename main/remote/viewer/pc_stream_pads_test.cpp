// The gamepad poller against SDL's virtual game controller (a real pad as SDL sees it): state
// on change only, the host's reader takes the messages, gone messages, resync, the once-only
// first-pad call, rumble with its clamps and deadlines on a fake clock.
#include "main/remote/viewer/pc_stream_pads.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "main/serve/input/virtual_pads.h"
#include "main/serve/stream/stream_protocol.h"
#include "main/remote/viewer/virtual_pad_test.h"
#include "testsupport/events.h"
#include "testsupport/helpers.h"

namespace Pylonar::Companion {
namespace {

namespace P = StreamProtocol;
using Json = nlohmann::json;

TEST(StreamPadRules, RumbleTimesAndStrengthsAreClamped) {
  EXPECT_EQ(PcStreamPads::ClampRumbleMs(0), 1500);
  EXPECT_EQ(PcStreamPads::ClampRumbleMs(-5), 1500);
  EXPECT_EQ(PcStreamPads::ClampRumbleMs(20), 50);
  EXPECT_EQ(PcStreamPads::ClampRumbleMs(700), 700);
  EXPECT_EQ(PcStreamPads::ClampRumbleMs(9000), 5000);
  EXPECT_EQ(PcStreamPads::Strength(0.5), 32767);
  EXPECT_EQ(PcStreamPads::Strength(2), 65535);
  EXPECT_EQ(PcStreamPads::Strength(-1), 0);
  EXPECT_EQ(PcStreamPads::Strength(std::numeric_limits<double>::quiet_NaN()), 0);
}

// The poller over one virtual pad, on a fake clock.
class VirtualPadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!pad_.Attach(&why)) GTEST_SKIP() << why;
    pads_ = std::make_unique<PcStreamPads>([this] { return now_.load(); });
    // Asked at the start of every pass, after the pass before it has been counted: each ask
    // looks again at what the passes so far have done.
    pads_->IsActive = [this] {
      passes_.Add();
      return active_.load();
    };
    pads_->OnPadMessage = [this](const Json& m) {
      {
        std::lock_guard<std::mutex> hold(m_);
        sent_.push_back(m);
      }
      told_.Add();
    };
    pads_->OnFirstPad = [this] { ++firstPads_; };
  }
  void TearDown() override { pads_.reset(); }
  size_t Sent() {
    std::lock_guard<std::mutex> hold(m_);
    return sent_.size();
  }
  Json Last() {
    std::lock_guard<std::mutex> hold(m_);
    return sent_.empty() ? Json() : sent_.back();
  }
  std::vector<std::pair<uint16_t, uint16_t>> Motors() { return pad_.Motors(); }
  // Waits for n more passes of the poller.
  void Passes(int n) {
    const int until = pads_->Polls() + n;
    ASSERT_TRUE(passes_.WaitUntil([&] { return pads_->Polls() >= until; }, 5000));
  }

  Tests::VirtualPad pad_;
  std::atomic<int64_t> now_{1'000'000};
  std::atomic<bool> active_{false};
  std::atomic<int> firstPads_{0};
  Pylonar::Tests::EventCount told_;  // raised after each message the poller sends
  Pylonar::Tests::EventCount passes_;  // raised as each pass of the poller begins
  std::unique_ptr<PcStreamPads> pads_;
  std::mutex m_;
  std::vector<Json> sent_;
};

TEST_F(VirtualPadTest, StateGoesOnChangeOnlyAndTheHostReadsIt) {
  ASSERT_TRUE(passes_.WaitUntil([&] { return pads_->Connected(0); }, 5000)) << "found at the first scan";
  Passes(3);
  EXPECT_EQ(Sent(), 0u) << "nothing while the stream window is not in front";
  EXPECT_EQ(firstPads_, 0);
  active_ = true;
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == 1; }, 5000));
  Json m = Last();
  EXPECT_EQ(m.value(P::Type, ""), P::Gamepad);
  EXPECT_EQ(m.value(ViewerPads::PadKey, -1), 0);
  EXPECT_NE(m.value(ViewerPads::KindKey, ""), ViewerPads::Ds4Kind) << "the PC makes an Xbox 360 pad";
  EXPECT_EQ(firstPads_, 1);
  // A press and a stick: one message with the PC's bits and the stick pointing up the PC's way.
  pad_.Button(SDL_CONTROLLER_BUTTON_A, true);
  pad_.Axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
  pad_.Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  ASSERT_TRUE(told_.WaitUntil([&] { return ViewerPads::ReportOf(Last()).ly == -32767; }, 5000));
  const PadReport r = ViewerPads::ReportOf(Last());
  EXPECT_EQ(r.buttons, 0x1000);
  EXPECT_EQ(r.rightTrigger, 255);
  EXPECT_EQ(r.lx, 0);
  const size_t n = Sent();
  const int64_t seq = Last().value(P::Sequence, 0);
  Passes(5);
  EXPECT_EQ(Sent(), n) << "an unchanged pad sends nothing";
  // Resync: the full state once more, with a newer sequence.
  pads_->Resync();
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == n + 1; }, 5000));
  EXPECT_GT(Last().value(P::Sequence, 0), seq);
  EXPECT_EQ(ViewerPads::ReportOf(Last()), r);
  // Forwarding off: gone; on again: the state, and no second first-pad call.
  active_ = false;
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == n + 2; }, 5000));
  EXPECT_TRUE(Last().value(ViewerPads::ReleaseKey, false));
  active_ = true;
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == n + 3; }, 5000));
  EXPECT_EQ(firstPads_, 1);
  // Unplugged: gone at its next poll.
  pad_.Detach();
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == n + 4; }, 5000));
  EXPECT_TRUE(Last().value(ViewerPads::ReleaseKey, false));
  EXPECT_FALSE(pads_->Connected(0));
}

TEST_F(VirtualPadTest, RumbleRunsUntilItsClampedDeadline) {
  ASSERT_TRUE(passes_.WaitUntil([&] { return pads_->Connected(0); }, 5000));
  const int64_t t0 = now_;
  pads_->Rumble(0, 0.5, 2.0, 0);
  EXPECT_EQ(pads_->RumbleDeadline(0), t0 + 1500);
  ASSERT_TRUE(passes_.WaitUntil([&] { return !Motors().empty(); }, 5000));
  EXPECT_EQ(Motors().back(), std::make_pair(uint16_t{32767}, uint16_t{65535}));
  now_ += 1499;
  Passes(3);
  EXPECT_EQ(Motors().size(), 1u) << "still running";
  now_ += 2;
  ASSERT_TRUE(passes_.WaitUntil([&] { return Motors().size() == 2; }, 5000));
  EXPECT_EQ(Motors().back(), std::make_pair(uint16_t{0}, uint16_t{0}));
  EXPECT_EQ(pads_->RumbleDeadline(0), 0);
  // Short and long requests are clamped; both strengths 0 (or not numbers) stop at once.
  pads_->Rumble(0, 1, 0, 20);
  EXPECT_EQ(pads_->RumbleDeadline(0), now_ + 50);
  pads_->Rumble(0, 1, 0, 9000);
  EXPECT_EQ(pads_->RumbleDeadline(0), now_ + 5000);
  pads_->Rumble(0, std::nan(""), 0, 9000);
  EXPECT_EQ(pads_->RumbleDeadline(0), 0);
  ASSERT_TRUE(passes_.WaitUntil([&] { return Motors().back() == std::make_pair(uint16_t{0}, uint16_t{0}); }, 5000));
  // No pad there, or no such pad: nothing changes.
  const size_t motors = Motors().size();
  pads_->Rumble(1, 1, 1, 100);
  pads_->Rumble(4, 1, 1, 100);
  pads_->Rumble(-1, 1, 1, 100);
  Passes(3);
  EXPECT_EQ(pads_->RumbleDeadline(1), 0);
  EXPECT_EQ(Motors().size(), motors);
}

TEST_F(VirtualPadTest, DisposingSendsGoneForAnnouncedPads) {
  active_ = true;
  ASSERT_TRUE(told_.WaitUntil([&] { return Sent() == 1; }, 5000));
  pads_->Dispose();
  ASSERT_EQ(Sent(), 2u);
  EXPECT_TRUE(Last().value(ViewerPads::ReleaseKey, false));
}

}  // namespace
}  // namespace Pylonar::Companion
