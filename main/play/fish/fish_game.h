// The fishing game's state in its save file: the catch log, the chosen lake colour and the
// kinds picked for the aquarium (at most six caught kinds). The file is read on first use; each
// change writes the whole state at once. A file that does not load is kept aside and the game
// goes on with what could be read. Any thread; one lock guards the state and its file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/play/fish/fish_log.h"
#include "main/play/fish/fish_rolls.h"

namespace Pylonar::Play::Fish {

class FishGame {
 public:
  static constexpr const char* FileName = "fishing.json";
  // The look under which the game is played (the design registry's identifier).
  static constexpr const char* Design = "fishing";
  static constexpr int MaxPicks = 6;

  // A host gives at most one catch in this time.
  static constexpr int64_t HostPauseMs = 600000;

  // What the catches ask: whether the fishing look is current (no catches otherwise), the
  // monotonic clock in ms, the local hour (0..23) and month (1..12) and the random source (the
  // shared one when null).
  struct Rules {
    std::function<bool()> designCurrent;
    std::function<int64_t()> tickMs;
    std::function<std::pair<int, int>()> hourAndMonth;
    FishRandom* random = nullptr;
  };

  // unixMs: the UTC clock (the system's when empty). Without rules nothing is ever caught.
  explicit FishGame(std::filesystem::path savePath, std::function<int64_t()> unixMs = {});
  FishGame(std::filesystem::path savePath, Rules rules, std::function<int64_t()> unixMs = {});

  // A catch for a session to a saved host that just opened, entered and saved; none while
  // another look is current or the host gave one less than HostPauseMs ago.
  std::optional<Catch> CatchOnConnect(const std::string& hostId, const std::string& place);
  // A catch now at the place (the caller paces these), or none while another look is current.
  std::optional<Catch> CatchNow(const std::string& place);
  // The save for other devices, none while nothing was caught; taking one in replaces the game
  // (false, and nothing changed, for anything but a save object).
  std::optional<nlohmann::ordered_json> ExportJson();
  bool ImportJson(const nlohmann::json& save);
  int Pity();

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
  // How far a save has come: every kind's count and every junk count (0 for what does not read).
  static int64_t Progress(const nlohmann::json& save);

 private:
  State& Loaded();
  void Save();
  Catch RollLocked(const std::string& place);

  std::filesystem::path path_;
  std::function<int64_t()> unixMs_;
  Rules rules_;
  std::map<std::string, int64_t> lastCatchAt_;  // host id -> tick of its last catch
  std::mutex lock_;
  std::optional<State> state_;
};

}  // namespace Pylonar::Play::Fish
