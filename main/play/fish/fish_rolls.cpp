/*
 * Decides what one cast yields and books it into the log. Roll settles junk, rarity, kind, length
 * and shininess in that order, drawing from the FishRandom it is given, and AddCatch stores the
 * result. The caller owns the log and the pity counter and must call Roll before AddCatch, since
 * New and Record compare with the log as it stood before. The shared random source locks each
 * draw; the log and the counter have no lock here.
 */
#include "main/play/fish/fish_rolls.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "main/base/whole_numbers.h"

namespace Pylonar::Play::Fish {

namespace {

class SharedRandom final : public FishRandom {
 public:
  double Uniform() override {
    std::lock_guard l(lock_);
    return std::uniform_real_distribution<double>(0, 1)(engine_);
  }
  int Below(int n) override {
    // The distribution needs a lower bound no higher than the upper one, so an n of 0 or less must
    // not reach it.
    if (n <= 1) return 0;
    std::lock_guard l(lock_);
    return std::uniform_int_distribution<int>(0, n - 1)(engine_);
  }

 private:
  std::mutex lock_;
  std::mt19937_64 engine_{std::random_device{}()};
};

// To the nearest tenth, halves to even.
double Tenths(double v) {
  const double scaled = v * 10;
  // NaN, infinity and values too large for an int32 once scaled come back unrounded.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 2147483647.0) return v;
  return Base::RoundHalfEvenInt32(scaled) / 10.0;
}

}  // namespace

FishRandom& FishRandom::Shared() {
  static SharedRandom shared;
  return shared;
}

bool FishRolls::IsDawn(int hour) { return hour >= 5 && hour <= 7; }
bool FishRolls::IsNight(int hour) { return hour < 5 || hour >= 20; }

bool FishRolls::InSeason(int season, int month) {
  switch (season) {
    case 1: return month >= 3 && month <= 5;
    case 2: return month >= 6 && month <= 8;
    case 3: return month >= 9 && month <= 11;
    case 4: return month == 12 || month == 1 || month == 2;
    default: return true;
  }
}

double FishRolls::KindWeight(const FishKind& kind, int hour, int month) {
  // In season counts 3, out of season 0.5, no season 1, and a matching hour triples that. A winter
  // night kind weighs 9 at 23h in January and 1.5 at 23h in June.
  const double w = kind.Season == 0 ? 1 : InSeason(kind.Season, month) ? 3 : 0.5;
  if (kind.TimeOfDay != 0) {
    const bool match = kind.TimeOfDay == 1 ? IsNight(hour) : IsDawn(hour);
    if (match) return w * 3;
    // A missed hour otherwise leaves the season's weight; a night kind of rarity 4 drops to 0
    // instead.
    if (kind.Rarity == 4 && kind.TimeOfDay == 1) return 0;
  }
  return w;
}

int FishRolls::RollRarity(FishRandom& random, bool pity) {
  const int first = pity ? 2 : 0;
  int sum = 0;
  for (int tier = first; tier < 5; ++tier) sum += RarityWeights[tier];
  // Subtracts the weights in turn until x falls below zero. Without pity, 0.56 gives 56, less 55
  // leaves 1, less 28 is negative: tier 1. With pity the sum is 17, so 0.71 gives 12.07, less 12
  // leaves 0.07, less 4 is negative: tier 3.
  double x = random.Uniform() * sum;
  for (int tier = first; tier < 5; ++tier) {
    x -= RarityWeights[tier];
    if (x < 0) return tier;
  }
  return 4;
}

const FishKind& FishRolls::PickKind(FishRandom& random, int rarity, int hour, int month) {
  return PickKindFrom(random, FishKinds::All(), rarity, hour, month);
}

const FishKind& FishRolls::PickKindFrom(FishRandom& random, std::span<const FishKind> kinds, int rarity, int hour,
                                        int month) {
  std::vector<const FishKind*> pool;
  for (const FishKind& k : kinds)
    if (k.Rarity == rarity) pool.push_back(&k);
  // A rarity without kinds takes the whole table.
  if (pool.empty())
    for (const FishKind& k : kinds) pool.push_back(&k);
  std::vector<double> weights;
  double total = 0;
  for (const FishKind* k : pool) total += weights.emplace_back(KindWeight(*k, hour, month));
  if (total > 0) {
    double x = random.Uniform() * total;
    for (size_t i = 0; i < pool.size(); ++i) {
      x -= weights[i];
      // Strictly below zero, so a kind of weight 0 is passed over even when x is exactly 0.
      if (x < 0) return *pool[i];
    }
    return *pool.back();
  }
  // The total is 0 when the pool is all night kinds of rarity 4 and it is not night. The pick then
  // ignores weights and gives each candidate the same chance.
  std::vector<const FishKind*> fallback;
  for (const FishKind* k : pool)
    if (k->TimeOfDay != 1) fallback.push_back(k);
  if (fallback.empty()) fallback = pool;
  const int at = random.Below(static_cast<int>(fallback.size()));
  return *fallback[static_cast<size_t>(std::clamp(at, 0, static_cast<int>(fallback.size()) - 1))];
}

double FishRolls::LengthAt(const FishKind& kind, double g) {
  return Tenths(kind.MinSize + (kind.MaxSize - kind.MinSize) * g);
}

Catch FishRolls::Roll(FishRandom& random, int hour, int month, const std::string& place, const FishLog& log,
                      int& pity) {
  const bool pityOn = pity >= PityAfter;
  Catch c;
  c.Spot = place;
  // With pity on, the short circuit skips the junk draw altogether, so the first value drawn goes
  // to the rarity.
  if (!pityOn && random.Uniform() < JunkChance) {
    ++pity;
    c.Junk = std::clamp(random.Below(FishKinds::JunkCount), 0, FishKinds::JunkCount - 1);
    return c;
  }
  const int rarity = RollRarity(random, pityOn);
  pity = rarity <= 1 ? pity + 1 : 0;
  const FishKind& kind = PickKind(random, rarity, hour, month);
  // The power favours short fish: 0.5 becomes about 0.177, which makes kind 1 (8 to 38 cm) 13.3 cm
  // long. About 3 % of draws reach 0.93.
  const double g = std::pow(random.Uniform(), 2.5);
  c.Kind = kind;
  c.Size = LengthAt(kind, g);
  const int shape = std::clamp(static_cast<int>(kind.Shape), 0, 10);
  c.Weight = WeightFactors[shape] * c.Size * c.Size * c.Size / 1000;
  const FishEntry* before = log.EntryOf(kind.Id);
  c.Shiny = random.Uniform() < GoldChance;
  c.New = before == nullptr;
  c.Record = before != nullptr && c.Size > before->Best;
  c.Big = g >= 0.75;
  c.Huge = g >= 0.93;
  c.Trophy = kind.Id == 1 && c.Size >= 30.3;
  return c;
}

void FishRolls::AddCatch(FishLog& log, const Catch& c, int64_t unixMs) {
  if (!c.Kind) {
    ++log.Junk[c.Junk];
    return;
  }
  auto it = log.Entries.find(c.Kind->Id);
  if (it != log.Entries.end()) {
    FishEntry& e = it->second;
    ++e.Count;
    e.Best = std::max(e.Best, c.Size);
    if (c.Shiny) ++e.Shiny;
    return;
  }
  log.Entries[c.Kind->Id] = FishEntry{1, c.Size, unixMs, c.Spot, c.Shiny ? 1 : 0};
}

std::optional<std::pair<FishKind, double>> FishRolls::Biggest(const FishLog& log) {
  const std::pair<const int, FishEntry>* best = nullptr;
  // The map runs by ascending id and the test is strict, so the lowest id keeps its place among
  // equal bests.
  for (const auto& entry : log.Entries)
    if (!best || entry.second.Best > best->second.Best) best = &entry;
  if (!best) return std::nullopt;
  const FishKind* kind = FishKinds::Find(best->first);
  if (!kind) return std::nullopt;
  return std::make_pair(*kind, best->second.Best);
}

}  // namespace Pylonar::Play::Fish
