// What the trip's views show: leg progress, knob places, mode bar order, medals, the home
// chooser's entry and the status text.
#include "main/play/time/trip_views.h"

#include <gtest/gtest.h>

namespace Pylonar::Play::Time {
namespace {

TripState At(int64_t meters, int mode = 0, int home = 0) {
  TripState s;
  s.Mode = mode;
  s.Home = home;
  s.Meters = meters;
  s.ModeUntil = 10'000;
  return s;
}

TEST(TripViews, LegFractionFollowsTheCurrentLegAndStaysInside0To1) {
  const int64_t leg0 = TripTables::Legs()[0];
  EXPECT_DOUBLE_EQ(TripViews::LegFraction(At(0)), 0);
  EXPECT_DOUBLE_EQ(TripViews::LegFraction(At(leg0 * 3 / 4)), 0.75);
  // Exactly at a stop the traveller is on the next leg, at its start.
  EXPECT_DOUBLE_EQ(TripViews::LegFraction(At(leg0)), 0);
  EXPECT_EQ(TripViews::FromCity(At(leg0)), 1);
  // A home city shifts the legs: the first leg is the home city's.
  EXPECT_EQ(TripViews::LegLength(At(0, 0, 5)), TripTables::Legs()[5]);
}

TEST(TripViews, KnobsStayInsideTheirTracks) {
  struct Case {
    double fraction, pill, card;
  } cases[] = {{0, 4, 14}, {0.5, 32, 88}, {1, 60, 162}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(TripViews::PillKnobX(100, c.fraction), 100 + c.pill) << c.fraction;
    EXPECT_DOUBLE_EQ(TripViews::CardKnobX(176, c.fraction), c.card) << c.fraction;
  }
  // A card narrower than the knob's range keeps the knob at its left end.
  EXPECT_DOUBLE_EQ(TripViews::CardKnobX(20, 1), 14);
  EXPECT_DOUBLE_EQ(TripViews::PillWidth(TripViews::PillTextMax), 319);
}

TEST(TripViews, ModeBarsListCarryingModesMostFirstWithTiesInTableOrder) {
  TripState s = At(5000);
  TripState::ModeArray m{};
  m[3] = 700;
  m[1] = 900;
  m[7] = 700;
  s.ModeMeters = std::make_shared<const TripState::ModeArray>(m);
  EXPECT_EQ(TripViews::ModeBarOrder(s), (std::vector<int>{1, 3, 7}));
  EXPECT_EQ(TripViews::LongestBar(s), 900);
  EXPECT_TRUE(TripViews::ModeBarOrder(At(0)).empty());
  EXPECT_EQ(TripViews::LongestBar(At(0)), 1);
}

TEST(TripViews, MedalsHomeEntryAndStops) {
  struct {
    int64_t laps;
    int shown;
    int64_t more;
  } medals[] = {{0, 0, 0}, {1, 1, 0}, {12, 12, 0}, {13, 12, 1}, {40, 12, 28}};
  for (const auto& c : medals) {
    EXPECT_EQ(TripViews::MedalsShown(c.laps), c.shown) << c.laps;
    EXPECT_EQ(TripViews::MedalOverflow(c.laps), c.more) << c.laps;
  }
  EXPECT_EQ(TripViews::HomeEntry(At(0, 0, -1)), 0);
  EXPECT_EQ(TripViews::HomeEntry(At(0, 0, 0)), 0);
  EXPECT_EQ(TripViews::HomeEntry(At(0, 0, 7)), 7);
  // Stop 30 is home again and is never reached inside a lap.
  const TripState last = At(TripTables::LoopMeters() - 1);
  EXPECT_EQ(last.Leg(), 29);
  EXPECT_TRUE(TripViews::StopReached(last, 29));
  EXPECT_FALSE(TripViews::StopReached(last, 30));
}

TEST(TripViews, StatusTextSaysTheTimeLeftOrThatTheModeIsOver) {
  const TripState s = At(250, 0);
  const std::string running = TripViews::StatusText(s, 10'000 - 3'600'000);
  EXPECT_NE(running.find("1h 00m"), std::string::npos) << running;
  EXPECT_EQ(running.find(TripViews::TimeText(s, 10'000)), std::string::npos);
  const std::string over = TripViews::StatusText(s, 10'000);
  EXPECT_NE(over.find(TripViews::TimeText(s, 10'000)), std::string::npos) << over;
  EXPECT_NE(over.find("0.2 km / 950 km"), std::string::npos) << over;
  // Without a mode there is no mode name in front.
  EXPECT_EQ(TripViews::StatusText(At(250, -1), 10'000).rfind(TripViews::TimeText(At(250, -1), 10'000), 0), 0u);
}

}  // namespace
}  // namespace Pylonar::Play::Time
