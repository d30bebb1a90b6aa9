// The six play games as the play-time rules, the watch minutes and the saves exchange see
// them: their kind texts (shared with the account's play relay and the play feed), their
// design identifiers (shared with the design registry) and what is asked of each game. The
// games hand themselves in; one that is not part of the program is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "main/play/play_games.h"

namespace Pylonar::Play::Time {

namespace Kind {
inline constexpr const char* Adventure = "adventure";
inline constexpr const char* Fishing = "fishing";
inline constexpr const char* Trip = "trip";
inline constexpr const char* Plant = "plant";
inline constexpr const char* Bug = "bug";
inline constexpr const char* Dig = "dig";
}  // namespace Kind

namespace Design {
inline constexpr const char* Trip = "worldtrip";
inline constexpr const char* Adventure = "adventure";
inline constexpr const char* Plant = "plant";
inline constexpr const char* Fishing = "fishing";
inline constexpr const char* Bug = "bughunt";
inline constexpr const char* Dig = "fossildig";
}  // namespace Design

// A game whose save travels with the account.
class SavedGame {
 public:
  virtual ~SavedGame() = default;
  // The save, or none while there is nothing to keep.
  virtual std::optional<nlohmann::ordered_json> ExportJson() = 0;
  // Replaces the game with the save; false when it was not taken.
  virtual bool ImportJson(const nlohmann::json& save) = 0;
  // How far a save of this game has come (a number that grows with play; 0 for what does not
  // read).
  virtual int64_t Progress(const nlohmann::json& save) = 0;
};

// What the choice between two adventure saves shows of each.
struct AdventureSummary {
  std::string heroName;  // empty: the class's default name is shown
  int heroClass = 0;
  int level = 1;
  int floor = 0;
  bool marked = false;
  int savedSlots = 0;         // saved heroes besides the current one
  int64_t playSeconds = 0;
};

class AdventureGame : public SavedGame {
 public:
  // The adventure's look is current, a hero is chosen and no boss fight runs.
  virtual bool CanCredit() = 0;
  virtual void Credit(int minutes) = 0;
  virtual AdventureSummary Summary(const nlohmann::json& save) = 0;
};

class PlantGame : public SavedGame {
 public:
  // The new stage when the minutes raised it and the plant's look is current.
  virtual std::optional<int> Credit(int minutes) = 0;
};

class FishingGame : public SavedGame {
 public:
  // A catch of the watch minutes while the fishing look is current, or none.
  virtual std::optional<FishCatch> CatchNow(const std::string& source) = 0;
};

// The bug hunt and the fossil dig: minutes from a named source.
class MinuteGame : public SavedGame {
 public:
  virtual void Credit(int64_t minutes, const std::string& source) = 0;
};

}  // namespace Pylonar::Play::Time
