/*
 * Checks the record builders, the monitor layout arithmetic and the queue's ordering, without a
 * session or a FreeRDP connection. The layout tests pass requests through the Make functions or
 * give numbers straight to the Layout functions, then compare the resulting entries. The last test
 * runs two producers against one consumer to exercise the lock.
 */
#include "rdp/input_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

using namespace Pylonar::Rdp;

TEST(InputRecords, KeyUnicodeMouseAndSyncFlags) {
  struct Case {
    RdpInputEvent e;
    uint32_t kind;
    uint16_t flags, code, x, y;
  };
  // The mouse rows show the narrowing: -5 becomes 0, 70000 keeps its low 16 bits and becomes 4464,
  // and the flags 0x12345 lose their top digit. The key rows cover an extended release, a plain
  // press and an extended press.
  Case cases[] = {
      {MakeKey(0x1D, 1, 0), KindKey, 0x8100, 0x1D, 0, 0},
      {MakeKey(0x1E, 0, 1), KindKey, 0x4000, 0x1E, 0, 0},
      {MakeKey(0x1C, 1, 1), KindKey, 0x4100, 0x1C, 0, 0},
      {MakeUnicode(0xAC00, 1), KindUnicode, 0, 0xAC00, 0, 0},
      {MakeUnicode(0xAC00, 0), KindUnicode, 0x8000, 0xAC00, 0, 0},
      {MakeMouse(0x1800, -5, 30, 0), KindMouse, 0x1800, 0, 0, 30},
      {MakeMouse(0x12345, 70000, -1, 1), KindExtendedMouse, 0x2345, 0, static_cast<uint16_t>(70000), 0},
      {MakeSync(0x10003), KindSync, 0x0003, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.kind, c.kind);
    EXPECT_EQ(c.e.flags, c.flags);
    EXPECT_EQ(c.e.code, c.code);
    EXPECT_EQ(c.e.x, c.x);
    EXPECT_EQ(c.e.y, c.y);
  }
}

TEST(DisplayLayout, ResizeEntry) {
  // The odd width is rounded first, then sized: 1920 * 25.4 / 144 is 338.67 and 1080 * 25.4 / 144
  // is 190.5. Both are cut, not rounded, to whole millimetres.
  const LayoutEntry e = LayoutForResize(1921, 1080, 150);
  EXPECT_EQ(e.flags, 1u);
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.width, 1920u);
  EXPECT_EQ(e.height, 1080u);
  EXPECT_EQ(e.desktopScaleFactor, 150u);
  EXPECT_EQ(e.deviceScaleFactor, 140u);
  EXPECT_EQ(e.physicalWidth, 338u);
  EXPECT_EQ(e.physicalHeight, 190u);
  EXPECT_EQ(e.orientation, 0u);
}

// The device factors are tested on both sides of each threshold. The last size would be about
// 113.6 thousand million millimetres, far beyond 32 bits, so it comes back as 0.
TEST(DisplayLayout, ScaleFactorsAndPhysicalSizes) {
  EXPECT_EQ(PhysicalSizeMm(1920, 100), 508u);
  EXPECT_EQ(DeviceScaleFactor(124), 100u);
  EXPECT_EQ(DeviceScaleFactor(125), 140u);
  EXPECT_EQ(DeviceScaleFactor(174), 140u);
  EXPECT_EQ(DeviceScaleFactor(175), 180u);
  EXPECT_EQ(DeviceScaleFactor(0), 100u);
  // A scale of 0 or below never divides by zero nor converts an infinity.
  EXPECT_EQ(PhysicalSizeMm(1920, 0), 0u);
  EXPECT_EQ(PhysicalSizeMm(1920, -100), 0u);
  const LayoutEntry zero = LayoutForResize(1920, 1080, 0);
  EXPECT_EQ(zero.physicalWidth, 0u);
  EXPECT_EQ(zero.physicalHeight, 0u);
  // A huge pixel count at a tiny scale does not overflow the integer.
  EXPECT_EQ(PhysicalSizeMm(0xFFFFFFFFu, 1), 0u);
}

