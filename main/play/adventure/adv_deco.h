// Decorations of the adventure's home: 29 in five places, 24 bought with gold once the story is
// finished and 5 given by tower floors. Each place recolours one picture of the game.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvDeco {

inline constexpr uint32_t DefaultAura = 0xFFFFD86B;

bool HasBit(const AdvState& s, int k);
uint32_t Color(int k, int j);
// The shop is open once the last zone's boss has fallen.
bool CheckUnlocked(const AdvState& s);
// The decorations of a place, by required floor, then price.
std::vector<int> ForPlace(int place);
bool Buy(AdvState& s, int k);
// k -1 (or any negative value) empties the place.
bool Place(AdvState& s, int place, int k);
// Gives the floor rewards now due; returns them.
std::vector<int> GrantFloors(AdvState& s);
// The decoration in a place, or -1; a stored entry that breaks the rules reads as empty.
int PlacedAt(const AdvState& s, int place);
std::string HexRgb(uint32_t argb);
std::optional<std::string> RestPalette(const AdvState& s);
std::optional<std::array<uint32_t, 3>> StarColors(const AdvState& s);
uint32_t AuraColor(const AdvState& s);
std::string Name(int k);
int PlaceOf(int k);
std::string PlaceName(int place);

}  // namespace Pylonar::Play::AdvDeco
