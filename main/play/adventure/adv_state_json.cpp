// The state's save document: written in a fixed member order, read back with every repair.
#include <algorithm>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "main/play/adventure/adv_data.h"
#include "platform/json_fields.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_state.h"
#include "platform/text.h"

namespace Pylonar::Play {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The member keys of the document. They are shared with the splash screen and with the
// other devices of the account: never change one.
namespace Key {
// A document without this key is read as version 1.
constexpr const char* Version = "version";
constexpr const char* HeroClass = "heroClass";
constexpr const char* HeroLevel = "heroLevel";
constexpr const char* Exp = "exp";
constexpr const char* Gold = "gold";
constexpr const char* Zone = "zone";
constexpr const char* Stage = "stage";
constexpr const char* StageProgress = "stageProgress";
constexpr const char* FlagsReached = "flagsReached";
constexpr const char* EliteMet = "eliteMet";
constexpr const char* BossReady = "bossReady";
constexpr const char* BossToastShown = "bossToastShown";
constexpr const char* BossRetryAt = "bossRetryAt";
constexpr const char* BossLosses = "bossLosses";
constexpr const char* Ascended = "ascended";
constexpr const char* Gear = "gear";
constexpr const char* Weapons = "weapons";
constexpr const char* DexCounts = "dexCounts";
constexpr const char* Kills = "kills";
constexpr const char* Steps = "steps";
constexpr const char* MinutesByKind = "minutesByKind";
constexpr const char* FirstDrop = "firstDrop";
constexpr const char* FirstGoodDrop = "firstGoodDrop";
constexpr const char* LastMonster = "lastMonster";
constexpr const char* LastShiny = "lastShiny";
constexpr const char* Upgrades = "upgrades";
constexpr const char* ActiveMs = "activeMs";
constexpr const char* SlotIndex = "slotIndex";
constexpr const char* Enhance = "enhance";
constexpr const char* EnhanceBonus = "enhanceBonus";
constexpr const char* Gems = "gems";
constexpr const char* Chests = "chests";
constexpr const char* ChestsOpened = "chestsOpened";
constexpr const char* TodayDate = "todayDate";
constexpr const char* TodayMinutes = "todayMinutes";
constexpr const char* DailyChestDate = "dailyChestDate";
constexpr const char* DailyChestAt = "dailyChestAt";
constexpr const char* HuntZone = "huntZone";
constexpr const char* HuntSteps = "huntSteps";
constexpr const char* Pieces = "pieces";
constexpr const char* Legends = "legends";
constexpr const char* LegendPity = "legendPity";
constexpr const char* Blessing = "blessing";
constexpr const char* SecondBlessing = "secondBlessing";
constexpr const char* ZoneBlessing = "zoneBlessing";
constexpr const char* InTower = "inTower";
constexpr const char* Floor = "floor";
constexpr const char* FloorProgress = "floorProgress";
constexpr const char* BestFloor = "bestFloor";
constexpr const char* TowerUpgrades = "towerUpgrades";
constexpr const char* TowerLegends = "towerLegends";
constexpr const char* AscBossLosses = "ascBossLosses";
constexpr const char* TowerOffers = "towerOffers";
constexpr const char* EggTimers = "eggTimers";
constexpr const char* Pets = "pets";
constexpr const char* ActivePet = "activePet";
constexpr const char* TalentKinds = "talentKinds";
constexpr const char* TalentLevels = "talentLevels";
// The text lacks the "On" of the member's name. Changing it to match would lose the setting of
// existing documents, which would then read as switched on.
constexpr const char* AutoTalentsOn = "autoTalents";
constexpr const char* QuestsDone = "questsDone";
constexpr const char* BossDodges = "bossDodges";
constexpr const char* ClassesAt30 = "classesAt30";
constexpr const char* DecosOwned = "decosOwned";
constexpr const char* DecoPlaced = "decoPlaced";
constexpr const char* JournalStart = "journalStart";
constexpr const char* GoldEarned = "goldEarned";
constexpr const char* GoldSeen = "goldSeen";
constexpr const char* ForgeDoubles = "forgeDoubles";
constexpr const char* JournalMarks = "journalMarks";
constexpr const char* Journal = "journal";
}  // namespace Key

// Written into every document and compared at the end of FromJson. Whenever the meaning of stored
// data changes, raise it and add a step there for the documents below the new number.
constexpr int DocumentVersion = 3;

// Conversions of single values: a value of another type (a text, a fraction where a whole
// number is wanted, a number beyond the type) does not convert.
std::optional<int32_t> WholeOf(const Json& v) {
  // The library counts unsigned numbers as integers too, so they are handled first: a huge one
  // would wrap in get<int64_t>. 3000000000 does not fit and gives nothing, and neither does 5.0,
  // which is parsed as a fraction.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<int64_t>();
    if (i >= INT32_MIN && i <= INT32_MAX) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

// The same rule with the 64-bit range: an unsigned value above INT64_MAX gives nothing instead of
// turning negative.
std::optional<int64_t> Whole64Of(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// Unlike the whole-number conversions this takes any number, so 12 reads as 12.0. NaN becomes 0
// because it compares false with everything and would pass through a later clamp.
double DoubleOf(const Json& v) {
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  return std::isnan(d) ? 0 : d;
}

// Reading members of the root object.
class Reader {
 public:
  // Keeps only a reference, and Member and Array return pointers into the same tree, so the root
  // must outlive the reader and whatever it hands out.
  explicit Reader(const Json& root) : root_(root) {}

  const Json* Member(const char* key) const {
    auto it = root_.find(key);
    // A member that is null counts as absent, so callers get their fallback in both cases.
    return it == root_.end() || it->is_null() ? nullptr : &*it;
  }
  bool Has(const char* key) const { return Member(key) != nullptr; }
  int32_t Int(const char* key, int32_t fallback = 0) const {
    const Json* v = Member(key);
    // The fallback covers a missing member and one of the wrong type alike: a heroLevel of "7" in
    // quotes reads as 1, the fallback given for it.
    return v ? WholeOf(*v).value_or(fallback) : fallback;
  }
  int64_t Int64(const char* key) const {
    const Json* v = Member(key);
    return v ? Whole64Of(*v).value_or(0) : 0;
  }
  double Double(const char* key) const {
    const Json* v = Member(key);
    return v ? DoubleOf(*v) : 0;
  }
  bool Bool(const char* key, bool fallback = false) const {
    const Json* v = Member(key);
    // Only a real true or false is accepted; 1 or "true" gives the fallback.
    return v && v->is_boolean() ? v->get<bool>() : fallback;
  }
  const Json* Array(const char* key) const {
    const Json* v = Member(key);
    return v && v->is_array() ? v : nullptr;
  }
  // The first elements of an array member into `out`, each through `convert`; missing ones
  // keep their value.
  template <class T, size_t N, class F>
  void Elements(const char* key, std::array<T, N>& out, F convert) const {
    const Json* a = Array(key);
    if (!a) return;
    // Stops at the shorter of the two lengths, so a document with fewer elements leaves the rest
    // at their defaults and surplus ones are ignored. convert also gets the old value, for
    // conversions that want to keep it.
    for (size_t i = 0; i < N && i < a->size(); ++i) out[i] = convert((*a)[i], out[i]);
  }

 private:
  const Json& root_;
};

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

std::optional<Item> ItemFromJson(const Json& v) {
  // Six elements are the minimum; the seventh, the set piece mark, may be missing. The null
  // written for an empty place is not an array and comes back as no item.
  if (!v.is_array() || v.size() <= 5) return std::nullopt;
  // One bad element costs only its own value, not the item: it reads as 0 and then passes through
  // the limits below.
  auto at = [&](size_t i) -> int32_t { return i < v.size() ? WholeOf(v[i]).value_or(0) : 0; };
  Item item;
  item.Slot = Clamp(at(0), 0, 6);
  item.Kind = Clamp(at(1), 0, 8);
  item.Region = Clamp(at(2), 0, 7);
  item.Rarity = Clamp(at(3), 0, 4);
  item.Power = std::max(0, at(4));
  item.Seed = at(5);
  // Exactly the number 1 marks a set piece. A JSON true is not a number, so it reads as 0 and
  // gives false.
  item.SetPiece = at(6) == 1;
  return item;
}

OrderedJson ItemToJson(const std::optional<Item>& item) {
  // An empty place is written as null and not left out, because the position in the array is the
  // slot or the class.
  if (!item) return nullptr;
  // The order has to match the indexes used in ItemFromJson. A new element belongs at the end,
  // where older documents simply lack it.
  return OrderedJson::array({item->Slot, item->Kind, item->Region, item->Rarity, item->Power, item->Seed, item->SetPiece ? 1 : 0});
}

// Also serves the rows of the chest and journal lists, which are fixed arrays themselves.
template <class T, size_t N>
OrderedJson ArrayOf(const std::array<T, N>& values) {
  OrderedJson a = OrderedJson::array();
  for (const T& v : values) a.push_back(v);
  return a;
}

// A zone is open once the hero has moved past it: in zone 3 that means 0 to 2, and after ascending
// every zone. FromJson may call this only when Zone and Ascended have been read.
bool ZoneOpen(const AdvState& s, int zone) { return s.Ascended || zone < s.Zone; }

}  // namespace

// ordered_json keeps members in the order of assignment, so the order of these lines is the order
// in the document. A member added here needs its counterpart in FromJson; PrevMonster and
// PrevShiny are left out because they live in memory only. A double that is not finite is dumped
// as null and reads back as 0.
std::string AdvState::ToJson() const {
  OrderedJson j = OrderedJson::object();
  j[Key::Version] = DocumentVersion;
  j[Key::HeroClass] = HeroClass;
  j[Key::HeroLevel] = HeroLevel;
  j[Key::Exp] = Exp;
  j[Key::Gold] = Gold;
  j[Key::Zone] = Zone;
  j[Key::Stage] = Stage;
  j[Key::StageProgress] = StageProgress;
  j[Key::FlagsReached] = FlagsReached;
  j[Key::EliteMet] = EliteMet;
  j[Key::BossReady] = BossReady;
  j[Key::BossToastShown] = BossToastShown;
  j[Key::BossRetryAt] = BossRetryAt;
  j[Key::BossLosses] = ArrayOf(BossLosses);
  j[Key::Ascended] = Ascended;
  OrderedJson gear = OrderedJson::array();
  // All seven entries are written, the unused entry 0 included, so that an index means the same
  // slot on both sides.
  for (const auto& item : Gear) gear.push_back(ItemToJson(item));
  j[Key::Gear] = std::move(gear);
  OrderedJson weapons = OrderedJson::array();
  for (const auto& item : Weapons) weapons.push_back(ItemToJson(item));
  j[Key::Weapons] = std::move(weapons);
  j[Key::DexCounts] = ArrayOf(DexCounts);
  j[Key::Kills] = Kills;
  j[Key::Steps] = Steps;
  j[Key::MinutesByKind] = ArrayOf(MinutesByKind);
  j[Key::FirstDrop] = FirstDrop;
  j[Key::FirstGoodDrop] = FirstGoodDrop;
  j[Key::LastMonster] = LastMonster;
  j[Key::LastShiny] = LastShiny;
  j[Key::Upgrades] = Upgrades;
  j[Key::ActiveMs] = ActiveMs;
  j[Key::SlotIndex] = SlotIndex;
  j[Key::Enhance] = ArrayOf(Enhance);
  j[Key::EnhanceBonus] = ArrayOf(EnhanceBonus);
  j[Key::Gems] = Gems;
  OrderedJson chests = OrderedJson::array();
  for (const auto& c : Chests) chests.push_back(ArrayOf(c));
  j[Key::Chests] = std::move(chests);
  j[Key::ChestsOpened] = ChestsOpened;
  j[Key::TodayDate] = TodayDate;
  j[Key::TodayMinutes] = TodayMinutes;
  j[Key::DailyChestDate] = DailyChestDate;
  j[Key::DailyChestAt] = DailyChestAt;
  j[Key::HuntZone] = HuntZone;
  j[Key::HuntSteps] = HuntSteps;
  j[Key::Pieces] = Pieces;
  j[Key::Legends] = Legends;
  j[Key::LegendPity] = LegendPity;
  j[Key::Blessing] = Blessing;
  j[Key::SecondBlessing] = SecondBlessing;
  j[Key::ZoneBlessing] = ZoneBlessing;
  j[Key::InTower] = InTower;
  j[Key::Floor] = Floor;
  j[Key::FloorProgress] = FloorProgress;
  j[Key::BestFloor] = BestFloor;
  j[Key::TowerUpgrades] = ArrayOf(TowerUpgrades);
  j[Key::TowerLegends] = TowerLegends;
  j[Key::AscBossLosses] = AscBossLosses;
  j[Key::TowerOffers] = TowerOffers;
  j[Key::EggTimers] = ArrayOf(EggTimers);
  j[Key::Pets] = Pets;
  j[Key::ActivePet] = ActivePet;
  j[Key::TalentKinds] = ArrayOf(TalentKinds);
  j[Key::TalentLevels] = ArrayOf(TalentLevels);
  // Written only when switched off. The reader takes a missing member as true, so both settings
  // survive the round trip.
  if (!AutoTalentsOn) j[Key::AutoTalentsOn] = false;
  j[Key::QuestsDone] = QuestsDone;
  j[Key::BossDodges] = BossDodges;
  j[Key::ClassesAt30] = ClassesAt30;
  j[Key::DecosOwned] = DecosOwned;
  j[Key::DecoPlaced] = ArrayOf(DecoPlaced);
  j[Key::JournalStart] = JournalStart;
  j[Key::GoldEarned] = GoldEarned;
  j[Key::GoldSeen] = GoldSeen;
  j[Key::ForgeDoubles] = ForgeDoubles;
  j[Key::JournalMarks] = JournalMarks;
  OrderedJson journal = OrderedJson::array();
  for (const auto& e : Journal) journal.push_back(ArrayOf(e));
  j[Key::Journal] = std::move(journal);
  return j.dump();
}

AdvState AdvState::FromJson(std::string_view text) {
  AdvState s;
  if (Sys::TrimAscii(text).empty()) return s;
  const Json root = ::Pylonar::Base::JsonFields::Read<Json>(text);
  // Text that does not parse and a root of another type end here with the default state, so
  // everything below can rely on an object.
  if (root.is_discarded() || !root.is_object()) return s;
  const Reader r(root);
  // An element that does not convert becomes 0 instead of keeping its old value. The unused second
  // parameter gives it the shape Elements calls.
  const auto whole = [](const Json& v, int32_t) { return WholeOf(v).value_or(0); };
  const auto cap = [](int32_t v) { return std::min(v, CounterCap); };

  // 1. Hero and story.
  s.HeroClass = Clamp(r.Int(Key::HeroClass, -1), -1, 2);
  // 150 is the limit after ascending. The lower limit of 100 for everyone else follows further
  // down, once Ascended is known.
  s.HeroLevel = Clamp(r.Int(Key::HeroLevel, 1), 1, 150);
  s.Exp = r.Double(Key::Exp);
  s.Gold = r.Int64(Key::Gold);
  // Must stay within 0..7: besides deciding which zones are open, it indexes the per-zone tables
  // in the migration at the end.
  s.Zone = Clamp(r.Int(Key::Zone, 0), 0, 7);
  s.Stage = Clamp(r.Int(Key::Stage, 1), 1, 10);
  s.StageProgress = r.Double(Key::StageProgress);
  s.FlagsReached = Clamp(r.Int(Key::FlagsReached), 0, 9);
  s.EliteMet = r.Bool(Key::EliteMet);
  s.BossReady = r.Bool(Key::BossReady);
  s.BossToastShown = r.Bool(Key::BossToastShown);
  s.BossRetryAt = r.Int64(Key::BossRetryAt);
  s.Ascended = r.Bool(Key::Ascended);
  // 2., 3.
  r.Elements(Key::BossLosses, s.BossLosses, [&](const Json& v, int32_t) { return std::max(0, whole(v, 0)); });
  // The old value is ignored, so an entry that is null or malformed leaves the slot empty.
  r.Elements(Key::Gear, s.Gear, [](const Json& v, const std::optional<Item>&) { return ItemFromJson(v); });
  r.Elements(Key::Weapons, s.Weapons, [](const Json& v, const std::optional<Item>&) { return ItemFromJson(v); });
  // 4. Counters a foreign document may bring at any size stop at the cap.
  r.Elements(Key::DexCounts, s.DexCounts, [&](const Json& v, int32_t) { return cap(whole(v, 0)); });
  // 5., 6.
  s.Kills = r.Int64(Key::Kills);
  s.Steps = r.Int64(Key::Steps);
  // Here an element that does not convert keeps the old value, which is 0 in a fresh state. The
  // 64-bit conversion matches the type of these counters.
  r.Elements(Key::MinutesByKind, s.MinutesByKind, [](const Json& v, int64_t old) { return Whole64Of(v).value_or(old); });
  s.FirstDrop = r.Bool(Key::FirstDrop);
  s.FirstGoodDrop = r.Bool(Key::FirstGoodDrop);
  s.LastMonster = Clamp(r.Int(Key::LastMonster), 0, 111);
  s.LastShiny = r.Bool(Key::LastShiny);
  s.Upgrades = cap(r.Int(Key::Upgrades));
  // Stays below one full minute, which is 60000 ms.
  s.ActiveMs = std::clamp<int64_t>(r.Int64(Key::ActiveMs), 0, 59999);
  // A slot number past the three slots would drop the game from the slot list.
  s.SlotIndex = Clamp(r.Int(Key::SlotIndex), 0, 2);
  // 7.
  r.Elements(Key::Enhance, s.Enhance, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, 10); });
  r.Elements(Key::EnhanceBonus, s.EnhanceBonus, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, 100); });
  s.Gems = Clamp(r.Int(Key::Gems), 0, CounterCap);
  // 8.
  if (const Json* chests = r.Array(Key::Chests)) {
    // The limit counts rows looked at, not rows kept, so skipped rows use up places among the
    // first hundred.
    for (size_t i = 0; i < chests->size() && i < static_cast<size_t>(MaxChestsRead); ++i) {
      const Json& c = (*chests)[i];
      // A row with a missing or non-numeric value is dropped whole. A fraction passes this test
      // but converts to 0, so a stage of 2.5 ends up as 1, the lower limit.
      if (!c.is_array() || c.size() < 4 || !c[0].is_number() || !c[1].is_number() || !c[2].is_number() ||
          !c[3].is_number()) {
        continue;
      }
      s.Chests.push_back({Clamp(whole(c[0], 0), 0, 3), Clamp(whole(c[1], 0), 0, 7), Clamp(whole(c[2], 0), 1, 10), whole(c[3], 0)});
    }
  }
  // 9.
  s.ChestsOpened = Clamp(r.Int(Key::ChestsOpened), 0, CounterCap);
  s.TodayDate = r.Int(Key::TodayDate);
  s.TodayMinutes = std::max(0, r.Int(Key::TodayMinutes));
  s.DailyChestDate = r.Int(Key::DailyChestDate);
  s.DailyChestAt = r.Int64(Key::DailyChestAt);
  // 10.
  s.HuntZone = Clamp(r.Int(Key::HuntZone, -1), -1, 7);
  s.HuntSteps = Clamp(r.Int(Key::HuntSteps), 0, CounterCap);
  // A hunt is possible only in an open zone. With the hero in zone 3 and not ascended, a hunt in
  // zone 3 is cancelled, and its steps go with it so that the next hunt does not inherit them.
  if (s.HuntZone >= 0 && !ZoneOpen(s, s.HuntZone)) {
    s.HuntZone = -1;
    s.HuntSteps = 0;
  }
  // 11.
  s.Pieces = r.Int64(Key::Pieces) & ((int64_t{1} << 40) - 1);
  // Sixteen bits are two for each of the eight regions, the range Item::LegendIndex can produce.
  // Stray higher bits are cut off.
  s.Legends = r.Int(Key::Legends) & 0xFFFF;
  s.LegendPity = Clamp(r.Int(Key::LegendPity), 0, 140);
  // 12.
  const int32_t zoneBlessing = r.Int(Key::ZoneBlessing, -1);
  // A bad number gives -1 and is not clamped, since clamping would turn 12 into a valid blessing
  // of zone 7.
  s.ZoneBlessing = zoneBlessing >= 0 && zoneBlessing <= 7 && ZoneOpen(s, zoneBlessing) ? zoneBlessing : -1;
  const int32_t blessing = r.Int(Key::Blessing, -1);
  // The values 8 and 9 are not tied to a zone and are accepted as they are; 0 to 7 need their zone
  // open.
  s.Blessing = blessing == 8 || blessing == 9 || (blessing >= 0 && blessing <= 7 && ZoneOpen(s, blessing)) ? blessing : -1;
  s.SecondBlessing = Clamp(r.Int(Key::SecondBlessing, -1), -1, 9);
  // 13., 14.
  if (!s.Ascended && s.HeroLevel > 100) s.HeroLevel = 100;
  // Being in the tower requires an ascended hero, whatever the document says.
  s.InTower = r.Bool(Key::InTower) && s.Ascended;
  // 15., 16., 17.
  s.Floor = Clamp(r.Int(Key::Floor, 1), 1, CounterCap);
  s.FloorProgress = std::clamp(r.Double(Key::FloorProgress), 0.0, 144.0);
  // The upper limit is the floor just read, so Floor has to come first. With floor 12, a best
  // floor of 40 becomes 12.
  s.BestFloor = Clamp(r.Int(Key::BestFloor, 0), 0, s.Floor);
  r.Elements(Key::TowerUpgrades, s.TowerUpgrades, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, 5); });
  s.TowerLegends = r.Int(Key::TowerLegends) & 0xFF;
  s.AscBossLosses = std::max(0, r.Int(Key::AscBossLosses));
  if (const Json* offers = r.Array(Key::TowerOffers)) {
    // Only the first three places are looked at. A number outside the upgrades is dropped, not
    // clamped, so [12, 4, 7] leaves two offers; a value that does not convert becomes 0, which is
    // a valid upgrade.
    for (size_t i = 0; i < offers->size() && i < 3; ++i) {
      const int32_t o = whole((*offers)[i], 0);
      if (o >= 0 && o < TowerUpgradeCount) s.TowerOffers.push_back(o);
    }
  }
  // 18.
  r.Elements(Key::EggTimers, s.EggTimers, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, EggMinutes); });
  // One bit for each of the twelve pets.
  s.Pets = r.Int(Key::Pets) & 0xFFF;
  for (int p = 0; p < PetCount; ++p) {
    // A hatched pet has no egg any more, so a timer left in the document is cleared. This needs
    // both the timers and the pet bits read before it.
    if (AdvPets::Hatched(s, p)) s.EggTimers[static_cast<size_t>(p)] = 0;
  }
  const int32_t pet = r.Int(Key::ActivePet, -1);
  // The number goes in unclamped, -1 included, so Hatched has to answer for values outside 0..11
  // as well. A pet that is not hatched cannot be active.
  s.ActivePet = AdvPets::Hatched(s, pet) ? pet : -1;
  // 19., 20.
  r.Elements(Key::TalentKinds, s.TalentKinds, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, 5); });
  r.Elements(Key::TalentLevels, s.TalentLevels, [&](const Json& v, int32_t) { return Clamp(whole(v, 0), 0, 3); });
  // Works on the state as a whole, so it runs only after both talent arrays and the hero's class
  // and final level are in place.
  AdvTalent::Fix(s);
  s.AutoTalentsOn = r.Bool(Key::AutoTalentsOn, true);
  // 21., 22.
  s.QuestsDone = r.Int64(Key::QuestsDone) & ((int64_t{1} << 40) - 1);
  s.BossDodges = Clamp(r.Int(Key::BossDodges), 0, CounterCap);
  // Three bits, one for each hero class.
  s.ClassesAt30 = r.Int(Key::ClassesAt30) & 7;
  // Twenty-nine bits, matching the numbers 0 to 28 that DecoPlaced accepts below.
  s.DecosOwned = r.Int64(Key::DecosOwned) & ((int64_t{1} << 29) - 1);
  // An unreadable entry becomes -1, the default of an empty place. The whole helper would give 0,
  // which is a valid decoration number.
  r.Elements(Key::DecoPlaced, s.DecoPlaced, [](const Json& v, int32_t) { return Clamp(WholeOf(v).value_or(-1), -1, 28); });
  // 23.
  if (r.Has(Key::JournalMarks)) {
    // The marks decide about the whole block: without them the gold totals, the forge counter and
    // the journal rows are not read either, even if the document has them.
    s.JournalStart = r.Int64(Key::JournalStart);
    s.GoldEarned = std::max<int64_t>(0, r.Int64(Key::GoldEarned));
    s.GoldSeen = r.Int64(Key::GoldSeen);
    s.ForgeDoubles = std::max(0, r.Int(Key::ForgeDoubles));
    const int32_t marks = r.Int(Key::JournalMarks, 0);
    // Any negative number is reduced to -1, the value also used for documents without marks.
    // Masking it would instead produce a set of marks: -1 would turn into all 23. Other numbers
    // keep one bit for each milestone 0 to 22.
    s.JournalMarks = marks < 0 ? -1 : marks & ((1 << 23) - 1);
    if (const Json* journal = r.Array(Key::Journal)) {
      // Rows that are skipped use up places too: if two of the first 23 are malformed, 21 are kept
      // even when the document has more.
      for (size_t i = 0; i < journal->size() && s.Journal.size() < static_cast<size_t>(MaxJournal) && i < 23; ++i) {
        const Json& e = (*journal)[i];
        if (!e.is_array() || e.size() < 5) continue;
        const auto milestone = WholeOf(e[0]);
        // Without a valid milestone the row means nothing and is dropped, while the other four
        // values fall back to 0 one by one.
        if (!milestone || *milestone < 0 || *milestone > 22) continue;
        std::array<int64_t, 5> entry{};
        // Read in 64 bits because a time in Unix milliseconds does not fit in 32.
        for (size_t k = 0; k < 5; ++k) entry[k] = Whole64Of(e[k]).value_or(0);
        s.Journal.push_back(entry);
      }
    }
  } else {
    // No marks in the document: -1 in both members tells this case from a journal that has marks
    // but none set, which is 0.
    s.JournalMarks = -1;
    s.JournalStart = -1;
  }
  // 24.
  s.BossReady = s.Ascended ? s.BossReady && s.Floor % 10 == 0 : s.Stage == 10;
  // 25. Migrations of older documents.
  const int32_t version = r.Int(Key::Version, 1);
  // The steps run from old to new, so a document of version 1 goes through both. They work on
  // values already repaired above.
  if (version < 2) {
    const auto z = static_cast<size_t>(s.Zone);
    const double length = AdvData::StageLength[z];
    // Progress past the end of the stage is put one short of it: with a length of 120, 130 becomes
    // 119.
    if (s.StageProgress >= length) s.StageProgress = length - 1;
    s.FlagsReached = std::min(s.FlagsReached, AdvData::FlagsPerStage[z]);
  }
  if (version < 3) {
    // Entries 1 and 2 changed places in version 3. A second swap would undo the first, so it
    // depends on ToJson writing the new version number.
    std::swap(s.DexCounts[1], s.DexCounts[2]);
    // The shiny entries start at 128, so these are the same two monsters in their shiny form.
    std::swap(s.DexCounts[129], s.DexCounts[130]);
    // The last monster follows the same exchange. The else matters: two separate tests would turn
    // 1 into 2 and straight back into 1.
    if (s.LastMonster == 1) {
      s.LastMonster = 2;
    } else if (s.LastMonster == 2) {
      s.LastMonster = 1;
    }
  }
  return s;
}

}  // namespace Pylonar::Play
