/*
 * Turns credited minutes into rolls and rolls into new logs. Credit calls Roll once for each roll
 * the bank can pay for and feeds the log it returns into the next call, so streaks and first
 * catches carry over within one credit. Roll takes all its chance from the BugRandom it is given,
 * in a fixed order that scripted tests rely on: junk, tier, kind, size, golden. Weight supplies
 * the hour and season preference, and TryWeightedPick makes the tier and kind choices. A log
 * passed in is never modified; a changed map is copied first and the other one stays shared.
 */
#include "main/play/bugs/bug_log.h"

#include <cmath>
#include <random>

namespace Pylonar::Play::Bugs {

// Counts the thresholds already met: 65 kinds meet 12, 30, 50 and 65, which gives 4.
int BugLog::MilestonesReached() const {
  int n = 0;
  for (int m : Milestones) n += KindsCaught() >= m ? 1 : 0;
  return n;
}

// The pointer leads into the shared map and is good only while some log still holds that map. Null
// means the kind was never caught.
const BugEntry* BugLog::EntryOf(int id) const {
  auto it = Caught->find(id);
  return it == Caught->end() ? nullptr : &it->second;
}

// The maps are compared through their pointers, since two logs loaded separately hold different
// map objects even when their content is equal.
bool BugLog::SameAs(const BugLog& o) const {
  return *Caught == *o.Caught && *Junk == *o.Junk && Minutes == o.Minutes && Rolls == o.Rolls &&
         SinceRare == o.SinceRare && DupStreak == o.DupStreak && Reserved == o.Reserved;
}

int BugLog::PhaseOfHour(int hour) {
  if (hour >= 8 && hour <= 16) return 1;
  if ((hour >= 5 && hour <= 7) || (hour >= 17 && hour <= 19)) return 2;
  return 3;
}

// Every number outside 3..11 counts as winter, which is how December, January and February end up
// together.
int BugLog::SeasonOfMonth(int month) {
  if (month >= 3 && month <= 5) return 1;
  if (month >= 6 && month <= 8) return 2;
  if (month >= 9 && month <= 11) return 3;
  return 4;
}

namespace {

class SystemRandom final : public BugRandom {
 public:
  SystemRandom() : engine_(std::random_device{}()) {}
  int NextInt(int bound) override {
    // The distribution needs its lower end not above its upper one, so a bound of 1 or less
    // returns 0 without a draw.
    return bound <= 1 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(engine_);
  }
  double NextDouble() override { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_); }

 private:
  std::mt19937_64 engine_;
};

// Adds with saturation: a counter read from a foreign save may stand at the limit.
int Plus1(int v) { return v == INT32_MAX ? v : v + 1; }

std::vector<const BugKind*> Unseen(const BugLog& log, int tier, int hour, int month) {
  std::vector<const BugKind*> out;
  for (const BugKind& k : BugKinds::All()) {
    // Kinds of weight 0 are left out, so a list that is not empty can always be picked from.
    if (k.Tier == tier && !log.EntryOf(k.Id) && BugRoll::Weight(k, hour, month) > 0) out.push_back(&k);
  }
  return out;
}

const BugKind* PickKind(BugRandom& rng, const std::vector<const BugKind*>& kinds, int hour, int month) {
  std::vector<double> weights;
  weights.reserve(kinds.size());
  for (const BugKind* k : kinds) weights.push_back(BugRoll::Weight(*k, hour, month));
  auto i = BugRoll::TryWeightedPick(rng, weights);
  return i ? kinds[*i] : nullptr;
}

}  // namespace

std::unique_ptr<BugRandom> SystemBugRandom() { return std::make_unique<SystemRandom>(); }

