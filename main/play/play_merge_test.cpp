// Merging two saves of a play game.
#include "main/play/play_merge.h"

#include <gtest/gtest.h>

namespace Pylonar::Play {
namespace {

using Json = PlayMerge::Json;

// Checks Merge through its public interface with small saves written as JSON text, looking at both
// the merged save and the change flag. J parses the text into ordered_json, whose objects compare
// equal only with their members in the same order. Expected maps therefore list the local ids
// first and the ids only the remote has after them. Later cases within a test assign to the same
// merged and changed through std::tie.
Json J(const char* text) { return Json::parse(text); }

TEST(PlayMerge, MapEntries) {
  // Entries only in the account's save join without a change; entries only here are a change.
  auto [merged, changed] = PlayMerge::Merge(PlayMerge::BugGame, J(R"({"bugs":{"a":{"bestSize":1}}})"),
                                            J(R"({"bugs":{"a":{"bestSize":1},"b":{"bestSize":2}}})"));
  EXPECT_FALSE(changed);
  EXPECT_EQ(merged["bugs"], J(R"({"a":{"bestSize":1},"b":{"bestSize":2}})"));

  std::tie(merged, changed) =
      PlayMerge::Merge(PlayMerge::BugGame, J(R"({"bugs":{"c":{"bestSize":1}}})"), J(R"({"bugs":{}})"));
  EXPECT_TRUE(changed);
  EXPECT_TRUE(merged["bugs"].contains("c"));

  // Number fields take the larger side each.
  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::FossilGame, J(R"({"fossils":{"x":{"bestGrade":2.5}}})"),
                                               J(R"({"fossils":{"x":{"bestGrade":7}}})"));
  // The larger grade came from the account's save, so there is nothing to upload.
  EXPECT_FALSE(changed);
  EXPECT_EQ(merged["fossils"]["x"]["bestGrade"], 7);
  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::FossilGame, J(R"({"fossils":{"x":{"bestGrade":9}}})"),
                                               J(R"({"fossils":{"x":{"bestGrade":7}}})"));
  EXPECT_TRUE(changed);
  EXPECT_EQ(merged["fossils"]["x"]["bestGrade"], 9);
}

TEST(PlayMerge, FlagsAndFirstTimes) {
  struct Case {
    int64_t local, remote, merged;
    bool changed;
  } flags[] = {{5, 3, 7, true}, {1, 3, 3, false}, {0, 0, 0, false}};
  // 5 has bits 4 and 1, 3 has bits 2 and 1: together they make 7, and bit 4 is missing remotely,
  // so it is a change. 1 lies wholly within 3, so that row is none.
  for (const Case& c : flags) {
    Json l = Json::object(), r = Json::object();
    l["fish"]["f"]["variants"] = c.local;
    r["fish"]["f"]["variants"] = c.remote;
    // Equal levels keep the level step from raising the flag, leaving the variants as its only
    // source.
    l["level"] = r["level"] = 1;
    auto [merged, changed] = PlayMerge::Merge(PlayMerge::FishGame, l, r);
    EXPECT_EQ(merged["fish"]["f"]["variants"], c.merged) << c.local << " " << c.remote;
    EXPECT_EQ(changed, c.changed) << c.local << " " << c.remote;
  }

  Json local = J(R"({"bugs":{"a":{"firstAt":0,"firstWhere":"here"},"b":{"firstAt":900,"firstWhere":"here"}}})");
  Json remote = J(R"({"bugs":{"a":{"firstAt":1200,"firstWhere":"there"},"b":{"firstAt":1200,"firstWhere":"there"}}})");
  auto [merged, changed] = PlayMerge::Merge(PlayMerge::BugGame, local, remote);
  // Local time 0 means unset, so the remote time and place are taken together. Entry b keeps its
  // own pair because 900 is earlier than 1200.
  EXPECT_EQ(merged["bugs"]["a"], J(R"({"firstAt":1200,"firstWhere":"there"})"));
  EXPECT_EQ(merged["bugs"]["b"], J(R"({"firstAt":900,"firstWhere":"here"})"));
  EXPECT_FALSE(changed);
}

