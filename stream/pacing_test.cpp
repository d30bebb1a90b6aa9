#include "stream/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "stream/stream_sys.h"

namespace Pylonar::Stream {
namespace {

// Nanosecond counter that moves only when the code sleeps.
class FakeStreamClock final : public Sys::StreamClock {
 public:
  int64_t now = 1'000'000'000'000;
  int64_t Counter() override { return now; }
  int64_t Frequency() override { return 1'000'000'000; }
  int64_t TickMs() override { return now / 1'000'000; }
  void SleepMs(int64_t ms) override { now += ms * 1'000'000; }
  void SleepUntil(int64_t counter) override { now = std::max(now, counter); }
  void AdvanceMs(double ms) { now += static_cast<int64_t>(ms * 1'000'000); }
};

class ScopedClock {
 public:
  ScopedClock() { Sys::SetClock(&clock); }
  ~ScopedClock() { Sys::SetClock(nullptr); }
  FakeStreamClock clock;
};

class FakeHost final : public PaceHost {
 public:
  int32_t fps = 60;
  bool slowRepeats = false;
  bool recovery = false;
  bool waitBreak = false;
  bool polling = false;
  int64_t lastRecovery = 0;
  int32_t FrameRate() override { return fps; }
  bool WaitBreak() override { return waitBreak; }
  bool RecoveryPending() override { return recovery; }
  bool AnyRequestPending() override { return recovery; }
  int64_t LastRecoveryRequest() override { return lastRecovery; }
  bool SlowRepeatsAllowed() override { return slowRepeats; }
  bool PollingSource() override { return polling; }
  bool PollPicture(int32_t) override { return false; }
  void OnEarlyPicture() override {}
};

constexpr int64_t T60 = 1'000'000'000 / 60;

// Feeds the pacer a source that refreshes every `intervalMs` and submits one frame per step.
void Frame(Pacer& p, FakeHost& h, FakeStreamClock& c, bool newPicture) {
  if (newPicture) p.RecordPicture(c.now);
  bool fresh = p.HasNewPicture();
  p.Step(h);
  p.RecordSubmission(fresh, c.now);
  p.MarkSubmittedPicture();
}

TEST(Pacing, GridAndLateFrames) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  Frame(p, h, c, false);  // anchors the grid at now
  int64_t start = c.now;
  EXPECT_EQ(p.Deadline(), start + T60);
  Frame(p, h, c, false);  // waits for the next slot
  EXPECT_GE(c.now, start + T60);
  EXPECT_LT(c.now, start + T60 + 1'000'000);
  // A step that begins 40 ms after its slot re-anchors and counts one late frame.
  c.AdvanceMs(40);
  int64_t before = c.now;
  Frame(p, h, c, false);
  EXPECT_EQ(p.Deadline(), before + T60);
  int32_t v[15];
  EXPECT_EQ(p.ReadPace(v, 15), 15);
  EXPECT_EQ(v[8], 1);
  EXPECT_EQ(v[2], 3) << "frames without a new picture";
  EXPECT_EQ(p.ReadPace(v, 15), 15);
  EXPECT_EQ(v[8], 0) << "read-and-reset";
  EXPECT_EQ(v[9], -1);
  EXPECT_EQ(v[12], -1);
}

TEST(Pacing, CatchUpWithinItsBudget) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  // Two slots without a new picture: the screen is not still yet (a still one's first change
  // takes nothing of the budget, TheFirstChangeAfterAStillScreenGoesOutAtOnce).
  for (int i = 0; i < 2; ++i) Frame(p, h, c, false);
  p.ReadPace(nullptr, 0);
  // A new picture 10 ms before the deadline goes out at once.
  c.now = p.Deadline() - 10'000'000;
  p.RecordPicture(c.now - T60);  // a 60 Hz desktop at 60 frames per second
  int64_t at = c.now;
  Frame(p, h, c, true);
  EXPECT_EQ(c.now, at) << "no wait";
  int32_t v[15];
  p.ReadPace(v, 15);
  EXPECT_EQ(v[3], 1);
  EXPECT_NEAR(v[4], 10'000, 1);
  // A second one 12 ms early in the same second is refused: 22 ms > 20 ms.
  c.now = p.Deadline() - 12'000'000;
  p.RecordPicture(c.now - T60);
  at = c.now;
  Frame(p, h, c, true);
  p.ReadPace(v, 15);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[5], 1);
  EXPECT_GE(c.now, at + 11'000'000) << "the frame waited for its slot";
}

TEST(Pacing, NoCatchUpFromAFasterDesktop) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  Frame(p, h, c, false);
  // A 144 Hz desktop: its pictures come every 6.9 ms, under 90 % of the 16.7 ms slot.
  for (int i = 0; i < 10; ++i) {
    p.RecordPicture(c.now);
    c.AdvanceMs(6.94);
    p.RecordPicture(c.now);
    Frame(p, h, c, false);
  }
  int32_t v[15];
  p.ReadPace(v, 15);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[5], 0);
  EXPECT_NEAR(v[10], 6'940'000, 10'000) << "shortest present interval in ns";
}

