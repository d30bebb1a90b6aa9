/*
 * Turns the adventure's numeric ids into translated names and one-line bonus texts. The word
 * tables are switches over literal strings, and the longer names are built on them: an item is
 * called either by its legendary's name or by two words joined through one pattern. The bonus
 * texts end in a single switch over bonus kinds, fed with kind and amount pairs from the data
 * tables. No state is kept here, so the functions can be called in any order.
 */
#include "main/play/adventure/adv_texts.h"

#include <algorithm>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"

namespace Pylonar::Play {

using Base::Lang;

namespace {

// Because it never returns, the switches below can end in a default case without a value. Zone(8)
// reports "adventure zone index 8".
[[noreturn]] void OutOfTable(const char* table, int index) {
  throw std::out_of_range(std::string("adventure ") + table + " index " + std::to_string(index));
}

// A hero class of -1, as in a state where none is chosen yet, becomes 0. This keeps class * 8 + n
// within 0..23 for n in 0..7.
int ClampClass(int c) { return std::clamp(c, 0, 2); }

// The pattern of two words: a name or zone word, then a type or weapon word.
std::string TwoWords(const std::string& first, const std::string& second) {
  // The pattern goes through the language table too, so a translation can swap the two words or
  // join them differently.
  return Lang::TrFormat("{0} {1}", first, second);
}

}  // namespace

namespace AdvWords {

std::string Zone(int zone) {
  switch (zone) {
    case 0: return Lang::Tr("초록 들판");
    case 1: return Lang::Tr("속삭이는 숲");
    case 2: return Lang::Tr("황금 사막");
    case 3: return Lang::Tr("수정 동굴");
    case 4: return Lang::Tr("얼음 설원");
    case 5: return Lang::Tr("불꽃 화산");
    case 6: return Lang::Tr("구름 하늘섬");
    case 7: return Lang::Tr("어둠의 심연");
    default: OutOfTable("zone", zone);
  }
}

// Kinds 0..2 are the weapons of the three classes (sword, staff, bow), 3..8 the worn pieces.
std::string Type(int kind) {
  switch (kind) {
    case 0: return Lang::Tr("모험 검");
    case 1: return Lang::Tr("모험 지팡이");
    case 2: return Lang::Tr("모험 활");
    case 3: return Lang::Tr("모험 투구");
    case 4: return Lang::Tr("모험 갑옷");
    case 5: return Lang::Tr("모험 장갑");
    case 6: return Lang::Tr("모험 장화");
    case 7: return Lang::Tr("모험 반지");
    case 8: return Lang::Tr("모험 목걸이");
    default: OutOfTable("type", kind);
  }
}

// Three runs of eight, one per class: 0..7 melee, 8..15 magic, 16..23 ranged. Inserting an entry
// would shift the weapons of the classes after it.
std::string Weapon(int index) {
  switch (index) {
    case 0: return Lang::Tr("단검");
    case 1: return Lang::Tr("장검");
    case 2: return Lang::Tr("곡도");
    case 3: return Lang::Tr("대검");
    case 4: return Lang::Tr("전투 도끼");
    case 5: return Lang::Tr("불꽃 창");
    case 6: return Lang::Tr("쌍검");
    case 7: return Lang::Tr("마검");
    case 8: return Lang::Tr("나무 막대");
    case 9: return Lang::Tr("마법 지팡이");
    case 10: return Lang::Tr("왕홀");
    case 11: return Lang::Tr("마도서");
    case 12: return Lang::Tr("수정구");
    case 13: return Lang::Tr("부적");
    case 14: return Lang::Tr("성배");
    case 15: return Lang::Tr("마법봉");
    case 16: return Lang::Tr("새총");
    case 17: return Lang::Tr("단궁");
    case 18: return Lang::Tr("장궁");
    case 19: return Lang::Tr("석궁");
    case 20: return Lang::Tr("복합궁");
    case 21: return Lang::Tr("투창");
    case 22: return Lang::Tr("연발궁");
    case 23: return Lang::Tr("별궁");
    default: OutOfTable("weapon", index);
  }
}

std::string Boss(int zone) {
  switch (zone) {
    case 0: return Lang::Tr("거대 슬라임");
    case 1: return Lang::Tr("고목 수호자");
    case 2: return Lang::Tr("모래 전갈왕");
    case 3: return Lang::Tr("수정 골렘");
    case 4: return Lang::Tr("서리 거인");
    case 5: return Lang::Tr("화염 드레이크");
    case 6: return Lang::Tr("폭풍 그리핀");
    case 7: return Lang::Tr("심연의 군주");
    default: OutOfTable("boss", zone);
  }
}

// The part after # names the context, so that an everyday word such as 일반 can have its own
// translation as a rarity.
std::string Rarity(int rarity) {
  switch (rarity) {
    case 0: return Lang::TrContext("일반#rarity");
    case 1: return Lang::TrContext("고급#rarity");
    case 2: return Lang::TrContext("희귀#rarity");
    case 3: return Lang::TrContext("영웅#rarity");
    case 4: return Lang::TrContext("전설#rarity");
    default: OutOfTable("rarity", rarity);
  }
}

// Even entries are adjectives that need a weapon word after them, odd ones are complete names;
// LegendName relies on this alternation. Each zone has one pair, so 6 and 7 belong to zone 3.
std::string Legend(int legend) {
  switch (legend) {
    case 0: return Lang::TrContext("태초의#legend");
    case 1: return Lang::Tr("초록 왕관");
    case 2: return Lang::TrContext("고대의#legend");
    case 3: return Lang::Tr("숲지기 망토");
    case 4: return Lang::TrContext("태양의#legend");
    case 5: return Lang::Tr("모래폭풍 장화");
    case 6: return Lang::TrContext("수정의#legend");
    case 7: return Lang::Tr("수정 갑주");
    case 8: return Lang::TrContext("빙하의#legend");
    case 9: return Lang::Tr("서리 반지");
    case 10: return Lang::TrContext("용암의#legend");
    case 11: return Lang::Tr("불씨 목걸이");
    case 12: return Lang::TrContext("천공의#legend");
    case 13: return Lang::Tr("구름 장갑");
    case 14: return Lang::TrContext("공허의#legend");
    case 15: return Lang::Tr("심연의 왕관");
    default: OutOfTable("legend", legend);
  }
}

// Entries 0 and 4 are adjectives, the rest complete names. TowerLegendName decides by
// TowerLegendSlots whether to add a weapon word, so that table has to agree with the wording here.
std::string TowerLegend(int towerLegend) {
  switch (towerLegend) {
    case 0: return Lang::TrContext("첨탑의#legend");
    case 1: return Lang::Tr("별빛 갑옷");
    case 2: return Lang::Tr("영겁의 반지");
    case 3: return Lang::Tr("등반가 투구");
    case 4: return Lang::TrContext("무한의#legend");
    case 5: return Lang::Tr("시간의 장갑");
    case 6: return Lang::Tr("정점의 목걸이");
    case 7: return Lang::Tr("하늘길 장화");
    default: OutOfTable("tower legend", towerLegend);
  }
}

}  // namespace AdvWords

namespace AdvGoals {

// The legendary checks come first, since such an item also has a region and a kind and would
// otherwise get an ordinary name. The kind is passed as the hero class because for weapons the two
// are the same number.
std::string ItemName(const Item& item) {
  if (const int legend = item.LegendIndex(); legend >= 0) return LegendName(legend, item.Kind);
  if (const int tower = item.SetOf(); tower >= 0) return TowerLegendName(tower, item.Kind);
  const std::string first = item.SetPiece ? SetName(item.Region) : AdvWords::Zone(item.Region);
  // Only slot 0 takes a weapon word: kind 1 of region 4 gives 1 * 8 + 4 = 12, 수정구. The zone lookup
  // above has already thrown for a region outside 0..7, so the index stays in the table.
  const std::string second =
      item.Slot != 0 ? AdvWords::Type(item.Kind) : AdvWords::Weapon(ClampClass(item.Kind) * 8 + item.Region);
  return TwoWords(first, second);
}

std::string LegendName(int legend, int heroClass) {
  const std::string name = AdvWords::Legend(legend);
  if (legend % 2 != 0) return name;
  // Legend 6 for class 2 joins 수정의 with weapon 2 * 8 + 3 = 19, 석궁.
  return TwoWords(name, AdvWords::Weapon(ClampClass(heroClass) * 8 + legend / 2));
}

std::string TowerLegendName(int towerLegend, int heroClass) {
  // This lookup has to stay first: it throws outside 0..7, while the array access below it has no
  // check of its own.
  const std::string name = AdvWords::TowerLegend(towerLegend);
  if (AdvData::TowerLegendSlots[static_cast<size_t>(towerLegend)] != 0) return name;
  return TwoWords(name, AdvWords::Weapon(ClampClass(heroClass) * 8 + towerLegend % 8));
}

std::string SetName(int zone) { return Lang::TrFormat("{0} 세트", AdvWords::Zone(zone)); }

// Kind counts the gear rows here (weapon, helmet, armour), not the kinds of AdvWords::Type, where
// 1 is a staff and the helmet is 3.
std::optional<std::string> SlotLabel(int kind, int heroClass) {
  if (kind == 0) {
    switch (ClampClass(heroClass)) {
      case 0: return Lang::Tr("검 없음");
      case 1: return Lang::Tr("지팡이 없음");
      default: return Lang::Tr("활 없음");
    }
  }
  if (kind == 1) return Lang::Tr("투구 없음");
  if (kind == 2) return Lang::Tr("갑옷 없음");
  return std::nullopt;
}

// The kind fixes unit and sign. Kinds 5 and 9 are plain amounts without a percent sign; 10 and 11
// are reductions whose minus is in the pattern, so the amount is passed as a positive number. A
// new bonus kind needs a case here, or its text throws.
std::string BonusText(int bonusKind, int amount) {
  switch (bonusKind) {
    case 0: return Lang::TrFormat("골드 +{0}%", amount);
    case 1: return Lang::TrFormat("경험치 +{0}%", amount);
    case 2: return Lang::TrFormat("보석 획득 +{0}%", amount);
    case 3: return Lang::TrFormat("반짝이 출현 +{0}%", amount);
    case 4: return Lang::TrFormat("강화 성공률 +{0}%", amount);
    case 5: return Lang::TrFormat("일일 상자 보석 +{0}", amount);
    case 6: return Lang::TrFormat("사냥 효율 +{0}%", amount);
    case 7: return Lang::TrFormat("상자 등급 +{0}%", amount);
    case 8: return Lang::TrFormat("보스전 힘 +{0}%", amount);
    case 9: return Lang::TrFormat("정예 상자 등급 +{0}", amount);
    case 10: return Lang::TrFormat("강화 골드 -{0}%", amount);
    case 11: return Lang::TrFormat("보석 가격 -{0}%", amount);
    case 12: return Lang::TrFormat("세트 조각 확률 +{0}%", amount);
    case 13: return Lang::TrFormat("전설 확률 +{0}%", amount);
    case 14: return Lang::TrFormat("전투력 +{0}%", amount);
    case 15: return Lang::TrFormat("탑 오르기 속도 +{0}%", amount);
    default: OutOfTable("bonus kind", bonusKind);
  }
}

namespace {
template <size_t N>
std::string PairText(const std::array<int32_t, N>& pairs, int index, const char* table) {
  // The table is a flat list of kind and amount, so index i needs elements 2i and 2i + 1. With 16
  // elements, index 7 ends at 15 and passes, while 8 would need 17 and throws.
  if (index < 0 || static_cast<size_t>(index) * 2 + 1 >= N) OutOfTable(table, index);
  const auto i = static_cast<size_t>(index) * 2;
  return BonusText(pairs[i], pairs[i + 1]);
}
}  // namespace

std::string SetBonusText(int zone) { return PairText(AdvData::SetBonus, zone, "set bonus"); }
std::string LegendBonusText(int legend) { return PairText(AdvData::LegendBonus, legend, "legend bonus"); }
std::string TowerLegendBonusText(int towerLegend) {
  return PairText(AdvData::TowerLegendBonus, towerLegend, "tower legend bonus");
}

std::string BoonText(int upgrade, int level) {
  // The range is checked here because PairText, which does it for the other tables, formats the
  // stored amount and has no place for the level. A level of 0 shows what the first purchase would
  // give.
  if (upgrade < 0 || upgrade > 9) OutOfTable("tower upgrade", upgrade);
  const auto i = static_cast<size_t>(upgrade) * 2;
  return BonusText(AdvData::TowerUpgradeBonus[i], AdvData::TowerUpgradeBonus[i + 1] * std::max(1, level));
}

// Tests in the same order as ItemName, so the name and the bonus describe the same legendary.
std::optional<std::string> ItemBonusText(const Item& item) {
  if (const int legend = item.LegendIndex(); legend >= 0) return LegendBonusText(legend);
  if (const int tower = item.SetOf(); tower >= 0) return TowerLegendBonusText(tower);
  return std::nullopt;
}

}  // namespace AdvGoals
}  // namespace Pylonar::Play