TEST(PlayMerge, CountersTimesAndLevels) {
  Json local = J(R"({"counts":{"a":5,"b":1},"daily":{"n":1},"dailyAt":100,"other":"kept"})");
  Json remote = J(R"({"counts":{"a":3,"c":9},"daily":{"n":2},"dailyAt":200})");
  auto [merged, changed] = PlayMerge::Merge(PlayMerge::BugGame, local, remote);
  // Local 5 beats 3, b exists only locally, and c joins from the remote at the end.
  EXPECT_EQ(merged["counts"], J(R"({"a":5,"b":1,"c":9})"));
  // The remote day is newer, 200 against 100, so its object replaces the local one along with its
  // time.
  EXPECT_EQ(merged["daily"], J(R"({"n":2})"));
  EXPECT_EQ(merged["dailyAt"], 200);
  // No step handles this member; it survives because the result starts as a copy of the local
  // save.
  EXPECT_EQ(merged["other"], "kept");
  EXPECT_TRUE(changed);  // counters a and b

  // A strictly newer local day keeps the local sub-object and is a change.
  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::BugGame, J(R"({"daily":{"n":1},"dailyAt":300})"),
                                               J(R"({"daily":{"n":2},"dailyAt":200})"));
  EXPECT_EQ(merged["daily"], J(R"({"n":1})"));
  EXPECT_TRUE(changed);

  // Damaged members read as 0 or as empty objects and never fail the merge.
  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::FossilGame, J(R"({"counts":"x","level":"high"})"),
                                               J(R"({"counts":{"a":1.9},"level":4.7})"));
  // The local text "x" reads as an empty object and "high" as 0, so the remote values win, cut to
  // whole numbers: 1.9 to 1 and 4.7 to 4.
  EXPECT_EQ(merged["counts"]["a"], 1);
  EXPECT_EQ(merged["level"], 4);
  EXPECT_FALSE(changed);

  // A higher local level is progress the account lacks.
  std::tie(merged, changed) =
      PlayMerge::Merge(PlayMerge::FossilGame, J(R"({"level":6})"), J(R"({"level":4})"));
  EXPECT_EQ(merged["level"], 6);
  EXPECT_TRUE(changed);
}

TEST(PlayMerge, TotalsAndSets) {
  auto [merged, changed] = PlayMerge::Merge(PlayMerge::FishGame, J(R"({"coins":10,"banked":5,"awards":[3,1]})"),
                                            J(R"({"coins":12,"banked":0,"awards":[2]})"));
  // The sums are 10 + 5 = 15 and 12 + 0 = 12. The larger coins value is 12, which leaves 15 - 12 =
  // 3 banked.
  EXPECT_EQ(merged["coins"], 12);
  EXPECT_EQ(merged["banked"], 3);
  EXPECT_EQ(merged["awards"], J("[1,2,3]"));
  // Two causes hold here: the larger local sum, and awards 1 and 3, which the remote lacks.
  EXPECT_TRUE(changed);

  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::FishGame, J(R"({"coins":5,"awards":[2]})"),
                                               J(R"({"coins":5,"awards":[1,2]})"));
  EXPECT_EQ(merged["awards"], J("[1,2]"));
  // Neither save has this member; the totals step writes it all the same.
  EXPECT_EQ(merged["banked"], 0);
  EXPECT_FALSE(changed);

  // The account's save has no current value: only a larger extra value is a change.
  std::tie(merged, changed) =
      PlayMerge::Merge(PlayMerge::FishGame, J(R"({"coins":-4,"banked":8})"), J(R"({"banked":8})"));
  // Coins of -4 are raised to 0 before summing, so the local sum is 8 and not 4. The banked value
  // stays 8, which the remote already has.
  EXPECT_EQ(merged["coins"], 0);
  EXPECT_EQ(merged["banked"], 8);
  EXPECT_FALSE(changed);
}

TEST(PlayMerge, OtherGamesAndBadSaves) {
  EXPECT_EQ(PlayMerge::Games().size(), 3u);
  Json remote = J(R"({"anything":1})");
  auto [merged, changed] = PlayMerge::Merge("aquarium", J(R"({"anything":2})"), remote);
  // "aquarium" is not among the merging games, so the remote save comes back whole and the local 2
  // is not used.
  EXPECT_EQ(merged, remote);
  EXPECT_FALSE(changed);
  // The local save must be an object, unlike the remote one in the next case.
  EXPECT_THROW(PlayMerge::Merge(PlayMerge::BugGame, J("[1]"), remote), std::invalid_argument);
  // An account save of the wrong shape merges as empty.
  std::tie(merged, changed) = PlayMerge::Merge(PlayMerge::BugGame, J(R"({"bugs":{"a":{}}})"), J("null"));
  // Every member of a null save reads as missing, so entry a counts as present only locally.
  EXPECT_TRUE(changed);
  EXPECT_TRUE(merged["bugs"].contains("a"));
}

}  // namespace
}  // namespace Pylonar::Play