TEST(Pacing, SlowedRepeatsHoldSlots) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  h.fps = 120;
  h.slowRepeats = true;
  Frame(p, h, c, true);
  int64_t changed = c.now;
  for (int i = 0; i < 12; ++i) Frame(p, h, c, false);
  // Repeats after the change are spaced at 30 per second (33 ms) instead of 8.3 ms, while the
  // change is less than 150 ms old.
  EXPECT_GT(p.HeldTotal(), 0);
  EXPECT_GT(c.now - changed, 12 * 1'000'000'000LL / 120);
  int32_t v[15];
  p.ReadPace(v, 15);
  EXPECT_EQ(v[14], p.HeldTotal());
  // A recovery request in the last 2 seconds stops the holding.
  Pacer q;
  h.lastRecovery = c.now;
  Frame(q, h, c, true);
  int64_t t0 = c.now;
  for (int i = 0; i < 6; ++i) Frame(q, h, c, false);
  EXPECT_EQ(q.HeldTotal(), 0);
  EXPECT_LT(c.now - t0, 7 * 1'000'000'000LL / 120 + 2'000'000);
}

// A source that is not polled is asked for its picture one capture time (plus half a
// millisecond) before the slot, and may wait for it until the slot; the lead follows the
// capture times and keeps a quarter of the slot for the encoder.
TEST(Pacing, CaptureWaitsForItsLeadBeforeTheSlot) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  int64_t t0 = c.now;
  EXPECT_EQ(p.WaitToCapture(h), -1) << "no slot yet: one frame's wait";
  EXPECT_EQ(c.now, t0);
  Frame(p, h, c, true);

  struct Case {
    const char* what;
    int64_t captureMs;  // each of the last 40 capture times
    bool behind;        // the loop comes back 15 ms after its slot began
    int64_t leadUs;     // expected lead
  };
  const Case cases[] = {
      {"steady 4 ms captures", 4, false, 4'500},
      {"a loop that is behind does not wait", 4, true, 4'500},
      {"slow captures stop at three quarters of the slot", 30, false, T60 * 3 / 4 / 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    for (int i = 0; i < 40; ++i) p.RecordCaptureTime(k.captureMs * 1'000'000);
    EXPECT_NEAR(p.CaptureLead(60), k.leadUs * 1000, 1000);
    Frame(p, h, c, true);
    if (k.behind) c.AdvanceMs(15);
    const int64_t before = c.now;
    const int64_t slot = p.Deadline();
    const int32_t wait = p.WaitToCapture(h);
    if (k.behind) {
      EXPECT_EQ(c.now, before);
      EXPECT_EQ(wait, 2) << "up to the slot, rounded up";
    } else {
      EXPECT_LE(c.now, slot - p.CaptureLead(60));
      EXPECT_GT(c.now, slot - p.CaptureLead(60) - 1'000'000);
      EXPECT_EQ(wait, (slot - c.now + 999'999) / 1'000'000);
    }
  }

  // One slow grab moves the average by an eighth of the difference.
  for (int i = 0; i < 200; ++i) p.RecordCaptureTime(4'000'000);
  p.RecordCaptureTime(20'000'000);
  EXPECT_NEAR(p.CaptureLead(60), 6'500'000, 1000);
  p.RecordCaptureTime(0);
  p.RecordCaptureTime(5'000'000'000);
  EXPECT_NEAR(p.CaptureLead(60), 6'500'000, 1000) << "no time and times over a second are not counted";

  // A request (key frame, stop, new size) ends the wait; a polled source is never held.
  Frame(p, h, c, true);
  for (bool polled : {false, true}) {
    h.waitBreak = !polled;
    h.polling = polled;
    const int64_t before = c.now;
    EXPECT_EQ(p.WaitToCapture(h), polled ? -1 : (p.Deadline() - c.now + 999'999) / 1'000'000);
    EXPECT_EQ(c.now, before);
  }
}

// A picture taken at its capture lead is submitted as soon as it is converted, without waiting
// out what is left of the lead's margin: the grid holds and the catch-up budget is not touched.
// A picture that came before the lead (by a microsecond, say) is the catch-up's to decide, as
// before: it goes out early only as a catch-up, within its budget, which moves the grid.
TEST(Pacing, APictureTakenAtItsLeadGoesOutWhenConverted) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  Frame(p, h, c, true);
  for (int i = 0; i < 40; ++i) p.RecordCaptureTime(4'000'000);
  ASSERT_NEAR(p.CaptureLead(60), 4'500'000, 1000);
  Frame(p, h, c, true);
  struct Case {
    const char* what;
    bool led;         // the capture began at its lead, and took tookNs
    int64_t earlyNs;  // else: the picture came this long before the lead window
    int64_t tookNs;
  };
  const Case cases[] = {
      {"a quick capture at its lead", true, 0, 3'800'000},
      {"a capture that used the whole margin", true, 0, 4'499'000},
      {"a picture a microsecond before the lead", false, 1'000, 0},
      {"a picture right after the last submission", false, 8'000'000, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    p.ReadPace(nullptr, 0);  // the counts start again
    const int64_t slot = p.Deadline();
    if (k.led) {
      p.WaitToCapture(h);
      c.now += k.tookNs;
    } else {
      c.now = slot - p.CaptureLead(60) - k.earlyNs;
    }
    const int64_t converted = c.now;
    p.RecordPicture(c.now);
    const bool fresh = p.HasNewPicture();
    p.Step(h);
    p.RecordSubmission(fresh, c.now);
    p.MarkSubmittedPicture();
    int32_t pace[15];
    p.ReadPace(pace, 15);
    EXPECT_EQ(c.now, converted) << "submitted when converted";
    if (k.led) {
      EXPECT_EQ(p.Deadline(), slot + T60) << "the grid holds";
      EXPECT_EQ(pace[3], 0) << "no catch-up";
    } else {
      EXPECT_EQ(pace[3], 1) << "only as a catch-up";
      EXPECT_EQ(p.Deadline(), converted + T60) << "the grid starts again from it";
    }
    Frame(p, h, c, false);  // back on the grid for the next case
  }
}

// After three slots without a new picture the capture does not wait for its lead: the source
// watches for the change at once, and the change goes out as soon as it is taken, also past the
// catch-up budget; after two such slots, and once pictures come again, the lead and the budget
// hold as before.
TEST(Pacing, TheFirstChangeAfterAStillScreenGoesOutAtOnce) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  FakeHost h;
  for (int i = 0; i < 40; ++i) p.RecordCaptureTime(8'000'000);  // a lead of 8.5 ms
  Frame(p, h, c, true);
  for (int still : {2, 3}) {
    SCOPED_TRACE(still);
    for (int i = 0; i < still; ++i) Frame(p, h, c, false);
    EXPECT_EQ(p.StillScreen(), still >= Pacer::StillSlots);
    const int64_t before = c.now;
    const int32_t wait = p.WaitToCapture(h);
    if (still >= Pacer::StillSlots) {
      EXPECT_EQ(c.now, before) << "no wait for the lead";
      EXPECT_EQ(wait, (p.Deadline() - c.now + 999'999) / 1'000'000);
      // The change comes 1 ms into the wait, 15.7 ms before its slot: with the 8.5 ms caught
      // up before it in this second it is past the budget, and goes at once all the same.
      c.AdvanceMs(1);
    } else {
      EXPECT_GT(c.now, before) << "the capture waited for its lead";
    }
    p.RecordPicture(c.now);
    const int64_t at = c.now, slot = p.Deadline();
    Frame(p, h, c, true);
    if (still >= Pacer::StillSlots) EXPECT_EQ(c.now, at);
    else EXPECT_LE(c.now, slot);
  }
  // That change took nothing of the budget, which holds again for the pictures after it.
  int32_t v[15];
  p.ReadPace(v, 15);
  c.now = p.Deadline() - 10'000'000;
  p.RecordPicture(c.now - T60);
  const int64_t at = c.now;
  Frame(p, h, c, true);
  EXPECT_EQ(c.now, at) << "8.5 + 10 ms is within the budget";
  // Outside the lead's 8.5 ms before the slot, where a picture goes out as it comes anyway.
  c.now = p.Deadline() - 9'000'000;
  p.RecordPicture(c.now - T60);
  Frame(p, h, c, true);
  p.ReadPace(v, 15);
  EXPECT_EQ(v[5], 1) << "8.5 + 10 + 9 ms is past it";
}

// A picture after the screen stood still for most of a minute, or one submitted hours after it
// was taken, counts as no interval and no delay (the spans are not overflowed on the way);
// the next short interval counts again.
TEST(Pacing, LongStillScreensCountNoIntervalAndNoDelay) {
  ScopedClock sc;
  auto& c = sc.clock;
  Pacer p;
  p.RecordPicture(c.now);
  c.AdvanceMs(42'801.5);
  p.RecordPicture(c.now);
  c.AdvanceMs(3 * 3'600'000.0);
  p.RecordSubmission(true, c.now);
  p.RecordPresent(c.now, 0, 0);
  int32_t v[15];
  ASSERT_EQ(p.ReadPace(v, 15), 15);
  EXPECT_EQ(v[9], -1) << "no interval";
  EXPECT_EQ(v[12], -1) << "no picture-to-submission delay";
  c.now += T60;
  p.RecordPicture(c.now);
  p.ReadPace(v, 15);
  EXPECT_EQ(v[9], T60);
  StageTimes st;
  st.Add(0, 4 * 3'600 * 1'000'000'000LL, 1'000'000'000);  // hours: beyond the limit, not counted
  int32_t avg[1];
  st.Read(avg, nullptr, 1);
  EXPECT_EQ(avg[0], -1);
}

TEST(StageTimes, AverageMaximumAndLimits) {
  StageTimes st;
  st.AddUs(1, 100);
  st.AddUs(1, 300);
  st.AddUs(1, 20'000'000);  // above 10 s: not counted
  st.Add(2, 2'000'000, 1'000'000'000);
  int32_t avg[5], mx[5];
  EXPECT_EQ(st.Read(avg, mx, 5), 5);
  EXPECT_EQ(avg[1], 200);
  EXPECT_EQ(mx[1], 300);
  EXPECT_EQ(avg[2], 2000);
  EXPECT_EQ(avg[0], -1);
  int32_t one[1] = {7};
  EXPECT_EQ(st.Read(one, nullptr, 1), 5);
  EXPECT_EQ(one[0], -1);
}

}  // namespace
}  // namespace Pylonar::Stream
