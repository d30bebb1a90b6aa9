/*
 * Computes each change to the dig as a new log together with the finds it produced. Credit and
 * DailyDig move the log to the given day and run Dig, which rolls a piece, stores it or counts a
 * spare, then lets Trades and BonusFinds spend the spares. Dig leaves Today alone, so its callers
 * must count the dig toward the day's cap. The map and set are shared between logs and are
 * therefore copied before a change. The order of random draws matters too: the scripted tests feed
 * them one by one.
 */
#include "main/play/dig/dig_log.h"

#include <algorithm>
#include <bit>

namespace Pylonar::Play::Fossils {

namespace {

// The night wraps midnight: hours 20 to 23 and 0 to 4, with 5 already day.
bool IsNight(int hour) { return hour < 5 || hour >= 20; }

// A copy of the log with a new map in which the kind holds the piece.
DigLog WithPiece(const DigLog& log, const DigKind& kind, int piece, const std::string& source, int64_t atMs) {
  auto found = std::make_shared<DigLog::Entries>(*log.Found);
  auto it = found->find(kind.Id);
  // Time and source are stored with the first piece only; later pieces just add their bit, so
  // piece 2 turns mask 0b001 into 0b101.
  if (it == found->end()) (*found)[kind.Id] = DigEntry{1 << piece, atMs, source};
  else it->second.Mask |= 1 << piece;
  DigLog next = log;
  next.Found = std::move(found);
  return next;
}

// Trades of 3 spares for a missing piece: the rarest incomplete kinds of unlocked eras, a begun
// fossil first, else the first in table order.
void Trades(DigRandom& rng, DigLog& log, std::vector<DigFind>& finds, const std::string& source, int64_t atMs) {
  // Eras and candidates are rebuilt on each pass, because a traded piece can complete a fossil and
  // thereby unlock an era.
  while (log.Spare >= DigRoll::TradeCost) {
    const std::vector<int> eras = log.UnlockedEras();
    std::vector<const DigKind*> candidates;
    for (const DigKind& k : DigKinds::All())
      if (std::find(eras.begin(), eras.end(), k.Era) != eras.end() && !log.IsComplete(k)) candidates.push_back(&k);
    // Empty only when all 60 are complete: finishing eras in turn gives 15, 30 and 45 fossils,
    // past the next thresholds of 8, 18 and 30. The spares then stay for BonusFinds.
    if (candidates.empty()) return;
    int top = 0;
    for (const DigKind* k : candidates) top = std::max(top, k->Rarity);
    const DigKind* target = nullptr;
    for (const DigKind* k : candidates)
      if (k->Rarity == top && log.PiecesOf(k->Id) > 0) {
        target = k;
        break;
      }
    if (!target)
      for (const DigKind* k : candidates)
        if (k->Rarity == top) {
          target = k;
          break;
        }
    // Must be read before AddPiece, after which the kind has an entry in any case.
    const bool newKind = log.EntryOf(target->Id) == nullptr;
    log.Spare -= DigRoll::TradeCost;
    log.Spent += DigRoll::TradeCost;
    auto [next, piece] = DigRoll::AddPiece(rng, log, *target, source, atMs);
    log = std::move(next);
    DigFind f;
    f.Kind = target;
    f.Piece = piece;
    f.NewKind = newKind;
    f.Completed = log.IsComplete(*target);
    f.Traded = true;
    f.Source = source;
    f.At = atMs;
    finds.push_back(std::move(f));
  }
}

// With the whole collection complete, 5 spares buy a bonus find of the rarest kind without one.
void BonusFinds(DigLog& log, std::vector<DigFind>& finds, const std::string& source, int64_t atMs) {
  if (log.CountKinds() != DigKinds::Count) return;
  while (log.Spare >= DigRoll::BonusCost) {
    const DigKind* candidate = nullptr;
    // The strict comparison keeps the first of equally rare kinds, so the stars come first in
    // table order: 15, then 30. Once each kind has its bonus, spares simply pile up.
    for (const DigKind& k : DigKinds::All())
      if (!log.HasBonus(k.Id) && (!candidate || k.Rarity > candidate->Rarity)) candidate = &k;
    if (!candidate) return;
    auto bonus = std::make_shared<DigLog::Kinds>(*log.Bonus);
    bonus->insert(candidate->Id);
    log.Spare -= DigRoll::BonusCost;
    log.Spent += DigRoll::BonusCost;
    log.Bonus = std::move(bonus);
    DigFind f;
    f.Kind = candidate;
    f.Piece = -1;
    f.Bonus = true;
    f.Source = source;
    f.At = atMs;
    finds.push_back(std::move(f));
  }
}

}  // namespace

int DigEntry::Count() const { return std::popcount(static_cast<unsigned>(Mask)); }

// Any different key starts a new day, an earlier one included. Banked minutes, spares and the runs
// without rare finds carry over.
DigLog DigLog::ForDay(int dayKey) const {
  if (Day == dayKey) return *this;
  DigLog next = *this;
  next.Day = dayKey;
  next.Today = 0;
  next.DailyDone = false;
  return next;
}

// The pointer leads into the shared map and holds only as long as some log keeps that map.
const DigEntry* DigLog::EntryOf(int id) const {
  auto it = Found->find(id);
  return it == Found->end() ? nullptr : &it->second;
}

int DigLog::PiecesOf(int id) const {
  const DigEntry* e = EntryOf(id);
  return e ? e->Count() : 0;
}

bool DigLog::EraComplete(int era) const { return CompleteInEra(era) == DigKinds::PerEra; }

int DigLog::CompleteInEra(int era) const {
  int n = 0;
  for (const DigKind& k : DigKinds::All())
    if (k.Era == era && IsComplete(k)) ++n;
  return n;
}

int DigLog::CountKinds() const {
  int n = 0;
  for (const DigKind& k : DigKinds::All())
    if (IsComplete(k)) ++n;
  return n;
}

int DigLog::SumKinds() const {
  int n = 0;
  for (const DigKind& k : DigKinds::All())
    if (!IsComplete(k)) n += PiecesOf(k.Id);
  return n;
}

int DigLog::MilestonesReached() const {
  const int complete = CountKinds();
  int n = 0;
  for (int m : Milestones)
    if (m <= complete) ++n;
  return n;
}

std::vector<int> DigLog::UnlockedEras() const {
  const int complete = CountKinds();
  std::vector<int> eras;
  // Complete fossils of any era count, so eight from era 3 open era 2.
  for (int e = 1; e <= DigKinds::Eras; ++e)
    if (EraUnlock[e - 1] <= complete) eras.push_back(e);
  return eras;
}

bool DigLog::Unlocked(int era) const {
  const auto eras = UnlockedEras();
  return std::find(eras.begin(), eras.end(), era) != eras.end();
}

int DigLog::NextEra() const {
  const std::vector<int> eras = UnlockedEras();
  if (std::find(eras.begin(), eras.end(), Era) != eras.end()) return Era;
  int best = 1;
  // Above any real share, so the first unlocked era is always taken; the 1e-9 margin below then
  // lets a later era win only with a clearly smaller share.
  double bestShare = 2;
  for (int e : eras) {
    int found = 0, all = 0;
    for (const DigKind& k : DigKinds::All())
      if (k.Era == e) {
        found += PiecesOf(k.Id);
        all += k.Pieces;
      }
    const double share = double(found) / all;
    if (share < bestShare - 1e-9) {
      best = e;
      bestShare = share;
    }
  }
  return best;
}

bool DigLog::SameAs(const DigLog& o) const {
  return *Found == *o.Found && Spare == o.Spare && *Bonus == *o.Bonus && Minutes == o.Minutes && Digs == o.Digs &&
         SinceRare == o.SinceRare && SinceTop == o.SinceTop && Era == o.Era && Day == o.Day && Today == o.Today &&
         DailyDone == o.DailyDone && Spent == o.Spent;
}

namespace DigRoll {

double Weight(const DigKind& kind, int hour, int month) {
  // The factors multiply: a nocturnal kind weighs 9 at night in its season and 1.5 at night
  // outside it.
  double w = kind.Season == 0 ? 1 : kind.Season == Bugs::BugLog::SeasonOfMonth(month) ? 3 : 0.5;
  if (kind.Nocturnal && IsNight(hour)) w *= 3;
  return w;
}

std::pair<DigLog, int> AddPiece(DigRandom& rng, const DigLog& log, const DigKind& kind, const std::string& source,
                                int64_t atMs) {
  const DigEntry* e = log.EntryOf(kind.Id);
  const int mask = e ? e->Mask : 0;
  std::vector<int> missing;
  for (int i = 0; i < kind.Pieces; ++i)
    if (!(mask & (1 << i))) missing.push_back(i);
  // Needs at least one missing piece, or the list is empty and has nothing to index. With 3 pieces
  // and mask 0b001 the list is {1, 2}, and a draw of 1 gives piece 2.
  const int piece = missing[static_cast<size_t>(rng.NextInt(static_cast<int>(missing.size())))];
  return {WithPiece(log, kind, piece, source, atMs), piece};
}

std::pair<DigLog, std::vector<DigFind>> Dig(DigRandom& rng, const DigLog& log, int hour, int month,
                                            const std::string& source, int64_t atMs) {
  // Stands without a draw after 39 digs below the top rarity.
  int rarity = 4;
  if (log.SinceTop < TopPity) {
    std::vector<int> rarities;
    std::vector<double> weights;
    // After seven digs below rarity 2 only weights 22, 14 and 8 remain, so rarity 2 has a chance
    // of 22 in 44.
    for (int r = log.SinceRare >= RarePity ? 2 : 0; r <= 4; ++r) {
      rarities.push_back(r);
      weights.push_back(RarityWeights[r]);
    }
    rarity = rarities[*Bugs::BugRoll::TryWeightedPick(rng, weights)];
  }
  DigLog next = log;
  next.Digs += 1;
  next.SinceRare = rarity >= 2 ? 0 : next.SinceRare + 1;
  next.SinceTop = rarity == 4 ? 0 : next.SinceTop + 1;
  // Chosen before the new piece is stored, so a fossil completed by this roll can open an era for
  // its trades but not for the roll itself.
  const int era = next.NextEra();
  std::vector<const DigKind*> pool;
  std::vector<double> weights;
  for (const DigKind& k : DigKinds::All())
    if (k.Era == era && k.Rarity == rarity) {
      pool.push_back(&k);
      weights.push_back(Weight(k, hour, month));
    }
  // The pool is never empty, as each era has a kind of every rarity.
  const DigKind& kind = *pool[*Bugs::BugRoll::TryWeightedPick(rng, weights)];
  // Drawn from all pieces, found ones included: with 5 of 6 found, the last comes up one time in
  // six.
  const int piece = rng.NextInt(kind.Pieces);

  std::vector<DigFind> finds;
  DigFind f;
  f.Kind = &kind;
  f.Piece = piece;
  f.Source = source;
  f.At = atMs;
  const DigEntry* entry = next.EntryOf(kind.Id);
  if (entry && (entry->Mask & (1 << piece))) {
    next.Spare += 1;
    f.Duplicate = true;
  } else {
    f.NewKind = entry == nullptr;
    next = WithPiece(next, kind, piece, source, atMs);
    f.Completed = next.IsComplete(kind);
  }
  finds.push_back(std::move(f));
  // Trades go first: one may complete the collection, and the spares left can then buy bonus finds
  // in the same dig.
  Trades(rng, next, finds, source, atMs);
  BonusFinds(next, finds, source, atMs);
  return {std::move(next), std::move(finds)};
}

std::pair<DigLog, std::vector<DigFind>> Credit(DigRandom& rng, const DigLog& log, int64_t minutes, int hour,
                                               int month, int dayKey, const std::string& source, int64_t nowMs) {
  DigLog next = log.ForDay(dayKey);
  if (next.DayCapReached()) return {std::move(next), {}};
  // Banked in 64 bits: a foreign credit of any size cannot wrap the bank.
  const int64_t banked = int64_t{next.Minutes} + std::max<int64_t>(minutes, 0);
  next.Minutes = static_cast<int>(std::min<int64_t>(banked, INT32_MAX));
  std::vector<DigFind> finds;
  while (next.Today < DigLog::DayCap) {
    // Asked anew each time because the price rises after the first dig: 70 minutes on a new log
    // pay 5 + 30 + 30, making three digs and leaving 5 banked.
    const int cost = next.CostOfNext();
    if (next.Minutes < cost) break;
    next.Minutes -= cost;
    auto [dug, found] = Dig(rng, next, hour, month, source, nowMs);
    next = std::move(dug);
    next.Today += 1;
    finds.insert(finds.end(), found.begin(), found.end());
  }
  // Reaching the cap here forfeits the remaining minutes instead of saving them for tomorrow.
  if (next.DayCapReached()) next.Minutes = 0;
  return {std::move(next), std::move(finds)};
}

std::pair<DigLog, std::vector<DigFind>> DailyDig(DigRandom& rng, const DigLog& log, int hour, int month, int dayKey,
                                                 const std::string& source, int64_t nowMs) {
  DigLog next = log.ForDay(dayKey);
  if (next.DailyDone || next.DayCapReached()) {
    // A capped day uses up the free dig too.
    next.DailyDone = true;
    return {std::move(next), {}};
  }
  next.DailyDone = true;
  // Costs no minutes but raises Digs, so if it is the first dig ever, the next paid one already
  // costs 30.
  auto [dug, finds] = Dig(rng, next, hour, month, source, nowMs);
  dug.Today += 1;
  return {std::move(dug), std::move(finds)};
}

}  // namespace DigRoll

}  // namespace Pylonar::Play::Fossils
