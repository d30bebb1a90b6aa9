// The fossil table and the dig rules, driven by scripted generators.
#include "main/play/dig/dig_log.h"

#include <gtest/gtest.h>

#include "main/play/bugs/bug_test_random.h"

namespace Pylonar::Play::Fossils {
namespace {

using Bugs::ScriptedRandom;

// Always the first choice: rarity 0, the first kind of a pool, piece or trade pick 0.
struct First final : DigRandom {
  int NextInt(int) override { return 0; }
  double NextDouble() override { return 0; }
};

// A log in which the listed kinds are complete.
DigLog Completed(std::initializer_list<int> ids, DigLog log = {}) {
  auto found = std::make_shared<DigLog::Entries>(*log.Found);
  for (int id : ids) (*found)[id] = DigEntry{(1 << DigKinds::Find(id)->Pieces) - 1, 1, "x"};
  log.Found = std::move(found);
  return log;
}
DigLog AllCompleted() {
  DigLog log;
  for (const DigKind& k : DigKinds::All()) log = Completed({k.Id}, log);
  return log;
}

TEST(DigKinds, TableInvariants) {
  const auto& all = DigKinds::All();
  ASSERT_EQ(all.size(), 60u);
  int pieces = 0, eraPieces[5] = {};
  for (size_t i = 0; i < all.size(); ++i) {
    const DigKind& k = all[i];
    EXPECT_EQ(k.Id, int(i) + 1);
    EXPECT_EQ(k.Era, int(i) / 15 + 1);
    constexpr int PiecesByRarity[5] = {1, 2, 3, 4, 6};
    EXPECT_EQ(k.Pieces, PiecesByRarity[k.Rarity]) << k.Id;
    if (i % 15) {
      EXPECT_GE(k.Rarity, all[i - 1].Rarity) << "ordered by rarity within the era";
    }
    EXPECT_FALSE(k.SourceName().empty()) << k.Id;
    pieces += k.Pieces;
    eraPieces[k.Era] += k.Pieces;
  }
  EXPECT_EQ(pieces, DigKinds::TotalPieces);
  EXPECT_EQ((std::vector<int>{eraPieces[1], eraPieces[2], eraPieces[3], eraPieces[4]}), (std::vector<int>{33, 41, 37, 40}));
  for (int era = 1; era <= 4; ++era)
    for (int rarity = 0; rarity <= 4; ++rarity) {
      int n = 0;
      for (const DigKind& k : all) n += k.Era == era && k.Rarity == rarity;
      EXPECT_GE(n, 1) << era << "/" << rarity;
      if (rarity == 4) {
        EXPECT_EQ(n, 1);
      }
    }
  EXPECT_EQ(DigKinds::StarOf(3).Id, 45);
  for (auto [group, cls] : {std::pair{0, 0}, {5, 0}, {6, 1}, {8, 1}, {9, 2}, {11, 2}}) EXPECT_EQ(DigKinds::ClassOf(group), cls);
  EXPECT_EQ(DigKinds::ClassName(2), DigKinds::EraName(4));
  EXPECT_EQ(DigKinds::Find(0), nullptr);
  EXPECT_EQ(DigKinds::Find(61), nullptr);
}

TEST(DigLog, QueriesOfANewLogAndOfEras) {
  const DigLog log;
  EXPECT_EQ(log.MinutesToDig(), 5);
  EXPECT_EQ(log.NextEra(), 1);
  EXPECT_EQ(log.UnlockedEras(), std::vector<int>{1});
  EXPECT_EQ(log.CountKinds() + log.SumKinds() + log.MilestonesReached(), 0);

  // Eight complete kinds unlock era 2; a chosen era that is locked falls back to the
  // automatic choice, the era with the smallest share found.
  DigLog eight = Completed({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(eight.UnlockedEras(), (std::vector<int>{1, 2}));
  EXPECT_EQ(eight.MilestonesReached(), 1);
  eight.Era = 3;
  EXPECT_EQ(eight.NextEra(), 2);
  eight.Era = 1;
  EXPECT_EQ(eight.NextEra(), 1);
  // Equal shares (nothing of eras 1 and 2 found, eight later fossils complete): the earlier era.
  DigLog even = Completed({31, 32, 33, 34, 35, 36, 37, 38});
  EXPECT_EQ(even.UnlockedEras(), (std::vector<int>{1, 2}));
  EXPECT_EQ(even.NextEra(), 1);
  // Loose pieces of unfinished fossils.
  DigLog loose = Completed({1});
  auto more = std::make_shared<DigLog::Entries>(*loose.Found);
  (*more)[15] = DigEntry{0b101, 1, ""};
  loose.Found = more;
  EXPECT_EQ(loose.SumKinds(), 2);
  EXPECT_EQ(loose.CountKinds(), 1);
}

TEST(DigRoll, KindWeights) {
  struct Case {
    int id, hour, month;
    double weight;
  } cases[] = {{1, 12, 4, 1}, {18, 12, 4, 3}, {18, 12, 7, 0.5}, {8, 22, 1, 3}, {8, 4, 1, 3}, {8, 5, 1, 1},
               {51, 12, 1, 3}, {51, 12, 12, 3}, {51, 20, 6, 0.5}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(DigRoll::Weight(*DigKinds::Find(c.id), c.hour, c.month), c.weight) << c.id;
}

TEST(DigRoll, CreditCostsCapAndBankedMinutes) {
  First rng;
  auto [four, none] = DigRoll::Credit(rng, {}, 4, 12, 4, 20240307, "", 1);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(four.Minutes, 4);
  EXPECT_EQ(four.Day, 20240307);
  auto [first, finds] = DigRoll::Credit(rng, four, 1, 12, 4, 20240307, "desk", 7);
  EXPECT_EQ(first.Digs, 1);
  EXPECT_EQ(first.Minutes, 0);
  EXPECT_EQ(first.MinutesToDig(), 30);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_EQ(finds[0].Kind->Id, 1);
  EXPECT_TRUE(finds[0].NewKind && finds[0].Completed);
  EXPECT_EQ(first.EntryOf(1)->Source, "desk");

  // A huge credit digs eight times that day and drops the rest; the capped day takes nothing.
  auto [capped, many] = DigRoll::Credit(rng, first, INT64_MAX, 12, 4, 20240307, "", 8);
  EXPECT_EQ(capped.Today, 8);
  EXPECT_EQ(capped.Digs, 8);
  EXPECT_EQ(capped.Minutes, 0);
  EXPECT_GE(many.size(), 7u);
  auto [same, nothing] = DigRoll::Credit(rng, capped, 90, 12, 4, 20240307, "", 9);
  EXPECT_TRUE(nothing.empty());
  EXPECT_TRUE(same.SameAs(capped));
  // The next day starts over; negative minutes bank nothing but banked ones still pay.
  DigLog banked = capped;
  banked.Minutes = 30;
  auto [next, one] = DigRoll::Credit(rng, banked, -5, 12, 4, 20240308, "", 10);
  EXPECT_EQ(next.Today, 1);
  EXPECT_EQ(next.Minutes, 0);
  EXPECT_FALSE(next.DailyDone);
}

TEST(DigRoll, FreeDigOncePerDay) {
  First rng;
  auto [a, fa] = DigRoll::DailyDig(rng, {}, 9, 4, 20240307, "", 1);
  EXPECT_EQ(fa.size(), 1u);
  EXPECT_TRUE(a.DailyDone);
  EXPECT_EQ(a.Today, 1);
  EXPECT_EQ(a.Minutes, 0) << "no minutes are spent";
  auto [b, fb] = DigRoll::DailyDig(rng, a, 9, 4, 20240307, "", 2);
  EXPECT_TRUE(fb.empty());
  EXPECT_EQ(b.Digs, 1);
  DigLog capped;
  capped.Day = 20240307;
  capped.Today = 8;
  auto [c, fc] = DigRoll::DailyDig(rng, capped, 9, 4, 20240307, "", 3);
  EXPECT_TRUE(fc.empty());
  EXPECT_TRUE(c.DailyDone);
  EXPECT_EQ(c.Digs, 0);
}

TEST(DigRoll, RarityPity) {
  // Seven common digs in a row: the next pick is among rarities 2..4 (0.0 gives rarity 2).
  DigLog rare;
  rare.SinceRare = 7;
  ScriptedRandom r1{0.0, 0.0, 2};
  auto [a, fa] = DigRoll::Dig(r1, rare, 12, 4, "", 1);
  EXPECT_EQ(fa[0].Kind->Id, 11);
  EXPECT_EQ(fa[0].Piece, 2);
  EXPECT_EQ(a.SinceRare, 0);
  EXPECT_EQ(a.SinceTop, 1);
  // Thirty-nine digs below the top: rarity 4 without drawing for it.
  DigLog top;
  top.SinceTop = 39;
  top.SinceRare = 3;
  ScriptedRandom r2{0.0, 5};
  auto [b, fb] = DigRoll::Dig(r2, top, 12, 4, "", 1);
  EXPECT_EQ(fb[0].Kind->Id, 15);
  EXPECT_EQ(b.SinceTop, 0);
  EXPECT_EQ(b.SinceRare, 0);
  EXPECT_EQ(r2.Left(), 0u);
  // A plain rarity roll: 0.31 of the weights 30/26/22/14/8 is rarity 1; the weights of the era's
  // rarity-1 kinds at noon in April are equal, so 0.6 of four is the third.
  ScriptedRandom r3{0.31, 0.6, 1};
  auto [c, fc] = DigRoll::Dig(r3, {}, 12, 4, "", 1);
  EXPECT_EQ(fc[0].Kind->Id, 9);
  EXPECT_EQ(c.SinceRare, 1);
}

TEST(DigRoll, DuplicatesBecomeSparesAndSparesTrade) {
  // A duplicate of a complete kind is a spare.
  ScriptedRandom r1{0.0, 0.0, 0};
  auto [a, fa] = DigRoll::Dig(r1, Completed({1}), 12, 4, "", 1);
  ASSERT_EQ(fa.size(), 1u);
  EXPECT_TRUE(fa[0].Duplicate);
  EXPECT_FALSE(fa[0].Completed);
  EXPECT_EQ(a.Spare, 1);

  // With two spares before, the duplicate makes three: one traded piece of the rarest
  // incomplete kind of the open eras, a new kind.
  DigLog two = Completed({1});
  two.Spare = 2;
  ScriptedRandom r2{0.0, 0.0, 0, 3};
  auto [b, fb] = DigRoll::Dig(r2, two, 12, 4, "", 1);
  ASSERT_EQ(fb.size(), 2u);
  EXPECT_TRUE(fb[1].Traded && fb[1].NewKind);
  EXPECT_EQ(fb[1].Kind->Id, 15);
  EXPECT_EQ(fb[1].Piece, 3);
  EXPECT_EQ(b.Spare, 0);
  EXPECT_EQ(b.Spent, 3);

  // Six spares and a new piece: two trades, the second into the fossil the first began.
  DigLog six;
  six.Spare = 6;
  ScriptedRandom r3{0.0, 0.0, 0, 0, 0};
  auto [c, fc] = DigRoll::Dig(r3, six, 12, 4, "", 1);
  ASSERT_EQ(fc.size(), 3u);
  EXPECT_EQ(fc[1].Kind->Id, 15);
  EXPECT_TRUE(fc[1].NewKind);
  EXPECT_EQ(fc[2].Kind->Id, 15);
  EXPECT_FALSE(fc[2].NewKind);
  EXPECT_EQ(fc[2].Piece, 1) << "uniform among the pieces still missing";
  EXPECT_EQ(c.PiecesOf(15), 2);
  EXPECT_EQ(c.Spare, 0);

  // Two eras open and both stars missing: a begun star is preferred over the first in table
  // order, and the trade that finishes a fossil says so.
  DigLog open = Completed({1, 2, 3, 4, 5, 6, 7, 8, 16});
  auto found = std::make_shared<DigLog::Entries>(*open.Found);
  (*found)[30] = DigEntry{0b011111, 1, ""};
  open.Found = found;
  open.Spare = 2;
  ScriptedRandom r4{0.0, 0.0, 0, 0};
  auto [d, fd] = DigRoll::Dig(r4, open, 12, 4, "", 1);
  ASSERT_EQ(fd.size(), 2u);
  EXPECT_TRUE(fd[0].Duplicate);
  EXPECT_EQ(fd[1].Kind->Id, 30);
  EXPECT_TRUE(fd[1].Completed);
}

TEST(DigRoll, BonusFindsAfterTheWholeCollection) {
  DigLog all = AllCompleted();
  all.Spare = 9;
  ScriptedRandom rng{0.0, 0.0, 0};
  auto [log, finds] = DigRoll::Dig(rng, all, 12, 4, "", 1);
  ASSERT_EQ(finds.size(), 3u);
  EXPECT_TRUE(finds[0].Duplicate);
  EXPECT_TRUE(finds[1].Bonus && finds[2].Bonus);
  EXPECT_EQ(finds[1].Kind->Id, 15);
  EXPECT_EQ(finds[2].Kind->Id, 30);
  EXPECT_EQ(finds[1].Piece, -1);
  EXPECT_EQ(log.Spare, 0);
  EXPECT_EQ(log.Spent, 10);
  EXPECT_EQ(*log.Bonus, (DigLog::Kinds{15, 30}));
  EXPECT_TRUE(all.Bonus->empty()) << "the old log is unchanged";
}

}  // namespace
}  // namespace Pylonar::Play::Fossils
