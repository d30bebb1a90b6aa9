// The fishing game's state in its save file: the catch log, the chosen lake colour and the
// kinds picked for the aquarium (at most six caught kinds). The file is read on first use; each
// change writes the whole state at once. A file that does not load is kept aside and the game
// goes on with what could be read. Any thread; one lock guards the state and its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/fish/fish_log.h"

namespace Pylonar::Play::Fish {

class FishGame {
 public:
  static constexpr const char* FileName = "fishing.json";
  // The look under which the game is played (the design registry's identifier).
  static constexpr const char* Design = "fishing";
  static constexpr int MaxPicks = 6;

  // unixMs: the UTC clock (the system's when empty).
  explicit FishGame(std::filesystem::path savePath, std::function<int64_t()> unixMs = {});

  FishLog Current();
  int ColourIndex();
  bool ColourUnlocked(int i);
  // The chosen colour when unlocked, else colour 0.
  uint32_t CurrentColour();
  // Chooses an unlocked colour and saves; a locked one changes nothing.
  void SelectColour(int i);
  std::vector<int> AquariumPicks();
  // True when the kind's membership now equals `on`. Adding needs a caught kind and a free
  // place; a refusal changes nothing.
  bool SetInAquarium(int id, bool on);

  // The save object and reading it back (unknown kinds, junk outside 0..4 and picks of kinds
  // not caught are dropped; the colour is kept within 0..4).
  struct State {
    FishLog Log;
    int Pity = 0;
    int Colour = 0;
    std::vector<int> Picks;
    int64_t PicksChangedAt = 0;
  };
  static nlohmann::ordered_json ToJson(const State& s);
  static State FromJson(const nlohmann::json& root);

 private:
  State& Loaded();
  void Save();

  std::filesystem::path path_;
  std::function<int64_t()> unixMs_;
  std::mutex lock_;
  std::optional<State> state_;
};

}  // namespace Pylonar::Play::Fish
