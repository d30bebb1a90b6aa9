/*
 * Turns class, skill and pet numbers into translated display text. Skill names come from one
 * private table, to which the tier mark is added; the names for a level come from the skill rules,
 * passed one by one through the same function. Classes are clamped, while a table index or a pet
 * number without a name throws.
 */
#include "main/play/adventure/adv_names.h"

#include <algorithm>
#include <stdexcept>

#include "main/base/lang.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_rules.h"
#include "main/play/adventure/adv_texts.h"

namespace Pylonar::Play::AdvNames {

using Base::Lang;

namespace {

// The index is class * 3 + column, so class 1 with column 2 gives 5. The column is not clamped, so
// callers must keep it in 0..2.
std::string Bare(int heroClass, int column) {
  switch (std::clamp(heroClass, 0, 2) * 3 + column) {
    case 0: return Lang::Tr("수호의 방패");
    case 1: return Lang::Tr("강타");
    case 2: return Lang::Tr("불굴의 의지");
    case 3: return Lang::Tr("연속 찌르기");
    case 4: return Lang::Tr("화염 부여");
    case 5: return Lang::Tr("예리한 눈");
    case 6: return Lang::Tr("마력탄");
    case 7: return Lang::Tr("빙결");
    case 8: return Lang::Tr("유성 낙하");
    default: throw std::out_of_range("adventure skill column " + std::to_string(column));
  }
}

}  // namespace

std::string Skill(int heroClass, int column, int tier) {
  const std::string name = Bare(heroClass, column);
  // Tier 0, the default, gives the bare name.
  if (tier < 1 || tier > 3) return name;
  return name + " " + std::string(tier == 1 ? "I" : tier == 2 ? "II" : "III");
}

std::vector<std::string> SkillsAt(int heroClass, int level) {
  std::vector<std::string> out;
  const int c = std::clamp(heroClass, 0, 2);
  // A level that opens nothing gives an empty list.
  for (const auto& st : AdvSkills::SkillsAt(level)) out.push_back(Skill(c, st.Skill, st.Tier));
  return out;
}

std::string Pet(int pet) {
  switch (pet) {
    case 0: return Lang::Tr("아기 여우");
    case 1: return Lang::Tr("솜털 토끼");
    case 2: return Lang::Tr("꼬마 용");
    case 3: return Lang::Tr("달빛 부엉이");
    case 4: return Lang::Tr("반짝 거북");
    case 5: return Lang::Tr("불씨 도마뱀");
    case 6: return Lang::Tr("구름 고양이");
    case 7: return Lang::Tr("별 해파리");
    case 8: return Lang::Tr("탑 골렘");
    case 9: return Lang::Tr("바람 매");
    case 10: return Lang::Tr("보석 슬라임");
    case 11: return Lang::Tr("그림자 늑대");
    default: throw std::out_of_range("adventure pet " + std::to_string(pet));
  }
}

std::string PetBonus(int pet) {
  // The table holds pairs of kind and amount, so pet 3 reads entries 6 and 7.
  const auto i = static_cast<size_t>(std::clamp(pet, 0, 11)) * 2;
  return AdvGoals::BonusText(AdvData::PetBonus[i], AdvData::PetBonus[i + 1]);
}

}  // namespace Pylonar::Play::AdvNames
