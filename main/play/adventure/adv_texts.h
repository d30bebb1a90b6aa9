// The names the adventure's windows share: gear items, legendaries, sets, empty gear slots,
// bosses, rarities and one-line bonus texts. Every text is translated. An index outside its
// table throws std::out_of_range; a hero class outside 0..2 is clamped.
#pragma once

#include <optional>
#include <string>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play {

namespace AdvWords {
std::string Zone(int zone);
std::string Type(int kind);
std::string Weapon(int index);  // class * 8 + zone
std::string Boss(int zone);
std::string Rarity(int rarity);
std::string Legend(int legend);
std::string TowerLegend(int towerLegend);
}  // namespace AdvWords

namespace AdvGoals {
std::string ItemName(const Item& item);
std::string LegendName(int legend, int heroClass);
std::string TowerLegendName(int towerLegend, int heroClass);
std::string SetName(int zone);
// The label of an empty gear row for kinds 0..2; none for other kinds.
std::optional<std::string> SlotLabel(int kind, int heroClass);
std::string BonusText(int bonusKind, int amount);
std::string SetBonusText(int zone);
std::string LegendBonusText(int legend);
std::string TowerLegendBonusText(int towerLegend);
// The upgrade's amount times max(1, level).
std::string BoonText(int upgrade, int level);
// The bonus of either kind of legendary; none for other items.
std::optional<std::string> ItemBonusText(const Item& item);
}  // namespace AdvGoals

}  // namespace Pylonar::Play
