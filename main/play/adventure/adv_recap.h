// The recap of a stretch of play: what the hero did while the person was away or in a session,
// counted while the stretch is open and shown once it has closed; kept in the save document.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace Pylonar::Play {

// A stretch of play: open while it is being counted, closed once it has ended.
struct AdvRecap {
  int32_t Minutes = 0, Levels = 0, GearFound = 0, NewMonsters = 0, Shinies = 0, Elites = 0, Stages = 0;
  bool Closed = false;
  int32_t PowerGain = 0, StarsGain = 0, NewUnlocks = 0, PiecesFound = 0, LegendsFound = 0, FloorsClimbed = 0,
          QuestsFinished = 0;
  bool Showable() const { return Closed && (Minutes > 0 || NewUnlocks != 0); }
  bool operator==(const AdvRecap&) const = default;
  nlohmann::ordered_json ToJson() const;
  // None for anything but an object; missing members read as 0 and false.
  static std::optional<AdvRecap> FromJson(const nlohmann::json& j);
};

}  // namespace Pylonar::Play
