#include <gtest/gtest.h>

#include "main/cloud/hub/hub_backoff.h"

namespace Pylonar::Cloud {
namespace {

// Waits of consecutive failures without network changes, at both ends of the jitter.
TEST(HubBackoff, DoublesToThirtySecondsThenWaitsAMinuteFromTheSixthFailure) {
  struct Row {
    int64_t low, high;
    int report;
  };
  const Row rows[] = {{1600, 2000, -1},   {3200, 4000, -1},   {6400, 8000, -1},   {12800, 16000, -1},
                      {24000, 30000, -1}, {48000, 60000, 5},  {48000, 60000, -1}, {48000, 60000, -1}};
  HubBackoff low, high;
  for (const Row& r : rows) {
    EXPECT_EQ(low.Next(0.0, 0), r.low);
    EXPECT_EQ(high.Next(0.999999, 0), r.high - 1);
    EXPECT_EQ(low.ReportCount(), r.report);
    low.AfterWait(false);
    high.AfterWait(false);
  }
}

TEST(HubBackoff, AStableConnectionWaitsOneToFifteenSecondsAndStartsAgain) {
  HubBackoff b;
  for (int i = 0; i < 3; ++i) {
    b.Next(0.5, 0);
    b.AfterWait(false);
  }
  b.NoteUptime(119'999);  // not stable: the back-off goes on
  EXPECT_EQ(b.Next(0.0, 0), 12800);
  EXPECT_EQ(b.failures, 4);
  b.AfterWait(false);
  b.NoteUptime(120'000);
  EXPECT_EQ(b.Next(0.0, 0), 1000);
  EXPECT_EQ(b.failures, 1);
  b.AfterWait(false);
  b.NoteUptime(500'000);
  EXPECT_EQ(b.Next(0.0, 13'999), 14'999);
  // The next failure after the stable wait uses the back-off from its start.
  b.AfterWait(false);
  EXPECT_EQ(b.Next(0.0, 0), 3200);
}

TEST(HubBackoff, ANetworkChangeStartsTheCountAgain) {
  HubBackoff b;
  for (int i = 0; i < 6; ++i) {
    b.Next(0.0, 0);
    b.AfterWait(false);
  }
  b.AfterWait(true);
  EXPECT_EQ(b.failures, 0);
  EXPECT_EQ(b.Next(0.0, 0), 1600);
}

}  // namespace
}  // namespace Pylonar::Cloud
