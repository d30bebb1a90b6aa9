// Affixes and the text lines under a gear item. Affixes are never stored: they are rolled
// again from the item's own fields each time, so an item always shows the same ones; they are
// descriptive and change no rule.
#pragma once

#include <utility>
#include <string>
#include <vector>

#include <QWidget>

#include "main/play/adventure/adv_state.h"
#include "main/kit/ui.h"

namespace Pylonar::Play {

namespace AdvAffix {
inline constexpr int Kinds = 18;
inline constexpr int Min[Kinds] = {3, 3, 1, 5, 1, 4, 4, 4, 5, 5, 5, 5, 1, 1, 2, 2, 2, 1};
inline constexpr int Max[Kinds] = {8, 8, 4, 15, 3, 12, 12, 12, 15, 15, 15, 15, 4, 5, 6, 6, 8, 3};
inline constexpr uint32_t Colour = 0xFF9FD8A8u;
// The kinds an item of each gear slot can carry, in order.
const std::vector<int>& Pool(int slot);
// (kind, value) pairs: min(rarity, pool size) different kinds.
std::vector<std::pair<int, int>> Roll(const Item& item);
std::string Text(int kind, int value);
std::vector<std::string> Lines(const Item& item);
}  // namespace AdvAffix

namespace AdvItemLines {
// The special name or set line, the affix lines and the hint, centred, 2 apart.
QWidget* Build(const AdvState& s, const Item& item, bool showAffixes, bool showHint, double size);
void Centre(UI::TextBlock* text);
}  // namespace AdvItemLines

}  // namespace Pylonar::Play
