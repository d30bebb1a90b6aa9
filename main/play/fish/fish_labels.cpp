/*
 * Turns game results into display text in the current language: a title from a milestone count, a
 * season and hour from a kind, and coloured badges from a catch. The functions keep no state
 * between calls.
 */
#include "main/play/fish/fish_labels.h"

#include "main/base/lang.h"

namespace Pylonar::Play::Fish {

using Base::Lang;

std::string FishLabels::RankTitle(int milestones) {
  switch (milestones) {
    case 0: return Lang::Tr("초보 낚시꾼");
    case 1: return Lang::Tr("견습 낚시꾼");
    case 2: return Lang::Tr("솜씨 좋은 낚시꾼");
    case 3: return Lang::Tr("노련한 낚시꾼");
    case 4: return Lang::Tr("낚시 명인");
    // Takes 5 and above, and negative counts too.
    default: return Lang::Tr("전설의 낚시꾼");
  }
}

// Season 2 with time 1 gives "여름 · 밤"; a kind with neither gets the text for any time.
std::string FishLabels::WhereText(const FishKind& kind) {
  std::vector<std::string> parts;
  switch (kind.Season) {
    case 0: break;
    case 1: parts.push_back(Lang::Tr("봄")); break;
    case 2: parts.push_back(Lang::Tr("여름")); break;
    case 3: parts.push_back(Lang::Tr("가을")); break;
    default: parts.push_back(Lang::Tr("겨울")); break;
  }
  if (kind.TimeOfDay == 1) parts.push_back(Lang::Tr("밤"));
  else if (kind.TimeOfDay != 0) parts.push_back(Lang::Tr("새벽"));
  if (parts.empty()) return Lang::Tr("언제든지");
  std::string out = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out += " · " + parts[i];
  return out;
}

std::vector<FishLabels::Badge> FishLabels::Badges(const Catch& c) {
  std::vector<Badge> out;
  // A catch without a kind gets no badges.
  if (!c.Kind) return out;
  const uint32_t sizeColour = 0xFFE0703Au;
  // The order is the priority: once MaxBadges are taken, later ones that hold are left out.
  const std::pair<bool, Badge> all[] = {
      {c.Shiny, {FishRules::ColourName(4), FishRules::Colour(4)}},
      {c.New, {Lang::Tr("새 종류"), 0xFF3A9A5Au}},
      {c.Huge, {Lang::Tr("초대형"), sizeColour}},
      {c.Big, {Lang::Tr("대물"), sizeColour}},
      {c.Trophy, {Lang::Tr("월척"), FishRules::RarityColor(1)}},
      {c.Record, {Lang::Tr("최고 기록"), 0xFF3A7AD8u}},
  };
  for (const auto& [holds, badge] : all)
    if (holds && static_cast<int>(out.size()) < MaxBadges) out.push_back(badge);
  return out;
}

}  // namespace Pylonar::Play::Fish