// A scale at or below zero is no scale, for a resize and for a layout alike: no desktop scale
// factor, the smallest device scale factor, no physical size.
TEST(DisplayLayout, ScaleAtOrBelowZeroIsNone) {
  MonitorRecord record{0, 0, 1280, 1024, 1};
  // INT32_MIN matters because a plain cast to unsigned would turn it into 2147483648, a huge
  // positive scale. The sign has to be tested before the conversion.
  for (const int32_t scale : {0, -1, -150, INT32_MIN}) {
    SCOPED_TRACE(scale);
    const RdpInputEvent resize = MakeResize(1920, 1080, scale);
    RdpInputEvent layout;
    ASSERT_TRUE(MakeLayout(1, &record, scale, layout));
    // Both paths run from the request builder to the finished entry, so the scale is checked after
    // it has been stored and read back.
    for (const LayoutEntry& e : {LayoutForResize(resize.width, resize.height, resize.scale),
                                 LayoutForRecord(layout.monitors[0], layout.scale)}) {
      EXPECT_EQ(e.desktopScaleFactor, 0u);
      EXPECT_EQ(e.deviceScaleFactor, 100u);
      EXPECT_EQ(e.physicalWidth, 0u);
      EXPECT_EQ(e.physicalHeight, 0u);
    }
  }
}

TEST(DisplayLayout, LayoutRecordsKeepTheirPrimaryAndPosition) {
  // The primary monitor is the second one here, so a primary flag tied to the first position would
  // fail. The second monitor also has a negative top, and its left edge stays at 1921 although the
  // first width is rounded to 1920.
  MonitorRecord records[2] = {{0, 0, 1921, 1080, 0}, {1921, -100, 1280, 1024, 1}};
  RdpInputEvent e;
  ASSERT_TRUE(MakeLayout(2, records, 100, e));
  EXPECT_EQ(e.kind, KindLayout);
  ASSERT_EQ(e.monitorCount, 2);
  records[0].width = 7;  // the queued copy is the request's own
  const LayoutEntry a = LayoutForRecord(e.monitors[0], e.scale);
  const LayoutEntry b = LayoutForRecord(e.monitors[1], e.scale);
  EXPECT_EQ(a.flags, 0u);
  EXPECT_EQ(a.width, 1920u);
  EXPECT_EQ(b.flags, 1u);
  EXPECT_EQ(b.left, 1921);
  EXPECT_EQ(b.top, -100);
  EXPECT_EQ(b.deviceScaleFactor, 100u);
}

TEST(DisplayLayout, LayoutCountOutsideOneToSixteenFails) {
  // The array really holds 17 records, so the refusal of 17 comes from the limit on the count. The
  // accepted 16 marks its upper edge.
  MonitorRecord records[17] = {};
  RdpInputEvent e;
  EXPECT_FALSE(MakeLayout(0, records, 100, e));
  EXPECT_FALSE(MakeLayout(17, records, 100, e));
  EXPECT_FALSE(MakeLayout(1, nullptr, 100, e));
  EXPECT_TRUE(MakeLayout(16, records, 100, e));
}

TEST(InputQueueOrder, DrainKeepsTheOrderOfEachThread) {
  InputQueue q;
  constexpr int PerThread = 500;
  auto producer = [&q](int base) {
    // The scan code names the producer and the loop index serves as `down`, so only the first key
    // of each thread is a release.
    for (int i = 0; i < PerThread; ++i) ASSERT_TRUE(q.Push(MakeKey(base, 0, i)));
  };
  std::vector<int> seenA, seenB;
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    // Runs on after the stop until the queue is empty. The stop is set only when both producers
    // have been joined, so no record can arrive after the last look at the size.
    while (!stop.load() || q.Size() > 0) {
      // Only the consumer writes to these vectors; the test reads them after joining it, so they
      // need no lock. Nothing is assumed about how the two producers interleave.
      q.Drain([&](RdpInputEvent& e) { (e.code == 1 ? seenA : seenB).push_back(e.flags); });
    }
  });
  std::thread a(producer, 1), b(producer, 2);
  a.join();
  b.join();
  stop = true;
  consumer.join();
  ASSERT_EQ(seenA.size(), static_cast<size_t>(PerThread));
  ASSERT_EQ(seenB.size(), static_cast<size_t>(PerThread));
  // Key i is released for i == 0 and pressed for the others: the first one drained is the release.
  EXPECT_EQ(seenA.front(), 0x8000);
  EXPECT_EQ(seenB.front(), 0x8000);
  bool emptied = false;
  q.Push(MakeSync(1));
  // The consumer has ended, so this drain sees just the one record pushed above.
  q.Drain([](RdpInputEvent&) {}, [&] { emptied = true; });
  EXPECT_TRUE(emptied);
  EXPECT_EQ(q.Size(), 0u);
}