namespace BugRoll {

std::optional<size_t> TryWeightedPick(BugRandom& rng, const std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  // Written as a negated comparison so that a NaN sum is refused too.
  if (weights.empty() || !(sum > 0)) return std::nullopt;
  double r = rng.NextDouble() * sum;
  for (size_t i = 0; i < weights.size(); ++i) {
    r -= weights[i];
    // The strict comparison keeps a weight of 0 from being picked, even on a draw of 0. With
    // weights 14, 6, 2 and a draw of 0.7, r starts at 15.4, falls to 1.4, then below 0, so index 1
    // is returned.
    if (r < 0) return i;
  }
  // Reached only when rounding leaves r at 0 or just above after the last subtraction.
  return weights.size() - 1;
}

double Weight(const BugKind& kind, int hour, int month) {
  const int s = BugLog::SeasonOfMonth(month);
  double w;
  if (s == 4 && kind.Winter) {
    w = 3;
  } else {
    // Out of season a kind is rarer but still possible. A summer kind of the night in October at
    // 23:00 weighs 0.5 * 3 = 1.5.
    w = kind.Season == 0 ? 1 : kind.Season == s ? 3 : 0.5;
  }
  if (kind.Phase != 0) {
    if (BugLog::PhaseOfHour(hour) == kind.Phase) {
      w *= 3;
    } else if (kind.PhaseOnly) {
      w = 0;
    }
  }
  return w;
}

std::pair<BugLog, BugFind> Roll(BugRandom& rng, const BugLog& log, int hour, int month, const std::string& source,
                                int64_t atMs) {
  // Both streaks are tested before this roll counts, so the eighth roll without a new kind and the
  // twelfth without a rare catch are the ones that get help.
  const bool dupHigh = log.DupStreak >= 7;
  const bool pityHigh = log.SinceRare >= 11;
  BugFind find;
  find.Source = source;
  find.At = atMs;

  // The order matters: when either streak is high the junk test is skipped and its number is not
  // drawn.
  if (!dupHigh && !pityHigh && rng.NextDouble() < JunkChance) {
    const int j = rng.NextInt(BugKinds::JunkCount);
    auto junk = std::make_shared<BugLog::JunkCounts>(*log.Junk);
    (*junk)[j] = Plus1((*junk)[j]);
    BugLog next = log;
    next.Junk = std::move(junk);
    next.Rolls = Plus1(log.Rolls);
    // Junk lengthens both streaks, so it also brings the guarantees closer.
    next.SinceRare = Plus1(log.SinceRare);
    next.DupStreak = Plus1(log.DupStreak);
    find.JunkIndex = j;
    return {next, find};
  }

  std::vector<int> tiers = pityHigh ? std::vector<int>{2, 3, 4} : std::vector<int>{0, 1, 2, 3, 4};
  auto tierWeights = [](const std::vector<int>& ts) {
    std::vector<double> w;
    for (int t : ts) w.push_back(TierWeights[t]);
    return w;
  };
  int tier = tiers[*TryWeightedPick(rng, tierWeights(tiers))];

  const BugKind* kind = nullptr;
  if (dupHigh) {
    // The rolled tier stands if it still has an unseen kind that can appear now. Otherwise the
    // tier is drawn again among those that have one, and after a long common run this stays within
    // tiers 2 to 4. If no tier has one, nothing is drawn and the normal pick below follows.
    if (Unseen(log, tier, hour, month).empty()) {
      std::vector<int> open;
      for (int t : tiers) {
        if (!Unseen(log, t, hour, month).empty()) open.push_back(t);
      }
      if (auto i = TryWeightedPick(rng, tierWeights(open))) tier = open[*i];
    }
    kind = PickKind(rng, Unseen(log, tier, hour, month), hour, month);
  }
  if (!kind) {
    std::vector<const BugKind*> pool;
    for (const BugKind& k : BugKinds::All()) {
      if (k.Tier == tier) pool.push_back(&k);
    }
    kind = PickKind(rng, pool, hour, month);
    if (!kind) {
      std::vector<const BugKind*> open;
      for (const BugKind* k : pool) {
        if (!k->PhaseOnly) open.push_back(k);
      }
      kind = open[static_cast<size_t>(rng.NextInt(static_cast<int>(open.size())))];
    }
  }

  const double u = rng.NextDouble();
  // The power pulls sizes down: u = 0.5 gives about 0.177, so a kind of 20..28 comes out at 21.4.
  const double fraction = std::pow(u, 2.5);
  const double size = std::nearbyint((kind->MinSize + (kind->MaxSize - kind->MinSize) * fraction) * 10) / 10;
  const bool golden = rng.NextDouble() < GoldenChance;

  const BugEntry* old = log.EntryOf(kind->Id);
  BugEntry entry;
  if (old) {
    // Starting from the old entry keeps the time and source of the first catch.
    entry = *old;
    entry.Count = Plus1(old->Count);
    entry.BestSize = std::max(old->BestSize, size);
    if (golden) entry.Golden = Plus1(old->Golden);
  } else {
    entry = BugEntry{1, size, atMs, source, golden ? 1 : 0};
  }
  auto caught = std::make_shared<BugLog::Entries>(*log.Caught);
  (*caught)[kind->Id] = entry;

  BugLog next = log;
  next.Caught = std::move(caught);
  next.Rolls = Plus1(log.Rolls);
  next.SinceRare = kind->Tier >= 2 ? 0 : Plus1(log.SinceRare);
  next.DupStreak = old ? Plus1(log.DupStreak) : 0;

  find.Kind = *kind;
  find.Size = size;
  find.Golden = golden;
  find.NewKind = !old;
  // An equal size is no record, and neither is a first catch.
  find.Record = old && size > old->BestSize;
  // Judged on the fraction before rounding, so a giant is always big as well. The limits lie near
  // u = 0.891 and u = 0.971.
  find.Big = fraction >= 0.75;
  find.Giant = fraction >= 0.93;
  find.Tenth = entry.Count == 10;
  return {next, find};
}

std::pair<BugLog, std::vector<BugFind>> Credit(BugRandom& rng, const BugLog& log, int64_t minutes, int hour, int month,
                                               int64_t nowMs, const std::string& source) {
  BugLog current = log;
  // Summed in 64 bits so that a nearly full bank plus a large credit does not overflow an int.
  int64_t banked = static_cast<int64_t>(log.Minutes) + std::max<int64_t>(minutes, 0);
  std::vector<BugFind> finds;
  while (true) {
    // Looked up again on each pass because the first roll changes the price: 25 minutes on a fresh
    // log pay 3, then 20, and leave 2.
    const int cost = current.Rolls != 0 ? Cost : FirstCost;
    if (banked < cost) break;
    banked -= cost;
    auto [next, find] = Roll(rng, current, hour, month, source, nowMs);
    current = std::move(next);
    finds.push_back(std::move(find));
  }
  current.Minutes = static_cast<int>(std::min<int64_t>(banked, INT32_MAX));
  return {current, finds};
}

}  // namespace BugRoll
}  // namespace Pylonar::Play::Bugs
