// What the player can do in the adventure right now: open waiting chests, upgrade gear, fight
// the boss that is ready, choose a tower perk, place unspent points, choose a pet. A plain
// function of one state and the time; the windows show the hints as chips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "main/play/adventure/adv_state.h"

namespace Pylonar::Play::AdvNow {

enum Kind : int32_t { Chests = 0, Upgrade = 1, Boss = 2, Perk = 3, Points = 4, Pet = 5 };
inline constexpr int KindCount = 6;

struct Hint {
  int32_t Kind = 0;
  int32_t Value = 0;  // the count for Chests and Points, else 0
  bool operator==(const Hint&) const = default;
};

// The hints of a state at a time (Unix milliseconds), in kind order, each at most once; none
// while no hero is chosen.
std::vector<Hint> Items(const AdvState& s, int64_t nowMs);
// The same at the current time.
std::vector<Hint> Items(const AdvState& s);
// The chip's translated text.
std::string Text(const Hint& hint);

}  // namespace Pylonar::Play::AdvNow
