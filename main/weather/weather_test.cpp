// Weather readings: parsing, derived values, ages, the switch and the stored copy.
#include "main/weather/weather.h"

#include <gtest/gtest.h>

#include "main/base/prefs.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::Weather {
namespace {

using Json = Wx::Json;

Wx Reading(const char* condition, double a, double b) {
  Json j = {{Wx::ConditionMember, condition}, {Wx::LevelAMember, a}, {Wx::LevelBMember, b}, {Wx::AtMember, 1}};
  return Wx::FromJson(j).value();
}

TEST(Wx, GroupsAndStrength) {
  struct Case {
    const char* code;
    double a, b;
    bool groupA, groupB;
    double strength;
  } cases[] = {
      {Wx::Clear, 1.0, 0, false, false, 0.1},  {Wx::Partly, 1.0, 0, false, false, 0.45},
      {Wx::Cloudy, 1.0, 0, false, false, 0.9}, {Wx::Rain, 0, 0.5, true, false, 0.85},
      {Wx::Sleet, 0, 1, true, true, 0.95},     {Wx::Snow, 0, 1, false, true, 0.8},
      {Wx::Storm, 0, 0, true, false, 1.0},     {Wx::Fog, 1, 1, false, false, 0.7},
  };
  ASSERT_EQ(Wx::Allowed().size(), 8u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Wx w = Reading(c.code, c.a, c.b);
    EXPECT_EQ(w.GroupA(), c.groupA);
    EXPECT_EQ(w.GroupB(), c.groupB);
    EXPECT_EQ(w.AnyGroup(), c.groupA || c.groupB);
    EXPECT_NEAR(w.Strength(), c.strength, 1e-12);
  }
  Wx odd;
  odd.Condition = "unknown";
  odd.LevelA = 1;
  EXPECT_NEAR(odd.Strength(), 0.1, 1e-12);
}

TEST(Wx, FromJson) {
  Tests::ScopedFakeClock clock(1000, 5'000'000);
  EXPECT_FALSE(Wx::FromJson(Json{{Wx::ConditionMember, "hail"}}).has_value());
  EXPECT_FALSE(Wx::FromJson(Json::object()).has_value());
  EXPECT_FALSE(Wx::FromJson(Json::array()).has_value());

  Json j = {{Wx::ConditionMember, Wx::Rain}, {Wx::LevelAMember, 1.5}, {Wx::LevelBMember, -2},
            {Wx::LabelMember, std::string(61, 'x')}, {Wx::AtMember, 123.9}};
  Wx w = Wx::FromJson(j).value();
  EXPECT_EQ(w.LevelA, 1.0);
  EXPECT_EQ(w.LevelB, 0.0);
  EXPECT_EQ(w.Label, std::string(60, 'x'));
  EXPECT_EQ(w.At, 123);

  // Members of the wrong type read like missing ones; a missing time is now.
  Wx m = Wx::FromJson(Json{{Wx::ConditionMember, Wx::Fog}, {Wx::LevelAMember, "1"}, {Wx::LabelMember, 5},
                           {Wx::AtMember, "x"}})
             .value();
  EXPECT_EQ(m.LevelA, 0.0);
  EXPECT_EQ(m.Label, "");
  EXPECT_EQ(m.At, 5'000'000);
  EXPECT_EQ(Wx::FromJson(Json{{Wx::ConditionMember, Wx::Fog}, {Wx::AtMember, 1e30}})->At, INT64_MAX);
  EXPECT_EQ(Wx::FromJson(m.ToJson()).value(), m);
}

TEST(Wx, StoreAgesAndSwitch) {
  Tests::ScopedFakeClock clock(1000, 100'000'000);
  int changes = 0;
  boost::signals2::scoped_connection conn = Wx::Changed().connect([&] { ++changes; });
  EXPECT_EQ(Wx::Last(), nullptr);
  EXPECT_TRUE(Wx::IsStale());
  EXPECT_FALSE(Wx::Current().has_value());

  Wx::Store(Json{{Wx::ConditionMember, "bogus"}});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(Wx::Last(), nullptr);

  Wx::Store(Json{{Wx::ConditionMember, Wx::Snow}, {Wx::LevelBMember, 0.5}, {Wx::AtMember, 100'000'000}});
  EXPECT_EQ(changes, 1);
  ASSERT_NE(Wx::Last(), nullptr);
  EXPECT_EQ(Wx::Current()->Condition, Wx::Snow);
  EXPECT_FALSE(Wx::IsStale());
  EXPECT_EQ(Wx::Load().value(), *Wx::Last());  // the stored copy reads back the same

  clock->SetUnixMs(100'000'000 + 3'299'999);
  EXPECT_FALSE(Wx::IsStale());
  clock->SetUnixMs(100'000'000 + 3'300'000);
  EXPECT_TRUE(Wx::IsStale());
  clock->SetUnixMs(100'000'000 + 7'199'999);
  EXPECT_TRUE(Wx::Current().has_value());
  clock->SetUnixMs(100'000'000 + 7'200'000);
  EXPECT_FALSE(Wx::Current().has_value());

  // The switch: off hides even a fresh reading and stops fetching.
  clock->SetUnixMs(100'000'000);
  const std::function<bool()> wanted = [] { return true; };
  EXPECT_FALSE(Wx::ShouldFetch(nullptr));  // nobody wants it
  EXPECT_FALSE(Wx::ShouldFetch([] { return false; }));
  EXPECT_TRUE(Wx::ShouldFetch(wanted));
  Wx::SetEnabled(false);
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(Wx::Current().has_value());
  EXPECT_FALSE(Wx::ShouldFetch(wanted));
  Wx::SetEnabled(true);
  EXPECT_TRUE(Wx::Current().has_value());
}

TEST(Wx, BadStoredTextLoadsAsNothing) {
  Base::Prefs::SetString(Wx::StoredKey, "{not json");
  EXPECT_FALSE(Wx::Load().has_value());
  Base::Prefs::SetString(Wx::StoredKey, "[1]");
  EXPECT_FALSE(Wx::Load().has_value());
  Base::Prefs::SetString(Wx::StoredKey, "");
  EXPECT_FALSE(Wx::Load().has_value());
}

}  // namespace
}  // namespace Pylonar::Weather
