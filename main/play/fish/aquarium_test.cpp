// The aquarium's rules: which kinds it shows, the tank's motion on a fixed clock and the
// visitors' schedule with a scripted generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <set>

#include "main/play/fish/aquarium_events.h"
#include "main/play/fish/aquarium_pick.h"
#include "main/play/fish/aquarium_tank.h"

namespace Pylonar::Play::Fish {
namespace {

// The first kinds of a water and shape from the table.
std::vector<int> KindsOf(bool sea, int n, std::function<bool(const FishKind&)> also = {}) {
  // A table with fewer matches gives fewer than n ids, so tests that index the result rely on the
  // table having enough kinds. An empty also is skipped by the test for it, as calling an empty
  // std::function would throw.
  std::vector<int> ids;
  for (const FishKind& k : FishKinds::All())
    if (k.Sea == sea && (!also || also(k)) && static_cast<int>(ids.size()) < n) ids.push_back(k.Id);
  return ids;
}

FishLog LogOf(const std::vector<int>& ids, int64_t firstAt = 1000) {
  FishLog log;
  // firstAt grows before it is stored, so with the default the ids get 2000, 3000, 4000 and so on.
  // Later ids count as newer and no two share a time, which the order checks need.
  for (int id : ids) log.Entries[id] = FishEntry{1, 10, firstAt += 1000, "", 0};
  return log;
}

TEST(AquariumPick, BandsSizesAndSchools) {
  FishKind k;
  struct Case {
    FishShape shape;
    double max;
    int band;
  } cases[] = {{FishShape::Ray, 300, 2}, {FishShape::Ray, 120, 1}, {FishShape::Shark, 250, 2}, {FishShape::Shark, 249, 0},
               {FishShape::Eel, 400, 1}, {FishShape::Std, 300, 0}};
  for (const Case& c : cases) {
    k.Shape = c.shape;
    k.MaxSize = c.max;
    EXPECT_EQ(AquariumPick::Band(k), c.band) << static_cast<int>(c.shape) << " " << c.max;
  }
  // Each step is checked on both sides, which fixes the lower bounds as inclusive: 19.9 still
  // gives 26 while 20 gives 48. k keeps the Std shape left by the last case above.
  for (auto [max, px] : std::vector<std::pair<double, double>>{{19.9, 26}, {20, 48}, {79, 48}, {80, 72}, {249, 72}, {250, 96}}) {
    k.MaxSize = max;
    EXPECT_EQ(AquariumPick::SizePx(k), px) << max;
  }
  k.Shape = FishShape::Tiny;
  for (int id : {3, 4, 5}) {
    k.Id = id;
    // The ids cover all three remainders: 3 gives a school of 3, 4 gives 4 and 5 gives 5.
    EXPECT_EQ(AquariumPick::School(k), 3 + id % 3);
  }
  k.Shape = FishShape::Round;
  EXPECT_EQ(AquariumPick::School(k), 1);
}

// An id without a kind in the table swims as kind 2.
TEST(AquariumPick, KindsOfIds) {
  EXPECT_EQ(AquariumPick::KindFor(7).Id, 7);
  EXPECT_EQ(AquariumPick::KindFor(100).Id, 100);
  // 0 and 101 lie just outside the ids tried above, so both ends of the fallback are covered.
  EXPECT_EQ(AquariumPick::KindFor(0).Id, 2);
  EXPECT_EQ(AquariumPick::KindFor(101).Id, 2);
}

TEST(AquariumPick, PicksFirstThenRarityThenNewest) {
  const std::vector<int> sea = KindsOf(true, 6), fresh = KindsOf(false, 2);
  std::vector<int> all = sea;
  all.insert(all.end(), fresh.begin(), fresh.end());
  // The fresh-water ids come last and so are the newest, yet none may show up in the sea list.
  FishLog log = LogOf(all);
  // A picked fresh-water kind is not in the sea list; a picked sea kind leads it.
  const auto ids = AquariumPick::Pick(log, {fresh[0], sea[3]}, true, 100);
  ASSERT_EQ(ids.size(), sea.size());
  EXPECT_EQ(ids[0], sea[3]);
  // Starts at 2 because ids[0] is the pick, which leads whatever its rarity. From there each
  // neighbour pair must fall in rarity or, at equal rarity, in first catch time.
  for (size_t i = 2; i < ids.size(); ++i) {
    const FishKind& a = AquariumPick::KindFor(ids[i - 1]);
    const FishKind& b = AquariumPick::KindFor(ids[i]);
    EXPECT_TRUE(a.Rarity > b.Rarity ||
                (a.Rarity == b.Rarity && log.EntryOf(a.Id)->FirstAt > log.EntryOf(b.Id)->FirstAt));
  }
  EXPECT_EQ(AquariumPick::Pick(log, {}, true, 2).size(), 2u);
  EXPECT_TRUE(AquariumPick::Pick(FishLog{}, {}, false, 100).empty());
}

TEST(AquariumPick, SeaMajorityTieOpensFreshWater) {
  const auto sea = KindsOf(true, 4), fresh = KindsOf(false, 4);
  std::vector<int> tie = sea;
  tie.insert(tie.end(), fresh.begin(), fresh.end());
  EXPECT_FALSE(AquariumPick::SeaMajority(LogOf(tie)));
  EXPECT_TRUE(AquariumPick::SeaMajority(LogOf(sea)));
  // An empty log is a tie of 0 to 0, so it falls to fresh water just like 4 to 4.
  EXPECT_FALSE(AquariumPick::SeaMajority(FishLog{}));
}

class TankTest : public ::testing::Test {
 protected:
  Tank tank{0.88};
  // Each test calls this after Sync, so fish get their places, which are fractions of the tank,
  // before the test has set a size.
  void Size() {
    tank.Width = 960;
    tank.Height = 560;
  }
  // On a fresh tank the first Step only records the time, so motion starts with the second one. dt
  // stays below the 0.1 s clamp, so no time is lost to it.
  void Run(double from, double to, double dt = 1.0 / 30) {
    for (double t = from; t <= to; t += dt) tank.Step(t);
  }
  // Returns a copy in swimmer order. Counting in the temporary is fine, but an iterator found in
  // it would dangle.
  std::vector<int> Ids() const {
    std::vector<int> ids;
    for (const auto& s : tank.Swimmers) ids.push_back(s->Kind.Id);
    return ids;
  }
};

TEST_F(TankTest, FirstStepRecordsTimeAndGapsAreClamped) {
  const auto kinds = KindsOf(false, 1, [](const FishKind& k) { return AquariumPick::Band(k) == 0; });
  tank.Sync(kinds, {}, 10, LogOf(kinds), false);
  Size();
  auto& s = *tank.Swimmers[0];
  // Direction and speed are set by hand so that the last check can expect movement to the right,
  // whatever Sync chose.
  s.Dir = 1;
  s.Vx = s.Speed;
  const double x0 = s.X;
  tank.Step(100);
  EXPECT_EQ(s.X, x0);
  tank.Step(99);  // back in time: only records it
  EXPECT_EQ(s.X, x0);
  EXPECT_EQ(tank.LastTime, 99);
  tank.Step(200);  // a long gap moves by 0.1 s at most
  // The gap from 99 to 200 is 101 s, but only 0.1 s of it may count. The bound of 0.01 leaves room
  // for a speed of up to 0.1 tank widths per second.
  EXPECT_LE(std::abs(s.X - x0), 0.1 * 0.1);
  EXPECT_GT(s.X, x0);
}

TEST_F(TankTest, SyncKeepsPicksWithinCapAndNewcomersDropIn) {
  const auto kinds = KindsOf(true, 10);
  FishLog log = LogOf(kinds);
  // The picks stand at places 7 and 8 of the list while the cap is 3, so simply cutting the list
  // would lose them.
  tank.Sync(kinds, {kinds[7], kinds[8]}, 3, log, false);
  ASSERT_EQ(tank.Swimmers.size(), 3u);
  for (int pick : {kinds[7], kinds[8]}) EXPECT_TRUE(std::ranges::count(Ids(), pick)) << pick;
  for (const auto& s : tank.Swimmers) EXPECT_EQ(s->Entry, 0);  // the first sync places fish at once

  // A new catch with animate on drops in from the surface without moving sideways.
  const auto fresh = KindsOf(false, 1);
  // The new list holds none of the sea kinds, so all three earlier fish must go at once and only
  // the newcomer is left.
  tank.Sync(fresh, {}, 3, LogOf(fresh), true);
  ASSERT_EQ(tank.Swimmers.size(), 1u);
  const auto& s = *tank.Swimmers[0];
  EXPECT_EQ(s.Y, 0.02);
  EXPECT_DOUBLE_EQ(s.Entry, 1.2);
  Size();
  const double x0 = s.X;
  // 1.0 s of steps ends inside the 1.2 s drop, so X can be compared exactly. Y grows downwards, so
  // a larger Y means the fish has sunk.
  Run(0, 1.0);
  EXPECT_EQ(s.X, x0);
  EXPECT_GT(s.Y, 0.02);
}

TEST_F(TankTest, SwimmerThatLeavesIsRotatedButPicksStay) {
  const auto kinds = KindsOf(true, 10, [](const FishKind& k) { return AquariumPick::Band(k) != 2; });
  tank.Sync(kinds, {kinds[0], kinds[1]}, 3, LogOf(kinds), false);
  Size();
  // With a cap of 3 and two picks, one swimmer is free to be rotated out.
  auto out = std::ranges::find_if(tank.Swimmers, [&](const auto& s) { return !tank.Picks.count(s->Kind.Id); });
  ASSERT_NE(out, tank.Swimmers.end());
  // The id is copied before stepping, because the iterator may not outlive the swimmer's
  // replacement.
  const int leaving = (*out)->Kind.Id;
  (*out)->X = 5;  // far outside
  // The first step only sets the clock; the second is the one that can notice the fish outside.
  tank.Step(0);
  tank.Step(0.03);
  EXPECT_EQ(tank.Swimmers.size(), 3u);
  const auto ids = Ids();
  EXPECT_FALSE(std::ranges::count(ids, leaving));
  for (int pick : {kinds[0], kinds[1]}) EXPECT_TRUE(std::ranges::count(ids, pick));
  const auto& fresh = *std::ranges::find_if(tank.Swimmers, [&](const auto& s) { return !tank.Picks.count(s->Kind.Id); });
  EXPECT_GT(fresh->Away, 0);  // it waits out the same time away before entering at a side
}

TEST_F(TankTest, FeedingAlertsTheFourNearestAndKeeps24Pellets) {
  auto kinds = KindsOf(true, 6, [](const FishKind& k) { return AquariumPick::Band(k) == 0; });
  const auto far = KindsOf(true, 1, [](const FishKind& k) { return AquariumPick::Band(k) == 2; });
  ASSERT_EQ(far.size(), 1u);
  kinds.push_back(far[0]);
  tank.Sync(kinds, {}, 10, LogOf(kinds), false);
  Size();
  ASSERT_EQ(tank.Swimmers.front()->Band, 2);  // far fish first
  for (size_t i = 0; i < tank.Swimmers.size(); ++i) {
    // The far fish at index 0 sits right on the food, with the others at 0.55 to 0.80. It would be
    // the nearest of all, so its FeedTime of 0 shows that its band is left out and not merely
    // beaten on distance.
    tank.Swimmers[i]->X = 0.5 + 0.05 * static_cast<double>(i);
    tank.Swimmers[i]->Y = 0.5;
  }
  tank.Feed(0.5, 0.5);
  int alerted = 0;
  for (const auto& s : tank.Swimmers) alerted += s->FeedTime > 0;
  EXPECT_EQ(alerted, 4);
  EXPECT_EQ(tank.Swimmers.front()->FeedTime, 0);  // the far fish ignores food
  // The point lies exactly on the far fish, yet a fish of band 0 is returned: nearer bands win.
  EXPECT_EQ(tank.FishAt(tank.Swimmers.front()->X, 0.5, [](const Swimmer&) { return std::pair(1.0, 1.0); })->Band, 0);
  // Six more feeds make seven, with no Step between them to age anything. The pellets stop at 24
  // while each feed keeps its puff.
  for (int i = 1; i < 7; ++i) tank.Feed(0.3, 0.3);
  EXPECT_EQ(tank.Pellets.size(), 24u);
  EXPECT_EQ(tank.Puffs.size(), 7u);
}

TEST_F(TankTest, AlertedFishEatsAndGivesUpWhenNoneIsLeft) {
  const auto kinds = KindsOf(false, 1, [](const FishKind& k) { return AquariumPick::Band(k) == 0; });
  tank.Sync(kinds, {}, 10, LogOf(kinds), false);
  Size();
  auto& s = *tank.Swimmers[0];
  s.X = 0.5;
  // All three depths are set together so that the fish has no other depth to head for when the
  // food arrives.
  s.Y = s.CruiseY = s.HomeY = 0.4;
  tank.Feed(0.52, 0.38);
  // 12 s is enough for the pellets to sink, land and run out their 5 s, so the tank must be empty
  // even if the fish misses some.
  Run(0, 12);
  EXPECT_TRUE(tank.Pellets.empty());  // eaten or gone 5 s after landing
  EXPECT_GT(s.Eaten, 0);
  EXPECT_EQ(s.FeedTime, 0);
}

TEST_F(TankTest, HeldAndDroppingInFishAreNotPushed) {
  const auto kinds = KindsOf(false, 3, [](const FishKind& k) { return AquariumPick::Band(k) == 0; });
  tank.Sync(kinds, {}, 10, LogOf(kinds), false);
  Size();
  // All three fish share one point, the case where pushing apart would show most clearly.
  for (auto& s : tank.Swimmers) s->X = 0.5, s->Y = s->CruiseY = s->HomeY = 0.5;
  tank.Swimmers[0]->Held = true;
  tank.Swimmers[1]->Entry = 1.2;
  tank.Swimmers[1]->CruiseY = 0.5;
  tank.Step(0);
  // 0.05 s is under the step clamp, so the whole of it counts as motion.
  tank.Step(0.05);
  EXPECT_EQ(tank.Swimmers[0]->X, 0.5);
  EXPECT_EQ(tank.Swimmers[0]->Y, 0.5);
  EXPECT_EQ(tank.Swimmers[1]->X, 0.5);
  EXPECT_DOUBLE_EQ(tank.Crowd(), 1.25);
}

TEST_F(TankTest, TenMinutesKeepTheInvariants) {
  auto kinds = KindsOf(true, 14);
  // 14 kinds for 10 places leave spares for the rotation, while one pick has to stay.
  tank.Sync(kinds, {kinds[2]}, 10, LogOf(kinds), false);
  Size();
  std::mt19937 rng(7);
  // 18000 steps at 30 per second make the ten minutes. Feeding comes every 600 steps, or 20 s, and
  // the whale flag is on in every second minute. Taking the time from i avoids adding up rounding
  // errors.
  for (int i = 0; i < 30 * 600; ++i) {
    const double now = i / 30.0;
    if (i % 600 == 0) tank.Feed(std::uniform_real_distribution(0.0, 1.0)(rng), std::uniform_real_distribution(0.13, 0.87)(rng));
    tank.WhalePassing = (i / 1800) % 2 == 1;
    tank.Step(now);
    ASSERT_LE(tank.Swimmers.size(), 10u);
    ASSERT_LE(tank.Pellets.size(), 24u);
    std::set<int> seen;
    for (const auto& s : tank.Swimmers) {
      ASSERT_TRUE(seen.insert(s->Kind.Id).second) << "kind twice at " << now;
      ASSERT_TRUE(std::ranges::count(tank.Kinds, s->Kind.Id));
      // Fish that are away or dropping in are exempt from the depth range: a newcomer starts at
      // 0.02, above the upper limit of 0.13.
      if (s->Away <= 0 && s->Entry <= 0) {
        ASSERT_GE(s->Y, 0.13 - 1e-9) << now;
        ASSERT_LE(s->Y, 0.86 + 1e-9) << now;
      }
    }
  }
}

// Answers the given numbers in order, then 0.5.
struct Script {
  // Shared with each function from Fn, so a test can refill the numbers after the schedule has
  // taken its generator.
  std::shared_ptr<std::deque<double>> values = std::make_shared<std::deque<double>>();
  std::function<double()> Fn() const {
    return [v = values] {
      if (v->empty()) return 0.5;
      const double x = v->front();
      v->pop_front();
      return x;
    };
  }
};

TEST(TankEvents, FirstVisitAfter20sAndGapsOfAtLeast240s) {
  Script script;
  TankEvents events(true, 0.88, script.Fn());
  // Set after the constructor but before the first Tick, which draws the time of the first visit.
  // Later draws find the queue empty and get 0.5.
  script.values->assign({0.0});  // first visit exactly 20 s after the start
  events.Tick(0);
  EXPECT_DOUBLE_EQ(events.NextAt(), 20);
  events.Tick(19.9);
  EXPECT_FALSE(events.Current());
  events.Tick(20);
  ASSERT_TRUE(events.Current());
  const double end = events.Current()->Start + events.Current()->Duration();
  script.values->assign({0.0});
  events.Tick(end + 0.01);
  EXPECT_FALSE(events.Current());
  // The gap counts from the tick that noticed the end, hence the extra 0.01; a draw of 0.0 gives
  // the shortest gap, 240 s.
  EXPECT_NEAR(events.NextAt(), end + 0.01 + 240, 1e-9);
}

TEST(TankEvents, SmallSeaViewAlternatesTurtleAndJelly) {
  TankEvents events(true, 0.88);  // the shared generator
  std::vector<EventKind> seen;
  for (double t = 0; t < 20000; t += 0.5) {
    events.Tick(t);
    // A visit starts at the time of the tick that began it, so this equality records it once.
    // Steps of 0.5 are exact in binary, which makes comparing doubles sound here.
    if (events.Current() && (seen.empty() || events.Current()->Start == t)) seen.push_back(events.Current()->Kind);
  }
  ASSERT_GT(seen.size(), 10u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NE(seen[i], EventKind::Whale);
    if (i) {
      EXPECT_NE(seen[i], seen[i - 1]);
    }
  }
}

TEST(TankEvents, WhalePassesFrom4p5To40p5Seconds) {
  Script script;
  TankEvents events(true, 0.88, script.Fn());
  events.Big = true;
  script.values->assign({0.0, 0.0});  // at 20 s; the first of the three sea kinds
  events.Tick(0);
  EXPECT_FALSE(events.Tick(20));
  ASSERT_EQ(events.Current()->Kind, EventKind::Whale);
  // The visit starts at 20, so the pass runs from 24.5 to 60.5 with both ends included. The times
  // must rise, as one schedule is ticked through them.
  for (auto [t, passing] : std::vector<std::pair<double, bool>>{{24.4, false}, {24.5, true}, {60.5, true}, {60.6, false}})
    EXPECT_EQ(events.Tick(t), passing) << t;
  EXPECT_FALSE(TankEvent::IsSea(EventKind::Duck));
  EXPECT_EQ((TankEvent{EventKind::Leaf}).Duration(), 22);
}

TEST(TankEvents, FreshWaterKindsAndTheirPaths) {
  Script script;
  TankEvents events(false, 0.88, script.Fn());
  // Frog: y draw 0.2, dir draw 0.9 (right to left), seed draw 0.5.
  const TankEvent frog = (script.values->assign({0.2, 0.9, 0.5}), events.Begin(EventKind::Frog, 3));
  EXPECT_DOUBLE_EQ(frog.Y, 0.45 + 0.25 * 0.2);
  EXPECT_EQ(frog.Dir, -1);
  EXPECT_EQ(frog.Seed, 500);
  // The frog has just been, so it may not come twice in a row; the turtle is refused because it
  // belongs to the sea.
  EXPECT_FALSE(events.CanStart(EventKind::Frog));
  EXPECT_TRUE(events.CanStart(EventKind::Duck));
  EXPECT_FALSE(events.CanStart(EventKind::Turtle));
  TankEvents sea(true, 0.88, script.Fn());
  script.values->assign({0.0, 0.0, 0.0});
  EXPECT_EQ(sea.Begin(EventKind::Turtle, 0).Y, 2);  // walks the floor
}

}  // namespace
}  // namespace Pylonar::Play::Fish
